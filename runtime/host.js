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
let readyResolve;
const ready = new Promise((resolve) => { readyResolve = resolve; });

function send(message) {
  channel.write(JSON.stringify(message) + '\n');
}

// Keep the process alive only while something waits for the native side:
// a pending call or a listener. A bundle that is done simply ends.
function updateKeepAlive() {
  let listening = false;
  for (const events of listenersByModule.values()) {
    for (const set of events.values()) if (set.size > 0) listening = true;
  }
  if (pendingCalls.size > 0 || listening) channel.ref(); else channel.unref();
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
    pendingCalls.set(id, { resolve, reject });
    updateKeepAlive();
    send({ type: 'call', id, module: moduleName, method: methodName, args });
  });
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
      for (const [name, description] of Object.entries(message.modules || {})) defineModule(name, description);
      Object.assign(settingsCache, message.settings || {});
      readyResolve();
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
      for (const [key, value] of Object.entries(message.changes || {})) {
        if (value === null) delete settingsCache[key]; else settingsCache[key] = value;
      }
      break;
    default:
      console.error(`klaxo-host: unknown message type ${message.type}`);
  }
}

let buffered = '';
channel.on('data', (chunk) => {
  buffered += chunk;
  let newline;
  while ((newline = buffered.indexOf('\n')) >= 0) {
    const line = buffered.slice(0, newline);
    buffered = buffered.slice(newline + 1);
    if (!line) continue;
    let message;
    try { message = JSON.parse(line); } catch (error) {
      console.error('klaxo-host: ignoring a line that is not JSON');
      continue;
    }
    handle(message);
  }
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
  set(values) {
    for (const [key, value] of Object.entries(values)) {
      if (value === null || value === undefined) delete settingsCache[key]; else settingsCache[key] = value;
    }
    send({ type: 'settings.set', values });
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
}).catch((error) => {
  console.error(error);
  process.exit(1);
});
process.on('unhandledRejection', (error) => {
  console.error('klaxo-host: unhandled rejection:', error);
  process.exitCode = 1;
});
