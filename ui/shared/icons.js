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
