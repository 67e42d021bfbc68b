// Shared script of the UI pages. The browser pushes the whole state with
// quorl._state(state) and single events with quorl._event(name, payload);
// the page answers through quorlQuery, which exists only in the browser's
// own UI views. Everything drawn from the state goes in as text, never as
// markup: titles and URLs come from web pages.
(function () {
  'use strict';

  const page = document.body.dataset.page + (location.hash ? location.hash : '');
  const stateListeners = [];
  const eventListeners = {};
  let lastState = null;

  function t(key, fallback) {
    const loc = window.__QUORL_LOCALIZATION__;
    const text = loc && loc.messages && loc.messages[key];
    return typeof text === 'string' ? text : fallback;
  }

  // Sends one command; resolves with the parsed reply, rejects with
  // {code, message} when the bridge refuses it.
  function call(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof window.quorlQuery !== 'function') {
        reject({code: 0, message: 'no bridge'});
        return;
      }
      window.quorlQuery({
        request: JSON.stringify(Object.assign({cmd}, args || {})),
        persistent: false,
        onSuccess: (text) => {
          try { resolve(JSON.parse(text)); } catch (e) { resolve(null); }
        },
        onFailure: (code, message) => reject({code, message}),
      });
    });
  }

  // Fire and forget: a command the browser does not know yet is not an error
  // the user can do anything about.
  function send(cmd, args) {
    call(cmd, args).catch((error) => console.warn('command', cmd, 'refused:', error.code, error.message));
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  window.quorl = {
    _state(state) {
      lastState = state;
      for (const fn of stateListeners) fn(state);
    },
    _event(name, payload) {
      for (const fn of eventListeners[name] || []) fn(payload || {});
    },
    page,
    t,
    call,
    send,
    el,
    state: () => lastState,
    onState(fn) {
      stateListeners.push(fn);
      if (lastState) fn(lastState);
    },
    onEvent(name, fn) {
      (eventListeners[name] = eventListeners[name] || []).push(fn);
    },
  };

  // The first push may have come before this script ran; ask once.
  call('state.get').then((state) => {
    if (state && !lastState) window.quorl._state(state);
  }, () => {});
})();
