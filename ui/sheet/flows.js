// The sheet's interactive flows: the quick switcher, the find bar and the
// first-run welcome.
import {el, button, iconOrLetter} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {row, textInput, select, colorPicker} from '../shared/form.js';
import {switchRows} from '../shared/model/library.js';
import {findCountText} from '../shared/model/find.js';
import {welcomeChoices} from '../shared/model/sheet.js';
import {THEMES} from '../shared/theme.js';

export function mountSwitch(ctx) {
  ctx.setTitle(() => t('ui.switch.title'));
  const input = textInput('', t('ui.switch.placeholder'), null, 'search');
  input.autofocus = true;
  const list = el('div', {className: 'list', attrs: {role: 'listbox'}});
  let rows = [];
  let selected = 0;
  const draw = () => {
    rows = switchRows(ctx.state(), input.value).slice(0, 50);
    selected = Math.min(selected, Math.max(0, rows.length - 1));
    list.replaceChildren(...rows.map((r, i) => {
      const b = el('button', {className: 'list-row' + (i === selected ? ' selected' : ''), attrs: {type: 'button', role: 'option'}},
        iconOrLetter(r.icon, r.host || r.title), el('span', {className: 'ellipsis grow', text: r.title}),
        el('span', {className: 'muted ellipsis', text: r.spaceName}));
      b.addEventListener('click', () => choose(r));
      return b;
    }));
    if (!rows.length) list.append(el('p', {className: 'muted', text: t('ui.empty')}));
  };
  const choose = (r) => {
    if (!r) return;
    ctx.bridge.send('space.activate', {id: r.spaceId});
    ctx.bridge.send('tab.activate', {id: r.id});
    ctx.close();
  };
  input.addEventListener('input', () => { selected = 0; draw(); });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') selected = Math.min(rows.length - 1, selected + 1);
    else if (e.key === 'ArrowUp') selected = Math.max(0, selected - 1);
    else if (e.key === 'Enter') return choose(rows[selected]);
    else return undefined;
    e.preventDefault();
    draw();
    return undefined;
  });
  ctx.body.append(input, list);
  draw();
  return {update: draw};
}

export function mountFind(ctx) {
  ctx.setTitle('');
  const input = textInput('', t('ui.find.placeholder'), null, 'search');
  input.autofocus = true;
  const count = el('span', {className: 'find-count muted', attrs: {'aria-live': 'polite'}});
  const query = (forward, next) => ctx.bridge.send('find.query', {text: input.value, forward, next});
  const stopListening = ctx.bridge.onEvent('findResult', (result) => {
    count.textContent = findCountText(input.value, result);
  });
  input.addEventListener('input', () => {
    if (!input.value) count.textContent = '';
    query(true, false);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      query(!e.shiftKey, true);
    }
  });
  const stop = () => {
    ctx.bridge.send('find.stop');
    ctx.close();
  };
  ctx.body.append(el('div', {className: 'find-bar'}, input, count,
    button('↑', () => query(false, true), 'icon-btn'), button('↓', () => query(true, true), 'icon-btn'),
    button('✕', stop, 'icon-btn')));
  return {dispose: stopListening};
}

export function mountWelcome(ctx) {
  const state = ctx.state();
  const palette = Array.isArray(state.palette) ? state.palette : [];
  const settings = state.settings || {};
  ctx.setTitle(() => t('ui.welcome.title'));
  const appearance = select(['system', 'light', 'dark'].map((v) => ({value: v, label: t('ui.appearance.' + v)})), settings.appearance || 'system',
    (value) => ctx.bridge.send('settings.set', {key: 'appearance', value}));
  const theme = select(THEMES.map((v) => ({value: v, label: t('ui.theme.' + v)})), settings.theme || 'plain',
    (value) => ctx.bridge.send('settings.set', {key: 'theme', value}));
  const first = (Array.isArray(state.spaces) && state.spaces[0]) || {};
  const spaceName = textInput(String(first.name || ''), t('ui.space.namePlaceholder'));
  const spaceColor = colorPicker(palette, first.color || palette[0] || '');
  const second = textInput('', t('ui.welcome.secondSpace'));
  const account = textInput('', t('ui.welcome.accountPlaceholder'));
  const status = el('p', {className: 'status'});
  ctx.body.append(
    el('p', {className: 'lead', text: t('ui.welcome.lead')}),
    row(t('ui.settings.appearance'), appearance), row(t('ui.settings.theme'), theme),
    row(t('ui.welcome.firstSpace'), spaceName), row(t('ui.field.color'), spaceColor),
    row(t('ui.welcome.secondSpaceLabel'), second), row(t('ui.welcome.account'), account, t('ui.welcome.accountHint')),
    status,
    el('div', {className: 'actions'}, button(t('ui.welcome.start'), async () => {
      const spaces = [{name: spaceName.value, color: spaceColor.value(), icon: ''}];
      if (second.value.trim()) spaces.push({name: second.value, color: palette[1] || '', icon: ''});
      const choices = welcomeChoices({appearance: appearance.value, theme: theme.value, spaces, account: account.value});
      const result = await ctx.run('onboarding.finish', {choices}, status);
      if (result !== undefined) ctx.close();
    }, 'btn primary')));
  return null;
}
