// Signs in through the system browser (the headless one as $BROWSER) against
// the devserver, hands the tokens to the core and waits for a request it
// signs with them; then a tampered state and a replayed code, which must both
// be refused. KLAXO_TEST_REDIRECT picks the redirect (loopback by default).
const fs = require('fs');
const { NativeModules } = require('klaxo-host');
const { assert, report, rejectionOf, run, sleep } = require('./lib/scenario');

run(async () => {
  const { KLX, KLXSignIn } = NativeModules;
  const apiUrl = process.env.KLAXO_TEST_API_URL;
  const modeFile = process.env.KLAXO_TEST_BROWSER_MODE_FILE;
  const browserMode = (mode) => fs.writeFileSync(modeFile, mode);
  const config = {
    issuer: apiUrl,
    clientId: 'fse_krizyl_u7',
    redirectUrl: process.env.KLAXO_TEST_REDIRECT || 'http://127.0.0.1/callback',
    scopes: ['openid', 'offline_access'],
    additionalParameters: { login_hint: 'user-1' },
  };

  browserMode('remember');
  const tokens = await KLXSignIn.authorize(config);
  const sessionAnswer = await fetch(`${apiUrl}/v1/session`, { headers: { Authorization: `Bearer ${tokens.accessToken}` } });
  const session = await sessionAnswer.json();
  await KLX.contextUpdated({ apiUrl, session });
  assert.strictEqual(await KLX.updateAuthorizationContext(tokens), true);
  const stored = await KLX.getAuthorizationContext();

  // A request the core signs with the new tokens.
  await KLX.refreshAois();
  const signed = await (async () => {
    for (let i = 0; i < 200; i++) {
      const requests = await (await fetch(`${apiUrl}/_admin/requests`)).json();
      const found = requests.find((r) => r.path === '/v1/areas-of-interest');
      if (found) return found.headers.find(([name]) => name.toLowerCase() === 'authorization')[1];
      await sleep(50);
    }
    return null;
  })();

  // A loopback listener answers a wrong state with an error page and keeps
  // waiting for the real answer, so that sign-in ends only when cancelled; a
  // private-scheme redirect with a wrong state ends the sign-in at once.
  browserMode('tamper-state');
  const cancelWaiting = setTimeout(() => KLXSignIn.cancel(), 5000);
  const tampered = await rejectionOf(KLXSignIn.authorize(config));
  clearTimeout(cancelWaiting);
  browserMode('replay');
  const replayed = await rejectionOf(KLXSignIn.authorize(config));
  // The replay withdrew what the code was first exchanged for.
  const afterReplay = (await fetch(`${apiUrl}/v1/session`, { headers: { Authorization: `Bearer ${tokens.accessToken}` } })).status;

  report({
    tokens: { ...tokens, accessToken: undefined, refreshToken: undefined, idToken: undefined },
    hasTokens: Boolean(tokens.accessToken && tokens.refreshToken && tokens.idToken),
    accessToken: tokens.accessToken,
    storedMatches: stored !== null && stored.accessToken === tokens.accessToken,
    session: session.userId,
    signedWithNewToken: signed === `Bearer ${tokens.accessToken}`,
    tampered: { code: tampered.code, domain: tampered.domain },
    replayed: { code: replayed.code, error: replayed.userInfo.error },
    afterReplay,
  });
});
