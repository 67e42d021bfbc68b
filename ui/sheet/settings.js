// The settings sheet: a section list and the chosen section, redrawn from
// each new state unless the person is typing in it. Also the "proxy" and
// "spaces" sheets the UI opens by itself, which show one section alone.
import {el, button} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {SETTINGS_SECTIONS, sectionOf} from '../shared/model/sheet.js';
import {SECTION_VIEWS} from './settings-sections.js';
import {drawProxy} from './settings-proxy.js';
import {drawSpaces} from './settings-spaces.js';

// Draws one section into `host` now and on every state push; a redraw
// waits while a text field of the section has the focus.
function live(ctx, host, draw) {
  const shared = {};  // survives redraws: results and typed text of the section
  const redraw = () => {
    const active = document.activeElement;
    if (active && host.contains(active) && /^(INPUT|TEXTAREA)$/.test(active.tagName) && active.type !== 'checkbox') return;
    host.replaceChildren();
    draw(ctx, host, ctx.state(), shared);
  };
  redraw();
  return redraw;
}

export function mountSettings(ctx) {
  let section = sectionOf(ctx.payload);
  ctx.setTitle(() => t('ui.settings.title'));
  const nav = el('nav', {className: 'settings-nav'});
  const content = el('div', {className: 'settings-content', attrs: {role: 'tabpanel'}});
  let redraw = null;
  const open = (name) => {
    section = name;
    nav.replaceChildren(...SETTINGS_SECTIONS.map((s) => {
      const b = button(t('ui.settings.' + s), () => open(s), 'nav-btn' + (s === section ? ' on' : ''));
      b.dataset.section = s;
      return b;
    }));
    content.dataset.section = section;
    redraw = live(ctx, content, SECTION_VIEWS[section]);
  };
  ctx.body.append(el('div', {className: 'settings'}, nav, content));
  open(section);
  // A language switched while the sheet is open renames the sections in
  // place: a focused section button keeps its focus.
  const renameSections = () => {
    for (const b of nav.children) b.textContent = t('ui.settings.' + b.dataset.section);
  };
  return {update: () => {
    renameSections();
    if (redraw) redraw();
  }};
}

export function mountProxySheet(ctx) {
  ctx.setTitle(() => t('ui.settings.proxy'));
  const content = el('div', {className: 'settings-content single', dataset: {section: 'proxy'}});
  ctx.body.append(content);
  const redraw = live(ctx, content, drawProxy);
  return {update: redraw};
}

export function mountSpacesSheet(ctx) {
  ctx.setTitle(() => t('ui.settings.spaces'));
  const content = el('div', {className: 'settings-content single', dataset: {section: 'spaces'}});
  ctx.body.append(content);
  const redraw = live(ctx, content, drawSpaces);
  return {update: redraw};
}
