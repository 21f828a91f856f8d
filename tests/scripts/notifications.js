// Asks for the notification permission, registers the device with the push
// token the platform hands out, then, between the test's phases, reads the
// notification the user opened and the native status.
const { NativeModules, NativeEventEmitter } = require('klaxo-host');
const { report, run, signIn, registerAndWait, waitFor, waitForSignal } = require('./lib/scenario');

run(async () => {
  const KLX = NativeModules.KLX;
  const Push = NativeModules.PushNotifications;
  const tokens = [];
  const notifications = [];
  const emitter = new NativeEventEmitter(Push);
  emitter.addListener('remoteNotificationsRegistered', (body) => tokens.push(body.deviceToken));
  emitter.addListener('notification', (body) => notifications.push(body));
  await signIn(KLX);
  const permissions = await Push.requestPermissions({ alert: true, badge: true, sound: true });
  await waitFor(() => tokens.length > 0, 10000);
  await registerAndWait(KLX, tokens[0]);
  const initialBefore = await Push.getInitialNotification();
  await waitForSignal('opened');
  await waitFor(() => notifications.length > 0, 10000);
  const initial = await Push.getInitialNotification();
  const nativeStatus = await KLX.getNativeStatus();
  const hidden = await KLX.hideIfLaunchAgent();
  report({ permissions, tokens, initialBefore, initial, notifications, nativeStatus, hidden });
});
