// Exercises the script host: results, host errors, rejections, lost promises,
// events while observed, and the settings domain. Exits 0 when all hold.
const assert = require('assert');
const { NativeModules, NativeEventEmitter, Settings } = require('klaxo-host');

async function rejectionOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}

(async () => {
  const probe = NativeModules.HostProbe;
  assert.strictEqual(probe.flavour, 'probe');
  assert.deepStrictEqual(await probe.echo({ a: [1, 'two', null] }), { a: [1, 'two', null] });
  assert.strictEqual(await probe.settleTwice(), 'first');

  const lost = await rejectionOf(probe.forget());
  assert.strictEqual(lost.code, 'E_LOST_PROMISE');

  const thrown = await rejectionOf(probe.throws(7));
  assert.strictEqual(thrown.code, 'E_NATIVE_FAILURE');

  const rejected = await rejectionOf(probe.rejectWith());
  assert.ok(rejected instanceof Error);
  assert.strictEqual(rejected.code, 'PROBE_FAILED');
  assert.strictEqual(rejected.message, 'Probe failed');
  assert.strictEqual(rejected.domain, 'pembra');
  assert.strictEqual(rejected.nativeCode, 42);
  assert.deepStrictEqual(rejected.userInfo, { ExceptionName: 'probe' });

  assert.strictEqual((await rejectionOf(probe.echo())).code, 'E_ARGUMENT_COUNT');
  assert.strictEqual((await rejectionOf(probe.echo(1, 2))).code, 'E_ARGUMENT_COUNT');
  assert.strictEqual((await rejectionOf(probe.nope ? probe.nope() : Promise.reject({ code: 'absent' }))).code, 'absent');

  // Events reach listeners only while the module is observed.
  assert.strictEqual(await probe.ping('unheard'), false);
  const emitter = new NativeEventEmitter(probe);
  const heard = [];
  const subscription = emitter.addListener('pong', (body) => heard.push(body));
  assert.strictEqual(await probe.ping('one'), true);
  subscription.remove();
  assert.strictEqual(await probe.ping('two'), false);
  assert.deepStrictEqual(heard, ['one']);

  assert.strictEqual(Settings.get('UserID'), 'u1');
  Settings.set({ ScriptKey: 'from script', Removed: 'x' });
  Settings.set({ Removed: null });
  assert.strictEqual(Settings.get('ScriptKey'), 'from script');
  assert.strictEqual(Settings.get('Removed'), null);
})().catch((error) => {
  console.error(error);
  process.exit(3);
});
