// Texts of the UI pages. Every visible text comes from the message files of
// the UI folder (locales/en.json and the language's own file), which the
// browser hands over as the localisation state: on the UI host through the
// generated script shared/localization.js, on the new-tab page inside its
// data document, and after a language change through "localization.get".
// A key without a message shows the key itself, so a missing text is seen.

let messages = {};
let revision = null;
let language = 'en';
let direction = 'ltr';

export function setLocalization(localization) {
  if (!localization || typeof localization !== 'object') return;
  if (localization.messages && typeof localization.messages === 'object') messages = localization.messages;
  if ('revision' in localization) revision = localization.revision;
  if (typeof localization.language === 'string' && localization.language) language = localization.language;
  const langs = Array.isArray(localization.languages) ? localization.languages : [];
  const entry = langs.find((l) => l && l.id === language);
  direction = entry && entry.dir === 'rtl' ? 'rtl' : 'ltr';
}

export function localizationRevision() {
  return revision;
}

export function currentLanguage() {
  return language;
}

// t('ui.space.tabs', {count: 3}): "{{count}}" is replaced; inserted values
// are never expanded again.
export function t(key, params) {
  const text = typeof messages[key] === 'string' ? messages[key] : key;
  if (!params) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

// Fills every element carrying data-i18n (text) or data-i18n-title,
// data-i18n-placeholder, data-i18n-label (attributes) below `root`.
export function applyTexts(root) {
  for (const node of root.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of root.querySelectorAll('[data-i18n-title]')) node.title = t(node.dataset.i18nTitle);
  for (const node of root.querySelectorAll('[data-i18n-placeholder]')) {
    node.placeholder = t(node.dataset.i18nPlaceholder);
  }
  for (const node of root.querySelectorAll('[data-i18n-label]')) {
    node.setAttribute('aria-label', t(node.dataset.i18nLabel));
  }
  if (root.documentElement) {
    root.documentElement.lang = language;
    root.documentElement.dir = direction;
  }
}

// Keeps the texts current: when a pushed state names another localisation
// revision than the one loaded, the whole messages are fetched again and
// `redraw` runs. Returns the state handler to register.
export function followLocalization(bridge, redraw) {
  let asking = false;
  return (state) => {
    const loc = state && state.localization;
    if (!loc || !('revision' in loc) || loc.revision === revision || asking) return;
    asking = true;
    bridge.call('localization.get').then((full) => {
      asking = false;
      setLocalization(full);
      redraw();
    }, () => {
      asking = false;
      revision = loc.revision;  // keep the texts we have; do not ask on every push
    });
  };
}

export function initFromWindow(win) {
  setLocalization(win.__QUORL_LOCALIZATION__);
}
