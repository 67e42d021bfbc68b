// A long list of proxy nodes drawn a window at a time. Ten thousand rows in
// the page took seconds to draw at every state push and gigabytes of the
// page's memory; here the list is a scroll box of rows of one height, of
// which only those in view (and a few beyond each edge) exist, drawn again
// as the box scrolls. Its scroll position lives in `kept`, which outlasts
// the redraws of later pushes. Short lists are drawn whole by the caller.
import {el} from '../shared/dom.js';

export const WINDOWED_FROM = 150;  // lists this long and longer are windowed
export const ROW_PITCH = 34;       // px from one row's top to the next (sheet.css: .node-window)
const ROWS_IN_VIEW = 14;           // the box's height (sheet.css)
const ROWS_BEYOND = 8;             // drawn past each edge, so a short scroll shows no gap

// The rows of `items` from `top` (px scrolled) on: [first, end).
export function rowsInView(count, top) {
  const first = Math.max(0, Math.min(count, Math.floor(Math.max(0, top) / ROW_PITCH) - ROWS_BEYOND));
  return [first, Math.min(count, first + ROWS_IN_VIEW + 2 * ROWS_BEYOND)];
}

// The box; `drawRow(item)` makes one row. Call the box's `restore()` once it
// is in the page: that scrolls it back to where `kept` says.
export function nodeWindow(items, drawRow, kept) {
  const rows = el('div', {className: 'node-window-rows'});
  rows.style.height = items.length * ROW_PITCH + 'px';
  const box = el('div', {className: 'list node-window'}, rows);
  let drawn = '';
  const draw = (top) => {
    const [first, end] = rowsInView(items.length, top);
    if (drawn === first + ':' + end) return;
    drawn = first + ':' + end;
    const made = [];
    for (let i = first; i < end; i++) {
      const row = drawRow(items[i]);
      row.style.top = i * ROW_PITCH + 'px';
      made.push(row);
    }
    rows.replaceChildren(...made);
  };
  box.addEventListener('scroll', () => {
    kept.top = box.scrollTop;
    draw(kept.top);
  });
  box.restore = () => {
    if (kept.top) box.scrollTop = kept.top;
  };
  draw(kept.top || 0);
  return box;
}
