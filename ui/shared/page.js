// Start-up shared by the UI pages: the bridge, the texts, the appearance,
// and one redraw per animation frame however many states arrive.
import {createBridge, requestInitialState} from './bridge.js';
import {applyTexts, followLocalization, initFromWindow} from './i18n.js';
import {applyAppearance} from './theme.js';

export function bootPage(render) {
  const bridge = createBridge(window);
  initFromWindow(window);
  applyTexts(document);
  let pending = false;
  const redraw = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      const state = bridge.state();
      if (!state) return;
      applyAppearance(document, state.settings);
      render(state);
    });
  };
  bridge.onState(followLocalization(bridge, () => {
    applyTexts(document);
    redraw();
  }));
  bridge.onState(redraw);
  requestInitialState(bridge);
  return {bridge, redraw};
}

// Shows the failure of a command as text in `node` (or a toast), so a
// command that is refused or not built yet never breaks the page.
export function showError(node, error, t) {
  const message = error && typeof error === 'object' ? String(error.message || error.code || '') : String(error || '');
  const text = t('ui.error.command', {message});
  if (node) {
    node.textContent = text;
    node.className = 'error';
    return;
  }
  toast(text);
}

export function toast(text) {
  const node = document.createElement('div');
  node.className = 'toast';
  node.setAttribute('role', 'status');
  node.textContent = text;
  document.body.append(node);
  setTimeout(() => node.remove(), 2600);
}

// Opens a sheet: "sheet.prepare" first, so the browser starts capturing the
// backdrop while the request is on its way.
export function openSheet(bridge, mode, payload) {
  bridge.send('sheet.prepare');
  return bridge.send('sheet.show', {mode, payload: payload || {}});
}
