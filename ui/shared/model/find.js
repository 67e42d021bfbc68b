// The find bar's match count: what the last "findResult" of the browser says
// about the text in the field. Results come in the order the searches were
// asked for, so the last one belongs to the newest text; an empty field has
// no search and shows nothing.
import {t} from '../i18n.js';

export function findCountText(text, result) {
  if (!text || !result || typeof result !== 'object') return '';
  const count = Number.isInteger(result.count) && result.count > 0 ? result.count : 0;
  if (!count) return t('ui.find.none');
  const active = Number.isInteger(result.active) ? Math.min(Math.max(result.active, 1), count) : 1;
  return t('ui.find.count', {active, count});
}
