// Every visible text of the UI pages comes from the locale files, and both
// locales are complete: same keys, same placeholders.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync, readdirSync, statSync} from 'node:fs';
import path from 'node:path';
import {uiDir, locale} from './support/load.mjs';

function sources(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (name === 'extension-shim' || name === 'locales') continue;
    if (statSync(full).isDirectory()) out.push(...sources(full));
    else if (/\.(js|html)$/.test(name)) out.push(full);
  }
  return out;
}

// Keys built at run time from a prefix and a value.
const DYNAMIC = {
  'ui.update.': ['idle', 'checking', 'current', 'available', 'downloading', 'verifying', 'ready', 'error'],
  'ui.update.action.': ['check', 'download', 'openPage', 'cancel', 'install'],
  'ui.appearance.': ['system', 'light', 'dark'],
  'ui.theme.': ['plain', 'mist', 'matcha', 'sakura', 'dusk', 'graphite'],
  'ui.wallpaper.': ['theme', 'none', 'aurora', 'dawn', 'forest', 'ocean', 'night'],
  'ui.webDark.': ['auto', 'off'],
  'ui.general.startup.': ['restore', 'newtab'],
  'ui.privacy.range.': ['hour', 'day', 'week', 'all'],
  'ui.settings.': ['general', 'appearance', 'search', 'languages', 'privacy', 'spaces', 'proxy', 'extensions', 'shortcuts', 'mcp', 'updates'],
  'ui.library.': ['bookmarks', 'history', 'downloads'],
  'ui.library.search.': ['bookmarks', 'history', 'downloads'],
  'ui.security.': ['none', 'secure', 'insecure', 'local'],
  'ui.downloads.': ['in_progress', 'complete', 'canceled', 'failed'],
  'ui.shortcuts.group.': ['tabs', 'spaces', 'page', 'window'],
  'ui.shortcuts.problem.': ['unknown', 'key', 'modifier', 'reserved'],
};

test('every message key the pages use exists in English', () => {
  const en = locale('en');
  const used = new Set();
  for (const file of sources(uiDir)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/['"](ui\.[A-Za-z0-9_.]*[A-Za-z0-9_])['"]/g)) used.add(m[1]);
  }
  for (const [prefix, values] of Object.entries(DYNAMIC)) for (const v of values) used.add(prefix + v);
  // The names of the shortcut table, as the shortcut list shows them.
  const shortcuts = readFileSync(path.join(uiDir, '../src/browser/shortcuts.cc'), 'utf8');
  for (const m of shortcuts.matchAll(/Row\("([a-z.A-Z]+)"/g)) used.add('ui.shortcut.' + m[1]);
  // Bridge commands that share the "ui." prefix.
  const ignore = new Set(['ui.peek', 'ui.sidebarWidth', 'ui.sidebarVisible', 'ui.omniboxRect', 'ui.menu', 'ui.mainMenu',
    'ui.focusContent', 'ui.systemAppearance']);
  const missing = [...used].filter((k) => !ignore.has(k) && !(k in en) && true);
  assert.deepEqual(missing, []);
  assert.ok(used.size > 250);
});

test('English and Chinese have the same keys and the same placeholders', () => {
  const en = locale('en');
  const zh = locale('zh-CN');
  assert.deepEqual(Object.keys(zh).sort(), Object.keys(en).sort());
  const holes = (s) => [...String(s).matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
  for (const key of Object.keys(en)) assert.deepEqual(holes(zh[key]), holes(en[key]), key);
  for (const key of Object.keys(en).filter((k) => k.startsWith('ui.'))) assert.notEqual(zh[key].trim(), '', key);
});

test('dates are written the way the interface language writes them', async () => {
  const i18n = await import('../../ui/shared/i18n.js');
  const {historyRows} = await import('../../ui/shared/model/library.js');
  const time = Date.UTC(2026, 11, 15, 8, 30) / 1000;
  try {
    i18n.setLocalization({messages: {}, revision: 'zh', language: 'zh-CN'});
    assert.match(historyRows([{url: 'https://a.test/', time}], [])[0].when, /2026年12月15日/);
    i18n.setLocalization({messages: {}, revision: 'en', language: 'en'});
    assert.match(historyRows([{url: 'https://a.test/', time}], [])[0].when, /Dec 15, 2026/);
  } finally {
    i18n.setLocalization({messages: {}, revision: 1, language: 'en'});
  }
});
