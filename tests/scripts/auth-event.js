// "onAuthorizationContextUpdated" reaches the script only while it listens.
const { NativeModules, NativeEventEmitter } = require('klaxo-host');
const { assert, report, run, waitFor } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
  await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, session: { userId: 'user-1', name: 'Ada', email: 'ada@example.com' } });
  const events = [];
  // Not listening: the refresh changes the state, nobody hears of it.
  await KLX.updateAuthorizationContext(tokens);
  await KLX.getAuthorizationContext();
  const emitter = new NativeEventEmitter(KLX);
  const subscription = emitter.addListener('onAuthorizationContextUpdated', (body) => events.push(body));
  await KLX.updateAuthorizationContext(tokens);
  const refreshed = await KLX.getAuthorizationContext();
  assert.ok(await waitFor(() => events.length === 1), 'no event while listening');
  subscription.remove();
  await KLX.updateAuthorizationContext(tokens);
  await KLX.getAuthorizationContext();
  report({ events, refreshed });
});
