// Language codes typed by a person (the "always translate" list) -> the
// normalised codes the browser stores: "ja_jp" becomes "ja-JP", "zh-hant"
// "zh-Hant"; repeats are dropped and a word that is no language code is
// reported instead of sent. The browser checks the list again. Pure: no DOM.

export const MAX_TRANSLATE_ALWAYS = 32;

// One code in the browser's form, or '' when it is none.
export function normalizeLanguageCode(text) {
  const parts = String(text || '').trim().replace(/_/g, '-').split('-');
  if (!/^[A-Za-z]{2,3}$/.test(parts[0])) return '';
  let code = parts[0].toLowerCase();
  for (const part of parts.slice(1)) {
    if (!/^[A-Za-z0-9]{1,8}$/.test(part)) return '';
    if (part.length === 1) break;
    const lower = part.toLowerCase();
    if (/^[A-Za-z]{2}$/.test(part)) code += '-' + lower.toUpperCase();
    else if (/^[A-Za-z]{4}$/.test(part)) code += '-' + lower[0].toUpperCase() + lower.slice(1);
    else code += '-' + lower;
  }
  return code;
}

// The current list with the typed codes (separated by commas or spaces)
// added at the end: {codes, bad}; `bad` lists what could not be read, and
// `tooMany` says the list would pass its bound.
export function addLanguages(current, typed) {
  const codes = (Array.isArray(current) ? current : []).filter((c) => typeof c === 'string' && c);
  const bad = [];
  for (const word of String(typed || '').split(/[\s,;]+/).filter(Boolean)) {
    const code = normalizeLanguageCode(word);
    if (!code) bad.push(word);
    else if (!codes.includes(code)) codes.push(code);
  }
  return {codes, bad, tooMany: codes.length > MAX_TRANSLATE_ALWAYS};
}

export function removeLanguage(current, code) {
  return (Array.isArray(current) ? current : []).filter((c) => c !== code);
}
