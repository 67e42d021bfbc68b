// Small DOM helpers of the UI pages. Outside text (titles, addresses, node
// names, file names, extension texts) only ever goes in as text nodes.

export function el(tag, options, ...children) {
  const node = document.createElement(tag);
  const opts = options || {};
  if (opts.className) node.className = opts.className;
  if (opts.text !== undefined && opts.text !== null) node.textContent = String(opts.text);
  if (opts.title) node.title = String(opts.title);
  if (opts.dataset) {
    for (const [name, value] of Object.entries(opts.dataset)) {
      if (value !== undefined && value !== null) node.dataset[name] = String(value);
    }
  }
  if (opts.attrs) {
    for (const [name, value] of Object.entries(opts.attrs)) {
      if (value === false || value === null || value === undefined) continue;
      node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  if (opts.on) {
    for (const [name, fn] of Object.entries(opts.on)) node.addEventListener(name, fn);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function button(label, onClick, className) {
  return el('button', {className: className || 'btn', text: label, attrs: {type: 'button'}, on: {click: onClick}});
}

// A colour from the state is used only when it is a plain hex colour.
export function safeColor(color) {
  return typeof color === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(color) ? color : '';
}

export function setColor(node, color) {
  const safe = safeColor(color);
  if (safe) node.style.setProperty('--item-color', safe);
}

// A round badge with the first letter of `text`, used where a favicon from
// the web would have to be fetched (UI pages load nothing remote).
export function iconOrLetter(src, text, className) {
  if (src) {
    const img = el('img', {className: className || 'icon', attrs: {src, alt: '', draggable: 'false'}});
    return img;
  }
  const letter = (String(text || '').trim()[0] || '•').toUpperCase();
  return el('span', {className: (className || 'icon') + ' letter', text: letter, attrs: {'aria-hidden': 'true'}});
}

export function clear(node) {
  node.replaceChildren();
  return node;
}
