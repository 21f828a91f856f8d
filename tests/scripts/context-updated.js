// contextUpdated with and without a session, and the rejection of a guarded
// method fed a wrong type.
const { NativeModules, Settings } = require('klaxo-host');
const { assert, report, rejectionOf, run } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const session = {
    userId: 'user-1', name: 'Ada', email: 'ada@example.com', features: ['domains'], domain: { id: 'dom-1' },
  };
  assert.strictEqual(await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, debugMode: true, session }), true);
  const withSession = {
    user: Settings.get('UserID'), domains: Settings.get('IsDomainsEnabled'), debug: Settings.get('DevelopmentMode'),
  };
  Settings.set({ TrackingEventIds: 'ev-1', CurrentAoIs: 'aoi-1' });
  assert.strictEqual(await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL }), true);
  const withoutSession = {
    user: Settings.get('UserID'), tracking: Settings.get('TrackingEventIds'), apiUrl: Settings.get('API_URL'),
    debug: Settings.get('DevelopmentMode'), currentAoIs: Settings.get('CurrentAoIs'),
  };
  const wrongType = await rejectionOf(KLX.contextUpdated({ apiUrl: 42 }));
  const notAnObject = await rejectionOf(KLX.updateAuthorizationContext('tokens'));
  report({ withSession, withoutSession, wrongType, notAnObject });
});
