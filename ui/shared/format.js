// Formatting of numbers the pages show: sizes, speeds, latencies, times.
import {t, currentLanguage} from './i18n.js';

export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return value.toFixed(digits) + ' ' + units[unit];
}

// Latency of a proxy node: -1 never tested, 0 tested and unreachable, above
// 0 the measured milliseconds.
export function latencyView(ms) {
  const n = Number.isFinite(ms) ? ms : -1;
  if (n < 0) return {text: t('ui.proxy.untested'), level: 'untested'};
  if (n === 0) return {text: t('ui.proxy.unreachable'), level: 'down'};
  const level = n < 300 ? 'fast' : n < 800 ? 'ok' : 'slow';
  return {text: t('ui.proxy.ms', {ms: Math.round(n)}), level};
}

export function percentOf(received, total) {
  const r = Number(received);
  const all = Number(total);
  if (!Number.isFinite(r) || !Number.isFinite(all) || all <= 0) return null;
  return Math.max(0, Math.min(100, Math.floor((r * 100) / all)));
}

// Seconds since the epoch as a short local date and time, written as the
// interface's language writes dates (not the engine's default locale);
// '' for 0.
export function formatTime(seconds, locale) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s <= 0) return '';
  try {
    return new Date(s * 1000).toLocaleString(locale || currentLanguage(), {
      year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit',
    });
  } catch (error) {
    return new Date(s * 1000).toISOString();
  }
}
