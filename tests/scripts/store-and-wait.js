// Stores a setting, says so, and stays alive until it is killed.
const { Settings } = require('klaxo-host');

Settings.set({ CurrentAoIs: 'aoi-1,aoi-2' });
console.log('stored');
setInterval(() => {}, 1000);
