// The spaces section (and the "spaces" sheet): every workspace with its
// accounts and exit, to open, edit, reorder, delete; new workspace and new
// account.
import {el, button} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {routeBadge} from '../shared/model/route.js';

export function drawSpaces(ctx, host, state) {
  const spaces = Array.isArray(state.spaces) ? state.spaces : [];
  const folders = Array.isArray(state.folders) ? state.folders : [];
  const show = (mode, payload) => ctx.bridge.send('sheet.show', {mode, payload});
  const list = el('div', {className: 'list spaces-list'}, spaces.map((sp, index) => {
    const exit = routeBadge(sp.resolvedProxy);
    const accounts = folders.filter((f) => f.spaceId === sp.id && f.isolated);
    const head = el('div', {className: 'list-row space-row' + (sp.id === state.activeSpaceId ? ' current' : ''), dataset: {space: sp.id}},
      el('span', {className: 'dot'}), el('strong', {className: 'grow ellipsis', text: String(sp.name || '')}),
      el('span', {className: 'muted', text: t('ui.space.tabs', {count: Number.isInteger(sp.tabCount) ? sp.tabCount : 0})}),
      el('span', {className: 'badge ' + exit.kind, text: (exit.flag ? exit.flag + ' ' : '') + exit.label}),
      button('↑', () => ctx.run('space.move', {id: sp.id, beforeId: index > 0 ? spaces[index - 1].id : sp.id}), 'icon-btn'),
      button(t('ui.open'), () => ctx.run('space.activate', {id: sp.id}), 'btn small'),
      button(t('ui.edit'), () => show('space', {spaceId: sp.id}), 'btn small'),
      button(t('ui.folder.newAccount'), () => show('folder', {kind: 'account', spaceId: sp.id}), 'btn small'),
      spaces.length > 1 ? button(t('ui.remove'), () => show('confirm', {action: 'deleteSpace', spaceId: sp.id}), 'btn small danger') : null);
    if (sp.color) head.style.setProperty('--item-color', sp.color);
    return el('div', {className: 'space-block'}, head, accounts.map((f) => {
      const fexit = routeBadge(f.resolvedProxy);
      const r = el('div', {className: 'list-row account-row'},
        el('span', {className: 'dot account'}), el('span', {className: 'grow ellipsis', text: String(f.name || '')}),
        el('span', {className: 'badge ' + fexit.kind, text: (fexit.flag ? fexit.flag + ' ' : '') + fexit.label}),
        button(t('ui.edit'), () => show('folder', {folderId: f.id}), 'btn small'),
        button(t('ui.account.clear'), () => show('confirm', {action: 'clearAccount', folderId: f.id}), 'btn small'),
        button(t('ui.remove'), () => show('confirm', {action: 'deleteAccount', folderId: f.id}), 'btn small danger'));
      if (f.color) r.style.setProperty('--item-color', f.color);
      return r;
    }));
  }));
  host.append(list, el('div', {className: 'actions'}, button(t('ui.space.new'), () => show('space', {}), 'btn primary new-space')));
}
