// The library sheet: bookmarks, history (searched through the browser) and
// downloads with their progress.
import {el, button} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {textInput} from '../shared/form.js';
import {bookmarkRows, historyRows, downloadRows} from '../shared/model/library.js';

const TABS = ['bookmarks', 'history', 'downloads'];

export function mountLibrary(ctx) {
  let tab = TABS.includes(ctx.payload.tab) ? ctx.payload.tab : 'bookmarks';
  ctx.setTitle(() => t('ui.library.title'));
  const nav = el('div', {className: 'tabs', attrs: {role: 'tablist'}});
  const search = textInput('', '', null, 'search');
  search.autofocus = true;
  search.id = 'library-search';
  const status = el('p', {className: 'status'});
  const list = el('div', {className: 'list library-list'});
  const tools = el('div', {className: 'actions'});
  let history = [];
  let historyAsked = 0;

  const drawNav = () => nav.replaceChildren(...TABS.map((name) => {
    const b = button(t('ui.library.' + name), () => { tab = name; search.value = ''; open(); }, 'tab-btn' + (name === tab ? ' on' : ''));
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-selected', name === tab ? 'true' : 'false');
    return b;
  }));

  const askHistory = async () => {
    const ask = ++historyAsked;
    const rows = await ctx.run('history.search', {query: search.value.trim(), limit: 200}, status);
    if (ask !== historyAsked) return;  // a newer search answered first
    history = historyRows(Array.isArray(rows) ? rows : [], ctx.state().spaces);
    draw();
  };

  const openUrl = (url) => {
    ctx.bridge.send('tab.new', {input: url});
    ctx.close();
  };

  function draw() {
    const state = ctx.state();
    let rows = [];
    if (tab === 'bookmarks') {
      rows = bookmarkRows(state, search.value).map((b) => el('div', {className: 'list-row', dataset: {url: b.url}},
        el('span', {className: 'ellipsis grow', text: b.title}), el('span', {className: 'muted ellipsis', text: b.host}),
        button(t('ui.open'), () => openUrl(b.url), 'btn small'),
        button('✕', () => ctx.run('bookmark.remove', {id: b.id}, status), 'icon-btn')));
    } else if (tab === 'history') {
      rows = history.map((h) => el('div', {className: 'list-row history-row', dataset: {url: h.url}},
        el('span', {className: 'ellipsis grow', text: h.title, title: h.url}), el('span', {className: 'muted', text: h.spaceName}),
        el('span', {className: 'muted', text: h.when}),
        button(t('ui.open'), () => openUrl(h.url), 'btn small'),
        button('✕', async () => {
          // The list is asked for again only after a removal that worked, so a failure stays shown.
          if (await ctx.run('history.remove', {url: h.url, spaceId: h.spaceId}, status) !== undefined) askHistory();
        }, 'icon-btn')));
    } else {
      rows = downloadRows(state).map((d) => {
        const bar = el('div', {className: 'progress'}, el('span'));
        bar.firstChild.style.width = (d.percent === null ? 0 : d.percent) + '%';
        bar.hidden = d.state !== 'in_progress';
        return el('div', {className: 'list-row download ' + d.state},
          el('div', {className: 'grow'}, el('div', {className: 'ellipsis', text: d.name, title: d.path}), bar,
            el('div', {className: 'muted small', text: d.detail})),
          d.canOpen ? button(t('ui.downloads.open'), () => ctx.run('download.open', {id: d.id}, status), 'btn small') : null,
          d.canOpen ? button(t('ui.downloads.reveal'), () => ctx.run('download.reveal', {id: d.id}, status), 'btn small') : null,
          d.canCancel ? button(t('ui.cancel'), () => ctx.run('download.cancel', {id: d.id}, status), 'btn small') : null);
      });
    }
    list.replaceChildren(...(rows.length ? rows : [el('p', {className: 'muted', text: t('ui.empty')})]));
  }

  function open() {
    drawNav();
    search.hidden = tab === 'downloads';
    search.placeholder = t('ui.library.search.' + tab);
    tools.replaceChildren();
    if (tab === 'downloads') {
      tools.append(button(t('ui.downloads.openFolder'), () => ctx.run('download.openFolder', {}, status)),
        button(t('ui.downloads.clear'), () => ctx.run('download.clear', {}, status)));
    }
    if (tab === 'history') {
      tools.append(button(t('ui.history.clear'), () => ctx.bridge.send('sheet.show', {mode: 'settings', payload: {section: 'privacy'}})));
      askHistory();
    }
    draw();
  }

  search.addEventListener('input', () => (tab === 'history' ? askHistory() : draw()));
  ctx.body.append(nav, search, status, list, tools);
  open();
  return {update: () => { if (tab !== 'history') draw(); }};
}
