// Asks for a support log bundle with the device information of
// KLAXO_TEST_DEVICE_INFO and includeLogs from KLAXO_TEST_INCLUDE_LOGS, and
// reports how the promise settled; then one call with a device information
// that is not a text.
const { NativeModules } = require('klaxo-host');
const { report, rejectionOf, run } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const deviceInfo = process.env.KLAXO_TEST_DEVICE_INFO || '{}';
  const includeLogs = process.env.KLAXO_TEST_INCLUDE_LOGS === 'true';
  const result = {};
  try {
    result.resolved = await KLX.bundleLogs(deviceInfo, includeLogs);
  } catch (error) {
    result.rejection = await rejectionOf(Promise.reject(error));
  }
  result.badArgument = await rejectionOf(KLX.bundleLogs(42, true));
  report(result);
});
