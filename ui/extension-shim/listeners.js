// Ombrix extension shim, the part both sides share. The browser writes
// shim.js and cs.js into an extension each as this text followed by its own,
// inside one function, so what is declared here is seen by that script only
// and never becomes a global of the world it runs in.
'use strict';

// Hands a message to each listener as chrome.runtime.onMessage does: every
// listener gets it; the first response counts, whether given at once, later
// after the listener returned true, or as a promise. Resolves {has, r, n}
// (r null for an undefined response; n the listeners called); a response
// still missing after `timeoutMs` counts as none.
function runMessageListeners(listeners, message, sender, timeoutMs) {
  return new Promise((resolve) => {
    let count = 0;
    let pending = 0;
    let responded = false;
    let response;
    let called = false;
    let finished = false;
    let timer = null;
    const finish = () => {
      if (finished) return;
      finished = true;
      if (timer !== null) clearTimeout(timer);
      resolve(responded ? { has: true, r: response === undefined ? null : response, n: count } : { has: false, n: count });
    };
    const sendResponse = (value) => {
      if (responded || finished) return;
      responded = true;
      response = value;
      if (called) finish();
    };
    for (const listener of listeners) {
      count += 1;
      try {
        const result = listener(message, sender, sendResponse);
        if (result === true) {
          pending += 1;
        } else if (result && typeof result.then === 'function') {
          pending += 1;
          result.then(sendResponse, () => {
            pending -= 1;
            if (called && pending === 0) finish();
          });
        }
      } catch (e) {
        console.error(e);
      }
    }
    called = true;
    if (responded || pending === 0) finish();
    else timer = setTimeout(finish, timeoutMs);
  });
}
