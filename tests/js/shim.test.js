'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, shimDir, mockChrome, mockFetch, mockEvent, deliver, loadScript, settle } = require('./shim_harness');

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
    ['windows.update', { windowId: 1, info: { focused: true, state: 'maximized' } }],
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

// A chrome with the engine's own members the shim replaces or forwards to;
// `engine` keeps the engine's events and records its calls and ports.
function engineChrome() {
  const chrome = mockChrome({ scripting: true });
  const engine = { calls: [], ports: [] };
  for (const [space, name] of [['runtime', 'onInstalled'], ['runtime', 'onConnect'], ['windows', 'onCreated'],
    ['windows', 'onFocusChanged'], ['tabs', 'onZoomChange']]) {
    chrome[space][name] = mockEvent();
    engine[name] = chrome[space][name];
  }
  chrome.tabs.connect = (tabId, info) => {
    const port = { posted: [], onMessage: mockEvent(), onDisconnect: mockEvent(), disconnect() { port.closed = true; } };
    port.postMessage = (message) => port.posted.push(message);
    engine.ports.push({ tabId, info, port });
    return port;
  };
  for (const name of ['setIcon', 'setPopup', 'enable', 'disable', 'openPopup']) {
    chrome.action[name] = (details) => { engine.calls.push([name, details]); return Promise.resolve(); };
  }
  chrome.tabs.getCurrent = (callback) => callback({ id: 1723, windowId: 9 });
  chrome.action.getPopup = () => Promise.resolve('popup.html');
  chrome.webNavigation = { getAllFrames: (details) => { engine.calls.push(['getAllFrames', details]); return Promise.resolve([]); } };
  return { chrome, engine };
}

// Loads shim.js into `global` (which gets a chrome from engineChrome).
function loadEngine(global, replies) {
  const { chrome, engine } = engineChrome();
  const bridge = mockFetch(replies);
  Object.assign(global, { chrome, fetch: bridge.fetch });
  loadScript('shim.js', global);
  return { chrome, engine, requests: bridge.requests };
}

test('runtime.onInstalled: the background hears what the browser answers, once per report', async () => {
  class ServiceWorkerGlobalScope {}
  const answers = [{ ok: { reason: 'install' } }, { ok: null }, { ok: { reason: 'update', previousVersion: '1.0' } }];
  const worker = Object.assign(new ServiceWorkerGlobalScope(), { ServiceWorkerGlobalScope });
  const { chrome, engine, requests } = loadEngine(worker, {
    'runtime.installed': () => answers.shift(),
  });
  const heard = [];
  chrome.runtime.onInstalled.addListener((details) => heard.push(details));
  assert.equal(engine.onInstalled.listeners.length, 1);  // the shim's, not the extension's
  // Chromium reports the extension installed at every launch, and with the
  // browser's update nothing of the extension changed.
  for (const details of [{ reason: 'install' }, { reason: 'install' }, { reason: 'update', previousVersion: '1.0.0.9' },
    { reason: 'chrome_update' }]) {
    engine.onInstalled.listeners[0](details);
    await settle();
  }
  assert.deepEqual(heard, [{ reason: 'install' }, { reason: 'update', previousVersion: '1.0' }, { reason: 'chrome_update' }]);
  assert.deepEqual(requests.map((r) => r.method), ['runtime.installed', 'runtime.installed', 'runtime.installed']);

  // A page of the extension (a tab restored at start) never asks: the
  // answer belongs to the background.
  const page = loadEngine({ location: { href: 'chrome-extension://x/page.html' } });
  const pageHeard = [];
  page.chrome.runtime.onInstalled.addListener((details) => pageHeard.push(details));
  page.engine.onInstalled.listeners[0]({ reason: 'install' });
  await settle();
  assert.deepEqual([pageHeard, page.requests], [[], []]);
});

test('window ids: only the browser window is known; the engine\'s window and zoom events are not sent', async () => {
  const { chrome, engine, requests } = loadEngine({}, {
    'windows.get': (body) => (body.windowId === undefined || body.windowId === 1 ? { ok: { id: 1 } }
      : { error: `No window with id: ${body.windowId}.` }),
  });
  assert.deepEqual(await chrome.windows.get(1), { id: 1 });
  await assert.rejects(chrome.windows.get(12345, { populate: true }), /No window with id: 12345\./);
  assert.deepEqual(requests.map((r) => r.body), [{ windowId: 1, populate: false }, { windowId: 12345, populate: true }]);
  for (const [event, native] of [[chrome.windows.onCreated, engine.onCreated], [chrome.windows.onFocusChanged, engine.onFocusChanged],
    [chrome.tabs.onZoomChange, engine.onZoomChange]]) {
    event.addListener(() => {});
    assert.notEqual(event, native);
    assert.equal(native.listeners.length, 0);
  }
  assert.equal(typeof chrome.windows.onRemoved.addListener, 'function');

  // A sender's tab is in the browser's window, not the engine's hidden one,
  // whether it comes with a message or a port.
  const seen = [];
  chrome.runtime.onMessage.addListener((message, sender) => seen.push(sender.tab.windowId));
  deliver(chrome.runtime.onMessage, { hi: 1 }, { tab: { id: 5, url: 'https://a.test/', windowId: 777 } });
  const port = { sender: { tab: { id: 6, url: 'https://b.test/', windowId: 778 } } };
  assert.equal(engine.onConnect.listeners.length, 0);  // no port is taken for the extension
  chrome.runtime.onConnect.addListener((p) => seen.push(p.sender.tab.windowId));
  for (const listener of engine.onConnect.listeners) listener(port);
  assert.deepEqual(seen, [1, 1]);
  await chrome.tabs.get(6);  // the port taught the tab's URL
  assert.deepEqual(requests.at(-1).body, { tabId: 6, hint: 'https://b.test/' });
});

test('the toolbar button: badge and title go to the browser with the tab id; icon, popup and on/off are refused', async () => {
  const { chrome, engine, requests } = loadEngine({}, { 'action.get': (body) => ({ ok: body.key === 'text' ? 'ON' : [1, 2, 3, 255] }) });
  await chrome.action.setBadgeText({ tabId: 1000004, text: 'ON' });
  assert.equal(await chrome.action.getBadgeText({ tabId: 1000004 }), 'ON');
  await chrome.action.setBadgeBackgroundColor({ color: '#f00' });
  await chrome.action.setBadgeTextColor({ color: [0, 0, 0, 255], tabId: 2 });
  await chrome.action.setTitle({ title: 'Off', tabId: 3 });
  await chrome.action.setBadgeText({ text: '' });
  assert.equal(await new Promise((resolve) => chrome.action.getBadgeText({}, resolve)), 'ON');
  assert.deepEqual(requests.map((r) => [r.method, r.body]), [
    ['action.set', { tabId: 1000004, key: 'text', value: 'ON' }],
    ['action.get', { tabId: 1000004, key: 'text' }],
    ['action.set', { key: 'color', value: '#f00' }],
    ['action.set', { tabId: 2, key: 'textColor', value: [0, 0, 0, 255] }],
    ['action.set', { tabId: 3, key: 'title', value: 'Off' }],
    ['action.set', { key: 'text', value: '' }],
    ['action.get', { key: 'text' }],
  ]);
  // Icon, popup and on/off would change only the engine's hidden button:
  // refused, for the context as for one tab, never answered as done.
  const refused = [
    () => chrome.action.setIcon({ tabId: 3, path: 'a.png' }),
    () => chrome.action.setIcon({ path: 'a.png' }),
    () => chrome.action.setPopup({ popup: '' }),
    () => chrome.action.disable(),
    () => chrome.action.disable(3),
    () => chrome.action.enable(),
    // The engine would resolve it and show nothing.
    () => chrome.action.openPopup(),
  ];
  for (const call of refused) await assert.rejects(call(), /is not supported here/);
  const lastError = await new Promise((resolve) => chrome.action.disable(() => resolve(chrome.runtime.lastError)));
  assert.match(lastError.message, /chrome\.action\.disable is not supported here/);
  assert.deepEqual(engine.calls, []);
  // Reading asks the engine, which keeps the manifest's values.
  assert.equal(await chrome.action.getPopup({}), 'popup.html');
  await assert.rejects(chrome.action.getPopup({ tabId: 3 }), /for one tab is not supported here/);
});

test('the engine\'s calls that name a tab get its Chromium id: ports, frames; zoom settings go to the browser', async () => {
  const { chrome, engine, requests } = loadEngine({}, {
    'tabs.chromiumId': (body) => (body.tabId === 1000004 ? { ok: 17 } : { error: 'Could not establish connection. Receiving end does not exist.' }),
    'tabs.zoomSettings': { ok: { mode: 'automatic', scope: 'per-tab', defaultZoomFactor: 1 } },
  });
  const port = chrome.tabs.connect(1000004, { name: 'p' });
  const got = [];
  port.onMessage.addListener((message, from) => got.push([message, from === port]));
  port.postMessage('early');  // before the engine's port exists
  await settle();
  assert.equal(port.name, 'p');
  const [{ tabId, info, port: native }] = engine.ports;
  assert.deepEqual([tabId, info, native.posted], [17, { name: 'p' }, ['early']]);
  port.postMessage('late');
  native.onMessage.listeners[0]('pong');
  assert.deepEqual([native.posted, got], [['early', 'late'], [['pong', true]]]);
  port.disconnect();
  assert.equal(native.closed, true);
  assert.throws(() => port.postMessage('after'), /disconnected/);

  // A tab without a reachable page: the port closes with the reason.
  const lost = chrome.tabs.connect(5);
  const reason = await new Promise((resolve) => lost.onDisconnect.addListener(() => resolve(chrome.runtime.lastError.message)));
  assert.match(reason, /Receiving end does not exist/);
  assert.equal(engine.ports.length, 1);

  await chrome.webNavigation.getAllFrames({ tabId: 1000004 });
  assert.deepEqual(engine.calls, [['getAllFrames', { tabId: 17 }]]);

  assert.deepEqual(await chrome.tabs.getZoomSettings(1000004), { mode: 'automatic', scope: 'per-tab', defaultZoomFactor: 1 });
  await chrome.tabs.setZoomSettings(1000004, { scope: 'per-tab' });
  assert.deepEqual(requests.filter((r) => r.method === 'tabs.zoomSettings').map((r) => r.body), [
    { tabId: 1000004 }, { tabId: 1000004, settings: { scope: 'per-tab' } },
  ]);
});

test('an extension page in a tab takes tabs.sendMessage through its own listeners', async () => {
  const page = { document: {}, location: { href: 'chrome-extension://x/shot.html' } };
  const { chrome } = loadEngine(page);
  const sender = { id: 'x', origin: 'chrome-extension://x', url: 'chrome-extension://x/' };
  assert.deepEqual(await page.__ombrixDeliver({ shot: 1 }, sender), { has: false, n: 0 });
  const seen = [];
  chrome.runtime.onMessage.addListener((message, from) => { seen.push([message, from]); });
  chrome.runtime.onMessage.addListener((message, from, sendResponse) => {
    setTimeout(() => sendResponse({ saved: message.shot }), 5);
    return true;
  });
  assert.deepEqual(await page.__ombrixDeliver({ shot: 2 }, sender), { has: true, r: { saved: 2 }, n: 2 });
  assert.deepEqual(seen, [[{ shot: 2 }, sender]]);
  // A worker has no pages to deliver to.
  assert.equal(loadEngine({}).chrome && ({}).__ombrixDeliver, undefined);
});

test('an extension page in a tab tells the engine\'s id of its tab, and nobody can change what it tells', async () => {
  const page = { document: {}, location: { href: 'chrome-extension://x/page.html' } };
  loadEngine(page);
  assert.equal(await page.__ombrixWhoami(), 1723);
  assert.throws(() => { page.__ombrixWhoami = () => Promise.resolve(5); }, TypeError);
  assert.throws(() => Object.defineProperty(page, '__ombrixWhoami', { value: 5 }), TypeError);
  assert.equal(await page.__ombrixWhoami(), 1723);
  const worker = {};
  loadEngine(worker);
  assert.equal(worker.__ombrixWhoami, undefined);
});

test('turning another extension off is told to the browser once the engine did it; nothing else is', async () => {
  const engineCalls = [];
  const chrome = mockChrome();
  chrome.management = {
    setEnabled: (id, enabled) => {
      engineCalls.push([id, enabled]);
      return id === 'refused' ? Promise.reject(new Error('no such extension')) : Promise.resolve();
    },
  };
  const bridge = mockFetch();
  loadScript('shim.js', { chrome, fetch: bridge.fetch, location: { href: 'chrome-extension://x/popup.html' } });
  await chrome.management.setEnabled('other', false);
  await chrome.management.setEnabled('other', true);
  await assert.rejects(chrome.management.setEnabled('refused', false), /no such extension/);
  let answered = false;
  chrome.management.setEnabled('other', false, () => { answered = true; });
  await settle();
  await settle();
  assert.ok(answered);
  assert.deepEqual(engineCalls, [['other', false], ['other', true], ['refused', false], ['other', false]]);
  assert.deepEqual(bridge.requests.filter((r) => r.method !== 'management.hidden').map((r) => [r.method, r.body]),
    [['management.disabled', { id: 'other' }], ['management.disabled', { id: 'other' }]]);
});

test('the engine\'s own extension does not exist to the management API; the others are untouched', async () => {
  const helper = 'hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh';
  const engineCalls = [];
  const chrome = mockChrome();
  const engine = (name, value) => (...args) => {
    engineCalls.push([name, typeof args[0] === 'function' ? undefined : args[0]]);
    return Promise.resolve(value);
  };
  chrome.management = {
    get: engine('get', { id: 'other' }),
    getAll: engine('getAll', [{ id: 'other' }, { id: helper }, { id: chrome.runtime.id }]),
    setEnabled: engine('setEnabled'),
    uninstall: engine('uninstall'),
    onInstalled: mockEvent(),
    onDisabled: mockEvent(),
  };
  const engineInstalled = chrome.management.onInstalled;
  const bridge = mockFetch({ 'management.hidden': { ok: [helper] } });
  loadScript('shim.js', { chrome, fetch: bridge.fetch, location: { href: 'chrome-extension://x/popup.html' } });

  assert.deepEqual((await chrome.management.getAll()).map((info) => info.id), ['other', chrome.runtime.id]);
  for (const [name, args] of [['get', [helper]], ['setEnabled', [helper, false]], ['uninstall', [helper]]]) {
    await assert.rejects(chrome.management[name](...args), new RegExp(`Failed to find extension with id ${helper}`),
      name);
  }
  let lastError = null;
  chrome.management.setEnabled(helper, false, () => { lastError = chrome.runtime.lastError; });
  for (let i = 0; i < 4; ++i) await settle();
  assert.match(lastError && lastError.message, /Failed to find extension/);
  await chrome.management.setEnabled('other', false);
  assert.deepEqual(await chrome.management.get('other'), { id: 'other' });
  assert.deepEqual(engineCalls, [['getAll', undefined], ['setEnabled', 'other'], ['get', 'other']]);

  const heard = [];
  chrome.management.onInstalled.addListener((info) => heard.push(info.id));
  for (const id of [helper, 'other']) engineInstalled.listeners.forEach((listener) => listener({ id }));
  await settle();
  assert.deepEqual(heard, ['other']);
  // The browser is asked once.
  assert.equal(bridge.requests.filter((r) => r.method === 'management.hidden').length, 1);
});

test('without the browser\'s answer no management call reaches the engine', async () => {
  const engineCalls = [];
  const chrome = mockChrome();
  chrome.management = { getAll: () => { engineCalls.push('getAll'); return Promise.resolve([]); } };
  const bridge = mockFetch({ 'management.hidden': { error: 'forbidden' } });
  loadScript('shim.js', { chrome, fetch: bridge.fetch, location: { href: 'chrome-extension://x/popup.html' } });
  await assert.rejects(chrome.management.getAll());
  assert.deepEqual(engineCalls, []);
});

test('the worker tells the browser of its own finished downloads, under the name it asked for', async () => {
  class ServiceWorkerGlobalScope {}
  const chrome = mockChrome();
  const items = {
    7: { id: 7, filename: '/p/EngineDownloads/0b1c', url: 'http://h/a', finalUrl: 'http://h/b', byExtensionId: chrome.runtime.id },
    8: { id: 8, filename: '/p/EngineDownloads/0b1d', url: 'http://h/c', byExtensionId: 'someoneelse' },
  };
  let next = 7;
  chrome.downloads = {
    onChanged: mockEvent(),
    download: () => Promise.resolve(next++),
    search: (query) => Promise.resolve(items[query.id] ? [items[query.id]] : []),
  };
  const worker = Object.assign(Object.create(ServiceWorkerGlobalScope.prototype), {
    ServiceWorkerGlobalScope, chrome, fetch: mockFetch().fetch,
  });
  const bridge = mockFetch();
  worker.fetch = bridge.fetch;
  loadScript('shim.js', worker);
  assert.equal(await chrome.downloads.download({ url: 'http://h/a', filename: 'sub/report.txt' }), 7);
  const [changed] = chrome.downloads.onChanged.listeners;
  changed({ id: 7, state: { previous: 'in_progress', current: 'complete' } });
  changed({ id: 8, state: { current: 'complete' } });
  changed({ id: 7, paused: { current: true } });
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(bridge.requests.map((r) => [r.method, r.body]),
    [['downloads.finished', { file: '/p/EngineDownloads/0b1c', url: 'http://h/b', name: 'sub/report.txt' }]]);
});
