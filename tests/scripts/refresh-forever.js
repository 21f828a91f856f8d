// Signs in with KLAXO_TEST_TOKENS when asked (first run only), then asks for
// the authorization context again and again: with tokens that live a second,
// nearly every call refreshes them at the token endpoint. Each answer is one
// line: "CONTEXT ok" while signed in, "CONTEXT none" once signed out,
// "CONTEXT failed <code>" for a transient failure.
const { NativeModules } = require('klaxo-host');
const { signIn, sleep } = require('./lib/scenario');

(async () => {
  const KLX = NativeModules.KLX;
  if (process.env.KLAXO_TEST_SIGN_IN === '1') await signIn(KLX);
  for (;;) {
    try {
      const context = await KLX.getAuthorizationContext();
      console.log(context && context.accessToken ? 'CONTEXT ok' : 'CONTEXT none');
      if (!context) process.exit(3);
    } catch (error) {
      console.log('CONTEXT failed ' + error.code);
    }
    await sleep(5);
  }
})();
