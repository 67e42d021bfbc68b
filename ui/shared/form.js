// Form controls of the sheet: labelled rows, selects, switches, colour
// pickers. Values go in as values and options as text, never as markup.
import {el, safeColor} from './dom.js';

export function row(label, control, hint) {
  return el('label', {className: 'row'}, el('span', {className: 'row-label', text: label}), control,
    hint ? el('span', {className: 'row-hint muted', text: hint}) : null);
}

export function textInput(value, placeholder, onChange, type) {
  const input = el('input', {attrs: {type: type || 'text', placeholder: placeholder || '', spellcheck: 'false'}});
  input.value = value || '';
  if (onChange) input.addEventListener('change', () => onChange(input.value));
  return input;
}

export function select(options, value, onChange) {
  const node = el('select', {}, options.map((o) => {
    const option = el('option', {text: o.label});
    option.value = o.value;
    return option;
  }));
  node.value = value;
  if (node.value !== value && options.length) node.value = options[0].value;
  if (onChange) node.addEventListener('change', () => onChange(node.value));
  return node;
}

export function toggle(checked, onChange) {
  const input = el('input', {className: 'switch', attrs: {type: 'checkbox', role: 'switch'}});
  input.checked = !!checked;
  if (onChange) input.addEventListener('change', () => onChange(input.checked));
  return input;
}

export function colorPicker(palette, value, onChange) {
  let current = safeColor(value) || safeColor(palette[0]) || '';
  const wrap = el('div', {className: 'swatches', attrs: {role: 'radiogroup'}});
  const draw = () => {
    wrap.replaceChildren(...palette.map(safeColor).filter(Boolean).map((c) => {
      const b = el('button', {className: 'swatch' + (c === current ? ' on' : ''), attrs: {type: 'button', role: 'radio', 'aria-checked': c === current ? 'true' : 'false', title: c}});
      b.style.setProperty('--item-color', c);
      b.addEventListener('click', () => {
        current = c;
        draw();
        if (onChange) onChange(c);
      });
      return b;
    }));
  };
  draw();
  wrap.value = () => current;
  return wrap;
}

export function section(title, ...children) {
  return el('section', {className: 'group'}, el('h3', {text: title}), ...children);
}
