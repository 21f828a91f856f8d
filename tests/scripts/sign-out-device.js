// Signs in, registers the device, then signs out when the test asks and
// keeps running until the test has looked (files under KLAXO_TEST_SIGNAL_DIR).
const fs = require('fs');
const path = require('path');
const { NativeModules, Settings } = require('klaxo-host');
const { report, run, sleep } = require('./lib/scenario');

async function signal(name) {
  while (!fs.existsSync(path.join(process.env.KLAXO_TEST_SIGNAL_DIR, name))) await sleep(20);
}

run(async () => {
  const KLX = NativeModules.KLX;
  const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
  await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, session: { userId: 'user-1', name: 'Ada', email: 'ada@example.com' } });
  await KLX.updateAuthorizationContext(tokens);
  await KLX.registerDevice('push-token-1', false);
  let deviceId = null;
  while (deviceId === null) {
    deviceId = await KLX.getUserDeviceId();
    if (deviceId === null) await sleep(10);
  }
  console.log('REGISTERED ' + deviceId);
  await signal('track');
  await KLX.attemptToStartActiveTracking('ev-1', 'panic', 'panic-data');
  console.log('TRACKING');
  await signal('logout');
  const loggedOut = await KLX.logout();
  const after = {
    deviceId: await KLX.getUserDeviceId(),
    context: await KLX.getAuthorizationContext(),
    events: await KLX.getCurrentTrackingEvents(),
    user: Settings.get('UserID') === undefined ? null : Settings.get('UserID'),
  };
  console.log('SIGNED OUT');
  await signal('done');
  report({ deviceId, loggedOut, after });
});
