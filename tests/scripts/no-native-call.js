// Asks nothing of the native side and ends once its own timer has fired.
setTimeout(() => console.log('nothing native was needed'), 10);
