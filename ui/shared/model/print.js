// The print sheet's model: the destinations the browser found ("Save as
// PDF" and the print service's printers) and the request the sheet sends.
import {t} from '../i18n.js';

export const PDF = 'pdf';

// `answer` is the reply of "print.destinations" ({service, printers,
// default}); null while it is awaited. The service's default printer is
// chosen when it lists one, else "Save as PDF"; `note` says why a person
// sees no printer.
export function printDestinations(answer) {
  const printers = answer && Array.isArray(answer.printers)
    ? answer.printers.filter((name) => typeof name === 'string' && name && name !== PDF) : [];
  const options = [{value: PDF, label: t('ui.print.pdf')}, ...printers.map((name) => ({value: name, label: name}))];
  const chosen = answer && printers.includes(answer.default) ? answer.default : PDF;
  let note = '';
  if (!answer) note = t('ui.print.looking');
  else if (!answer.service) note = t('ui.print.noService');
  else if (!printers.length) note = t('ui.print.noPrinters');
  return {options, chosen, note};
}

// The "print.run" arguments for the sheet's fields.
export function printRequest(tab, fields) {
  return {
    tab: String(tab || ''),
    destination: String(fields.destination || PDF),
    pages: String(fields.pages || '').trim(),
    landscape: fields.layout === 'landscape',
    background: !!fields.background,
  };
}
