// Ombrix extension shim, content-script side. The first content script of
// every installed extension, in all frames, at document start, so it runs in
// the extension's isolated world before the extension's own scripts. It
// defines three functions the browser evaluates in that world (in the main
// frame) over the DevTools protocol; each returns a promise of a plain value:
//   __ombrixEmit(payload)             hands a tab event to the extension's
//                                     pages and worker; true once one took it
//   __ombrixDeliver(message, sender)  runs the extension's content-script
//                                     message listeners: {has, r, n}
//   __ombrixWhoami()                  the engine's id of this tab, or -1
// Nothing is added to the page's own world. The browser writes it into the
// extension after listeners.js, the part both sides share.
(function (g) {
  'use strict';
  const chrome = g.chrome;
  if (g.__ombrixDeliver || !chrome || !chrome.runtime || !chrome.runtime.onMessage) return;

  // No answer within this time counts as no answer, so a call the browser
  // waits on always ends.
  const TIMEOUT_MS = 10000;

  function define(name, value) {
    Object.defineProperty(g, name, { value, configurable: false, enumerable: false, writable: false });
  }

  function put(object, key, value) {
    try {
      Object.defineProperty(object, key, { value, configurable: true, writable: true, enumerable: true });
    } catch (e) {
      try { object[key] = value; } catch (ignored) { /* left as it was */ }
    }
  }

  // The extension's message listeners in this world, in the order added.
  const listeners = [];
  const onMessage = chrome.runtime.onMessage;
  const addListener = onMessage.addListener;
  const removeListener = onMessage.removeListener;
  put(onMessage, 'addListener', function (listener) {
    if (typeof listener === 'function' && !listeners.includes(listener)) listeners.push(listener);
    return addListener.apply(onMessage, arguments);
  });
  put(onMessage, 'removeListener', function (listener) {
    const index = listeners.indexOf(listener);
    if (index >= 0) listeners.splice(index, 1);
    return removeListener.apply(onMessage, arguments);
  });

  // A message to the extension's own pages and worker; resolves with the
  // answer, or undefined when none came.
  function ask(message) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(undefined), TIMEOUT_MS);
      const done = (response) => {
        clearTimeout(timer);
        resolve(response);
      };
      try {
        chrome.runtime.sendMessage(message, (response) => {
          // Reading the error marks it handled: no receiver is an answer too.
          if (chrome.runtime.lastError) return done(undefined);
          return done(response);
        });
      } catch (e) {
        done(undefined);
      }
    });
  }

  define('__ombrixEmit', function (payload) {
    if (!payload || typeof payload !== 'object' || typeof payload.name !== 'string') return Promise.resolve(false);
    const args = Array.isArray(payload.args) ? payload.args : [];
    return ask({ __ombrix: 'event', name: payload.name, args }).then((response) => response === true);
  });

  define('__ombrixWhoami', function () {
    return ask({ __ombrix: 'whoami' }).then((id) => (typeof id === 'number' ? id : -1));
  });

  // Every listener gets the message; the first response counts.
  define('__ombrixDeliver', function (message, sender) {
    return runMessageListeners(listeners.slice(), message, sender, TIMEOUT_MS);
  });
})(globalThis);
