// Signs in, registers the device and keeps running while the test moves the
// simulated device; ends when the test signals "done".
const { NativeModules } = require('klaxo-host');
const { report, rejectionOf, run, signIn, registerAndWait, waitForSignal } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  await signIn(KLX, { debugMode: true });
  const badArguments = await rejectionOf(KLX.registerDevice(7, 'no'));
  const { registered, deviceId } = await registerAndWait(KLX, 'push-token-1');
  const refreshed = await KLX.refreshAois();
  await waitForSignal('done');
  report({ badArguments, registered, deviceId, refreshed, finalDeviceId: await KLX.getUserDeviceId() });
});
