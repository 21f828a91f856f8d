// Times script call -> native resolve -> script round trips through the
// bridge: one at a time (latency) and many in flight (throughput). Writes
// the figures as JSON to $KLAXO_BENCH_OUTPUT.
const fs = require('fs');
const { NativeModules } = require('klaxo-host');

const KLX = NativeModules.KLX;
// "TRACE" is no log level: the call resolves true without writing anything.
const call = () => KLX.log('TRACE', 'round trip');

async function latency(count) {
  const samples = [];
  for (let i = 0; i < count; i++) {
    const start = process.hrtime.bigint();
    await call();
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  samples.sort((a, b) => a - b);
  return { medianMicroseconds: samples[Math.floor(count / 2)], p99Microseconds: samples[Math.floor(count * 0.99)] };
}

async function throughput(total, inFlight) {
  let started = 0;
  const start = process.hrtime.bigint();
  async function worker() {
    while (started < total) {
      started++;
      await call();
    }
  }
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { callsPerSecond: total / seconds, inFlight };
}

(async () => {
  await latency(500);  // warm-up
  const result = { ...(await latency(5000)), ...(await throughput(50000, 256)) };
  fs.writeFileSync(process.env.KLAXO_BENCH_OUTPUT, JSON.stringify(result));
})();
