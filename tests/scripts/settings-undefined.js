// Removes a key by setting it to undefined, then makes a round trip so that
// the native side has handled the change before the bundle ends.
const assert = require('assert');
const { NativeModules, Settings } = require('klaxo-host');

(async () => {
  assert.strictEqual(Settings.get('Gone'), 'present');
  Settings.set({ Gone: undefined, Kept: 'yes' });
  assert.strictEqual(Settings.get('Gone'), null);
  await NativeModules.HostProbe.echo(1);
})().catch((error) => {
  console.error(error);
  process.exit(3);
});
