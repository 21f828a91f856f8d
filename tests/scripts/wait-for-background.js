// Stays alive until the application goes to the background, then ends.
const { NativeModules, NativeEventEmitter } = require('klaxo-host');

const emitter = new NativeEventEmitter(NativeModules.CustomAppState);
const subscription = emitter.addListener('appStateDidChange', (state) => {
  if (state === 'background') {
    subscription.remove();
    console.log('went to the background');
  }
});
console.log('waiting');
