// Helpers of the end-to-end scenario bundles: each scenario prints one line
// "RESULT <json>" for the test to read and exits 0, or exits non-zero with
// the reason when one of its own checks fails.
const assert = require('assert');
const { execFile } = require('child_process');

function report(result) {
  console.log('RESULT ' + JSON.stringify(result));
}

async function rejectionOf(promise) {
  try {
    await promise;
  } catch (error) {
    return {
      isError: error instanceof Error,
      code: error.code,
      message: error.message,
      domain: error.domain,
      nativeCode: error.nativeCode,
      userInfoKeys: Object.keys(error.userInfo || {}).sort(),
      userInfo: error.userInfo,
    };
  }
  assert.fail('expected a rejection');
}

// Runs `klaxo ctl ARGS...` against the host running this bundle.
function ctl(...args) {
  return new Promise((resolve, reject) => {
    execFile(process.env.KLAXO_BIN, ['ctl', '--control-socket', process.env.KLAXO_CONTROL_SOCKET, ...args],
      (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(JSON.parse(stdout))));
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Waits until predicate() holds, at most ms.
async function waitFor(predicate, ms = 5000) {
  const until = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > until) return false;
    await sleep(10);
  }
  return true;
}

// Waits until the test creates the file name in KLAXO_TEST_SIGNAL_DIR.
async function waitForSignal(name) {
  const file = require('path').join(process.env.KLAXO_TEST_SIGNAL_DIR, name);
  while (!require('fs').existsSync(file)) await sleep(20);
}

// Hands the session of user-1 and the test's tokens to the core.
async function signIn(KLX, extraContext = {}) {
  const tokens = JSON.parse(process.env.KLAXO_TEST_TOKENS);
  const session = { userId: 'user-1', name: 'Ada', email: 'ada@example.com' };
  await KLX.contextUpdated({ apiUrl: process.env.KLAXO_TEST_API_URL, session, ...extraContext });
  await KLX.updateAuthorizationContext(tokens);
}

// Registers pushToken and waits for the device's server id, which it prints
// as "REGISTERED <id>" for the test.
async function registerAndWait(KLX, pushToken) {
  const registered = await KLX.registerDevice(pushToken, false);
  let deviceId = null;
  for (let i = 0; i < 2000 && deviceId === null; i++) {
    deviceId = await KLX.getUserDeviceId();
    if (deviceId === null) await sleep(10);
  }
  console.log('REGISTERED ' + deviceId);
  return { registered, deviceId };
}

function run(body) {
  body().then(() => process.exit(0)).catch((error) => {
    console.error('scenario failed:', error);
    process.exit(3);
  });
}

module.exports = { assert, report, rejectionOf, ctl, sleep, waitFor, waitForSignal, signIn, registerAndWait, run };
