// Signs in, registers the device, then signs out when the test asks and
// keeps running until the test has looked (files under KLAXO_TEST_SIGNAL_DIR).
const { NativeModules, Settings } = require('klaxo-host');
const { report, run, signIn, registerAndWait, waitForSignal } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  await signIn(KLX);
  const { deviceId } = await registerAndWait(KLX, 'push-token-1');
  await waitForSignal('track');
  await KLX.attemptToStartActiveTracking('ev-1', 'panic', 'panic-data');
  console.log('TRACKING');
  await waitForSignal('logout');
  const loggedOut = await KLX.logout();
  const after = {
    deviceId: await KLX.getUserDeviceId(),
    context: await KLX.getAuthorizationContext(),
    events: await KLX.getCurrentTrackingEvents(),
    user: Settings.get('UserID') === undefined ? null : Settings.get('UserID'),
  };
  console.log('SIGNED OUT');
  await waitForSignal('done');
  report({ deviceId, loggedOut, after });
});
