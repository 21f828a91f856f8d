// Signs in, registers the device and keeps running while the test moves the
// simulated device; ends when the test creates the file KLAXO_TEST_DONE_FILE.
const fs = require('fs');
const { NativeModules } = require('klaxo-host');
const { report, rejectionOf, run, sleep } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
  await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, debugMode: true, session: { userId: 'user-1', name: 'Ada', email: 'ada@example.com' } });
  await KLX.updateAuthorizationContext(tokens);
  const badArguments = await rejectionOf(KLX.registerDevice(7, 'no'));
  const registered = await KLX.registerDevice('push-token-1', false);
  let deviceId = null;
  for (let i = 0; i < 500 && deviceId === null; i++) {
    deviceId = await KLX.getUserDeviceId();
    if (deviceId === null) await sleep(10);
  }
  console.log('REGISTERED ' + deviceId);
  const refreshed = await KLX.refreshAois();
  while (!fs.existsSync(process.env.KLAXO_TEST_DONE_FILE)) await sleep(20);
  report({ badArguments, registered, deviceId, refreshed, finalDeviceId: await KLX.getUserDeviceId() });
});
