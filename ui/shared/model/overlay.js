// The overlay hand-shake, page side: what an "open" event means for the
// sheet or the suggestion page, and which later backdrop pieces belong to
// the open generation. Pure: no DOM.

// Pieces sorted by layer (sidebar, toolbar, tab, peek); only pieces whose
// picture is served by the UI host are kept.
export function backdropPieces(list) {
  return (Array.isArray(list) ? list : [])
    .filter((p) => p && typeof p.src === 'string' && p.src.startsWith('ombrix://ui/backdrop/'))
    .map((p) => ({src: p.src, x: Number(p.x) || 0, y: Number(p.y) || 0, w: Number(p.w) || 0, h: Number(p.h) || 0, z: Number(p.z) || 0}))
    .sort((a, b) => a.z - b.z);
}

// An "open" event: the mode, generation and payload (without the native
// members), and the backdrop to show (null: keep the one shown, the browser
// reused it).
export function openPlan(event) {
  const e = event && typeof event === 'object' ? event : {};
  const payload = {};
  for (const [key, value] of Object.entries(e)) {
    if (!['mode', 'gen', 'frame', 'layout', 'backdrop'].includes(key)) payload[key] = value;
  }
  return {
    mode: typeof e.mode === 'string' ? e.mode : '',
    gen: Number.isInteger(e.gen) ? e.gen : 0,
    payload,
    frame: e.frame && typeof e.frame === 'object' ? e.frame : null,
    layout: e.layout && typeof e.layout === 'object' ? e.layout : {},
    backdrop: Array.isArray(e.backdrop) ? backdropPieces(e.backdrop) : null,
  };
}

// Where the page loads a piece's picture from: the UI host's "backdrop/"
// path relative to the page, which is served from the UI host itself (the
// engine does not load "ombrix:" addresses inside a page).
export function pieceImageUrl(src) {
  const prefix = 'ombrix://ui/';
  return typeof src === 'string' && src.startsWith(prefix) ? src.slice(prefix.length) : '';
}

export function pieceForGeneration(piece, gen) {
  if (!piece || piece.gen !== gen) return null;
  const [kept] = backdropPieces([piece]);
  return kept || null;
}

// Where a dialog that belongs to a toolbar or sidebar button goes: below the
// anchor, kept inside the frame. null without an anchor (centred dialog).
export function anchoredPosition(anchor, frame, size) {
  if (!anchor || typeof anchor !== 'object' || !frame) return null;
  const w = size.w;
  const h = size.h;
  let x = (Number(anchor.x) || 0) + (Number(anchor.w) || 0) - w;
  let y = (Number(anchor.y) || 0) + (Number(anchor.h) || 0) + 6;
  x = Math.max(8, Math.min(x, (frame.w || 0) - w - 8));
  y = Math.max(8, Math.min(y, (frame.h || 0) - h - 8));
  return {x: Math.round(x), y: Math.round(y)};
}
