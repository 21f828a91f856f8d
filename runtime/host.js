'use strict';
// The script side of the Klaxo script host. The native host starts
// `node host.js BUNDLE` with one end of a socket pair on file descriptor 3;
// both sides exchange one JSON message per line. The bundle reaches the
// native modules through require('klaxo-host') or the globals NativeModules,
// NativeEventEmitter and Settings.
const net = require('net');
const path = require('path');
const Module = require('module');

const channel = new net.Socket({ fd: 3, readable: true, writable: true });
channel.setEncoding('utf8');

const pendingCalls = new Map();
const listenersByModule = new Map(); // module name -> Map(event -> Set(fn))
const settingsCache = Object.create(null);
const NativeModules = {};
let nextCallId = 1;
let settingsComplete = false;
let readyResolve;
const ready = new Promise((resolve) => { readyResolve = resolve; });
// What the native side accepts; replaced by the bounds that "init" states.
let limits = { maxLineBytes: 16 * 1024 * 1024, maxNesting: 64, maxSettingBytes: 1024 * 1024 };

function hostError(code, message) {
  const error = new RangeError(message);
  error.code = code;
  error.domain = 'klaxo.host';
  error.nativeCode = 0;
  error.userInfo = {};
  return error;
}

// Containers nested in a JSON text (strings skipped), counted without recursion.
function nestingOf(text) {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // backslash: skip the escaped character
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      depth++;
      if (depth > deepest) deepest = depth;
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    }
  }
  return deepest;
}

// One message as a line, or a thrown host error when the native side would
// refuse it; nothing is sent then.
function encode(message) {
  let line;
  try {
    line = JSON.stringify(message);
  } catch (error) {
    if (error instanceof RangeError) {
      throw hostError('E_TOO_DEEP', `The message is too large or too deeply nested to send: ${error.message}`);
    }
    throw error;
  }
  if (Buffer.byteLength(line) > limits.maxLineBytes) {
    throw hostError('E_TOO_LARGE', `The message has more than ${limits.maxLineBytes} bytes.`);
  }
  if (nestingOf(line) > limits.maxNesting) {
    throw hostError('E_TOO_DEEP', `The message nests more than ${limits.maxNesting} arrays and objects.`);
  }
  return line + '\n';
}

function send(message) {
  channel.write(encode(message));
}

// Keep the process alive only while something waits for the native side:
// the settings still arriving, a pending call or a listener. A bundle that is
// done simply ends, and `klaxo run` with it.
function updateKeepAlive() {
  let listening = false;
  for (const events of listenersByModule.values()) {
    for (const set of events.values()) if (set.size > 0) listening = true;
  }
  if (!settingsComplete || pendingCalls.size > 0 || listening) channel.ref(); else channel.unref();
}

function makeError(message) {
  const error = new Error(message.message);
  error.code = message.code;
  const native = message.error || {};
  error.domain = native.domain;
  error.nativeCode = native.code;
  error.userInfo = native.userInfo || {};
  return error;
}

function callNative(moduleName, methodName, args) {
  return new Promise((resolve, reject) => {
    const id = nextCallId++;
    const line = encode({ type: 'call', id, module: moduleName, method: methodName, args });
    pendingCalls.set(id, { resolve, reject });
    updateKeepAlive();
    channel.write(line);
  });
}

function applySettings(values) {
  for (const [key, value] of Object.entries(values || {})) {
    if (value === null) delete settingsCache[key]; else settingsCache[key] = value;
  }
}

// The native side sends the settings domain in pieces; the bundle runs once
// the last one is in.
function settingsArrived(values, complete) {
  applySettings(values);
  if (!complete) {
    send({ type: 'settings.next' });
    return;
  }
  settingsComplete = true;
  readyResolve();
}

function defineModule(name, description) {
  const module = { __moduleName: name };
  Object.assign(module, description.constants || {});
  for (const methodName of Object.keys(description.methods || {})) {
    module[methodName] = (...args) => callNative(name, methodName, args);
  }
  NativeModules[name] = module;
}

function handle(message) {
  switch (message.type) {
    case 'init':
      if (message.limits) limits = { ...limits, ...message.limits };
      for (const [name, description] of Object.entries(message.modules || {})) defineModule(name, description);
      settingsArrived(message.settings, message.settingsComplete !== false);
      break;
    case 'settings.piece':
      settingsArrived(message.values, message.complete !== false);
      break;
    case 'resolve':
    case 'reject': {
      const call = pendingCalls.get(message.id);
      if (!call) return;
      pendingCalls.delete(message.id);
      if (message.type === 'resolve') call.resolve(message.value === undefined ? null : message.value);
      else call.reject(makeError(message));
      updateKeepAlive();
      break;
    }
    case 'event': {
      const events = listenersByModule.get(message.module);
      const set = events && events.get(message.event);
      if (!set) return;
      for (const fn of [...set]) {
        try { fn(message.body === undefined ? null : message.body); } catch (error) {
          console.error(`klaxo-host: a listener of ${message.event} threw:`, error);
        }
      }
      break;
    }
    case 'settings':
      applySettings(message.changes);
      break;
    default:
      console.error(`klaxo-host: unknown message type ${message.type}`);
  }
}

// Lines are cut where they end, so a long one costs time in proportion to its length.
let partial = [];
function received(line) {
  if (!line) return;
  let message;
  try { message = JSON.parse(line); } catch (error) {
    console.error('klaxo-host: ignoring a line that is not JSON');
    return;
  }
  handle(message);
}
channel.on('data', (chunk) => {
  let from = 0;
  let newline;
  while ((newline = chunk.indexOf('\n', from)) >= 0) {
    partial.push(chunk.slice(from, newline));
    const line = partial.join('');
    partial = [];
    from = newline + 1;
    received(line);
  }
  if (from < chunk.length) partial.push(chunk.slice(from));
});
channel.on('error', () => {});
channel.on('close', () => {
  for (const call of pendingCalls.values()) {
    call.reject(makeError({ code: 'E_HOST_GONE', message: 'The native host closed the connection.' }));
  }
  pendingCalls.clear();
});

class NativeEventEmitter {
  constructor(nativeModule) {
    if (!nativeModule || !nativeModule.__moduleName) throw new Error('NativeEventEmitter needs a native module');
    this.moduleName = nativeModule.__moduleName;
  }

  addListener(event, fn) {
    if (!listenersByModule.has(this.moduleName)) listenersByModule.set(this.moduleName, new Map());
    const events = listenersByModule.get(this.moduleName);
    const before = countListeners(events);
    if (!events.has(event)) events.set(event, new Set());
    const entry = (body) => fn(body);
    events.get(event).add(entry);
    // The first listener of a module starts its observation.
    if (before === 0) send({ type: 'observe', module: this.moduleName, listening: true });
    updateKeepAlive();
    let removed = false;
    const moduleName = this.moduleName;
    return {
      remove() {
        if (removed) return;
        removed = true;
        events.get(event).delete(entry);
        if (countListeners(events) === 0) send({ type: 'observe', module: moduleName, listening: false });
        updateKeepAlive();
      },
    };
  }

  listenerCount(event) {
    const events = listenersByModule.get(this.moduleName);
    return events && events.get(event) ? events.get(event).size : 0;
  }
}

function countListeners(events) {
  let count = 0;
  for (const set of events.values()) count += set.size;
  return count;
}

const Settings = {
  get(key) { return key in settingsCache ? settingsCache[key] : null; },
  // undefined and null both remove the key (JSON itself would drop an
  // undefined member). Throws, changing nothing, when a setting is larger than
  // the native side keeps or the values cannot be sent.
  set(values) {
    if (values === null || typeof values !== 'object') throw new TypeError('Settings.set takes an object of keys and values');
    const sent = {};
    for (const [key, value] of Object.entries(values)) {
      sent[key] = value === undefined ? null : value;
      let text;
      try {
        text = JSON.stringify(sent[key]);
      } catch (error) {
        if (error instanceof RangeError) throw hostError('E_TOO_DEEP', `The setting "${key}" is too deeply nested to send.`);
        throw error;
      }
      // A function or a symbol has no JSON form; it removes the key as undefined does.
      if (text === undefined) sent[key] = null;
      else if (Buffer.byteLength(key) + Buffer.byteLength(text) > limits.maxSettingBytes) {
        throw hostError('E_TOO_LARGE', `The setting "${key}" has more than ${limits.maxSettingBytes} bytes.`);
      }
    }
    send({ type: 'settings.set', values: sent });
    applySettings(sent);
  },
};

const api = { NativeModules, NativeEventEmitter, Settings, ready };
Object.assign(globalThis, api);

// require('klaxo-host') resolves to the api above.
const originalLoad = Module._load;
Module._load = function load(request, parent, isMain) {
  if (request === 'klaxo-host') return api;
  return originalLoad.call(this, request, parent, isMain);
};

const bundle = process.argv[2];
if (!bundle) {
  console.error('usage: node host.js BUNDLE');
  process.exit(2);
}
ready.then(() => {
  require(path.resolve(bundle));
  // The bundle may have asked for nothing native at all.
  updateKeepAlive();
}).catch((error) => {
  console.error(error);
  process.exit(1);
});
process.on('unhandledRejection', (error) => {
  console.error('klaxo-host: unhandled rejection:', error);
  process.exitCode = 1;
});
