// Ombrix extension shim, extension side. Loaded first in an installed
// extension's service worker (through its wrapper), its background scripts
// and its pages. The browser keeps its own tabs and its one window per
// workspace or account, so the tab and window calls of the extension API are
// answered by the browser itself: each call is a POST to the bridge host
// (path "/" + method, a JSON body), answered with {"ok": value} or
// {"error": text}. Tab events come back through the extension's content
// script (cs.js), which forwards them here as runtime messages.
//
// Plain script: no import/export, no DOM, safe to load twice. The browser
// writes it into the extension after listeners.js, the part both sides share.
(function (g) {
  'use strict';
  const chrome = g.chrome;
  if (g.__ombrixShim || !chrome || !chrome.runtime || !chrome.runtime.onMessage) return;
  Object.defineProperty(g, '__ombrixShim', { value: true });

  const BRIDGE = 'https://ombrix-bridge.invalid/';
  const MAX_HINTS = 512;
  // The browser's one window as extensions see it.
  const WINDOW_ID = 1;
  const NO_RECEIVER = 'Could not establish connection. Receiving end does not exist.';

  // Replaces a member even where the engine made it read-only.
  function put(object, key, value) {
    try {
      Object.defineProperty(object, key, { value, configurable: true, writable: true, enumerable: true });
    } catch (e) {
      try { object[key] = value; } catch (ignored) { /* left as it was */ }
    }
  }

  function namespace(name) {
    if (!chrome[name] || typeof chrome[name] !== 'object') put(chrome, name, {});
    return chrome[name];
  }

  // ---- the bridge -------------------------------------------------------

  // A worker that starts with its profile can run before the browser
  // watches its requests; the bridge host then does not resolve and fetch
  // fails without reaching the browser. Such a call is sent again a few
  // times; any answer, an error included, is final.
  const RETRIES = 20;
  const RETRY_MS = 250;

  function post(method, body, retriesLeft) {
    return g.fetch(BRIDGE + method, {
      method: 'POST',
      // A plain-text body needs no CORS pre-flight; the browser reads JSON.
      headers: { 'content-type': 'text/plain;charset=UTF-8' },
      body,
      cache: 'no-store',
      credentials: 'omit',
    }).catch((error) => {
      if (retriesLeft <= 0 || !(error instanceof TypeError)) throw error;
      return new Promise((resolve) => setTimeout(resolve, RETRY_MS)).then(() => post(method, body, retriesLeft - 1));
    });
  }

  function call(method, args) {
    return post(method, JSON.stringify(args === undefined ? {} : args), RETRIES).then((response) => response.text().then((text) => {
      let reply = null;
      try { reply = JSON.parse(text); } catch (e) { /* not JSON */ }
      if (reply && typeof reply === 'object' && 'error' in reply) throw new Error(String(reply.error));
      if (!response.ok || !reply || typeof reply !== 'object' || !('ok' in reply)) {
        throw new Error('The browser did not answer ' + method + ' (' + response.status + ')');
      }
      return reply.ok;
    }));
  }

  // Runs `callback` with chrome.runtime.lastError set to the error.
  function withLastError(error, callback) {
    const runtime = chrome.runtime;
    let set = false;
    try {
      Object.defineProperty(runtime, 'lastError', {
        value: { message: error && error.message ? error.message : String(error) },
        configurable: true,
        enumerable: true,
      });
      set = true;
    } catch (e) { /* the engine keeps it; the callback still runs */ }
    try {
      callback();
    } finally {
      if (set) { try { delete runtime.lastError; } catch (e) { /* ignore */ } }
    }
  }

  // An API function in both styles: a trailing callback, or a promise.
  function api(run) {
    return function () {
      const args = Array.prototype.slice.call(arguments);
      const callback = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      const result = new Promise((resolve) => resolve(run.apply(null, args)));
      if (!callback) return result;
      result.then((value) => callback(value), (error) => withLastError(error, callback));
      return undefined;
    };
  }

  const orUndefined = (value) => (value === null ? undefined : value);

  // ---- tab ids ------------------------------------------------------------

  // Tab ids an extension learns from message senders are the engine's own;
  // the URL seen with each lets the browser tell which of its tabs is meant.
  const hints = new Map();

  // The window a sender's tab is in is one of the engine's hidden windows:
  // the extension sees the browser's one window instead.
  function rememberSender(sender) {
    const tab = sender && sender.tab;
    if (tab && typeof tab === 'object' && typeof tab.windowId === 'number') put(tab, 'windowId', WINDOW_ID);
    if (!tab || typeof tab.id !== 'number' || typeof tab.url !== 'string') return;
    hints.delete(tab.id);
    hints.set(tab.id, tab.url);
    if (hints.size > MAX_HINTS) hints.delete(hints.keys().next().value);
  }

  function tabArgs(tabId, extra) {
    const args = Object.assign({}, extra);
    if (typeof tabId === 'number') {
      args.tabId = tabId;
      if (hints.has(tabId)) args.hint = hints.get(tabId);
    }
    return args;
  }

  // Calls whose first argument, a tab id, may be left out.
  function splitTab(args) {
    if (typeof args[0] === 'number') return [args[0], args[1]];
    if (args[0] === undefined || args[0] === null) return [undefined, args[1]];
    return [undefined, args[0]];
  }

  // ---- runtime messages ---------------------------------------------------

  const isInternal = (message) => !!message && typeof message === 'object' && typeof message.__ombrix === 'string';

  const onMessage = chrome.runtime.onMessage;
  const addListener = onMessage.addListener;
  const removeListener = onMessage.removeListener;
  const wrappers = new Map();

  // The extension's own listeners never see the shim's messages, and every
  // message from a tab teaches the URL of that tab's id.
  put(onMessage, 'addListener', function (listener) {
    if (typeof listener !== 'function' || wrappers.has(listener)) return;
    const wrapper = function (message, sender) {
      if (isInternal(message)) return undefined;
      rememberSender(sender);
      return listener.apply(this, arguments);
    };
    wrappers.set(listener, wrapper);
    addListener.call(onMessage, wrapper);
  });
  put(onMessage, 'removeListener', function (listener) {
    const wrapper = wrappers.get(listener);
    if (!wrapper) return;
    wrappers.delete(listener);
    removeListener.call(onMessage, wrapper);
  });
  put(onMessage, 'hasListener', (listener) => wrappers.has(listener));
  put(onMessage, 'hasListeners', () => wrappers.size > 0);

  // Ports from content scripts name their tab as messages do. The
  // extension's listeners are wrapped rather than one added: a listener of
  // the shim's own would accept every port nobody else wants.
  const onConnect = chrome.runtime.onConnect;
  if (onConnect && typeof onConnect.addListener === 'function') {
    const addConnect = onConnect.addListener;
    const removeConnect = onConnect.removeListener;
    const connectWrappers = new Map();
    put(onConnect, 'addListener', function (listener) {
      if (typeof listener !== 'function' || connectWrappers.has(listener)) return;
      const wrapper = function (port) {
        rememberSender(port && port.sender);
        return listener.apply(this, arguments);
      };
      connectWrappers.set(listener, wrapper);
      addConnect.call(onConnect, wrapper);
    });
    put(onConnect, 'removeListener', function (listener) {
      const wrapper = connectWrappers.get(listener);
      if (!wrapper) return;
      connectWrappers.delete(listener);
      if (typeof removeConnect === 'function') removeConnect.call(onConnect, wrapper);
    });
    put(onConnect, 'hasListener', (listener) => connectWrappers.has(listener));
    put(onConnect, 'hasListeners', () => connectWrappers.size > 0);
  }

  // An extension page open in a tab takes chrome.tabs.sendMessage to that
  // tab: the browser calls this in the page. Every listener gets the
  // message; the first response counts. Resolves {has, r, n} as the content
  // script's version does.
  if (g.document) {
    Object.defineProperty(g, '__ombrixDeliver', {
      value: (message, sender) => runMessageListeners(Array.from(wrappers.keys()), message, sender, 10000),
    });
  }

  // ---- events -------------------------------------------------------------

  function makeEvent(name, subscribe) {
    const listeners = [];
    let subscribed = false;
    return {
      addListener(listener) {
        if (typeof listener !== 'function' || listeners.includes(listener)) return;
        listeners.push(listener);
        if (subscribe && !subscribed) {
          subscribed = true;
          call('events.listen', { name }).catch(() => { subscribed = false; });
        }
      },
      removeListener(listener) {
        const index = listeners.indexOf(listener);
        if (index >= 0) listeners.splice(index, 1);
      },
      hasListener: (listener) => listeners.includes(listener),
      hasListeners: () => listeners.length > 0,
      dispatch(args) {
        for (const listener of listeners.slice()) {
          try { listener.apply(null, args); } catch (e) { console.error(e); }
        }
      },
    };
  }

  const events = {
    'tabs.onUpdated': makeEvent('tabs.onUpdated', true),
    'tabs.onActivated': makeEvent('tabs.onActivated', true),
    'tabs.onRemoved': makeEvent('tabs.onRemoved', true),
    'tabs.onCreated': makeEvent('tabs.onCreated', true),
    // A tab whose id changed to the engine's own once the extension named it
    // by that one: (added, removed), both numbers naming the tab.
    'tabs.onReplaced': makeEvent('tabs.onReplaced', true),
    // Toolbar clicks come without a subscription.
    'action.onClicked': makeEvent('action.onClicked', false),
  };

  addListener.call(onMessage, function (message, sender, sendResponse) {
    if (!isInternal(message)) return undefined;
    if (message.__ombrix === 'whoami') {
      const tab = sender && sender.tab;
      sendResponse(tab && typeof tab.id === 'number' ? tab.id : -1);
    } else if (message.__ombrix === 'event') {
      const event = Object.prototype.hasOwnProperty.call(events, message.name) ? events[message.name] : null;
      // Without a listener here another page of the extension may answer.
      if (!event || !event.hasListeners()) return undefined;
      event.dispatch(Array.isArray(message.args) ? message.args : []);
      sendResponse(true);
    }
    return undefined;
  });

  // ---- chrome.tabs ----------------------------------------------------------

  const tabs = namespace('tabs');
  const tabMethods = {
    get: (tabId) => call('tabs.get', tabArgs(tabId)),
    query: (queryInfo) => call('tabs.query', { query: queryInfo || {} }),
    create: (props) => call('tabs.create', { props: props || {} }),
    getCurrent: () => call('tabs.getCurrent', { url: g.location ? String(g.location.href) : '' }).then(orUndefined),
    update: function () {
      const [tabId, props] = splitTab(arguments);
      return call('tabs.update', tabArgs(tabId, { props: props || {} }));
    },
    reload: function () {
      const [tabId, options] = splitTab(arguments);
      return call('tabs.reload', tabArgs(tabId, { bypassCache: !!(options && options.bypassCache) }))
        .then(() => undefined);
    },
    goBack: (tabId) => call('tabs.navigate', tabArgs(tabId, { delta: -1 })).then(() => undefined),
    goForward: (tabId) => call('tabs.navigate', tabArgs(tabId, { delta: 1 })).then(() => undefined),
    duplicate: (tabId) => call('tabs.duplicate', tabArgs(tabId)).then(orUndefined),
    setZoom: function () {
      const [tabId, factor] = arguments.length > 1 ? [arguments[0], arguments[1]] : [undefined, arguments[0]];
      return call('tabs.zoom', tabArgs(tabId, { factor })).then(() => undefined);
    },
    getZoom: (tabId) => call('tabs.zoom', tabArgs(tabId)),
    remove: (tabIds) => {
      const list = (Array.isArray(tabIds) ? tabIds : [tabIds]).filter((id) => typeof id === 'number');
      return call('tabs.remove', { tabIds: list }).then(() => undefined);
    },
    sendMessage: (tabId, message) =>
      call('tabs.sendMessage', tabArgs(tabId, { message: message === undefined ? null : message })).then(orUndefined),
    executeScript: function () {
      const [tabId, details] = splitTab(arguments);
      return inject(tabId, 'js', details || {}).then((frames) => frames.map((frame) => frame.result));
    },
    insertCSS: function () {
      const [tabId, details] = splitTab(arguments);
      return inject(tabId, 'css', details || {}).then(() => undefined);
    },
    removeCSS: function () {
      const [tabId, details] = splitTab(arguments);
      return inject(tabId, 'removeCss', details || {}).then(() => undefined);
    },
    captureVisibleTab: function () {
      const options = Array.prototype.find.call(arguments, (a) => a && typeof a === 'object') || {};
      return call('tabs.capture', { format: options.format, quality: options.quality });
    },
  };

  // Older tabs.executeScript / insertCSS details: {code, file, allFrames}.
  function inject(tabId, kind, details) {
    const args = { kind, allFrames: !!details.allFrames };
    if (kind === 'js') args.code = details.code; else args.css = details.code;
    if (typeof details.file === 'string') args.files = [details.file];
    return call('tabs.inject', tabArgs(tabId, args));
  }

  tabMethods.getZoomSettings = (tabId) => call('tabs.zoomSettings', tabArgs(tabId));
  tabMethods.setZoomSettings = function () {
    const [tabId, settings] = splitTab(arguments);
    return call('tabs.zoomSettings', tabArgs(tabId, { settings: settings || {} })).then(() => undefined);
  };

  // A tab or window manager reorders tabs; one tab id gives one tab back.
  tabMethods.move = (tabIds, props) => {
    const single = !Array.isArray(tabIds);
    const list = (single ? [tabIds] : tabIds).filter((id) => typeof id === 'number');
    const index = props && typeof props.index === 'number' ? props.index : -1;
    return call('tabs.move', { tabIds: list, index }).then((moved) => (single ? moved[0] : moved));
  };

  // The engine's own versions of the remaining calls would act on pages the
  // user never sees, and name them by ids the browser does not know: the
  // browser answers them with a clear "not supported here" instead.
  const unsupported = (space, names) => {
    for (const name of names) tabMethods[name] = () => call(space + '.' + name, {});
  };
  unsupported('tabs', ['group', 'ungroup', 'highlight', 'discard', 'detectLanguage', 'getAllInWindow',
    'getSelected', 'toggleReaderMode']);

  // The engine's own calls that take a tab id name the page by Chromium's
  // id of its tab: the browser tells it for one of its tabs.
  const chromiumTabId = (tabId) => call('tabs.chromiumId', tabArgs(tabId));

  // A port to the tab's content scripts. The engine opens it once the
  // browser has told the tab's Chromium id; until then the port keeps what
  // is posted.
  const nativeConnect = typeof tabs.connect === 'function' ? tabs.connect : null;
  function connectToTab(tabId, info) {
    const onMessage = makeEvent('port.onMessage', false);
    const onDisconnect = makeEvent('port.onDisconnect', false);
    let engine = null;
    let closed = false;
    const queue = [];
    const port = {
      name: info && typeof info.name === 'string' ? info.name : '',
      onMessage,
      onDisconnect,
      postMessage(message) {
        if (closed) throw new Error('Attempting to use a disconnected port object');
        if (engine) engine.postMessage(message); else queue.push(message);
      },
      disconnect() {
        if (closed) return;
        closed = true;
        if (engine) engine.disconnect();
      },
    };
    const disconnected = (error) => {
      closed = true;
      if (error) withLastError(error, () => onDisconnect.dispatch([port]));
      else onDisconnect.dispatch([port]);
    };
    chromiumTabId(tabId).then((id) => {
      if (closed) return;
      if (!nativeConnect) throw new Error(NO_RECEIVER);
      engine = nativeConnect.call(tabs, id, info);
      engine.onMessage.addListener((message) => onMessage.dispatch([message, port]));
      engine.onDisconnect.addListener(() => disconnected(chrome.runtime.lastError));
      for (const message of queue.splice(0)) engine.postMessage(message);
    }).catch((error) => {
      if (!closed) disconnected(error);
    });
    return port;
  }

  // An extension page open in a tab is asked, as a content script is, for
  // the engine's id of its tab: the engine's own getCurrent knows it.
  if (g.document && typeof tabs.getCurrent === 'function') {
    const engineGetCurrent = tabs.getCurrent;
    Object.defineProperty(g, '__ombrixWhoami', {
      value: () => new Promise((resolve) => {
        try {
          engineGetCurrent.call(tabs, (tab) => resolve(tab && typeof tab.id === 'number' ? tab.id : -1));
        } catch (e) {
          resolve(-1);
        }
      }),
    });
  }

  for (const name of Object.keys(tabMethods)) put(tabs, name, api(tabMethods[name]));
  put(tabs, 'connect', connectToTab);
  for (const name of ['onUpdated', 'onActivated', 'onRemoved', 'onCreated', 'onReplaced']) {
    put(tabs, name, events['tabs.' + name]);
  }
  // The engine's other tab events tell of its hidden windows' tabs, which
  // the extension cannot name: they are not sent.
  for (const name of ['onMoved', 'onDetached', 'onAttached', 'onHighlighted', 'onZoomChange',
    'onActiveChanged', 'onSelectionChanged', 'onHighlightChanged']) {
    put(tabs, name, makeEvent('tabs.' + name, false));
  }

  // ---- chrome.windows ---------------------------------------------------------

  const windows = namespace('windows');
  const populate = (info) => ({ populate: !!(info && info.populate) });
  // A window id the browser checks: its own window, or the current one.
  const windowArgs = (windowId, extra) => Object.assign(typeof windowId === 'number' ? { windowId } : {}, extra);
  const windowMethods = {
    get: (windowId, info) => call('windows.get', windowArgs(windowId, populate(info))),
    getCurrent: (info) => call('windows.get', populate(info)),
    getLastFocused: (info) => call('windows.get', populate(info)),
    getAll: (info) => call('windows.get', populate(info)).then((window) => [window]),
    create: (data) => call('windows.create', { props: data || {} }),
    update: (windowId, info) => call('windows.update', windowArgs(windowId, { info: info || {} })),
    remove: () => call('windows.remove', {}),
  };
  for (const name of Object.keys(windowMethods)) put(windows, name, api(windowMethods[name]));
  // The engine's window events tell of its hidden per-tab windows; the
  // browser's one window is neither made nor closed while the extension
  // runs: nothing is sent.
  for (const name of ['onCreated', 'onRemoved', 'onFocusChanged', 'onBoundsChanged']) {
    put(windows, name, makeEvent('windows.' + name, false));
  }

  // ---- chrome.scripting (only where the extension has it) ---------------------

  if (chrome.scripting && typeof chrome.scripting === 'object') {
    const target = (injection) => (injection && injection.target) || {};
    const scriptingArgs = (injection, kind, code) => {
      const args = { kind, allFrames: !!target(injection).allFrames };
      if (kind === 'js') args.code = code; else args.css = code;
      if (Array.isArray(injection.files)) args.files = injection.files;
      return tabArgs(target(injection).tabId, args);
    };
    const scriptingMethods = {
      executeScript: (injection) => {
        injection = injection || {};
        // "function" is the older name Chrome still takes beside "func".
        const func = typeof injection.func === 'function' ? injection.func : injection.function;
        const code = typeof func === 'function'
          ? '(' + func.toString() + ')(...' + JSON.stringify(injection.args || []) + ')'
          : undefined;
        const args = scriptingArgs(injection, 'js', code);
        if (injection.world) args.world = injection.world;
        return call('tabs.inject', args);
      },
      insertCSS: (injection) => call('tabs.inject', scriptingArgs(injection || {}, 'css', (injection || {}).css))
        .then(() => undefined),
      removeCSS: (injection) => call('tabs.inject', scriptingArgs(injection || {}, 'removeCss', (injection || {}).css))
        .then(() => undefined),
    };
    for (const name of Object.keys(scriptingMethods)) put(chrome.scripting, name, api(scriptingMethods[name]));
  }

  // ---- the toolbar button -----------------------------------------------------

  // The browser draws the button: badge and title are kept there, for the
  // whole context or one tab. Icon, popup and on/off are the manifest's:
  // a call to change them would change only the engine's own (never shown)
  // button, so it is refused rather than answered as done. Reading them
  // asks the engine, which keeps the manifest's, for the whole context.
  const actionKeys = { BadgeText: 'text', BadgeBackgroundColor: 'color', BadgeTextColor: 'textColor', Title: 'title' };
  const actionValue = { BadgeText: 'text', BadgeBackgroundColor: 'color', BadgeTextColor: 'color', Title: 'title' };
  const detailsTab = (details) => (details && typeof details.tabId === 'number' ? details.tabId : undefined);
  for (const space of ['action', 'browserAction']) {
    const action = chrome[space];
    if (!action || typeof action !== 'object') continue;
    put(action, 'onClicked', events['action.onClicked']);
    for (const [suffix, key] of Object.entries(actionKeys)) {
      put(action, 'set' + suffix, api((details) => {
        const value = details ? details[actionValue[suffix]] : undefined;
        return call('action.set', tabArgs(detailsTab(details), { key, value: value === undefined ? null : value }))
          .then(() => undefined);
      }));
      put(action, 'get' + suffix, api((details) => call('action.get', tabArgs(detailsTab(details), { key }))));
    }
    const refuse = (args, message) => {
      const error = new Error(message);
      const callback = typeof args[args.length - 1] === 'function' ? args[args.length - 1] : null;
      if (!callback) return Promise.reject(error);
      Promise.resolve().then(() => withLastError(error, callback));
      return undefined;
    };
    // openPopup too: the engine's own would open nothing a person sees.
    for (const name of ['setIcon', 'setPopup', 'enable', 'disable', 'openPopup']) {
      put(action, name, function () {
        return refuse(arguments, 'chrome.' + space + '.' + name + ' is not supported here: Ombrix draws the toolbar button itself');
      });
    }
    for (const name of ['getPopup', 'isEnabled']) {
      const engine = action[name];
      if (typeof engine !== 'function') continue;
      put(action, name, function () {
        const first = arguments[0];
        const tabId = typeof first === 'number' ? first : detailsTab(first);
        if (tabId === undefined) return engine.apply(action, arguments);
        return refuse(arguments, 'chrome.' + space + '.' + name + ' for one tab is not supported here: Ombrix keeps its own tabs');
      });
    }
  }

  // ---- other calls that name a tab ----------------------------------------------

  // The engine's calls on a tab's page (its frames, its debugger, a saved
  // copy, the side panel's options for it) act on the page the browser
  // shows: the tab's id is turned into Chromium's before the call.
  const withEngineTab = (space, name, read, write) => {
    const target = chrome[space];
    const engine = target && typeof target === 'object' ? target[name] : null;
    if (typeof engine !== 'function') return;
    put(target, name, function () {
      const args = Array.prototype.slice.call(arguments);
      const callback = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      const tabId = read(args);
      const run = typeof tabId !== 'number' ? Promise.resolve(args)
        : chromiumTabId(tabId).then((id) => write(args, id));
      const result = run.then((mapped) => engine.apply(target, mapped));
      if (!callback) return result;
      result.then((value) => callback(value), (error) => withLastError(error, callback));
      return undefined;
    });
  };
  const inDetails = (key) => [
    (args) => (args[0] && typeof args[0] === 'object' ? args[0][key] : undefined),
    (args, id) => [Object.assign({}, args[0], { [key]: id })].concat(args.slice(1)),
  ];
  for (const [space, name] of [['webNavigation', 'getFrame'], ['webNavigation', 'getAllFrames'],
    ['pageCapture', 'saveAsMHTML'], ['debugger', 'attach'], ['debugger', 'detach'], ['debugger', 'sendCommand'],
    ['sidePanel', 'setOptions'], ['sidePanel', 'getOptions']]) {
    withEngineTab(space, name, ...inDetails('tabId'));
  }

  // The extension's worker or background page, where one report of a thing
  // is made (its other pages load the shim too).
  const isBackground = () => {
    if (typeof g.ServiceWorkerGlobalScope === 'function' && g instanceof g.ServiceWorkerGlobalScope) return true;
    try {
      return !!chrome.extension && typeof chrome.extension.getBackgroundPage === 'function' &&
        chrome.extension.getBackgroundPage() === g;
    } catch (e) {
      return false;
    }
  };

  // ---- downloads ------------------------------------------------------------------

  // The engine saves an extension's download in a folder of its own under
  // an id, and tells the browser nothing of it: once it finished, the
  // browser is told, and moves it into the Downloads folder and its list
  // under the name the extension asked for (kept while the worker lives).
  const downloads = chrome.downloads;
  if (downloads && typeof downloads === 'object' && typeof downloads.download === 'function' &&
      downloads.onChanged && typeof downloads.search === 'function' && isBackground()) {
    const engineDownload = downloads.download;
    const names = new Map();
    put(downloads, 'download', api((options) =>
      Promise.resolve(engineDownload.call(downloads, options)).then((id) => {
        if (typeof id === 'number' && options && typeof options.filename === 'string') names.set(id, options.filename);
        return id;
      })));
    downloads.onChanged.addListener((delta) => {
      if (!delta || !delta.state || delta.state.current !== 'complete') return;
      const name = names.get(delta.id) || '';
      names.delete(delta.id);
      downloads.search({ id: delta.id }).then((items) => {
        const item = items && items[0];
        if (!item || item.byExtensionId !== chrome.runtime.id || typeof item.filename !== 'string') return undefined;
        return call('downloads.finished', { file: item.filename, url: item.finalUrl || item.url || '', name });
      }).catch((error) => console.error(error));
    });
  }

  // ---- management ---------------------------------------------------------------

  // The workspace's engine runs an extension of its own that keeps the
  // workspace's proxy in force; it is none of the person's extensions, and
  // no extension sees it, turns it off or removes it: to the management
  // API it does not exist. The browser names it; until it answered, calls
  // and events that may concern it wait.
  const management = chrome.management && typeof chrome.management === 'object' ? chrome.management : null;
  let hiddenIds = null;
  function hidden() {
    if (!hiddenIds) {
      hiddenIds = call('management.hidden', {}).then(
        (ids) => (Array.isArray(ids) ? ids.filter((id) => typeof id === 'string') : []),
        () => { hiddenIds = null; return null; });
    }
    return hiddenIds;
  }
  // Fails as Chrome does for an id it does not know; null when the browser
  // did not answer, which fails the call too.
  function checkVisible(id) {
    return hidden().then((ids) => {
      if (!ids) throw new Error('The browser did not answer management.hidden');
      if (typeof id === 'string' && ids.includes(id)) throw new Error('Failed to find extension with id ' + id + '.');
    });
  }
  // Calls the engine's function with a callback, which every manifest
  // version takes; a promise it returns instead counts as well.
  function engineAnswer(fn, args) {
    return new Promise((resolve, reject) => {
      const result = fn.apply(management, args.concat([(value) => {
        const error = chrome.runtime.lastError;
        if (error) reject(new Error(error.message)); else resolve(value);
      }]));
      if (result && typeof result.then === 'function') result.then(resolve, reject);
    });
  }
  if (management) {
    hidden();
    for (const name of ['get', 'setEnabled', 'uninstall', 'getPermissionWarningsById', 'setLaunchType',
      'launchApp', 'createAppShortcut']) {
      const engineCall = management[name];
      if (typeof engineCall !== 'function') continue;
      put(management, name, api(function () {
        const args = Array.prototype.slice.call(arguments);
        return checkVisible(args[0]).then(() => engineAnswer(engineCall, args));
      }));
    }
    const engineGetAll = management.getAll;
    if (typeof engineGetAll === 'function') {
      put(management, 'getAll', api(() => checkVisible(null).then(() =>
        engineAnswer(engineGetAll, []).then((list) => hidden().then((ids) =>
          (Array.isArray(list) ? list.filter((info) => !(info && ids.includes(info.id))) : list))))));
    }
    // Events about it are not heard; the others arrive once the browser
    // named it.
    for (const name of ['onInstalled', 'onUninstalled', 'onEnabled', 'onDisabled']) {
      const engineEvent = management[name];
      if (!engineEvent || typeof engineEvent.addListener !== 'function') continue;
      const event = makeEvent('management.' + name, false);
      engineEvent.addListener.call(engineEvent, (info) => {
        const id = info && typeof info === 'object' ? info.id : info;
        hidden().then((ids) => {
          if (ids && !ids.includes(id)) event.dispatch([info]);
        });
      });
      put(management, name, event);
    }
  }

  // The engine turns another extension off itself, in this workspace; the
  // browser's list of extensions is told once it did, so the person's
  // settings show it off and no workspace loads it at the next start.
  const engineSetEnabled = management ? management.setEnabled : null;
  if (typeof engineSetEnabled === 'function') {
    put(management, 'setEnabled', api((id, enabled) =>
      Promise.resolve(engineSetEnabled.call(management, id, enabled)).then((value) => {
        if (enabled || typeof id !== 'string') return value;
        return call('management.disabled', { id }).then(() => value, () => value);
      })));
  }

  // ---- runtime.onInstalled ------------------------------------------------------

  // Chromium reports an extension handed to it at launch as installed at
  // every launch. The browser knows which version each workspace has seen
  // and answers what to tell: "install" once, "update" when the version
  // changed, else nothing. Only the background asks, once per report.
  const engineInstalled = chrome.runtime.onInstalled;
  if (engineInstalled && typeof engineInstalled.addListener === 'function') {
    const installed = makeEvent('runtime.onInstalled', false);
    engineInstalled.addListener.call(engineInstalled, (details) => {
      const reason = details && details.reason;
      if (reason !== 'install' && reason !== 'update') {
        installed.dispatch([details]);
        return;
      }
      if (!isBackground()) return;
      call('runtime.installed', {}).then((answer) => {
        if (answer && typeof answer === 'object') installed.dispatch([answer]);
      }, (error) => console.error(error));
    });
    put(chrome.runtime, 'onInstalled', installed);
  }
})(globalThis);
