// Sections of the settings sheet that edit plain settings: general,
// appearance, search, languages and privacy; and the table of all sections.
import {el, button} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {row, textInput, select, toggle, section} from '../shared/form.js';
import {THEMES} from '../shared/theme.js';
import {openWithTargets} from '../shared/model/sheet.js';
import {addLanguages, removeLanguage, MAX_TRANSLATE_ALWAYS} from '../shared/model/languages.js';
import {drawProxy} from './settings-proxy.js';
import {drawSpaces} from './settings-spaces.js';
import {setter} from './settings-common.js';
import {drawExtensions, drawShortcuts, drawMcp, drawUpdates} from './settings-services.js';

const options = (values, prefix) => values.map((v) => ({value: v, label: t(prefix + v)}));

function drawGeneral(ctx, host, state) {
  const s = state.settings || {};
  const status = el('p', {className: 'status'});
  const set = setter(ctx, status);
  const targets = [{value: 'current', label: t('ui.general.openCurrent')}, {value: 'ask', label: t('ui.general.openAsk')}]
    .concat(openWithTargets(state).map((x) => ({value: x.id, label: x.account ? x.spaceName + ' / ' + x.name : x.name})));
  // The state carries a recent answer, drawn with the rest of the section;
  // without one the browser is asked and the answer fills in later.
  const defaultText = (yes) => t(yes === true ? 'ui.general.isDefault' : 'ui.general.notDefault');
  const defaultBrowser = el('span', {className: 'muted'});
  if (typeof state.defaultBrowser === 'boolean') {
    defaultBrowser.textContent = defaultText(state.defaultBrowser);
  } else {
    ctx.bridge.call('app.defaultBrowser').then((yes) => {
      defaultBrowser.textContent = defaultText(yes);
    }, () => { defaultBrowser.textContent = ''; });
  }
  host.append(section(t('ui.settings.general'),
    row(t('ui.general.startup'), select(options(['restore', 'newtab'], 'ui.general.startup.'), s.startup, (v) => set('startup', v))),
    row(t('ui.general.externalOpen'), select(targets, s.externalOpen || 'current', (v) => set('externalOpen', v))),
    row(t('ui.general.askDownload'), toggle(s.askDownload, (v) => set('askDownload', v))),
    row(t('ui.general.showShortcuts'), toggle(s.showShortcuts, (v) => set('showShortcuts', v))),
    row(t('ui.general.defaultBrowser'), el('span', {className: 'inline'}, defaultBrowser,
      button(t('ui.general.makeDefault'), () => ctx.run('app.makeDefault', {}, status))))),
  status);
}

function drawAppearance(ctx, host, state) {
  const s = state.settings || {};
  const status = el('p', {className: 'status'});
  const set = setter(ctx, status);
  const exceptions = Array.isArray(s.webDarkExceptions) ? s.webDarkExceptions : [];
  host.append(section(t('ui.settings.appearance'),
    row(t('ui.appearance.mode'), select(options(['system', 'light', 'dark'], 'ui.appearance.'), s.appearance || 'system', (v) => set('appearance', v))),
    row(t('ui.settings.theme'), select(options(THEMES, 'ui.theme.'), s.theme || 'plain', (v) => set('theme', v))),
    row(t('ui.appearance.wallpaper'), select(options(['theme', 'none', 'aurora', 'dawn', 'forest', 'ocean', 'night'], 'ui.wallpaper.'), s.wallpaper || 'theme', (v) => set('wallpaper', v))),
    row(t('ui.appearance.spaceTint'), toggle(s.spaceTint, (v) => set('spaceTint', v))),
    row(t('ui.appearance.webDark'), select(options(['auto', 'off'], 'ui.webDark.'), s.webDark || 'auto', (v) => set('webDark', v)))),
  section(t('ui.appearance.exceptions'), exceptions.length
    ? el('div', {className: 'list'}, exceptions.map((host) => el('div', {className: 'list-row'}, el('span', {className: 'grow ellipsis', text: host}),
      button(t('ui.remove'), () => ctx.run('webdark.removeException', {host}, status), 'btn small'))))
    : el('p', {className: 'muted', text: t('ui.empty')})),
  status);
}

function drawSearch(ctx, host, state) {
  const s = state.settings || {};
  const status = el('p', {className: 'status'});
  const set = setter(ctx, status);
  const engines = (Array.isArray(state.searchEngines) ? state.searchEngines : []).map((e) => ({value: e.id, label: String(e.name || e.id)}));
  if (s.customSearchUrl) engines.push({value: 'custom', label: t('ui.search.custom')});
  const custom = textInput(s.customSearchUrl || '', 'https://example.com/search?q=%s', null, 'url');
  host.append(section(t('ui.settings.search'),
    row(t('ui.search.engine'), select(engines, s.searchEngine || '', (v) => set('searchEngine', v))),
    row(t('ui.search.customUrl'), el('span', {className: 'inline'}, custom, button(t('ui.save'), () => set('customSearchUrl', custom.value.trim()))), t('ui.search.customHint'))),
  status);
}

function drawLanguages(ctx, host, state) {
  const s = state.settings || {};
  const loc = state.localization || {};
  const status = el('p', {className: 'status'});
  const set = setter(ctx, status);
  const languages = [{value: 'system', label: t('ui.languages.system')}].concat((Array.isArray(loc.languages) ? loc.languages : [])
    .map((l) => ({value: String(l.id), label: String(l.nativeName || l.name || l.id)})));
  const regions = [{value: 'system', label: t('ui.languages.system')}].concat((Array.isArray(loc.regions) ? loc.regions : [])
    .map((r) => ({value: String(r.code), label: String(r.name || r.code)})));
  const web = textInput((Array.isArray(s.webLanguages) ? s.webLanguages : []).join(', '), 'en-US, zh-CN');
  const translateTo = textInput(s.translateTo || '', 'en');
  host.append(section(t('ui.settings.languages'),
    row(t('ui.languages.ui'), select(languages, s.uiLanguage || 'system', (v) => set('uiLanguage', v))),
    row(t('ui.languages.region'), select(regions, s.region || 'system', (v) => set('region', v))),
    row(t('ui.languages.web'), el('span', {className: 'inline'}, web,
      button(t('ui.save'), () => set('webLanguages', web.value.split(',').map((x) => x.trim()).filter(Boolean)))), t('ui.languages.webHint')),
    row(t('ui.languages.translateOffer'), toggle(s.translateOffer, (v) => set('translateOffer', v))),
    row(t('ui.languages.translateTo'), el('span', {className: 'inline'}, translateTo, button(t('ui.save'), () => set('translateTo', translateTo.value.trim())))),
    translateAlwaysEditor(s, set, status)),
  status);
}

// The languages whose pages are translated without asking: one chip per
// code with its remove button, and a field that adds typed codes.
function translateAlwaysEditor(s, set, status) {
  const current = Array.isArray(s.translateAlways) ? s.translateAlways.filter((c) => typeof c === 'string') : [];
  const input = textInput('', 'fr, ja-JP');
  const add = () => {
    const {codes, bad, tooMany} = addLanguages(current, input.value);
    status.className = 'status error';
    if (bad.length) {
      status.textContent = t('ui.languages.badCode', {codes: bad.join(', ')});
    } else if (tooMany) {
      status.textContent = t('ui.languages.tooMany', {count: MAX_TRANSLATE_ALWAYS});
    } else if (codes.length !== current.length) {
      status.textContent = '';
      set('translateAlways', codes);
    }
  };
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') add();
  });
  const chips = el('span', {className: 'chips translate-always'}, current.map((code) => el('span', {className: 'chip', dataset: {code}},
    el('span', {text: code}),
    el('button', {className: 'chip-remove', text: '×', attrs: {type: 'button', 'aria-label': t('ui.remove') + ' ' + code, title: t('ui.remove')},
      on: {click: () => set('translateAlways', removeLanguage(current, code))}}))));
  // The field comes first: a click on the row's label goes to the first
  // control inside it, which must never be a remove button.
  return row(t('ui.languages.translateAlways'), el('span', {className: 'stack'},
    el('span', {className: 'inline'}, input, button(t('ui.languages.add'), add)), chips), t('ui.languages.translateAlwaysHint'));
}

function drawPrivacy(ctx, host, state) {
  const s = state.settings || {};
  const status = el('p', {className: 'status'});
  const targets = [{value: '', label: t('ui.privacy.allSpaces')}].concat(openWithTargets(state)
    .map((x) => ({value: x.id, label: x.account ? x.spaceName + ' / ' + x.name : x.name})));
  const target = select(targets, typeof ctx.payload.spaceId === 'string' ? ctx.payload.spaceId : '');
  const range = select(options(['hour', 'day', 'week', 'all'], 'ui.privacy.range.'), 'all');
  const history = toggle(true);
  const cookies = toggle(false);
  const cache = toggle(true);
  const sessions = s.siteSessions && typeof s.siteSessions === 'object' ? Object.entries(s.siteSessions) : [];
  const names = new Map(openWithTargets(state).map((x) => [x.id, x.name]));
  host.append(section(t('ui.privacy.clear'),
    row(t('ui.privacy.target'), target), row(t('ui.privacy.rangeLabel'), range),
    row(t('ui.privacy.history'), history), row(t('ui.privacy.cookies'), cookies), row(t('ui.privacy.cache'), cache),
    el('div', {className: 'actions'}, button(t('ui.privacy.clearNow'), async () => {
      const result = await ctx.run('data.clear', {spaceId: target.value, range: range.value, history: history.checked, cookies: cookies.checked, cache: cache.checked}, status);
      if (result !== undefined) {
        status.className = 'status ok';
        status.textContent = t('ui.privacy.cleared');
      }
    }, 'btn danger'))),
  section(t('ui.privacy.siteSessions'), sessions.length
    ? el('div', {className: 'list'}, sessions.map(([site, id]) => el('div', {className: 'list-row'},
      el('span', {className: 'grow ellipsis', text: site}), el('span', {className: 'muted', text: names.get(id) || String(id)}),
      button(t('ui.privacy.forget'), () => ctx.run('site.forget', {host: site}, status), 'btn small'))))
    : el('p', {className: 'muted', text: t('ui.empty')})),
  status);
}

export const SECTION_VIEWS = {
  general: drawGeneral,
  appearance: drawAppearance,
  search: drawSearch,
  languages: drawLanguages,
  privacy: drawPrivacy,
  spaces: drawSpaces,
  proxy: drawProxy,
  extensions: drawExtensions,
  shortcuts: drawShortcuts,
  mcp: drawMcp,
  updates: drawUpdates,
};
