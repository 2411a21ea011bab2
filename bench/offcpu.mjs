// Where a server's threads are when they are not running: a scheduler profile taken with
// `perf record -e sched:sched_switch -e sched:sched_waking -a -g` while wrk runs one of the
// benchmark's cases (bench/peers.mjs) against the site and its peers. Run through bench/offcpu.sh.
//
// For every server it prints, over the recorded window:
// - what its CPUs (SERVER_CPUS) did: ran the server, stood idle, or ran something else (other
//   processes of the machine, named);
// - each sleep of one of its threads, by what the thread slept in (the kernel's call chain at the
//   switch, and for a lock the user-space frames above it) and by who woke it, with the time spent
//   asleep and then waiting for a CPU once woken;
// - preemptions: the thread was still runnable when it lost its CPU, and to whom.
// A build with frame pointers (-fno-omit-frame-pointer) gives the site's user-space frames.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { allCases, cpuCount, serverCpus, startServers, wrk } from './peers.mjs';

const caseNumbers = (process.env.CASES || '2').split(',').map(Number);
const peers = process.env.PEERS ? process.env.PEERS.split(',').filter(Boolean) : ['nginx-static'];
const seconds = Number(process.env.PROFILE_SECONDS || 2);
const keep = process.env.KEEP_PERF === '1';

const cpuList = (list) => list.split(',').flatMap((range) => {
  const [a, b = a] = range.split('-').map(Number);
  return Array.from({ length: b - a + 1 }, (_, i) => a + i);
});
const serverCpuSet = new Set(cpuList(serverCpus));

const threadsOf = (pids) => new Map(pids.flatMap((pid) => fs.readdirSync(`/proc/${pid}/task`).map((tid) => {
  const comm = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
  return [Number(tid), { pid: Number(pid), comm }];
})));

// The sleep's place, from its call chain (innermost first): the system call it slept in, and for
// a futex the first frames of the program's own above the C library.
function sleepPlace(frames) {
  const has = (re) => frames.some((f) => re.test(f.symbol));
  const userFrames = frames.filter((f) => !f.kernel).map((f) => f.symbol);
  const program = userFrames.filter((s) => !/^(__GI_|__lll|___pthread|pthread_|__pthread|_IO_|__libc|__futex|futex)/.test(s))
    .slice(0, 2).map((s) => s.replace(/\(.*$/, '').slice(0, 70));
  if (has(/ep_poll|do_epoll_wait/)) return 'epoll_wait';
  // The C library's own frame names the lock's kind (a pthread mutex waits in __lll_lock_wait, a
  // stdio stream in __lll_lock_wait_private); built without frame pointers, it hides its caller,
  // so the first program frame shown is the caller's caller.
  if (has(/futex_wait/)) return `futex in ${[userFrames[0] || '?', ...program].join(' < ')}`;
  if (has(/inet_csk_accept|__sys_accept/)) return 'accept';
  if (has(/do_nanosleep|hrtimer_nanosleep/)) return 'nanosleep';
  if (has(/rwsem|mutex_lock|__mutex/)) return `kernel lock in ${frames.filter((f) => f.kernel).slice(2, 6).map((f) => f.symbol).join(' < ')}`;
  const kernel = frames.filter((f) => f.kernel).slice(2, 5).map((f) => f.symbol);
  return `other: ${kernel.join(' < ')}`;
}

// Reads `perf script` output event by event: { comm, tid, cpu, time, event, fields, frames }.
async function* events(file) {
  const child = spawn('perf', ['script', '-i', file, '-F', 'comm,tid,cpu,time,event,trace,ip,sym'], {
    stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout, crlfDelay: Infinity });
  let current = null;
  for await (const line of lines) {
    const head = /^\s*(.+?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+sched:(\w+):\s*(.*)$/.exec(line);
    if (head) {
      if (current) yield current;
      const fields = {};
      for (const m of head[6].matchAll(/(\w+)=(\S+)/g)) fields[m[1]] = m[2];
      current = { comm: head[1], tid: Number(head[2]), cpu: Number(head[3]), time: Number(head[4]) * 1e6,
        event: head[5], fields, frames: [] };
      continue;
    }
    const frame = /^\s+([0-9a-f]+)\s+(.*?)(\+0x[0-9a-f]+)?$/.exec(line);
    if (frame && current) current.frames.push({ symbol: frame[2], kernel: frame[1].startsWith('ffffffff') });
  }
  if (current) yield current;
}

async function analyse(file, server, threads) {
  const cpuState = new Map(); // cpu -> { since, who }
  const cpuTime = { server: 0, idle: 0, other: new Map() };
  const asleep = new Map(); // tid -> { since, place }
  const woken = new Map(); // tid -> { since, place, waker }
  const places = new Map(); // place -> { count, sleep, delay, wakers: Map }
  const preempted = new Map(); // tid -> since
  const preemptions = { count: 0, wait: 0, by: new Map() };
  let first = Infinity;
  let last = 0;
  const add = (map, key, value) => map.set(key, (map.get(key) || 0) + value);
  const who = (tid, comm) => (tid === 0 ? 'idle' : threads.has(tid) ? 'server' : comm);
  const wakerName = (e) => {
    if (threads.has(e.tid)) return e.tid === server.pid ? `${server.name} main thread` : `${server.name} worker`;
    if (e.tid === 0) return 'an interrupt';
    return e.comm.replace(/\d+$/, '');
  };
  const account = (cpu, until) => {
    const state = cpuState.get(cpu);
    if (!state) return;
    const span = until - state.since;
    if (state.who === 'server') cpuTime.server += span;
    else if (state.who === 'idle') cpuTime.idle += span;
    else add(cpuTime.other, state.who.replace(/[/:]\d+$/, '').replace(/\d+$/, ''), span);
  };
  for await (const e of events(file)) {
    first = Math.min(first, e.time);
    last = Math.max(last, e.time);
    if (e.event === 'sched_switch') {
      const prev = Number(e.fields.prev_pid);
      const next = Number(e.fields.next_pid);
      if (serverCpuSet.has(e.cpu)) {
        account(e.cpu, e.time);
        cpuState.set(e.cpu, { since: e.time, who: who(next, e.fields.next_comm) });
      }
      if (threads.has(prev)) {
        const state = e.fields.prev_state;
        if (state.startsWith('R')) {
          preempted.set(prev, e.time);
          preemptions.count += 1;
          add(preemptions.by, who(next, e.fields.next_comm) === 'server' ? `${server.name} thread` : e.fields.next_comm.replace(/[/:]?\d+$/, ''), 1);
        } else {
          asleep.set(prev, { since: e.time, place: sleepPlace(e.frames) });
        }
      }
      if (threads.has(next)) {
        const w = woken.get(next);
        if (w) {
          const p = places.get(w.place);
          p.delay += e.time - w.since;
          woken.delete(next);
        }
        const since = preempted.get(next);
        if (since !== undefined) {
          preemptions.wait += e.time - since;
          preempted.delete(next);
        }
      }
    } else if (e.event === 'sched_waking') {
      const target = Number(e.fields.pid);
      const sleep = asleep.get(target);
      if (!sleep) continue;
      asleep.delete(target);
      const p = places.get(sleep.place) || { count: 0, sleep: 0, delay: 0, wakers: new Map() };
      places.set(sleep.place, p);
      p.count += 1;
      p.sleep += e.time - sleep.since;
      add(p.wakers, wakerName(e), 1);
      woken.set(target, { since: e.time, place: sleep.place });
    }
  }
  for (const cpu of cpuState.keys()) account(cpu, last);
  return { window: last - first, cpuTime, places, preemptions };
}

const pct = (x, total) => `${((100 * x) / total).toFixed(1)}%`;
const fixed = (x, digits = 0) => x.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });

const cases = caseNumbers.map((n) => allCases[n - 1]);
const { servers, stop } = await startServers({ peers, cases });
const work = fs.mkdtempSync('/tmp/bench-offcpu-');
const out = [];
for (const c of cases) {
  for (const server of servers) {
    const threads = threadsOf(server.pids);
    const file = path.join(work, `${server.name}.data`);
    const run = wrk(server, c, seconds + 2);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    execFileSync('perf', ['record', '-q', '-e', 'sched:sched_switch', '-e', 'sched:sched_waking', '-a', '-g',
      '-o', file, '--', 'sleep', String(seconds)], { stdio: ['ignore', 'ignore', 'inherit'] });
    const totals = await run;
    const rps = totals.requests / (totals.duration_us / 1e6);
    const r = await analyse(file, server, threads);
    const cpuWindow = r.window * serverCpuSet.size;
    out.push(`### ${c.name}: ${server.name}`, '');
    out.push(`${fixed(rps)} requests/s over the whole wrk run; ${fixed(r.window / 1000, 0)} ms recorded on ` +
      `${cpuCount(serverCpus)} server CPUs (${serverCpus}), ${threads.size} threads.`);
    const others = [...r.cpuTime.other].sort((a, b) => b[1] - a[1]);
    out.push(`Server CPUs: the server ${pct(r.cpuTime.server, cpuWindow)}, idle ${pct(r.cpuTime.idle, cpuWindow)}, ` +
      `others ${pct(others.reduce((a, [, t]) => a + t, 0), cpuWindow)}` +
      (others.length ? ` (${others.slice(0, 4).map(([n, t]) => `${n} ${pct(t, cpuWindow)}`).join(', ')})` : '') + '.');
    out.push(`Preemptions of its threads: ${fixed(r.preemptions.count)} (${fixed(r.preemptions.count * 1e6 / r.window)}/s), ` +
      `${fixed(r.preemptions.wait / 1000, 1)} ms runnable in all; by ` +
      `${[...r.preemptions.by].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([n, k]) => `${n} ${fixed(k)}`).join(', ') || 'none'}.`);
    out.push('');
    out.push('| slept in | sleeps/s | per request | asleep (thread-ms/s) | mean sleep | mean wait for a CPU once woken | woken by |');
    out.push('|---|---|---|---|---|---|---|');
    const perSecond = 1e6 / r.window;
    for (const [place, p] of [...r.places].sort((a, b) => b[1].count - a[1].count).slice(0, 8)) {
      const wakers = [...p.wakers].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([n, k]) => `${n} ${pct(k, p.count)}`).join(', ');
      out.push(`| ${place} | ${fixed(p.count * perSecond)} | ${fixed((p.count * perSecond) / rps, 2)} | ` +
        `${fixed((p.sleep * perSecond) / 1000, 0)} | ${fixed(p.sleep / p.count, 1)} µs | ${fixed(p.delay / p.count, 1)} µs | ${wakers} |`);
    }
    out.push('');
    if (!keep) fs.rmSync(file);
  }
}
console.log(out.join('\n'));
await stop();
if (keep) console.error(`perf data kept in ${work}`);
else fs.rmSync(work, { recursive: true, force: true });
