// State -> toolbar view model: navigation buttons, the address with its
// security and proxy-exit indicator, bookmark star, pinned extension
// buttons and the downloads indicator. Pure: no DOM.
import {routeBadge} from './route.js';
import {percentOf} from '../format.js';

// [r, g, b, a] (0-255 each) as a CSS colour; '' for anything else.
function rgba(color) {
  if (!Array.isArray(color) || color.length !== 4 || !color.every((n) => Number.isFinite(n) && n >= 0 && n <= 255)) return '';
  return `rgba(${Math.round(color[0])}, ${Math.round(color[1])}, ${Math.round(color[2])}, ${color[3] / 255})`;
}

// What the extension set on its button for the active tab: badge and title.
function extensionButton(button) {
  const b = button && typeof button === 'object' ? button : {};
  return {
    badge: typeof b.text === 'string' ? b.text : '',
    badgeColor: rgba(b.color),
    badgeTextColor: rgba(b.textColor),
    title: typeof b.title === 'string' ? b.title : '',
  };
}

export function toolbarModel(state) {
  const s = state && typeof state === 'object' ? state : {};
  const a = s.active && typeof s.active === 'object' ? s.active : {};
  const hasTab = typeof a.id === 'string' && a.id !== '';
  const url = typeof a.url === 'string' ? a.url : '';
  // A page that did not load shows Chromium's error page: the indicator says
  // so and names the error, whatever the address's scheme.
  const loadError = hasTab && typeof a.loadError === 'string' ? a.loadError : '';
  const security = !hasTab || a.newtab || !url ? 'none' : loadError ? 'failed' : a.secure === true ? 'secure' : /^https?:/i.test(url) ? 'insecure' : 'local';
  const downloads = Array.isArray(s.downloads) ? s.downloads : [];
  const running = downloads.filter((d) => d.state === 'in_progress');
  let received = 0;
  let total = 0;
  for (const d of running) {
    received += Number(d.received) || 0;
    total += Number(d.total) || 0;
  }
  const extensions = (Array.isArray(s.extensions) ? s.extensions : [])
    .filter((e) => e.enabled === true && e.pinned === true && !e.missingFolder)
    .map((e) => ({id: e.id, name: String(e.name || ''), icon: typeof e.icon === 'string' && e.icon.startsWith('ombrix://ui/ext-icon/') ? e.icon.slice('ombrix://ui/'.length) : '', popup: e.popup === true, ...extensionButton(e.button)}));
  const progress = typeof a.progress === 'number' ? a.progress : 1;
  return {
    hasTab,
    canBack: a.canBack === true,
    canForward: a.canForward === true,
    loading: a.loading === true,
    progress: Math.max(0, Math.min(1, progress)),
    url,
    host: typeof a.host === 'string' ? a.host : '',
    security,
    loadError,
    exit: hasTab ? routeBadge(a.proxy) : null,
    bookmarked: typeof a.bookmarkId === 'string' && a.bookmarkId !== '',
    zoom: Number.isInteger(a.zoom) && a.zoom !== 100 ? a.zoom : null,
    installableExtension: typeof a.installableExtension === 'string' ? a.installableExtension : '',
    statusUrl: typeof a.statusUrl === 'string' ? a.statusUrl : '',
    extensions,
    downloads: {
      count: downloads.length,
      running: running.length,
      percent: running.length ? percentOf(received, total) : null,
    },
    maximized: !!(s.env && s.env.maximized === true),
    sidebarVisible: !(s.settings && s.settings.sidebarVisible === false),
  };
}
