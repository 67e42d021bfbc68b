// What every settings section uses to store a setting.
import {t} from '../shared/i18n.js';

// settings.set with the refusal shown as text.
export function setter(ctx, status) {
  return async (key, value) => {
    const ok = await ctx.run('settings.set', {key, value}, status);
    if (ok === false) {
      status.className = 'status error';
      status.textContent = t('ui.settings.refused');
    }
    return ok === true;
  };
}

