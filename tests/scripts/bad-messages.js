// Writes malformed, badly typed, deep and overlong lines straight to the
// channel, then checks that the host still answers a call.
const fs = require('fs');
const { NativeModules } = require('klaxo-host');

function writeRaw(text) {
  const data = Buffer.from(text);
  let offset = 0;
  while (offset < data.length) {
    try {
      offset += fs.writeSync(3, data, offset);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}

writeRaw('{"type":5}\n');
writeRaw('{"type":"call","id":"typed","module":7,"method":"log","args":["INFO","x"]}\n');
writeRaw('{"type":"observe","module":"CustomAppState","listening":"yes"}\n');
writeRaw('{"type":"settings.set","values":[1]}\n');
writeRaw('{"type":"call","id":"deep","module":"KLX","method":"log","args":' + '['.repeat(100000) +
         ']'.repeat(100000) + '}\n');
writeRaw('{"type":"settings.set","values":{"Deep":' + '['.repeat(100000) + ']'.repeat(100000) + '}}\n');
writeRaw('x'.repeat(20 * 1024 * 1024) + '\n');
writeRaw('{"type":"call","id":"cut","module":"KLX","method":"log","args":["INFO","unlogged-secret"\n');

// Half of a surrogate pair, as a text cut in the middle of an emoji.
NativeModules.KLX.log('INFO', 'half an emoji \ud83d').then(() => {
  return NativeModules.KLX.log('INFO', 'still serving after bad input');
}).then((answer) => {
  console.log(`answered ${answer}`);
}, (error) => {
  console.error(error);
  process.exit(3);
});
