// Thread CPU time from /proc: how much processor time a renderer's main thread used, whatever else
// the machine was doing meanwhile. (A renderer's main thread has the process's own id.)
import { readdir, readFile } from 'node:fs/promises';

const TICK_MS = 10; // USER_HZ is 100 on Linux

// Chromium rewrites its command lines into one space-joined text, so they are matched as text.
async function cmdline(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, 'utf8')).replaceAll('\0', ' ');
  } catch {
    return '';
  }
}

// The renderer processes of the browser whose profile folder is `profile`.
export async function rendererPids(profile) {
  const pids = (await readdir('/proc')).filter((n) => /^\d+$/.test(n)).map(Number);
  const ours = [];
  for (const pid of pids) {
    const args = await cmdline(pid);
    if (args.includes('--type=renderer') && args.includes(`--user-data-dir=${profile} `)) ours.push(pid);
  }
  return ours;
}

// CPU milliseconds (user + system) of thread `tid` of process `pid`, or NaN once it is gone.
export async function threadCpuMs(pid, tid = pid) {
  try {
    const stat = await readFile(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) * TICK_MS; // utime, stime
  } catch {
    return NaN;
  }
}
