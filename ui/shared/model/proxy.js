// State -> proxy settings view model: subscriptions with their usage, nodes
// with region, latency and status, the browser-wide rule, kill switch and
// WebRTC protection; and what an import text becomes. Pure: no DOM.
import {t} from '../i18n.js';
import {formatBytes, latencyView, formatTime} from '../format.js';

export function proxyModel(state) {
  const p = state && state.proxy && typeof state.proxy === 'object' ? state.proxy : {};
  const nodes = Array.isArray(p.nodes) ? p.nodes : [];
  const subs = Array.isArray(p.subscriptions) ? p.subscriptions : [];
  const nodeView = (n) => {
    const latency = latencyView(n.latency);
    return {
      id: String(n.id || ''),
      name: String(n.name || n.server || ''),
      type: String(n.type || ''),
      region: String(n.region || ''),
      flag: typeof n.flag === 'string' ? n.flag : '',
      server: String(n.server || ''),
      port: Number.isInteger(n.port) ? n.port : 0,
      latency,
      status: latency.level === 'down' ? 'down' : latency.level === 'untested' ? 'untested' : 'up',
      subscriptionId: String(n.subscriptionId || ''),
      username: String(n.username || ''),
      sni: String(n.sni || ''),
      // Why the node is not served: a message key and what it names.
      problem: typeof n.problem === 'string' ? n.problem : '',
      problemDetail: typeof n.problemDetail === 'string' ? n.problemDetail : '',
      problemText: problemText(n),
    };
  };
  const groups = subs.map((sub) => {
    const used = (Number(sub.uploadBytes) || 0) + (Number(sub.downloadBytes) || 0);
    const total = Number(sub.totalBytes) || 0;
    return {
      id: String(sub.id || ''),
      name: String(sub.name || sub.url || ''),
      url: String(sub.url || ''),
      // An older state without the member shows the subscription as on.
      enabled: sub.enabled !== false,
      refreshing: sub.refreshing === true,
      error: typeof sub.lastError === 'string' ? sub.lastError : '',
      usage: total > 0 ? t('ui.proxy.usage', {used: formatBytes(used), total: formatBytes(total)}) : '',
      expires: Number(sub.expireAt) > 0 ? t('ui.proxy.expires', {date: formatTime(sub.expireAt)}) : '',
      updated: Number(sub.updatedAt) > 0 ? formatTime(sub.updatedAt) : '',
      nodes: nodes.filter((n) => n.subscriptionId === sub.id).map(nodeView),
    };
  });
  const known = new Set(subs.map((s) => s.id));
  const own = nodes.filter((n) => !n.subscriptionId || !known.has(n.subscriptionId)).map(nodeView);
  return {
    coreAvailable: p.coreAvailable === true,
    coreRunning: p.coreRunning === true,
    testing: p.testing === true,
    killSwitch: p.killSwitch === true,
    webrtcProtect: p.webrtcProtect === true,
    defaultProxy: typeof p.defaultProxy === 'string' ? p.defaultProxy : '',
    bypass: typeof p.bypass === 'string' ? p.bypass : '',
    nodeCount: nodes.length,
    own,
    groups,
    notices: storeNotices(p),
  };
}

// A node's problem as text: its message with the detail, or the detail alone
// for a key this page has no message for.
function problemText(n) {
  if (typeof n.problem !== 'string' || !n.problem) return '';
  const detail = typeof n.problemDetail === 'string' ? n.problemDetail : '';
  const text = t(n.problem, {detail});
  return text === n.problem ? detail || n.problem : text;
}

// What the person must know about the store itself, each a message key with
// its parameters: a proxy.json that could not be read at start (and the copy
// it was kept as), stored credentials that did not open, and changes that
// could not be saved. Each text says what to do about it.
export function storeNotices(p) {
  const notices = [];
  const store = p && typeof p.store === 'object' && p.store ? p.store : {};
  const credentials = p && typeof p.credentials === 'object' && p.credentials ? p.credentials : {};
  if (typeof store.problem === 'string' && store.problem) {
    notices.push({key: store.backup ? store.problem : 'ui.proxy.storeKeptInPlace', params: {file: String(store.backup || 'proxy.json')}});
  }
  const locked = Number.isInteger(credentials.lockedCount) ? credentials.lockedCount : 0;
  if (locked > 0) notices.push({key: 'ui.proxy.credentialsLocked', params: {count: locked, store: String(credentials.keyStore || 'none')}});
  if (typeof store.saveError === 'string' && store.saveError) notices.push({key: store.saveError, params: {}});
  else if (credentials.saveBlocked === true) notices.push({key: 'proxy.saveLocked', params: {}});
  return notices;
}

// What the node editor sends ("proxy.nodeUpsert" arguments): the node's id
// and the fields the form shows. A password is sent only when one was
// typed: the state never carries it, and an absent member keeps the stored
// value. null when the server is empty or the port is not 1..65535.
export function nodeEditRequest(node, values) {
  const v = values || {};
  const server = String(v.server || '').trim();
  const port = Number(String(v.port || '').trim());
  if (!node || !node.id || !server || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  const request = {id: node.id, name: String(v.name || '').trim() || server, server, port,
    username: String(v.username || '').trim(), sni: String(v.sni || '').trim()};
  if (typeof v.password === 'string' && v.password !== '') request.password = v.password;
  return request;
}

// The bypass list (hosts that never go through a proxy): stored as one text
// of entries separated by commas, edited one entry a line. Blank and
// repeated entries are dropped; semicolons separate as well.
export function bypassEntries(text) {
  const seen = new Set();
  return String(text || '').split(/[\n,;]+/).map((s) => s.trim())
    .filter((s) => s && !seen.has(s) && seen.add(s));
}

export function bypassValue(text) {
  return bypassEntries(text).join(', ');
}

// An import text becomes a subscription when it is one http(s) address on
// its own; anything else (share links, one per line, a Clash or sing-box
// document) goes to the node import.
export function importRequest(text, name) {
  const input = String(text || '').trim();
  if (!input) return null;
  if (/^https?:\/\/\S+$/i.test(input)) return {cmd: 'proxy.subAdd', url: input, name: String(name || '')};
  return {cmd: 'proxy.import', input, group: ''};
}

// The text a proxy command's result shows. Results carry "ok" and a message
// key in "code"; a refused command ({code, message} from the bridge) shows
// the bridge's message.
export function resultText(result) {
  if (result && typeof result === 'object' && 'ok' in result) {
    const params = {};
    for (const k of ['added', 'skipped', 'found', 'tested']) if (Number.isInteger(result[k])) params[k] = result[k];
    if (typeof result.code === 'string' && result.code) {
      let text = t(result.code, params);
      if ('added' in params) text += ' · ' + t('ui.proxy.counts', {added: params.added, skipped: params.skipped || 0});
      // Nodes an import left out, each by name and why.
      if (Array.isArray(result.refused)) {
        for (const r of result.refused.slice(0, 5)) {
          if (r && typeof r === 'object') text += ' · ' + t('ui.proxy.refusedNode', {name: String(r.name || ''), why: String(r.why || '')});
        }
      }
      return {ok: result.ok === true, text};
    }
    if (result.ok !== true) return {ok: false, text: t('ui.error.failed')};
    if ('found' in params) return {ok: true, text: t('ui.proxy.detected', params)};
    if ('tested' in params) return {ok: true, text: t('ui.proxy.tested', params)};
    return {ok: true, text: t('ui.done')};
  }
  if (result && typeof result === 'object' && 'message' in result) {
    return {ok: false, text: t('ui.error.command', {message: String(result.message || result.code || '')})};
  }
  if (typeof result === 'boolean') return {ok: result, text: result ? t('ui.done') : t('ui.error.failed')};
  return {ok: true, text: t('ui.done')};
}

// The exit-IP answer of "proxy.checkIp" as text.
export function exitIpText(answer) {
  if (!answer || answer.ok !== true || typeof answer.ip !== 'string') {
    return {ok: false, text: answer && typeof answer.code === 'string' ? t(answer.code) : t('proxy.ipCheckFailed')};
  }
  const parts = [answer.flag, answer.ip, answer.location, answer.isp].filter((x) => typeof x === 'string' && x);
  return {ok: true, text: parts.join(' · ')};
}
