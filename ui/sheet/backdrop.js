// The sheet's backdrop: the pictures of the views the sheet covers, drawn
// behind its scrim. Pictures are named by their bytes, so one already shown
// is moved into place, not loaded and decoded again. New pictures replace
// the shown ones once decoded (a fresh backdrop never flashes an empty
// one), and a newer backdrop wins over one still loading.
import {el} from '../shared/dom.js';
import {pieceImageUrl} from '../shared/model/overlay.js';

function placePicture(img, p) {
  img.style.left = p.x + 'px';
  img.style.top = p.y + 'px';
  img.style.width = p.w + 'px';
  img.style.height = p.h + 'px';
  return img;
}

function piecePicture(p) {
  return placePicture(el('img', {attrs: {src: pieceImageUrl(p.src), alt: '', draggable: 'false'}}), p);
}

export function createBackdrop(container) {
  let turn = 0;
  // Resolves once the container shows `pieces`. When every picture is
  // shown already, in this order, they are only moved: the next frame
  // draws the backdrop, so there is nothing to wait for, and putting the
  // same pictures back would only make the page paint an identical
  // picture once more (a whole frame through the window's stream).
  function draw(pieces) {
    const mine = ++turn;
    const shown = new Map();
    for (const img of container.children) {
      if (!shown.has(img.getAttribute('src'))) shown.set(img.getAttribute('src'), img);
    }
    const pictures = pieces.map((p) => {
      const src = pieceImageUrl(p.src);
      const img = shown.get(src);
      if (!img) return piecePicture(p);
      shown.delete(src);
      return placePicture(img, p);
    });
    const current = container.children;
    if (pictures.length === current.length && pictures.every((img, i) => img === current[i])) return Promise.resolve();
    return Promise.all(pictures.map((img) => img.decode().catch(() => {}))).then(() => {
      if (mine === turn) container.replaceChildren(...pictures);
    });
  }
  // A late piece of the backdrop being shown goes on top.
  function add(p) {
    container.append(piecePicture(p));
  }
  return {draw, add};
}
