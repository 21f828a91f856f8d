// Signs in, registers, starts tracking an event and reports what the script
// saw; waits for the test between phases.
const { NativeModules, NativeEventEmitter } = require('klaxo-host');
const { report, run, signIn, registerAndWait, waitFor, waitForSignal } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const completed = [];
  const subscription = new NativeEventEmitter(NativeModules.ScriptLocationEventEmitter)
    .addListener('onTrackingEventComplete', (body) => completed.push(body));
  await signIn(KLX);
  const { deviceId } = await registerAndWait(KLX, 'push-token-1');
  await waitForSignal('start');
  const started = await KLX.attemptToStartActiveTracking('ev-1', 'panic', 'panic-data');
  const listedAtStart = await KLX.getCurrentTrackingEvents();
  console.log('TRACKING');
  await waitForSignal('ended');
  // The server has the report that learned of the end before its answer reaches us.
  await waitFor(() => completed.length > 0, 10000);
  const afterEnd = {
    completed: completed.slice(),
    listed: await KLX.getCurrentTrackingEvents(),
    panic: await KLX.getPanicEventData(),
  };
  subscription.remove();
  await KLX.attemptToStartActiveTracking('ev-2', 'panic', 'more');
  await KLX.attemptToStartActiveTracking('ev-3', 'panic', 'more');
  console.log('TWO EVENTS');
  await waitForSignal('logout');
  const loggedOut = await KLX.logout();
  report({ deviceId, started, listedAtStart, afterEnd, loggedOut });
});
