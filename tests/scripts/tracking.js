// Signs in, registers, starts tracking an event and reports what the script
// saw; waits for the test between phases (files under KLAXO_TEST_SIGNAL_DIR).
const fs = require('fs');
const path = require('path');
const { NativeModules, NativeEventEmitter } = require('klaxo-host');
const { report, run, sleep } = require('./lib/scenario');

async function signal(name) {
  while (!fs.existsSync(path.join(process.env.KLAXO_TEST_SIGNAL_DIR, name))) await sleep(20);
}

run(async () => {
  const KLX = NativeModules.KLX;
  const completed = [];
  const emitter = new NativeEventEmitter(NativeModules.ScriptLocationEventEmitter);
  emitter.addListener('onTrackingEventComplete', (body) => completed.push(body));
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
  await signal('start');
  const started = await KLX.attemptToStartActiveTracking('ev-1', 'panic', 'panic-data');
  const listedAtStart = await KLX.getCurrentTrackingEvents();
  console.log('TRACKING');
  await signal('ended');
  const afterEnd = {
    completed: completed.slice(),
    listed: await KLX.getCurrentTrackingEvents(),
    panic: await KLX.getPanicEventData(),
  };
  await KLX.attemptToStartActiveTracking('ev-2', 'panic', 'more');
  await KLX.attemptToStartActiveTracking('ev-3', 'panic', 'more');
  console.log('TWO EVENTS');
  await signal('logout');
  const loggedOut = await KLX.logout();
  report({ deviceId, started, listedAtStart, afterEnd, loggedOut });
});
