// updateAuthorizationContext(null) signs out.
const { NativeModules, Settings } = require('klaxo-host');
const { report, run } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
  await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, session: { userId: 'user-1', name: 'Ada', email: 'ada@example.com' } });
  await KLX.updateAuthorizationContext(tokens);
  const before = await KLX.getAuthorizationContext();
  const resolved = await KLX.updateAuthorizationContext(null);
  report({ before, resolved, after: await KLX.getAuthorizationContext(), user: Settings.get('UserID') });
});
