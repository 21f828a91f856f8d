// `klaxo ctl battery ...` against a host started with `--battery`: the
// answers, a refused level, and the status after going back to the system's.
const { report, ctl, run } = require('./lib/scenario');

async function refusal(...args) {
  try {
    await ctl(...args);
  } catch (error) {
    return error.message.trim();
  }
  return 'accepted';
}

run(async () => {
  const initial = (await ctl('status')).battery;
  const unknown = (await ctl('battery', '-1')).battery;
  const low = (await ctl('battery', '0.15')).battery;
  const refused = await refusal('battery', '1.5');
  const afterRefusal = (await ctl('status')).battery;
  const system = (await ctl('battery', 'system')).battery;
  const noAlert = await refusal('alert', 'ok');
  report({ initial, unknown, low, refused, afterRefusal, system, noAlert });
});
