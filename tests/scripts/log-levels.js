// The script's log messages against the bridge log level.
const { NativeModules } = require('klaxo-host');
const { assert, run } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  assert.strictEqual(await KLX.log('DEBUG', 'debug before the level change'), true);
  assert.strictEqual(await KLX.log('TRACE', 'trace is no level'), true);
  assert.strictEqual(await KLX.log('INFO', 'info at 100%d'), true);
  assert.strictEqual(await KLX.setLogLevel('VERBOSE'), true);
  assert.strictEqual(await KLX.log('DEBUG', 'debug after VERBOSE'), true);
  assert.strictEqual(await KLX.setLogLevel('DEBUG'), true);
  assert.strictEqual(await KLX.log('DEBUG', 'debug after DEBUG'), true);
  assert.strictEqual(await KLX.setLogLevel('ERROR'), true);
  assert.strictEqual(await KLX.log('WARN', 'warning below ERROR'), true);
  assert.strictEqual(await KLX.log('ERROR', 'error at ERROR'), true);
  assert.strictEqual(await KLX.upgradeIfNecessary(), null);
});
