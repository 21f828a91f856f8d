// Many calls in flight at once, some replies far larger than others: each
// reply reaches its own call whole, however the host groups its writes.
// Exits 0 when all hold.
const assert = require('assert');
const { NativeModules } = require('klaxo-host');

(async () => {
  const probe = NativeModules.HostProbe;
  const payloads = Array.from({ length: 2000 }, (_, i) => (i % 97 === 0 ? 'x'.repeat(100000 + i) : `reply ${i}`));
  const replies = await Promise.all(payloads.map((payload) => probe.echo(payload)));
  replies.forEach((reply, i) => assert.strictEqual(reply, payloads[i]));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
