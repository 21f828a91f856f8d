// Two getAuthorizationContext calls at the same time with an expiring token.
const { NativeModules } = require('klaxo-host');
const { report, run } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
  await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, session: { userId: 'user-1', name: 'Ada', email: 'ada@example.com' } });
  await KLX.updateAuthorizationContext(tokens);
  const [first, second] = await Promise.all([KLX.getAuthorizationContext(), KLX.getAuthorizationContext()]);
  report({ first, second });
});
