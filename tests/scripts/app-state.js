// "appStateDidChange" after `klaxo ctl app ...`, only while listening.
const { NativeModules, NativeEventEmitter } = require('klaxo-host');
const { assert, report, ctl, run, waitFor } = require('./lib/scenario');

run(async () => {
  const appState = NativeModules.CustomAppState;
  const initial = appState.initialAppState;
  await ctl('app', 'inactive');  // nobody listens
  await ctl('app', 'active');
  // The status is read on the main queue after the commands before it, so
  // the state changes above are done before the script starts listening.
  await ctl('status');
  const events = [];
  const emitter = new NativeEventEmitter(appState);
  const subscription = emitter.addListener('appStateDidChange', (body) => events.push(body));
  // A round trip makes sure the host has taken the observe message first.
  await NativeModules.KLX.upgradeIfNecessary();
  await ctl('app', 'inactive');
  assert.ok(await waitFor(() => events.length === 1), 'no background event');
  await ctl('app', 'active');
  assert.ok(await waitFor(() => events.length === 2), 'no active event');
  subscription.remove();
  await NativeModules.KLX.upgradeIfNecessary();
  await ctl('app', 'inactive');
  const status = await ctl('status');
  report({ initial, events, status });
});
