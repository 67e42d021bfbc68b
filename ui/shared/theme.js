// Appearance of a UI page: the light or dark scheme and the theme the
// settings name, set as attributes on <html> so that theme.css picks the
// colours. The browser decides what "system" means (settings.darkAppearance).

export const THEMES = ['plain', 'mist', 'matcha', 'sakura', 'dusk', 'graphite'];

export function appearanceOf(settings) {
  const s = settings || {};
  return {
    scheme: s.darkAppearance === true ? 'dark' : 'light',
    theme: THEMES.includes(s.theme) ? s.theme : 'plain',
  };
}

export function applyAppearance(doc, settings) {
  const {scheme, theme} = appearanceOf(settings);
  const root = doc.documentElement;
  if (root.dataset.scheme !== scheme) root.dataset.scheme = scheme;
  if (root.dataset.theme !== theme) root.dataset.theme = theme;
}
