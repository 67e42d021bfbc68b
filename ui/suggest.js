// The omnibox suggestion popup: sheet.html at "#suggest". The toolbar keeps
// the keyboard focus; the browser forwards the typed text ("open",
// "omniQuery") and the keys ("omniKey") here. The popup answers "open"
// with "suggest.ready" once its rows are drawn. The sheet page imports this
// statically and starts it before its load ends: the browser sends events
// from that moment, and a key sent to a page without its bridge is lost.
import {bootPage} from './shared/page.js';
import {answerReady} from './shared/bridge.js';
import {backdropPieces, pieceForGeneration, pieceImageUrl} from './shared/model/overlay.js';
import {suggestionRows, suggestKey, rowRequest} from './shared/model/suggest.js';
import {el, iconOrLetter} from './shared/dom.js';
import {svgIcon} from './shared/icons.js';

export function startSuggest() {
  document.documentElement.dataset.role = 'suggest';
  const box = document.getElementById('suggest');
  const backdrop = document.getElementById('backdrop');
  box.hidden = false;
  let text = '';
  let rows = [];
  let selected = 0;
  let history = [];
  let gen = 0;
  let asked = 0;

  const {bridge} = bootPage(() => draw());

  // Rows without a page icon show their kind: a drawn icon where a symbol
  // font might lack the glyph, else a plain symbol every font has.
  const KIND_ICON = {address: '↗', tab: '⇥', bookmark: '☆'};
  const kindIcon = (kind) => (kind === 'search' || kind === 'history'
    ? el('span', {className: 'kind'}, svgIcon(kind))
    : el('span', {className: 'kind', text: KIND_ICON[kind] || '•'}));
  function draw() {
    rows = suggestionRows(text, bridge.state() || {}, history);
    if (selected >= rows.length) selected = rows.length ? 0 : -1;
    box.replaceChildren(...rows.map((row, index) => el('div', {
      className: 'suggestion' + (index === selected ? ' selected' : ''),
      dataset: {index: String(index), kind: row.kind},
      attrs: {role: 'option', 'aria-selected': index === selected ? 'true' : 'false'},
    }, row.icon ? iconOrLetter(row.icon, row.title) : kindIcon(row.kind),
    el('span', {className: 'ellipsis grow', text: row.title}),
    el('span', {className: 'muted ellipsis detail', text: row.detail}))));
  }

  // History matches come from the browser; a reply for older text is dropped.
  function askHistory() {
    const ask = ++asked;
    const query = text;
    if (!query.trim()) {
      history = [];
      return;
    }
    bridge.call('history.search', {query, limit: 6}).then((found) => {
      if (ask !== asked) return;
      history = Array.isArray(found) ? found : [];
      draw();
    }, () => {});
  }

  function choose(row, alt) {
    const request = rowRequest(row, alt);
    bridge.send('suggest.close');
    if (!request) return;
    const {cmd, ...args} = request;
    bridge.send(cmd, args);
  }

  bridge.onEvent('open', (event) => {
    gen = Number.isInteger(event.gen) ? event.gen : 0;
    text = typeof event.text === 'string' ? event.text : '';
    selected = 0;
    history = [];
    const pieces = Array.isArray(event.backdrop) ? backdropPieces(event.backdrop) : null;
    const drawn = pieces ? drawBackdrop(pieces) : Promise.resolve();
    draw();
    askHistory();
    drawn.then(() => requestAnimationFrame(() => answerReady(bridge, 'suggest.ready', event)));
  });
  // What lies beneath changed while the popup is open.
  bridge.onEvent('backdrop', (event) => {
    if (event && event.gen === gen && Array.isArray(event.backdrop)) drawBackdrop(backdropPieces(event.backdrop));
  });
  bridge.onEvent('omniQuery', (event) => {
    text = typeof event.text === 'string' ? event.text : '';
    selected = 0;
    draw();
    askHistory();
  });
  bridge.onEvent('omniKey', (event) => {
    if (typeof event.text === 'string' && event.text !== text) {
      text = event.text;
      draw();
    }
    const next = suggestKey(String(event.key || ''), selected, rows);
    selected = next.selected;
    if (next.action === 'close') bridge.send('suggest.close');
    else if (next.action) choose(next.action, event.alt === true);
    else draw();
  });
  bridge.onEvent('backdropPiece', (piece) => {
    const kept = pieceForGeneration(piece, gen);
    if (kept) backdrop.append(picture(kept));
  });
  bridge.onEvent('close', () => {
    text = '';
    rows = [];
    box.replaceChildren();
  });

  // The pictures replace the shown ones once decoded: no empty flash, and a
  // newer backdrop wins over one still loading.
  let backdropTurn = 0;
  function drawBackdrop(pieces) {
    const turn = ++backdropTurn;
    const pictures = pieces.map(picture);
    return Promise.all(pictures.map((img) => img.decode().catch(() => {}))).then(() => {
      if (turn === backdropTurn) backdrop.replaceChildren(...pictures);
    });
  }

  function picture(p) {
    const img = el('img', {attrs: {src: pieceImageUrl(p.src), alt: '', draggable: 'false'}});
    img.style.left = p.x + 'px';
    img.style.top = p.y + 'px';
    img.style.width = p.w + 'px';
    img.style.height = p.h + 'px';
    return img;
  }

  box.addEventListener('mousedown', (event) => {
    const node = event.target.closest('[data-index]');
    if (!node) return;
    event.preventDefault();
    choose(rows[Number(node.dataset.index)], event.altKey);
  });
  document.addEventListener('mousedown', (event) => {
    if (!box.contains(event.target)) bridge.send('suggest.close');
  });
}
