'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, shimDir, mockChrome, mockFetch, deliver, loadScript, settle } = require('./shim_harness');

function load(replies, options) {
  const chrome = mockChrome(options);
  const bridge = mockFetch(replies);
  const g = loadScript('shim.js', { chrome, fetch: bridge.fetch, location: { href: 'chrome-extension://x/popup.html' } });
  return { g, chrome, requests: bridge.requests };
}

test('the bridge host is the one the native side registers', () => {
  const header = fs.readFileSync(path.join(root, 'src', 'browser', 'extension_shim.h'), 'utf8');
  const host = /kExtensionBridgeHost\[\] = "([^"]+)"/.exec(header)[1];
  const source = fs.readFileSync(path.join(shimDir, 'shim.js'), 'utf8');
  assert.ok(source.includes(`'https://${host}/'`), host);
});

test('calls are POSTs of a JSON body with only a content type', async () => {
  const { chrome, requests } = load({ 'tabs.query': (body) => ({ ok: [{ id: 1, seen: body }] }) });
  const tabs = await chrome.tabs.query({ active: true });
  assert.deepEqual(tabs, [{ id: 1, seen: { query: { active: true } } }]);
  const [request] = requests;
  assert.equal(request.url, 'https://ombrix-bridge.invalid/tabs.query');
  assert.equal(request.init.method, 'POST');
  assert.deepEqual(Object.keys(request.init.headers), ['content-type']);
  assert.equal(chrome.tabs.TAB_ID_NONE, -1);  // the namespace's constants stay
});

test('errors reject promises and set lastError for callbacks', async () => {
  const { chrome } = load({ 'tabs.get': { error: 'No tab with id: 5.' }, 'windows.get': { error: 'forbidden' } });
  await assert.rejects(chrome.tabs.get(5), /No tab with id: 5\./);
  await assert.rejects(chrome.windows.getCurrent(), /forbidden/);
  const seen = await new Promise((resolve) => {
    chrome.tabs.get(5, (tab) => resolve({ tab, lastError: chrome.runtime.lastError && chrome.runtime.lastError.message }));
  });
  assert.deepEqual(seen, { tab: undefined, lastError: 'No tab with id: 5.' });
  assert.equal(chrome.runtime.lastError, undefined);  // only during the callback
  const value = await new Promise((resolve) => chrome.tabs.query({}, resolve));
  assert.equal(value, null);
});

test('tab ids learnt from message senders travel with their URL', async () => {
  const { chrome, requests } = load();
  const received = [];
  const listener = (message, sender) => { received.push(message); };
  chrome.runtime.onMessage.addListener(listener);
  const onMessage = chrome.runtime.onMessage;
  deliver(onMessage, { hello: 1 }, { tab: { id: 77, url: 'https://a.example/page' } });
  deliver(onMessage, { __ombrix: 'whoami' }, { tab: { id: 78, url: 'https://b.example/' } });
  assert.deepEqual(received, [{ hello: 1 }]);  // the shim's own messages stay hidden
  assert.ok(onMessage.hasListener(listener));

  await chrome.tabs.get(77);
  await chrome.tabs.sendMessage(77, { ping: true });
  await chrome.tabs.update(78, { url: 'x.html' });
  await chrome.tabs.update({ pinned: true });
  assert.deepEqual(requests.map((r) => r.body), [
    { tabId: 77, hint: 'https://a.example/page' },
    { tabId: 77, hint: 'https://a.example/page', message: { ping: true } },
    { tabId: 78, props: { url: 'x.html' } },
    { props: { pinned: true } },
  ]);

  onMessage.removeListener(listener);
  assert.ok(!onMessage.hasListener(listener));
  deliver(onMessage, { hello: 2 }, {});
  assert.equal(received.length, 1);
});

test('argument shapes of the tab and window calls', async () => {
  const { chrome, requests } = load({ 'windows.get': { ok: { id: 1 } }, 'tabs.inject': { ok: [{ frameId: 0, result: 3 }] } });
  await chrome.tabs.remove(4);
  await chrome.tabs.remove([1, '2', null, 3]);
  await chrome.tabs.setZoom(1.5);
  await chrome.tabs.setZoom(9, 2);
  await chrome.tabs.getZoom();
  await chrome.tabs.goBack(9);
  await chrome.tabs.reload(9, { bypassCache: true });
  assert.deepEqual(await chrome.tabs.executeScript(9, { code: '1+2', allFrames: true }), [3]);
  await chrome.tabs.insertCSS({ file: 'a.css' });
  await chrome.tabs.sendMessage(9);
  assert.deepEqual(await chrome.windows.getAll({ populate: true }), [{ id: 1 }]);
  await chrome.windows.create({ url: ['a.html', 'b.html'] });
  await chrome.tabs.captureVisibleTab(null, { format: 'png' });
  assert.deepEqual(requests.map((r) => [r.method, r.body]), [
    ['tabs.remove', { tabIds: [4] }],
    ['tabs.remove', { tabIds: [1, 3] }],  // never an id that is not a number
    ['tabs.zoom', { factor: 1.5 }],
    ['tabs.zoom', { tabId: 9, factor: 2 }],
    ['tabs.zoom', {}],
    ['tabs.navigate', { tabId: 9, delta: -1 }],
    ['tabs.reload', { tabId: 9, bypassCache: true }],
    ['tabs.inject', { tabId: 9, kind: 'js', code: '1+2', allFrames: true }],
    ['tabs.inject', { kind: 'css', allFrames: false, files: ['a.css'] }],
    ['tabs.sendMessage', { tabId: 9, message: null }],
    ['windows.get', { populate: true }],
    ['windows.create', { props: { url: ['a.html', 'b.html'] } }],
    ['tabs.capture', { format: 'png' }],
  ]);
});

test('scripting calls become injections', async () => {
  const { chrome, requests } = load({ 'tabs.inject': { ok: [{ frameId: 0, result: 'hi' }] } }, { scripting: true });
  const results = await chrome.scripting.executeScript({
    target: { tabId: 3 }, func: (a, b) => a + b, args: ['h', 'i'], world: 'MAIN',
  });
  assert.deepEqual(results, [{ frameId: 0, result: 'hi' }]);
  await chrome.scripting.removeCSS({ target: { tabId: 3, allFrames: true }, css: 'p{}' });
  assert.deepEqual(requests[0].body, {
    tabId: 3, kind: 'js', code: "((a, b) => a + b)(...[\"h\",\"i\"])", allFrames: false, world: 'MAIN',
  });
  assert.equal(eval(requests[0].body.code), 'hi');
  assert.deepEqual(requests[1].body, { tabId: 3, kind: 'removeCss', css: 'p{}', allFrames: true });
});

test('"function", the older name of "func", injects the same code', async () => {
  const { chrome, requests } = load({ 'tabs.inject': { ok: [{ frameId: 0, result: 'red' }] } }, { scripting: true });
  await chrome.scripting.executeScript({ target: { tabId: 3 }, function: () => 'red' });
  assert.equal(eval(requests[0].body.code), 'red');
});

test('tab and window managers: moves, window focus and state, and a clear answer for the rest', async () => {
  const moved = (body) => ({ ok: body.tabIds.map((id) => ({ id, index: body.index })) });
  const { chrome, requests } = load({
    'tabs.move': moved,
    'windows.update': { ok: { id: 1, state: 'maximized' } },
    'tabs.group': { error: 'chrome.tabs.group is not supported here' },
  });
  assert.deepEqual(await chrome.tabs.move(7, { index: 0 }), { id: 7, index: 0 });
  assert.deepEqual(await chrome.tabs.move([7, 'x', 8], { index: -1, windowId: 1 }), [{ id: 7, index: -1 }, { id: 8, index: -1 }]);
  assert.deepEqual(await chrome.windows.update(1, { focused: true, state: 'maximized' }), { id: 1, state: 'maximized' });
  // The engine's own tabs.query is replaced like every call that names tabs.
  assert.notEqual(chrome.tabs.query, 'native');
  await assert.rejects(chrome.tabs.group({ tabIds: [7] }), /not supported here/);
  assert.deepEqual(requests.map((r) => [r.method, r.body]), [
    ['tabs.move', { tabIds: [7], index: 0 }],
    ['tabs.move', { tabIds: [7, 8], index: -1 }],
    ['windows.update', { info: { focused: true, state: 'maximized' } }],
    ['tabs.group', {}],
  ]);
});

test('tab events: one subscription per event, delivery through runtime messages', async () => {
  const { chrome, requests } = load();
  const calls = [];
  const first = (...args) => calls.push(['first', ...args]);
  const second = (...args) => calls.push(['second', ...args]);
  chrome.tabs.onUpdated.addListener(first);
  chrome.tabs.onUpdated.addListener(second);
  chrome.action.onClicked.addListener((tab) => calls.push(['clicked', tab]));
  await settle();
  assert.deepEqual(requests.map((r) => [r.method, r.body]), [['events.listen', { name: 'tabs.onUpdated' }]]);

  const onMessage = chrome.runtime.onMessage;
  const update = deliver(onMessage, { __ombrix: 'event', name: 'tabs.onUpdated', args: [1, { status: 'complete' }, { id: 1 }] });
  assert.deepEqual(update, { responded: true, response: true, kept: false });
  assert.deepEqual(calls.splice(0), [['first', 1, { status: 'complete' }, { id: 1 }], ['second', 1, { status: 'complete' }, { id: 1 }]]);
  assert.deepEqual(deliver(onMessage, { __ombrix: 'event', name: 'action.onClicked', args: [{ id: 2 }] }).response, true);
  assert.deepEqual(calls.splice(0), [['clicked', { id: 2 }]]);

  // No listener here: no answer, so another page of the extension may give one.
  chrome.tabs.onUpdated.removeListener(first);
  chrome.tabs.onUpdated.removeListener(second);
  assert.equal(deliver(onMessage, { __ombrix: 'event', name: 'tabs.onUpdated', args: [] }).responded, false);
  assert.equal(deliver(onMessage, { __ombrix: 'event', name: 'toString', args: [] }).responded, false);
});

test('whoami answers with the sending tab id', () => {
  const { chrome } = load();
  const onMessage = chrome.runtime.onMessage;
  assert.equal(deliver(onMessage, { __ombrix: 'whoami' }, { tab: { id: 41, url: 'https://x/' } }).response, 41);
  assert.equal(deliver(onMessage, { __ombrix: 'whoami' }, {}).response, -1);
});

test('loading twice changes nothing more', async () => {
  const { g, chrome, requests } = load();
  const listenersBefore = chrome.runtime.onMessage.listeners.length;
  const query = chrome.tabs.query;
  loadScript('shim.js', g);
  assert.equal(chrome.runtime.onMessage.listeners.length, listenersBefore);
  assert.equal(chrome.tabs.query, query);
  assert.equal(deliver(chrome.runtime.onMessage, { __ombrix: 'whoami' }, { tab: { id: 5 } }).response, 5);
  await chrome.tabs.getCurrent();
  assert.deepEqual(requests.map((r) => r.body), [{ url: 'chrome-extension://x/popup.html' }]);
});
