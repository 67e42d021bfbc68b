// Small line icons drawn as inline SVG, so the pages never depend on a font
// having a glyph (the system may lack the symbol and emoji fonts). Each icon
// is a 16 x 16 drawing in the current text colour; the shapes are our own.
const SVG = 'http://www.w3.org/2000/svg';

// name -> list of [element, attributes]; strokes unless filled.
const SHAPES = {
  // A padlock: the page came over a secure connection.
  lock: [['rect', {x: 3.5, y: 7, width: 9, height: 7, rx: 1.5, fill: 'currentColor', stroke: 'none'}],
    ['path', {d: 'M5.5 7V5a2.5 2.5 0 0 1 5 0v2'}]],
  // A triangle with a bar and a dot: not secure.
  warning: [['path', {d: 'M8 2.2 14.3 13.5H1.7Z', 'stroke-linejoin': 'round'}],
    ['path', {d: 'M8 6.5v3.5'}], ['circle', {cx: 8, cy: 11.9, r: 0.6, fill: 'currentColor'}]],
  // A circled "i": nothing to say about the connection.
  info: [['circle', {cx: 8, cy: 8, r: 6}], ['path', {d: 'M8 7.2v4.3'}], ['circle', {cx: 8, cy: 4.9, r: 0.6, fill: 'currentColor'}]],
  // A sheet of paper with a folded corner: a local file or page.
  file: [['path', {d: 'M4 1.8h5l3 3v9.4H4Z', 'stroke-linejoin': 'round'}], ['path', {d: 'M9 1.8v3h3'}]],
  // A magnifier: a web search.
  search: [['circle', {cx: 7, cy: 7, r: 4.2}], ['path', {d: 'm10.2 10.2 3.6 3.6'}]],
  // A clock: a page from the history.
  history: [['circle', {cx: 8, cy: 8, r: 6}], ['path', {d: 'M8 4.6V8l2.4 1.6'}]],
  // A globe: a node whose region is not known.
  globe: [['circle', {cx: 8, cy: 8, r: 6}], ['path', {d: 'M2 8h12'}], ['ellipse', {cx: 8, cy: 8, rx: 2.6, ry: 6}]],
};

// Workspace icons ("i:house" and the like), drawn on a 24-unit grid and
// scaled into the 16-unit box.
const circle = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
const grid24 = (d) => [['path', {d, transform: 'scale(0.6667)', 'stroke-width': 2.25, 'stroke-linejoin': 'round'}]];
const house = grid24('M3 11L12 3l9 8M5 9.5V21h5v-6h4v6h5V9.5');
const briefcase = grid24('M3 7h18v13H3zM9 7V4h6v3M3 12h18');
const user = grid24(circle(12, 8, 4) + 'M4 21c0-5 4-7 8-7s8 2 8 7');
const cart = grid24('M3 4h3l2 12h11l2-9H7' + circle(9, 20, 1.5) + circle(18, 20, 1.5));
export const SPACE_ICONS = {
  house, home: house, globe: SHAPES.globe, briefcase, work: briefcase, user, person: user, cart, shop: cart,
  star: grid24('M12 3l2.8 6 6.2.5-4.8 4.1 1.6 6.4-5.8-3.5-5.8 3.5 1.6-6.4L3 9.5 9.2 9z'),
  heart: grid24('M12 20C5 15 3 12 3 8.5 3 6 5 4 7.5 4c2 0 3.5 1.5 4.5 3 1-1.5 2.5-3 4.5-3C19 4 21 6 21 8.5 21 12 19 15 12 20z'),
  code: grid24('M8 7l-5 5 5 5M16 7l5 5-5 5'),
  book: grid24('M4 5c3-1 6-1 8 1 2-2 5-2 8-1v14c-3-1-6-1-8 1-2-2-5-2-8-1zM12 6v14'),
  shield: grid24('M12 3l8 3v5c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10V6z'),
  chat: grid24('M4 5h16v11H9l-5 4z'),
  mail: grid24('M3 6h18v12H3zM3 6l9 7 9-7'),
  game: grid24('M6 8h12a4 4 0 0 1 0 8H6a4 4 0 0 1 0-8zM8 10v4M6 12h4M16 11h.01M18 13h.01'),
  music: grid24('M9 18V5l11-2v13' + circle(6, 18, 3) + circle(17, 16, 3)),
};
for (const [name, shape] of Object.entries(SPACE_ICONS)) if (!SHAPES[name]) SHAPES[name] = shape;

export const ICON_NAMES = Object.keys(SHAPES);

// A new <svg> element for `name` (the info icon for an unknown name),
// hidden from screen readers: the control around it carries the label.
export function svgIcon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [key, value] of Object.entries({viewBox: '0 0 16 16', width: 16, height: 16, fill: 'none', stroke: 'currentColor',
    'stroke-width': 1.5, 'stroke-linecap': 'round', 'aria-hidden': 'true', focusable: 'false', class: 'svg-icon'})) {
    svg.setAttribute(key, String(value));
  }
  svg.setAttribute('data-icon', SHAPES[name] ? name : 'info');
  for (const [tag, attrs] of SHAPES[name] || SHAPES.info) {
    const shape = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attrs)) shape.setAttribute(key, String(value));
    svg.append(shape);
  }
  return svg;
}
