// Draws the toolbar view model (shared/model/toolbar.js): button states, the
// address, the security and proxy-exit indicator, the star, the pinned
// extension buttons and the downloads indicator.
import {el, iconOrLetter} from './shared/dom.js';
import {t} from './shared/i18n.js';
import {svgIcon} from './shared/icons.js';

// The omnibox's connection indicator: drawn, never a font glyph.
export const SECURITY_ICONS = {secure: 'lock', insecure: 'warning', local: 'file', none: 'info', failed: 'warning'};

// An extension's button: its icon, the badge it set (drawn over the icon's
// corner, in its colours) and its title as the tooltip.
function extensionButton(e) {
  const badge = e.badge ? el('span', {className: 'ext-badge', text: e.badge}) : null;
  if (badge && e.badgeColor) badge.style.background = e.badgeColor;
  if (badge && e.badgeTextColor) badge.style.color = e.badgeTextColor;
  return el('button', {
    className: 'icon-btn ext', dataset: {ext: e.id, popup: e.popup ? '1' : ''}, attrs: {type: 'button', title: e.title || e.name},
  }, iconOrLetter(e.icon, e.name), badge);
}

export function renderToolbar(nodes, model, omniboxEditing) {
  nodes.back.disabled = !model.canBack;
  nodes.forward.disabled = !model.canForward;
  nodes.reload.textContent = model.loading ? '✕' : '↻';
  nodes.reload.dataset.action = model.loading ? 'stop' : 'reload';
  nodes.reload.title = t(model.loading ? 'ui.nav.stop' : 'ui.nav.reload');
  nodes.reload.disabled = !model.hasTab;
  nodes.progress.hidden = !model.loading;
  nodes.progressBar.style.width = Math.round(model.progress * 100) + '%';
  if (!omniboxEditing) nodes.omnibox.value = model.url;
  if (nodes.security.dataset.level !== model.security || !nodes.security.firstChild) {
    nodes.security.dataset.level = model.security;
    nodes.security.replaceChildren(svgIcon(SECURITY_ICONS[model.security] || 'info'));
  }
  nodes.security.title = t('ui.security.' + model.security, {error: model.loadError});
  if (model.exit) {
    nodes.exit.hidden = false;
    nodes.exit.className = 'badge exit ' + model.exit.kind;
    nodes.exit.textContent = (model.exit.flag ? model.exit.flag + ' ' : '') + model.exit.label;
    nodes.exit.title = t('ui.proxy.exitTitle', {exit: model.exit.label});
  } else {
    nodes.exit.hidden = true;
  }
  nodes.zoom.hidden = model.zoom === null;
  nodes.zoom.textContent = model.zoom === null ? '' : model.zoom + '%';
  nodes.star.disabled = !model.hasTab;
  nodes.star.textContent = model.bookmarked ? '★' : '☆';
  nodes.star.classList.toggle('on', model.bookmarked);
  nodes.star.title = t(model.bookmarked ? 'ui.bookmark.remove' : 'ui.bookmark.add');
  nodes.install.hidden = !model.installableExtension;
  nodes.extensions.replaceChildren(...model.extensions.map(extensionButton));
  nodes.downloads.hidden = model.downloads.count === 0;
  nodes.downloads.classList.toggle('running', model.downloads.running > 0);
  nodes.downloadsRing.style.setProperty('--pct', String(model.downloads.percent === null ? 0 : model.downloads.percent));
  nodes.downloads.title = model.downloads.running > 0
    ? t('ui.downloads.running', {count: model.downloads.running, percent: model.downloads.percent === null ? '?' : model.downloads.percent})
    : t('downloads.title');
  nodes.maximize.textContent = model.maximized ? '❐' : '☐';
  nodes.maximize.title = t(model.maximized ? 'ui.window.restore' : 'ui.window.maximize');
}
