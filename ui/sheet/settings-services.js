// Sections of the settings sheet for the browser's services: extensions,
// keyboard shortcuts, the MCP server and updates.
import {el, button, iconOrLetter} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {row, textInput, toggle, section} from '../shared/form.js';
import {mcpModel, mcpClientConfig, updateModel, extensionResultText, replaceQuestion} from '../shared/model/services.js';
import {chordOf} from '../shared/model/sheet.js';
import {resultText} from '../shared/model/proxy.js';
import {setter} from './settings-common.js';

// The state names an extension's icon by its ombrix://ui/ address, which a
// page served from the UI's own origin cannot load; the same resource is at
// the page-relative path.
export function extensionIconSrc(icon) {
  const prefix = 'ombrix://ui/';
  return typeof icon === 'string' && icon.startsWith(prefix + 'ext-icon/') ? icon.slice(prefix.length) : '';
}

export function drawExtensions(ctx, host, state, shared) {
  const list = Array.isArray(state.extensions) ? state.extensions : [];
  const status = el('p', {className: 'status'});
  if (shared.result) {
    status.className = 'status ' + (shared.result.ok ? 'ok' : 'error');
    status.textContent = shared.result.text;
  }
  const store = textInput('', t('ui.extensions.storePlaceholder'), null, 'url');
  const install = async (cmd, args) => {
    // Unpacking a big package takes a while: say so until the answer comes.
    shared.ask = null;
    status.className = 'status busy';
    status.textContent = t('ui.extensions.installing');
    const result = await ctx.bridge.call(cmd, args).then((r) => r, (e) => e);
    // A package that would take an installed extension's place waits for
    // the person's answer; anything else is said as it is.
    shared.ask = replaceQuestion(result);
    shared.result = shared.ask ? null : extensionResultText(result);
    ctx.bridge.state() && ctx.bridge._state(ctx.bridge.state());
  };
  // The question before a replacement: keeping the installed one is the
  // default (the first, focused button).
  let keep = null;
  const question = shared.ask ? el('div', {className: 'notice ask'}, el('span', {text: shared.ask.text}),
    keep = button(t('ui.extensions.keep', {other: shared.ask.other}), () => install('ext.replace', {token: shared.ask.token, replace: false}), 'btn small primary'),
    button(t('ui.extensions.replace'), () => install('ext.replace', {token: shared.ask.token, replace: true}), 'btn small danger')) : null;
  if (keep && typeof keep.focus === 'function') setTimeout(() => keep.isConnected !== false && keep.focus(), 0);
  // An absolute path typed in the field installs a package file (or points a
  // moved folder at its new place): the way in where no file dialog can be
  // shown.
  const typedPath = () => (store.value.trim().startsWith('/') ? store.value.trim() : '');
  // Node.append writes null as the text "null": absent parts are left out.
  host.append(...[
    state.extensionsRestart ? el('div', {className: 'notice'}, el('span', {text: t('ui.extensions.restart')}),
      button(t('ui.extensions.restartNow'), () => ctx.run('app.restart', {}, status), 'btn small')) : null,
    section(t('ui.extensions.install'),
      el('div', {className: 'inline'}, store, button(t('ui.extension.install'), () => {
        // An absolute path installs a package file: the way in where no file dialog can be shown.
        const v = store.value.trim();
        if (v) install(v.startsWith('/') ? 'ext.installFile' : 'ext.install', v.startsWith('/') ? {path: v, ask: true} : {input: v});
      }, 'btn primary')),
      el('div', {className: 'actions'}, button(t('ui.extensions.pickFile'), () => install('ext.pick', {folder: false, ask: true})),
        button(t('ui.extensions.pickFolder'), () => install('ext.pick', {folder: true})))),
    question,
    status,
    section(t('extensions.title'), list.length ? el('div', {className: 'list'}, list.map((x) => el('div', {className: 'list-row ext-row', dataset: {ext: x.id}},
      iconOrLetter(extensionIconSrc(x.icon), x.name),
      el('div', {className: 'grow'}, el('div', {className: 'ellipsis', text: String(x.name || '') + ' ' + String(x.version || '')}),
        x.missingFolder ? el('div', {className: 'small ellipsis error missing-folder', text: t('ui.extensions.folderMissing', {dir: String(x.missingFolder)})})
          : el('div', {className: 'muted small ellipsis', text: String(x.description || '')})),
      x.missingFolder ? button(t('ui.extensions.locate'), () => install('ext.relocate', {id: x.id, path: typedPath()}), 'btn small') : null,
      row(t('ui.extensions.enabled'), toggle(x.enabled, (v) => ctx.run('ext.enable', {id: x.id, value: v}, status))),
      row(t('ui.extensions.pinned'), toggle(x.pinned, (v) => ctx.run('ext.pin', {id: x.id, value: v}, status))),
      row(t('ui.extensions.fileAccess'), toggle(!!x.fileAccess, (v) => ctx.run('ext.fileAccess', {id: x.id, value: v}, status))),
      x.options ? button(t('extensions.options'), () => ctx.run('ext.options', {id: x.id}, status), 'btn small') : null,
      x.source === 'builtin' ? null : button(t('extensions.remove'), () => ctx.run('ext.remove', {id: x.id}, status), 'btn small danger'))))
      : el('p', {className: 'muted', text: t('ui.empty')}))].filter((part) => part));
}

// "tab.3" and "space.3" share one text with the number filled in.
function shortcutLabel(id) {
  const numbered = /^(tab|space)\.(\d)$/.exec(String(id));
  if (numbered) return t('ui.shortcut.' + numbered[1] + 'N', {n: numbered[2]});
  return t('ui.shortcut.' + id);
}

export function drawShortcuts(ctx, host, state, shared) {
  const list = Array.isArray(state.shortcuts) ? state.shortcuts : [];
  const status = el('p', {className: 'status'});
  if (shared.result) {
    status.className = 'status ' + (shared.result.ok ? 'ok' : 'error');
    status.textContent = shared.result.text;
  }
  const record = (id, target) => {
    target.textContent = t('ui.shortcuts.press');
    ctx.bridge.send('shortcuts.record', {on: true});
    const onKey = async (event) => {
      const chord = chordOf(event);
      if (!chord) return;
      event.preventDefault();
      event.stopPropagation();
      document.removeEventListener('keydown', onKey, true);
      ctx.bridge.send('shortcuts.record', {on: false});
      if (chord === 'Esc') {
        ctx.bridge._state(ctx.bridge.state());
        return;
      }
      const result = await ctx.bridge.call('shortcuts.set', {id, keys: [chord]}).then((r) => r, (e) => e);
      if (result && result.ok === true) {
        shared.result = {ok: true, text: (result.taken || []).length ? t('ui.shortcuts.taken', {ids: result.taken.join(', ')}) : t('ui.done')};
      } else if (result && typeof result.problem === 'string') {
        shared.result = {ok: false, text: t('ui.shortcuts.problem.' + result.problem)};
      } else {
        shared.result = resultText(result);
      }
      ctx.bridge._state(ctx.bridge.state());
    };
    document.addEventListener('keydown', onKey, true);
  };
  let group = '';
  const rows = [];
  for (const s of list) {
    if (s.group !== group) {
      group = s.group;
      rows.push(el('h3', {text: t('ui.shortcuts.group.' + group)}));
    }
    const keys = el('span', {className: 'keys', text: (Array.isArray(s.keys) ? s.keys : []).join('  ') || '—'});
    rows.push(el('div', {className: 'list-row'}, el('span', {className: 'grow ellipsis', text: shortcutLabel(s.id)}), keys,
      button(t('ui.shortcuts.change'), () => record(s.id, keys), 'btn small'),
      s.custom ? button(t('ui.shortcuts.reset'), () => ctx.run('shortcuts.reset', {id: s.id}, status), 'btn small') : null));
  }
  host.append(status, el('div', {className: 'list'}, rows),
    el('div', {className: 'actions'}, button(t('ui.shortcuts.resetAll'), () => ctx.run('shortcuts.reset', {id: ''}, status))));
}

// The token for the client configuration comes only from an explicit
// command, never from the pushed state, so it is not drawn anywhere.
export const MCP_TOKEN_COMMAND = 'mcp.token';

function tokenOf(reply) {
  if (typeof reply === 'string') return reply;
  if (reply && typeof reply.token === 'string') return reply.token;
  return '';
}

export function drawMcp(ctx, host, state, shared) {
  const m = mcpModel(state);
  const status = el('p', {className: 'status', attrs: {role: 'status'}});
  if (shared.result) {
    status.className = 'status ' + (shared.result.ok ? 'ok' : 'error');
    status.textContent = shared.result.text;
  }
  const port = textInput(String(m.configuredPort || ''), '19527', null, 'number');
  const configure = async (args, doneKey) => {
    const reply = await ctx.bridge.call('mcp.setConfig', args).then((r) => r, (e) => e);
    shared.result = reply && typeof reply === 'object' && 'message' in reply ? resultText(reply) : {ok: true, text: t(doneKey)};
    ctx.bridge.send('state.get').then((s) => s && ctx.bridge._state(s));
  };
  const copy = async () => {
    const reply = await ctx.bridge.call(MCP_TOKEN_COMMAND, {}).then((r) => r, (e) => e);
    const token = tokenOf(reply);
    if (!token) {
      shared.result = resultText(reply && typeof reply === 'object' && 'message' in reply ? reply : {ok: false, code: 'ui.mcp.noToken'});
    } else {
      await ctx.run('app.copyText', {text: mcpClientConfig(m, token)}, status);
      shared.result = {ok: true, text: t('ui.mcp.copied')};
    }
    ctx.bridge._state(ctx.bridge.state());
  };
  host.append(section(t('ui.settings.mcp'),
    el('p', {className: 'mcp-status ' + (m.running ? 'ok' : 'muted'), text: m.status}),
    row(t('ui.mcp.enabled'), toggle(m.enabled, (v) => configure({enabled: v}, v ? 'ui.mcp.enabledDone' : 'ui.mcp.disabledDone'))),
    row(t('ui.mcp.address'), el('code', {className: 'mcp-address', text: m.address || '—'})),
    row(t('ui.mcp.port'), el('span', {className: 'inline'}, port,
      button(t('ui.save'), () => configure({port: Number.parseInt(port.value, 10)}, 'ui.done')))),
    row(t('ui.mcp.tools'), el('span', {text: String(m.toolCount)})),
    el('div', {className: 'actions'},
      button(t('ui.mcp.copyConfig'), copy, 'btn primary copy-config'),
      button(t('ui.mcp.regenerate'), () => configure({resetToken: true}, 'ui.mcp.regenerated'), 'btn danger'))),
  el('p', {className: 'muted', text: t('ui.mcp.hint')}), status);
}

export function drawUpdates(ctx, host, state) {
  const u = updateModel(state);
  const status = el('p', {className: 'status'});
  const set = setter(ctx, status);
  const bar = el('div', {className: 'progress update-progress', attrs: {role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100'}}, el('span'));
  bar.hidden = !u.showProgress;
  if (u.percent !== null) {
    bar.firstChild.style.width = u.percent + '%';
    bar.setAttribute('aria-valuenow', String(u.percent));
  }
  const commands = {check: 'update.check', download: 'update.download', openPage: 'update.openPage', cancel: 'update.cancel', install: 'update.install'};
  host.append(section(t('ui.settings.updates'),
    el('p', {text: t('ui.update.version', {version: u.current})}),
    el('p', {className: 'update-state', text: u.statusText}),
    bar, u.progressText ? el('p', {className: 'muted', text: u.progressText}) : null,
    u.error ? el('p', {className: 'error', text: t(u.error)}) : null,
    u.notes ? el('p', {className: 'notes', text: u.notes}) : null,
    el('div', {className: 'actions'}, u.actions.map((a) => button(t('ui.update.action.' + a), () => ctx.run(commands[a], {}, status), 'btn primary'))),
    row(t('ui.update.auto'), toggle(state.settings && state.settings.autoUpdateCheck, (v) => set('autoUpdateCheck', v)))),
  status);
}
