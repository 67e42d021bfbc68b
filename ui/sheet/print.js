// The print sheet of a tab: where the page goes ("Save as PDF" into the
// Downloads folder, or one of the system's printers, listed by the browser
// while the sheet is open), which pages, the orientation and whether
// backgrounds print. "Print" sends "print.run" and closes once the browser
// says the page went; a failure stays on the sheet.
import {el, button} from '../shared/dom.js';
import {t} from '../shared/i18n.js';
import {row, textInput, select, toggle} from '../shared/form.js';
import {PDF, printDestinations, printRequest} from '../shared/model/print.js';

export function mountPrint(ctx) {
  const p = ctx.payload;
  ctx.setTitle(() => t('ui.print.title'));
  const first = printDestinations(null);
  const destination = select(first.options, first.chosen);
  const note = el('p', {className: 'muted print-note', text: first.note});
  const pages = textInput('', t('ui.print.allPages'));
  const layout = select([{value: 'portrait', label: t('ui.print.portrait')}, {value: 'landscape', label: t('ui.print.landscape')}], 'portrait');
  const background = toggle(false);
  const status = el('p', {className: 'status', attrs: {role: 'status'}});
  let open = true;

  ctx.run('print.destinations', {}).then((answer) => {
    if (!open) return;
    const model = printDestinations(answer || {service: false, printers: []});
    const kept = destination.value;
    destination.replaceChildren(...model.options.map((o) => {
      const option = el('option', {text: o.label});
      option.value = o.value;
      return option;
    }));
    // A choice made while the list was awaited stays.
    destination.value = kept !== PDF && model.options.some((o) => o.value === kept) ? kept : model.chosen;
    note.textContent = model.note;
  });

  const printButton = button(t('ui.print.print'), () => print(), 'btn primary print-go');
  async function print() {
    if (printButton.disabled) return;
    printButton.disabled = true;
    const pending = ctx.run('print.run', printRequest(p.tab, {
      destination: destination.value, pages: pages.value, layout: layout.value, background: background.checked,
    }), status);
    status.className = 'status busy';
    status.textContent = t('ui.print.printing');
    const result = await pending;
    printButton.disabled = false;
    if (!open) return;
    if (result && result.ok) {
      ctx.close();
      return;
    }
    if (result === undefined) return;  // run() has shown the failure
    status.className = 'status error';
    status.textContent = t(result && typeof result.error === 'string' ? result.error : 'ui.print.failed');
  }
  pages.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    print();
  });

  ctx.body.append(
    el('p', {className: 'url ellipsis', text: String(p.title || p.url || '')}),
    row(t('ui.print.destination'), destination), note,
    row(t('ui.print.pages'), pages), row(t('ui.print.layout'), layout), row(t('ui.print.background'), background),
    status,
    el('div', {className: 'actions'}, button(t('ui.cancel'), ctx.close), printButton));
  return {dispose() { open = false; }};
}
