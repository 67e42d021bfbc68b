// The page side of the UI bridge. The browser pushes the whole state with
// quorl._state(state) (the proxy node list only when it changed) and single
// events with quorl._event(name, payload);
// the page answers through quorlQuery, which the browser binds only into its
// own UI views. One bridge per page, made by the page's entry script.
//
// call() resolves with the parsed reply, or rejects with {code, message}
// when the bridge refuses (403/400/404) or is missing: a page shows such a
// failure as text and keeps working.
export function createBridge(win) {
  const stateListeners = [];
  const eventListeners = new Map();
  let lastState = null;

  function call(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof win.quorlQuery !== 'function') {
        reject({code: 0, message: 'no bridge'});
        return;
      }
      win.quorlQuery({
        request: JSON.stringify(Object.assign({}, args || {}, {cmd})),
        persistent: false,
        onSuccess: (text) => {
          try {
            resolve(JSON.parse(text));
          } catch (error) {
            reject({code: 0, message: 'unreadable reply'});
          }
        },
        onFailure: (code, message) => reject({code, message: String(message || '')}),
      });
    });
  }

  // Fire and forget; the failure is only logged (the command may not exist
  // in this build yet).
  function send(cmd, args) {
    return call(cmd, args).catch((error) => {
      if (win.console) win.console.warn('command', cmd, 'refused:', error.code, error.message);
      return undefined;
    });
  }

  const bridge = {
    call,
    send,
    state: () => lastState,
    onState(fn) {
      stateListeners.push(fn);
      if (lastState) fn(lastState);
    },
    // Returns the function that stops this listener (a view that goes away).
    onEvent(name, fn) {
      if (!eventListeners.has(name)) eventListeners.set(name, []);
      eventListeners.get(name).push(fn);
      return () => {
        const list = eventListeners.get(name) || [];
        const at = list.indexOf(fn);
        if (at >= 0) list.splice(at, 1);
      };
    },
    // Entry points the browser calls by name.
    _state(state) {
      if (!state || typeof state !== 'object') return;
      // A push leaves the proxy node list out (null) while this page has the
      // current one: ten thousand nodes come only when they changed. A page
      // without a list asks for the whole document instead.
      if (state.proxy && typeof state.proxy === 'object' && state.proxy.nodes === null) {
        const kept = lastState && lastState.proxy && Array.isArray(lastState.proxy.nodes) ? lastState.proxy.nodes : null;
        if (!kept) {
          call('state.get').then((whole) => whole && whole.proxy && whole.proxy.nodes !== null && bridge._state(whole), () => {});
          return;
        }
        state.proxy.nodes = kept;
      }
      lastState = state;
      for (const fn of stateListeners) fn(state);
    },
    _event(name, payload) {
      for (const fn of eventListeners.get(name) || []) fn(payload && typeof payload === 'object' ? payload : {});
    },
  };
  win.quorl = bridge;
  return bridge;
}

// Asks for the state once: the first push may have come before the page's
// script ran, and then nobody would draw it.
export function requestInitialState(bridge) {
  return bridge.call('state.get').then((state) => {
    if (!bridge.state()) bridge._state(state);
  }, () => {});
}

// Sends a readiness command for the generation an event carried. Missing or
// non-numeric generations answer 0, which the browser ignores. `fields` go
// along with it.
export function answerReady(bridge, command, payload, fields) {
  const gen = Number.isInteger(payload && payload.gen) ? payload.gen : 0;
  return bridge.send(command, Object.assign({}, fields || {}, {gen}));
}
