// One tab of the state as the sidebar, the switcher and the suggestions show
// it. Favicons are shown only when they are the browser's own (data: or
// ombrix://ui/): a web favicon would be fetched from the UI page, outside
// the workspace's proxy exit, so such tabs get a letter badge instead.
import {t} from '../i18n.js';

export function localIcon(url) {
  if (typeof url !== 'string') return '';
  if (/^data:image\/(png|gif|jpeg|webp|x-icon|vnd\.microsoft\.icon|svg\+xml)[;,]/i.test(url)) return url;
  if (url.startsWith('ombrix://ui/')) return url;
  return '';
}

export function tabView(tab, activeTabId) {
  const title = typeof tab.title === 'string' && tab.title.trim() ? tab.title : (tab.url || t('ui.tab.untitled'));
  return {
    id: String(tab.id || ''),
    title,
    url: typeof tab.url === 'string' ? tab.url : '',
    host: typeof tab.host === 'string' ? tab.host : '',
    icon: localIcon(tab.favicon),
    loading: tab.loading === true,
    sleeping: tab.sleeping === true,
    pinned: tab.pinned === true,
    newtab: tab.newtab === true,
    active: tab.id === activeTabId,
    spaceId: tab.spaceId || '',
    folderId: tab.folderId || '',
  };
}
