// How a resolved proxy route (a "resolvedProxy" or "proxy" object of the
// state) is shown at a glance: the exit's name, its region flag, and whether
// traffic goes direct, through a node, or is blocked by the kill switch. A
// route the place's profile could not put in force (another extension
// controls its proxy) is shown as that, never as the route it claims.
import {t} from '../i18n.js';

export function routeBadge(route) {
  const r = route && typeof route === 'object' ? route : {};
  const node = r.node && typeof r.node === 'object' ? r.node : null;
  const mode = r.mode === 'auto' || r.mode === 'node' ? r.mode : 'direct';
  if (r.inForce === false) {
    return {kind: 'overridden', label: t('ui.proxy.notInForce'), flag: '', inherited: !!r.inherited, rule: r.rule || ''};
  }
  if (r.blocked) return {kind: 'blocked', label: t('ui.proxy.blocked'), flag: '', inherited: !!r.inherited, rule: r.rule || ''};
  if (mode === 'direct') return {kind: 'direct', label: t('ui.proxy.direct'), flag: '', inherited: !!r.inherited, rule: 'direct'};
  if (!node) {
    return {kind: 'missing', label: mode === 'auto' ? t('ui.proxy.auto') : t('ui.proxy.missing'), flag: '',
      inherited: !!r.inherited, rule: r.rule || ''};
  }
  return {
    kind: mode,
    label: mode === 'auto' ? t('ui.proxy.autoNode', {name: node.name || ''}) : String(node.name || ''),
    flag: typeof node.flag === 'string' ? node.flag : '',
    inherited: !!r.inherited,
    rule: r.rule || '',
  };
}

// The choices of a proxy-rule picker: inherit (only below the browser-wide
// rule), direct, automatic, automatic per region and per subscription, and
// every node by name.
export function ruleChoices(proxy, {allowInherit}) {
  const p = proxy && typeof proxy === 'object' ? proxy : {};
  const nodes = Array.isArray(p.nodes) ? p.nodes : [];
  const subs = Array.isArray(p.subscriptions) ? p.subscriptions : [];
  const choices = [];
  if (allowInherit) choices.push({value: '', label: t('ui.proxy.inherit')});
  choices.push({value: 'direct', label: t('ui.proxy.direct')});
  if (nodes.length) choices.push({value: 'auto', label: t('ui.proxy.auto')});
  const regions = [...new Set(nodes.map((n) => n.region).filter((r) => typeof r === 'string' && r))].sort();
  for (const region of regions) choices.push({value: 'auto:' + region, label: t('ui.proxy.autoRegion', {region})});
  for (const sub of subs) choices.push({value: 'auto:sub:' + sub.id, label: t('ui.proxy.autoSub', {name: sub.name || ''})});
  for (const node of nodes) {
    choices.push({value: node.id, label: (node.flag ? node.flag + ' ' : '') + String(node.name || node.server || '')});
  }
  return choices;
}
