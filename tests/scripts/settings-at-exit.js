// Writes a setting as its very last act and ends without waiting for anything.
require('klaxo-host').Settings.set({ Last: 'kept' });
