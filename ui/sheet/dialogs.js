// The sheet's small dialogs: confirmations, the folder/account and
// workspace editors, the "open with", "open application" and "open file"
// questions, a page's own questions and the extension install prompt.
import {el, button} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {row, textInput, select, toggle, colorPicker} from '../shared/form.js';
import {confirmModel, folderForm, folderRequest, spaceForm, spaceRequest, openWithTargets, openFileRequest} from '../shared/model/sheet.js';
import {ruleChoices} from '../shared/model/route.js';
import {extensionResultText} from '../shared/model/services.js';

function actions(...buttons) {
  return el('div', {className: 'actions'}, ...buttons);
}
function statusLine() {
  return el('p', {className: 'status', attrs: {role: 'status'}});
}

export function mountConfirm(ctx) {
  const model = confirmModel(ctx.payload, ctx.state());
  const status = statusLine();
  if (!model) {
    ctx.setTitle(() => t('ui.sheet.unknown'));
    ctx.body.append(el('p', {className: 'error', text: t('ui.confirm.unknown')}));
    return null;
  }
  ctx.setTitle(model.title);
  const {cmd, ...args} = model.request;
  ctx.body.append(el('p', {text: model.text}), status, actions(
    button(t('ui.cancel'), ctx.close),
    button(t('ui.confirm.ok'), async () => {
      const result = await ctx.run(cmd, args, status);
      if (result !== undefined) ctx.close();
    }, 'btn ' + (model.danger ? 'danger' : 'primary'))));
  return null;
}

export function mountFolder(ctx) {
  const state = ctx.state();
  const form = folderForm(ctx.payload, state);
  ctx.setTitle(form.title);
  const name = textInput(form.name, t(form.isolated ? 'ui.folder.account' : 'ui.folder.group'));
  name.autofocus = true;
  const colors = colorPicker(Array.isArray(state.palette) ? state.palette : [], form.color);
  const proxy = select(ruleChoices(state.proxy, {allowInherit: true}), form.proxy);
  const status = statusLine();
  const save = async () => {
    const {cmd, ...args} = folderRequest(ctx.payload, form, {name: name.value.trim(), color: colors.value(), proxy: proxy.value});
    const result = await ctx.run(cmd, args, status);
    if (result !== undefined) ctx.close();
  };
  name.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    save();
  });
  // append() would write a missing hint as the text "null".
  if (form.isolated) ctx.body.append(el('p', {className: 'muted', text: t('ui.folder.accountHint')}));
  ctx.body.append(
    row(t('ui.field.name'), name), row(t('ui.field.color'), colors), row(t('ui.field.proxy'), proxy), status,
    actions(button(t('ui.cancel'), ctx.close), button(t(form.editing ? 'ui.save' : 'ui.create'), save, 'btn primary')));
  return null;
}

export function mountSpace(ctx) {
  const state = ctx.state();
  const form = spaceForm(ctx.payload, state);
  ctx.setTitle(form.title);
  const name = textInput(form.name, t('ui.space.namePlaceholder'));
  name.autofocus = true;
  name.id = 'space-name-input';
  const icon = textInput(form.icon, t('ui.space.iconPlaceholder'));
  icon.maxLength = 4;
  const colors = colorPicker(Array.isArray(state.palette) ? state.palette : [], form.color);
  const proxy = select(ruleChoices(state.proxy, {allowInherit: true}), form.proxy);
  const status = statusLine();
  const save = async () => {
    const {cmd, ...args} = spaceRequest(form, {name: name.value.trim(), color: colors.value(), icon: icon.value.trim(), proxy: proxy.value});
    const result = await ctx.run(cmd, args, status);
    if (result === undefined) return;
    if (!form.editing && typeof result === 'string' && result) ctx.bridge.send('space.activate', {id: result});
    ctx.close();
  };
  name.addEventListener('keydown', (e) => { if (e.key === 'Enter') save(); });
  ctx.body.append(row(t('ui.field.name'), name), row(t('ui.field.icon'), icon), row(t('ui.field.color'), colors),
    row(t('ui.field.proxy'), proxy), status,
    actions(
      form.editing ? button(t('ui.space.delete'), () => ctx.bridge.send('sheet.show', {mode: 'confirm', payload: {action: 'deleteSpace', spaceId: form.id}}), 'btn danger') : null,
      button(t('ui.cancel'), ctx.close), button(t(form.editing ? 'ui.save' : 'ui.create'), save, 'btn primary save')));
  return null;
}

export function mountOpenWith(ctx) {
  const p = ctx.payload;
  ctx.setTitle(() => t('ui.openwith.title'));
  const remember = toggle(false);
  const list = el('div', {className: 'list'}, openWithTargets(ctx.state()).map((target) => {
    const b = el('button', {className: 'list-row', attrs: {type: 'button'}},
      el('span', {className: 'dot' + (target.account ? ' account' : '')}),
      el('span', {className: 'ellipsis', text: target.name}),
      target.account ? el('span', {className: 'muted', text: target.spaceName}) : null);
    if (target.color) b.style.setProperty('--item-color', target.color);
    b.addEventListener('click', async () => {
      await ctx.run('external.open', {url: String(p.url || ''), target: target.id, remember: remember.checked});
      ctx.close();
    });
    return b;
  }));
  ctx.body.append(el('p', {className: 'url ellipsis', text: String(p.url || p.host || '')}), list,
    row(t('ui.openwith.remember', {host: String(p.host || '')}), remember));
  return null;
}

export function mountOpenApp(ctx) {
  const p = ctx.payload;
  ctx.setTitle(() => t('ui.openapp.title'));
  const remember = toggle(false);
  ctx.body.append(
    el('p', {text: t('ui.openapp.text', {origin: String(p.origin || p.host || ''), app: String(p.app || p.scheme || '')})}),
    el('p', {className: 'url ellipsis muted', text: String(p.url || '')}),
    row(t('ui.openapp.remember'), remember),
    actions(button(t('ui.cancel'), ctx.close), button(t('ui.openapp.open'), async () => {
      await ctx.run('external.launch', {url: String(p.url || ''), origin: String(p.origin || ''), remember: remember.checked});
      ctx.close();
    }, 'btn primary')));
  return null;
}

export function mountOpenFile(ctx) {
  const p = ctx.payload;
  const request = openFileRequest(p);
  const status = statusLine();
  ctx.setTitle(() => t('ui.openfile.title'));
  const run = async () => {
    const {cmd, ...args} = request;
    if ((await ctx.run(cmd, args, status)) === undefined) return;
    ctx.close();
  };
  ctx.body.append(
    el('p', {text: t('ui.openfile.text', {name: String(p.name || '')})}),
    el('p', {className: 'url ellipsis muted', text: String(p.path || '')}),
    status,
    actions(button(t('ui.cancel'), ctx.close),
      request ? button(t('ui.openfile.open'), run, 'btn danger open-file') : null));
  return null;
}

export function mountExtension(ctx) {
  const p = ctx.payload;
  ctx.setTitle(() => t('ui.extension.title'));
  const status = statusLine();
  const show = (result) => {
    const r = extensionResultText(result);
    status.className = r.ok ? 'status ok' : 'status error';
    status.textContent = r.text;
  };
  if (p.action === 'adopted') {
    show(p.result);
    ctx.body.append(status, actions(button(t('ui.close'), ctx.close, 'btn primary')));
    return null;
  }
  const what = p.action === 'file' ? String(p.file || p.path || '') : String(p.url || '');
  const install = async () => {
    const pending = p.action === 'file'
      ? ctx.run('ext.installFile', {path: String(p.path || '')}, status)
      : ctx.run('ext.install', {input: String(p.url || '')}, status);
    // Downloading and unpacking take a while: say so until the answer comes.
    status.className = 'status busy';
    status.textContent = t('ui.extensions.installing');
    const result = await pending;
    if (result !== undefined) show(result);
  };
  // A package a page downloaded names the site that offered it (the
  // program's reading of the page's origin, never the page's own text).
  const site = p.site ? el('p', {className: 'url ellipsis', text: t('ui.extension.offeredBy', {site: String(p.site)})})
    : null;
  ctx.body.append(...[el('p', {text: t('ui.extension.ask')}), el('p', {className: 'url ellipsis', text: what}), site,
    el('p', {className: 'muted', text: t('ui.extension.warning')}), status,
    actions(button(t('ui.cancel'), ctx.close), button(t('ui.extension.install'), install, 'btn primary'))]
    .filter(Boolean));
  return null;
}

// A page's alert, confirm, prompt or beforeunload question over its tab.
// The page's text is shown as text; the title names the origin the program
// gave, never text of the page's. Return answers as the focused button
// would (OK from the field or the sheet), Escape answers Cancel; a click
// beside it does nothing.
export function mountPageDialog(ctx) {
  const p = ctx.payload;
  const type = String(p.type || 'alert');
  const origin = String(p.origin || '');
  const title = () => !origin ? t('ui.pagedialog.titleThisPage')
    : p.embedded === true ? t('ui.pagedialog.titleEmbedded', {origin}) : t('ui.pagedialog.title', {origin});
  ctx.setTitle(() => type === 'beforeunload' ? t('ui.pagedialog.leave') : title());
  const input = type === 'prompt' ? textInput(String(p.defaultText || ''), '') : null;
  const mute = p.offerMute ? toggle(false) : null;
  const answer = (accept) => ctx.run('pagedialog.answer', {
    id: p.id, accept, text: input ? input.value : '', mute: mute ? mute.checked : false});
  const ok = button(t('ui.ok'), () => answer(true), 'btn primary');
  // A question shown without the keyboard (someone types in the toolbar)
  // marks no autofocus, which the engine would honour on insertion: a
  // focused field shows its ring and caret while the keys go elsewhere.
  // The sheet focuses the marked control once it gets the keyboard.
  const first = input || ok;
  if (p.withoutKeyboard === true) first.dataset.focusLater = 'true'; else first.autofocus = true;
  const onKey = (e) => {
    if (e.key !== 'Enter' && e.key !== 'Escape') return;
    // Return on a focused button is that button's click (Cancel stays Cancel).
    if (e.key === 'Enter' && (e.target === mute || (e.target && e.target.tagName === 'BUTTON'))) return;
    e.preventDefault();
    answer(e.key === 'Enter');
  };
  document.addEventListener('keydown', onKey);
  // append() would write a missing part as the text "null".
  ctx.body.append(...[
    type === 'beforeunload' ? el('p', {className: 'muted', text: t('ui.pagedialog.leaveText', {origin})})
      : el('p', {className: 'page-message', text: String(p.message || '')}),
    input,
    mute ? row(t('ui.pagedialog.mute'), mute) : null,
    actions(type === 'alert' ? null : button(t('ui.cancel'), () => answer(false)), ok)].filter(Boolean));
  return {dispose: () => document.removeEventListener('keydown', onKey)};
}
