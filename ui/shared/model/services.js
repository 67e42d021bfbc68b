// State -> view models of the MCP server, the self-update and the answers
// of extension installs. Pure: no DOM.
import {t} from '../i18n.js';
import {percentOf, formatBytes} from '../format.js';
import {resultText} from './proxy.js';

export function mcpModel(state) {
  const m = state && state.mcp && typeof state.mcp === 'object' ? state.mcp : {};
  return {
    enabled: m.enabled === true,
    running: m.running === true,
    status: m.running === true ? t('ui.mcp.running') : m.enabled === true ? t('ui.mcp.notRunning') : t('ui.mcp.off'),
    address: typeof m.httpUrl === 'string' ? m.httpUrl : '',
    sseAddress: typeof m.sseUrl === 'string' ? m.sseUrl : '',
    port: Number.isInteger(m.port) ? m.port : 0,
    configuredPort: Number.isInteger(m.configuredPort) ? m.configuredPort : 0,
    toolCount: Number.isInteger(m.toolCount) ? m.toolCount : 0,
    executablePath: typeof m.executablePath === 'string' ? m.executablePath : '',
  };
}

// The client configuration an MCP client reads: the server's address with
// the bearer token. Built only for the clipboard, never drawn.
export function mcpClientConfig(model, token) {
  const server = {url: model.address};
  if (typeof token === 'string' && token) server.headers = {Authorization: 'Bearer ' + token};
  return JSON.stringify({mcpServers: {ombrix: server}}, null, 2);
}

export function updateModel(state) {
  const u = state && state.update && typeof state.update === 'object' ? state.update : {};
  const st = typeof u.state === 'string' ? u.state : 'idle';
  const latest = u.latest && typeof u.latest === 'object' ? u.latest : null;
  const percent = st === 'downloading' ? percentOf(u.received, u.total) : null;
  const actions = [];
  if (st === 'idle' || st === 'current' || st === 'error') actions.push('check');
  if (st === 'available') actions.push(u.direct === true ? 'download' : 'openPage');
  if (st === 'downloading') actions.push('cancel');
  if (st === 'ready') actions.push('install');
  return {
    state: st,
    current: typeof u.current === 'string' ? u.current : '',
    latest: latest && typeof latest.version === 'string' ? latest.version : '',
    notes: latest && typeof latest.notes === 'string' ? latest.notes : '',
    statusText: t('ui.update.' + st, {version: latest && typeof latest.version === 'string' ? latest.version : ''}),
    showProgress: st === 'downloading',
    percent,
    progressText: st === 'downloading'
      ? (percent === null ? formatBytes(u.received) : t('ui.update.progress', {percent, received: formatBytes(u.received), total: formatBytes(u.total)}))
      : '',
    error: typeof u.error === 'string' ? u.error : '',
    actions,
  };
}

// The text of an extension command's answer. An install result carries its
// message key and the names that fill it in (its params: the package's name,
// and the installed extension it met), so the page says what happened in its
// own language; other answers read as the proxy section's do.
export function extensionResultText(result) {
  if (!result || typeof result !== 'object' || typeof result.code !== 'string' || !result.code) return resultText(result);
  const given = result.params && typeof result.params === 'object' ? result.params : {};
  const params = {};
  for (const k of ['name', 'other']) {
    params[k] = typeof given[k] === 'string' ? given[k] : typeof result[k] === 'string' ? result[k] : '';
  }
  return {ok: result.ok === true, text: t(result.code, params)};
}

// The question an install answered with before an unsigned package may
// replace an installed extension, or null.
export function replaceQuestion(result) {
  if (!result || result.code !== 'extensions.replaceAsk' || typeof result.confirm !== 'string' || !result.confirm) return null;
  const {text} = extensionResultText(result);
  const other = result.params && typeof result.params.other === 'string' ? result.params.other : String(result.other || '');
  return {token: result.confirm, text, other};
}
