// Reading a Chrome trace: the renderer main thread of one page, its top-level tasks, and where their
// time went. Durations are in microseconds in the trace and in milliseconds here.

const TASK_NAMES = new Set(['RunTask', 'ThreadControllerImpl::RunTask']);

export function traceEvents(parsed) {
  return Array.isArray(parsed) ? parsed : (parsed.traceEvents ?? []);
}

// The CrRendererMain thread of the process that renders `origin`; failing that, the busiest one.
export function findMainThread(events, origin) {
  const names = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name);
  }
  const mains = [...names].filter(([, n]) => n === 'CrRendererMain').map(([k]) => k);
  let pids = new Set();
  for (const e of events) {
    if (e.name === 'TracingStartedInBrowser' || e.name === 'FrameCommittedInBrowser') {
      const frames = e.args?.data?.frames ?? [e.args?.data].filter(Boolean);
      for (const f of frames) if (f?.url?.startsWith(origin) && f.processId) pids.add(f.processId);
    }
  }
  let candidates = mains.filter((k) => pids.has(Number(k.split(':')[0])));
  if (candidates.length === 0) candidates = mains;
  const busy = new Map(candidates.map((k) => [k, 0]));
  for (const e of events) {
    const k = `${e.pid}:${e.tid}`;
    if (busy.has(k) && e.ph === 'X' && TASK_NAMES.has(e.name)) busy.set(k, busy.get(k) + (e.dur ?? 0));
  }
  const best = [...busy].sort((a, b) => b[1] - a[1])[0];
  if (!best) throw new Error('the trace has no renderer main thread');
  const [pid, tid] = best[0].split(':').map(Number);
  return { pid, tid };
}

function label(e) {
  const d = e.args?.data;
  if (e.name === 'FunctionCall' && d) {
    const where = (d.url ?? '').split('/').pop() || '?';
    return `FunctionCall ${d.functionName || '(anonymous)'} @${where}`;
  }
  if (e.name === 'EventDispatch' && d?.type) return `EventDispatch ${d.type}`;
  if (e.name === 'TimerFire') return 'TimerFire';
  return e.name;
}

// Top-level tasks of one thread (tasks nested inside another are part of it), with their wall
// time (dur) and thread CPU time (tdur), and the CPU self time of every event on it, by label.
// On a shared machine wall time also counts the moments the thread waited for a core; CPU time
// is what the page itself cost.
const cpuOf = (e) => (typeof e.tdur === 'number' ? e.tdur : e.dur);

export function analyse(events, { pid, tid }) {
  const own = events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && typeof e.dur === 'number')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);

  const tasks = [];
  let end = -Infinity;
  for (const e of own) {
    if (!TASK_NAMES.has(e.name)) continue;
    if (e.ts < end) continue;
    tasks.push(e);
    end = e.ts + e.dur;
  }

  // Self time: an event's CPU time less that of its direct children.
  const childCpu = new Map();
  const stack = [];
  for (const e of own) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) childCpu.set(parent, (childCpu.get(parent) ?? 0) + cpuOf(e));
    stack.push(e);
  }
  const selfCpu = (e) => Math.max(0, cpuOf(e) - (childCpu.get(e) ?? 0));
  const group = (list) => {
    const m = new Map();
    for (const e of list) {
      // Time a task spends outside any traced event (receiving the socket's data, loading a data
      // address, the scheduler) is shown as the task's own.
      const k = TASK_NAMES.has(e.name) ? '(task, untraced work)' : label(e);
      m.set(k, (m.get(k) ?? 0) + selfCpu(e) / 1000);
    }
    return [...m].sort((a, b) => b[1] - a[1]);
  };
  const inside = (t) => own.filter((e) => e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur);

  const ms = (us) => us / 1000;
  const wall = tasks.map((t) => t.dur);
  const cpu = tasks.map(cpuOf);
  const byCpu = [...tasks].sort((a, b) => cpuOf(b) - cpuOf(a));
  return {
    taskCount: tasks.length,
    wallTotal: ms(wall.reduce((s, x) => s + x, 0)),
    cpuTotal: ms(cpu.reduce((s, x) => s + x, 0)),
    longestWall: ms(Math.max(0, ...wall)),
    longestCpu: ms(Math.max(0, ...cpu)),
    over50Wall: wall.filter((x) => x > 50_000).length,
    over50Cpu: cpu.filter((x) => x > 50_000).length,
    breakdown: group(tasks.flatMap(inside)),
    worst: byCpu.slice(0, 3).map((t) => ({ cpu: ms(cpuOf(t)), wall: ms(t.dur), parts: group(inside(t)).slice(0, 6) })),
  };
}
