// CPU time of a Chromium and its helpers (renderers, GPU, utilities), read
// from /proc: on a busy machine a capture's wall time stretches with the
// load, the work it takes much less, so the two side by side tell a slower
// Chromium from a busier machine. Linux only.
import fs from 'node:fs';

const TICK_MS = 10;  // USER_HZ is 100 on Linux

function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');  // from "state" on
}

// User plus system CPU, in ms, of every live process of process group `pgid`.
export function groupCpuMs(pgid) {
  let ticks = 0;
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const f = statFields(pid);
      if (Number(f[2]) === pgid) ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks * TICK_MS;
}

// The process group of the Chromium whose --user-data-dir lies under
// `folder` (its browser process leads its group), or 0 while there is none.
export function chromiumGroupUnder(folder) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (!args[0].includes('chromium') || args.some((a) => a.startsWith('--type='))) continue;
      if (!args.some((a) => a.startsWith('--user-data-dir=') && a.slice('--user-data-dir='.length).startsWith(folder))) continue;
      return Number(statFields(pid)[2]);
    } catch {
      // gone meanwhile
    }
  }
  return 0;
}

// The same, per kind of process ("browser", "renderer", "gpu-process", "utility").
export function groupCpuByKind(pgid) {
  const kinds = {};
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const f = statFields(pid);
      if (Number(f[2]) !== pgid) continue;
      // A helper rewrites its command line into one string: match, not split.
      const type = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/);
      const kind = type ? type[1] : 'browser';
      kinds[kind] = (kinds[kind] || 0) + (Number(f[11]) + Number(f[12])) * TICK_MS;
    } catch {
      // gone meanwhile
    }
  }
  return kinds;
}
