// Shared set-up of the UI page tests: the recorded state document and the
// real English messages, so assertions read the texts a person sees.
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const uiDir = path.join(root, 'ui');

export function fixtureState() {
  return JSON.parse(readFileSync(path.join(root, 'tests/ui/fixtures/state.json'), 'utf8'));
}

export function locale(name) {
  return JSON.parse(readFileSync(path.join(uiDir, 'locales', name + '.json'), 'utf8'));
}

export async function useEnglish() {
  const i18n = await import('../../../ui/shared/i18n.js');
  i18n.setLocalization({messages: locale('en'), revision: 1, language: 'en'});
  return i18n;
}
