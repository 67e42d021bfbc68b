// A workspace's badge. Its icon member is either an icon name ("i:house",
// "i:briefcase") or a short text of the user's own (an emoji, two letters).
// Named icons are drawn from the small outline set below; a name we do not
// draw falls back to the workspace name's first letter, so an icon name is
// never shown as text.

const SVG = 'http://www.w3.org/2000/svg';

const circle = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

// 24×24 outline paths, drawn with the badge's colour.
const PATHS = {
  house: 'M3 11L12 3l9 8M5 9.5V21h5v-6h4v6h5V9.5',
  home: 'M3 11L12 3l9 8M5 9.5V21h5v-6h4v6h5V9.5',
  briefcase: 'M3 7h18v13H3zM9 7V4h6v3M3 12h18',
  work: 'M3 7h18v13H3zM9 7V4h6v3M3 12h18',
  user: circle(12, 8, 4) + 'M4 21c0-5 4-7 8-7s8 2 8 7',
  person: circle(12, 8, 4) + 'M4 21c0-5 4-7 8-7s8 2 8 7',
  globe: circle(12, 12, 9) + 'M3 12h18M12 3c-5 5-5 13 0 18M12 3c5 5 5 13 0 18',
  cart: 'M3 4h3l2 12h11l2-9H7' + circle(9, 20, 1.5) + circle(18, 20, 1.5),
  shop: 'M3 4h3l2 12h11l2-9H7' + circle(9, 20, 1.5) + circle(18, 20, 1.5),
  star: 'M12 3l2.8 6 6.2.5-4.8 4.1 1.6 6.4-5.8-3.5-5.8 3.5 1.6-6.4L3 9.5 9.2 9z',
  heart: 'M12 20C5 15 3 12 3 8.5 3 6 5 4 7.5 4c2 0 3.5 1.5 4.5 3 1-1.5 2.5-3 4.5-3C19 4 21 6 21 8.5 21 12 19 15 12 20z',
  code: 'M8 7l-5 5 5 5M16 7l5 5-5 5',
  book: 'M4 5c3-1 6-1 8 1 2-2 5-2 8-1v14c-3-1-6-1-8 1-2-2-5-2-8-1zM12 6v14',
  shield: 'M12 3l8 3v5c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10V6z',
  chat: 'M4 5h16v11H9l-5 4z',
  mail: 'M3 6h18v12H3zM3 6l9 7 9-7',
  game: 'M6 8h12a4 4 0 0 1 0 8H6a4 4 0 0 1 0-8zM8 10v4M6 12h4M16 11h.01M18 13h.01',
  music: 'M9 18V5l11-2v13' + circle(6, 18, 3) + circle(17, 16, 3),
};

function drawIcon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'space-icon');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', PATHS[name]);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '2');
  path.setAttribute('stroke-linecap', 'round');
  path.setAttribute('stroke-linejoin', 'round');
  svg.append(path);
  return svg;
}

// What the badge shows: {name} of a drawn icon, or {text}.
export function spaceBadge(icon, spaceName) {
  const value = typeof icon === 'string' ? icon.trim() : '';
  const named = /^i:([a-z-]+)$/.exec(value);
  if (named && Object.prototype.hasOwnProperty.call(PATHS, named[1])) return {name: named[1]};
  if (value && !value.startsWith('i:')) return {text: value};
  return {text: (String(spaceName || '').trim()[0] || '•').toUpperCase()};
}

// Fills `node` with the badge of a workspace.
export function renderSpaceBadge(node, icon, spaceName) {
  const badge = spaceBadge(icon, spaceName);
  node.replaceChildren(badge.name ? drawIcon(badge.name) : document.createTextNode(badge.text));
  return node;
}
