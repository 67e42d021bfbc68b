// Loads a shim script into a fresh global of its own, with a mocked `chrome`
// that records what the script does: runtime messages in and out, events, and
// the bridge requests made through `fetch`.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const shimDir = path.join(root, 'ui', 'extension-shim');

function mockEvent() {
  const listeners = [];
  return {
    listeners,
    addListener(listener) { listeners.push(listener); },
    removeListener(listener) {
      const index = listeners.indexOf(listener);
      if (index >= 0) listeners.splice(index, 1);
    },
    hasListener: (listener) => listeners.includes(listener),
    hasListeners: () => listeners.length > 0,
  };
}

// A runtime message as the engine delivers it: every listener is called; the
// first sendResponse wins. Resolves with {responded, response, kept} where
// `kept` tells that some listener returned true.
function deliver(event, message, sender) {
  let responded = false;
  let response;
  let kept = false;
  const sendResponse = (value) => {
    if (!responded) {
      responded = true;
      response = value;
    }
  };
  for (const listener of event.listeners.slice()) {
    if (listener(message, sender || {}, sendResponse) === true) kept = true;
  }
  return { responded, response, kept };
}

function mockChrome(options = {}) {
  const chrome = {
    runtime: { onMessage: mockEvent(), id: 'abcdefghijklmnopabcdefghijklmnop' },
    tabs: { onUpdated: mockEvent(), TAB_ID_NONE: -1, query: () => 'native' },
    windows: { WINDOW_ID_CURRENT: -2 },
    action: { onClicked: mockEvent() },
  };
  if (options.scripting) chrome.scripting = {};
  return chrome;
}

// `replies` maps a method name to the JSON reply object, or to a function of
// the parsed body giving it. Unlisted methods answer {"ok": null}.
function mockFetch(replies = {}) {
  const requests = [];
  const fetch = async (url, init) => {
    const method = url.slice(url.lastIndexOf('/') + 1);
    const body = JSON.parse(init.body);
    requests.push({ url, method, body, init });
    let reply = Object.prototype.hasOwnProperty.call(replies, method) ? replies[method] : { ok: null };
    if (typeof reply === 'function') reply = reply(body);
    const status = reply && reply.error === 'forbidden' ? 403 : 200;
    return { ok: status === 200, status, text: async () => JSON.stringify(reply) };
  };
  return { fetch, requests };
}

// As the browser writes a side of the shim into an extension: the shared
// part first, then the side's own, in one function.
function loadScript(name, global) {
  const source = fs.readFileSync(path.join(shimDir, 'listeners.js'), 'utf8') + '\n' +
    fs.readFileSync(path.join(shimDir, name), 'utf8');
  // The script's own `globalThis` is the parameter: a global of its own.
  new Function('globalThis', source)(global);
  return global;
}

// Lets pending promise callbacks run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { root, shimDir, mockChrome, mockFetch, mockEvent, deliver, loadScript, settle };
