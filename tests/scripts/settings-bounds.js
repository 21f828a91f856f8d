// A large domain arrives whole before the bundle runs; settings beyond the
// bounds are refused on the spot and change nothing.
const assert = require('assert');
const { NativeModules, Settings } = require('klaxo-host');

function codeOf(action) {
  try {
    action();
  } catch (error) {
    return error.code;
  }
  return 'no error';
}

(async () => {
  // The test seeds 1000 settings of about 2 KB each, several pieces' worth.
  const count = 1000;
  for (let i = 0; i < count; i++) assert.strictEqual(Settings.get(`Bulk${i}`), `${i}:` + 'v'.repeat(2000));

  assert.strictEqual(codeOf(() => Settings.set({ Big: 'x'.repeat(2 * 1024 * 1024) })), 'E_TOO_LARGE');
  let deep = [];
  for (let i = 0; i < 100; i++) deep = [deep];
  assert.strictEqual(codeOf(() => Settings.set({ Deep: deep, Other: 1 })), 'E_TOO_DEEP');
  assert.strictEqual(Settings.get('Big'), null);
  assert.strictEqual(Settings.get('Other'), null);

  const rejected = await NativeModules.HostProbe.echo(deep).then(() => 'resolved', (error) => error.code);
  assert.strictEqual(rejected, 'E_TOO_DEEP');
  await NativeModules.HostProbe.echo(1);
})().catch((error) => {
  console.error(error);
  process.exit(3);
});
