// Optionally signs in with the tokens of KLAXO_TEST_TOKENS, then asks for the
// authorization context once and reports what it got.
const { NativeModules } = require('klaxo-host');
const { report, rejectionOf, run } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  if (process.env.KLAXO_TEST_TOKENS) {
    const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
    await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, session: { userId: 'user-1', name: 'Ada', email: 'ada@example.com' } });
    await KLX.updateAuthorizationContext(tokens);
  }
  try {
    report({ context: await KLX.getAuthorizationContext() });
  } catch (error) {
    report({ rejection: await rejectionOf(Promise.reject(error)) });
  }
});
