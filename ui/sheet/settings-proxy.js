// The proxy section: import share links, Clash or sing-box files and
// subscriptions; nodes with region, latency and status, each editable;
// latency tests,
// local detection, the exit-IP check of a workspace or account; the
// browser-wide rule, kill switch, WebRTC protection and bypass list.
import {el, button} from '../shared/dom.js';
import {svgIcon} from '../shared/icons.js';
import {t} from '../shared/i18n.js';
import {row, textInput, select, toggle, section} from '../shared/form.js';
import {proxyModel, importRequest, resultText, exitIpText, bypassEntries, bypassValue, nodeEditRequest} from '../shared/model/proxy.js';
import {ruleChoices} from '../shared/model/route.js';
import {nodeWindow, WINDOWED_FROM} from './node-window.js';

function resultLine(result) {
  const node = el('p', {className: 'status', attrs: {role: 'status'}});
  if (result) {
    node.className = 'status ' + (result.ok ? 'ok' : 'error');
    node.textContent = result.text;
  }
  return node;
}

// A node's row; with `inline`, the row and its editor when it is the one
// being edited (a windowed list shows the editor above itself instead: its
// rows are all one height).
function nodeRow(ctx, node, shared, inline = true) {
  const line = el('div', {className: 'list-row node ' + node.status, dataset: {node: node.id}},
    node.flag ? el('span', {className: 'flag', text: node.flag, title: node.region})
      : el('span', {className: 'flag', title: node.region}, svgIcon('globe')),
    el('span', {className: 'grow ellipsis node-name', text: node.name, title: node.server + ':' + node.port}),
    el('span', {className: 'badge', text: node.type}),
    node.problem ? el('span', {className: 'badge problem',
      text: t(node.problem === 'proxy.nodeDnsUnused' ? 'ui.proxy.dnsNotUsed' : 'ui.proxy.notServed'),
      title: node.problemText}) : null,
    el('span', {className: 'latency ' + node.latency.level, text: node.latency.text}),
    button(t('ui.proxy.test'), () => runInto(ctx, shared, 'test', 'proxy.test', {id: node.id}), 'btn small'),
    button(t('ui.edit'), () => redraw(ctx, shared, () => { shared.editing = shared.editing === node.id ? '' : node.id; }), 'btn small edit-node'),
    button('✕', () => runInto(ctx, shared, 'nodes', 'proxy.nodeRemove', {id: node.id}), 'icon-btn'));
  return inline && shared.editing === node.id ? el('div', {className: 'node-block'}, line, nodeEditor(ctx, node, shared)) : line;
}

// The nodes of one group: drawn whole when few, else a window of the rows
// in view (node-window.js) with the node being edited above it. `windows`
// collects the windows, which are scrolled back once in the page.
function nodeList(ctx, shared, nodes, key, className, windows) {
  if (nodes.length < WINDOWED_FROM) {
    return el('div', {className}, nodes.map((n) => nodeRow(ctx, n, shared)));
  }
  const kept = shared.scroll || (shared.scroll = {});
  const box = nodeWindow(nodes, (n) => nodeRow(ctx, n, shared, false), kept[key] || (kept[key] = {}));
  box.className = className + ' node-window';
  windows.push(box);
  const edited = shared.editing ? nodes.find((n) => n.id === shared.editing) : null;
  return edited ? [el('div', {className: 'node-block'}, nodeRow(ctx, edited, shared, false), nodeEditor(ctx, edited, shared)), box] : box;
}

// The node's own fields; the password field starts empty and leaves the
// stored one alone unless something is typed.
function nodeEditor(ctx, node, shared) {
  // What was typed survives the redraws of later state pushes.
  if (!shared.draft || shared.draft.id !== node.id) {
    shared.draft = {id: node.id, name: node.name, server: node.server, port: String(node.port || ''),
      username: node.username, password: '', sni: node.sni};
  }
  const draft = shared.draft;
  const field = (key, placeholder, type) => {
    const input = textInput(draft[key], placeholder, null, type);
    input.addEventListener('input', () => { draft[key] = input.value; });
    return input;
  };
  const name = field('name', t('ui.field.name'));
  const server = field('server', 'host.example');
  const port = field('port', '443', 'number');
  const username = field('username', '');
  const password = field('password', t('ui.proxy.passwordUnchanged'), 'password');
  const sni = field('sni', '');
  const status = el('p', {className: 'status', attrs: {role: 'status'}});
  const save = async () => {
    const request = nodeEditRequest(node, {name: name.value, server: server.value, port: port.value,
      username: username.value, password: password.value, sni: sni.value});
    if (!request) {
      status.className = 'status error';
      status.textContent = t('ui.proxy.nodeInvalid');
      return;
    }
    shared.editing = '';
    shared.draft = null;
    await runInto(ctx, shared, 'nodes', 'proxy.nodeUpsert', request);
  };
  return el('div', {className: 'node-editor'},
    row(t('ui.field.name'), name), row(t('ui.proxy.server'), server), row(t('ui.proxy.port'), port),
    row(t('ui.proxy.username'), username), row(t('ui.proxy.password'), password), row(t('ui.proxy.sni'), sni),
    status,
    el('div', {className: 'actions'},
      button(t('ui.cancel'), () => redraw(ctx, shared, () => { shared.editing = ''; shared.draft = null; })),
      button(t('ui.save'), save, 'btn primary save-node')));
}

// The subscription's on/off switch; the state push that follows the change
// redraws it, and a refusal shows in the nodes' result line.
function subscriptionSwitch(ctx, shared, group) {
  const input = toggle(group.enabled, (value) => runInto(ctx, shared, 'nodes', 'proxy.subEnable', {id: group.id, value}));
  input.classList.add('sub-switch');
  input.setAttribute('aria-label', t('ui.proxy.subEnabled') + ': ' + group.name);
  input.title = t('ui.proxy.subEnabled');
  return input;
}

// A protection's switch. It shows the person's last choice from the click
// on: a state already on its way when they clicked (ten thousand nodes take
// a while to reach the page) still holds the value from before, and drawn
// from it the switch would flip back and turn the next click the wrong way.
// The choice stands until a state comes in after the browser answered the
// last of its changes; that state shows the store as it is.
function settingSwitch(ctx, shared, key, stored, state) {
  const chosen = shared.chosen || (shared.chosen = {});
  const mine = chosen[key];
  if (mine && mine.pending === 0 && state !== mine.answeredWith) delete chosen[key];
  return toggle(chosen[key] ? chosen[key].value : stored, (value) => {
    const choice = chosen[key] || (chosen[key] = {pending: 0});
    choice.value = value;
    choice.pending += 1;
    const answered = () => {
      choice.pending -= 1;
      choice.answeredWith = ctx.bridge.state();
    };
    ctx.run('proxy.setConfig', {key, value}).then(answered, answered);
  });
}

// Changes what the section shows and draws it again from the last state.
function redraw(ctx, shared, change) {
  change();
  const state = ctx.bridge.state();
  if (state) ctx.bridge._state(state);
}

// Runs a command and keeps its result text in `shared[slot]`; the next
// state push redraws the section with it.
async function runInto(ctx, shared, slot, cmd, args) {
  shared[slot] = {ok: true, text: t('ui.working')};
  const result = await ctx.bridge.call(cmd, args).then((r) => r, (error) => error);
  shared[slot] = resultText(result);
  ctx.bridge.send('state.get').then((state) => state && ctx.bridge._state(state));
}

export function drawProxy(ctx, host, state, shared) {
  const m = proxyModel(state);
  const windows = [];
  const input = el('textarea', {className: 'import-text', attrs: {rows: '3', spellcheck: 'false', placeholder: t('ui.proxy.importPlaceholder')}});
  input.value = shared.importText || '';
  input.addEventListener('input', () => { shared.importText = input.value; });
  const subName = textInput(shared.subName || '', t('ui.proxy.subName'));
  subName.addEventListener('input', () => { shared.subName = subName.value; });
  const file = el('input', {attrs: {type: 'file', accept: '.yaml,.yml,.json,.txt,.conf'}});
  file.addEventListener('change', () => {
    const chosen = file.files && file.files[0];
    if (!chosen) return;
    chosen.text().then((text) => runInto(ctx, shared, 'import', 'proxy.import', {input: text, group: ''}));
  });
  const doImport = () => {
    const request = importRequest(input.value, subName.value);
    if (!request) return;
    const {cmd, ...args} = request;
    shared.importText = '';
    runInto(ctx, shared, 'import', cmd, args);
  };

  const targets = [];
  for (const sp of Array.isArray(state.spaces) ? state.spaces : []) {
    targets.push({value: sp.id + '|', label: String(sp.name || '')});
    for (const f of Array.isArray(state.folders) ? state.folders : []) {
      if (f.spaceId === sp.id && f.isolated) targets.push({value: sp.id + '|' + f.id, label: String(sp.name || '') + ' / ' + String(f.name || '')});
    }
  }
  const ipTarget = select(targets, shared.ipTarget || (state.activeSpaceId || '') + '|', (v) => { shared.ipTarget = v; });
  const checkIp = async () => {
    const [spaceId, folderId] = ipTarget.value.split('|');
    shared.ip = {ok: true, text: t('ui.working')};
    ctx.bridge.state() && ctx.bridge._state(ctx.bridge.state());
    const answer = await ctx.bridge.call('proxy.checkIp', {spaceId, folderId}).then((r) => r, (e) => e);
    shared.ip = answer && 'message' in answer ? resultText(answer) : exitIpText(answer);
    ctx.bridge.state() && ctx.bridge._state(ctx.bridge.state());
  };

  const bypass = el('textarea', {className: 'bypass-text', attrs: {rows: '3', spellcheck: 'false'}});
  bypass.value = bypassEntries(m.bypass).join('\n');
  bypass.addEventListener('change', () => {
    const value = bypassValue(bypass.value);
    if (value !== bypassValue(m.bypass)) ctx.run('proxy.setConfig', {key: 'bypass', value});
  });

  const core = !m.coreAvailable ? t('ui.proxy.coreMissing') : m.coreRunning ? t('ui.proxy.coreRunning') : t('ui.proxy.coreStopped');
  // append() writes null as the text "null": a part that is not there is left out.
  host.append(...[
    m.notices.length ? el('div', {className: 'notices', attrs: {role: 'alert'}},
      m.notices.map((n) => el('p', {className: 'error store-notice', text: t(n.key, n.params)}))) : null,
    el('p', {className: 'muted', text: core + ' · ' + t('ui.proxy.nodeCount', {count: m.nodeCount})}),
    section(t('ui.proxy.import'),
      input, row(t('ui.proxy.subName'), subName, t('ui.proxy.importHint')),
      el('div', {className: 'actions'}, el('label', {className: 'btn file'}, t('ui.proxy.importFile'), file),
        button(t('ui.proxy.importButton'), doImport, 'btn primary import')),
      resultLine(shared.import)),
    section(t('ui.proxy.rules'),
      row(t('ui.proxy.global'), select(ruleChoices(state.proxy, {allowInherit: false}), m.defaultProxy || 'direct',
        (v) => ctx.run('proxy.setTarget', {kind: 'global', proxy: v}))),
      row(t('ui.proxy.killSwitch'), settingSwitch(ctx, shared, 'killSwitch', m.killSwitch, state), t('ui.proxy.killSwitchHint')),
      row(t('ui.proxy.webrtc'), settingSwitch(ctx, shared, 'webrtcProtect', m.webrtcProtect, state), t('ui.proxy.webrtcHint')),
      row(t('ui.proxy.bypass'), bypass, t('ui.proxy.bypassHint'))),
    section(t('ui.proxy.exitIp'),
      el('div', {className: 'inline'}, ipTarget, button(t('ui.proxy.checkIp'), checkIp)),
      resultLine(shared.ip)),
    section(t('ui.proxy.nodes'),
      el('div', {className: 'actions'},
        button(m.testing ? t('ui.proxy.testing') : t('ui.proxy.testAll'), () => runInto(ctx, shared, 'test', 'proxy.test', {id: ''}), 'btn'),
        button(t('ui.proxy.detectLocal'), () => runInto(ctx, shared, 'test', 'proxy.detectLocal', {autoAdd: true}), 'btn')),
      resultLine(shared.test),
      m.groups.map((g) => el('div', {className: 'node-group' + (g.enabled ? '' : ' off'), dataset: {sub: g.id}},
        el('div', {className: 'group-head'}, subscriptionSwitch(ctx, shared, g),
          el('strong', {className: 'ellipsis grow', text: g.name, title: g.url}),
          g.enabled ? null : el('span', {className: 'badge', text: t('ui.proxy.subDisabled')}),
          g.refreshing ? el('span', {className: 'spinner'}) : null,
          el('span', {className: 'muted', text: [g.usage, g.expires, g.updated ? t('ui.proxy.updated', {date: g.updated}) : '']
            .filter(Boolean).join(' · ')}),
          button(t('ui.proxy.refresh'), () => runInto(ctx, shared, 'test', 'proxy.subRefresh', {id: g.id}), 'btn small'),
          button(t('ui.proxy.test'), () => runInto(ctx, shared, 'test', 'proxy.test', {id: 'sub:' + g.id}), 'btn small'),
          button(t('ui.remove'), () => runInto(ctx, shared, 'test', 'proxy.subRemove', {id: g.id, deleteNodes: true}), 'btn small danger')),
        g.error ? el('p', {className: 'error', text: t(g.error)}) : null,
        nodeList(ctx, shared, g.nodes, 'sub:' + g.id, 'list', windows))),
      m.own.length ? el('div', {className: 'node-group', dataset: {sub: ''}},
        el('div', {className: 'group-head'}, el('strong', {className: 'grow', text: t('ui.proxy.ownNodes')}),
          button(t('ui.proxy.clear'), () => runInto(ctx, shared, 'nodes', 'proxy.nodeClear', {subscriptionId: ''}), 'btn small danger')),
        nodeList(ctx, shared, m.own, 'own', 'list nodes', windows)) : null,
      m.nodeCount === 0 ? el('p', {className: 'muted', text: t('ui.proxy.noNodes')}) : null,
      resultLine(shared.nodes)),
  ].filter(Boolean));
  for (const box of windows) box.restore();
}
