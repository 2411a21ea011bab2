// Memory per idle keep-alive connection, and throughput with and without those connections held,
// for the site and for nginx serving the same page bytes. Run through bench/connections.sh
// (a network namespace of its own, so port 8080 is free). Prints a Markdown report.
//
// For each server: warm it up on one connection, sample its resident size (all its processes),
// open CONNECTIONS (default 10,000) connections with one GET / each and its whole answer, let them
// sit for two seconds and sample again; the difference over CONNECTIONS is the cost of one idle
// connection. wrk (WRK_CONNECTIONS, default 256, for WRK_SECONDS, default 10) runs before the
// connections are opened and again while they are held. The connections are opened OPENING_WIDTH
// (default 50) at a time. Both servers get the same worker count
// (this process's CPUs) and send their log to /dev/null.
//
// Then, for the site alone, fresh clients at the descriptor limit: the site runs with
// LOCKOUT_LIMIT (default 256) descriptors, LOCKOUT_ATTACKERS (default 1000) connections are opened
// at once and left idle after one request (those it has no room for wait in its accept queue),
// and a fresh HTTP/1.1 client and a fresh HTTP/2 client (prior knowledge) connect side by side;
// the report gives how long each waited for its answer (given up after LOCKOUT_WAIT seconds,
// default 60) and how many of the idle connections the site had closed a second later. Once with
// idle HTTP/1.1 connections, once with idle HTTP/2 ones. PARTS (default "idle,lockout") picks
// what runs.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http2 from 'node:http2';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.SITE_BINARY ??= path.join(root, 'build/robust/site');
const { startSite, waitForPort } = await import('../tests/e2e/lib/site.mjs');
const { Connection, inBatches, raiseDescriptorLimit, residentKiB } = await import('../tests/e2e/lib/load.mjs');
const { preface, frame, HEADERS, SETTINGS, END_STREAM, END_HEADERS } = await import('../tests/e2e/lib/frames.mjs');

const connections = Number(process.env.CONNECTIONS || 10000);
const wrkConnections = Number(process.env.WRK_CONNECTIONS || 256);
const wrkSeconds = Number(process.env.WRK_SECONDS || 10);
const width = Number(process.env.OPENING_WIDTH || 50);
const lockoutLimit = Number(process.env.LOCKOUT_LIMIT || 256);
const lockoutAttackers = Number(process.env.LOCKOUT_ATTACKERS || 1000);
const lockoutWaitMs = Number(process.env.LOCKOUT_WAIT || 60) * 1000;
const parts = (process.env.PARTS || 'idle,lockout').split(',');
const workers = os.availableParallelism();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const page = 'GET / HTTP/1.1\r\nHost: x\r\n\r\n';

raiseDescriptorLimit(process.pid, connections + 1024);

// The resident size of |pid| and its children, in KiB.
function treeKiB(pid) {
  let total = residentKiB(pid);
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const children = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    for (const child of children ? children.split(' ') : []) total += treeKiB(Number(child));
  }
  return total;
}

function wrk() {
  const out = execFileSync('wrk', ['-t4', `-c${wrkConnections}`, `-d${wrkSeconds}s`, '--latency', 'http://127.0.0.1:8080/']).toString();
  const rate = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const p50 = /^\s+50%\s+(\S+)/m.exec(out)[1];
  const p99 = /^\s+99%\s+(\S+)/m.exec(out)[1];
  const errors = /Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)/.exec(out)?.[0] || 'none';
  return { rate, p50, p99, errors };
}

async function measure(name, pid) {
  const warm = await Connection.open();
  for (let i = 0; i < 200; i++) await warm.request(page);
  warm.close();
  const before = wrk();
  await sleep(2000);
  const idleBefore = treeKiB(pid);
  // A narrow front keeps the buffers of connections in mid-request few, so that the sample
  // after the pause shows idle connections rather than what the allocator kept from the peak.
  const held = await inBatches(Array.from({ length: connections }), width, async () => {
    const c = await Connection.open();
    const [answer] = await c.request(page);
    if (answer?.status !== 200) throw new Error(`${name}: ${answer?.status}`);
    return c;
  });
  await sleep(2000);
  const idleAfter = treeKiB(pid);
  const during = wrk();
  const open = held.filter((c) => !c.closed).length;
  for (const c of held) c.close();
  return { name, idleBefore, idleAfter, perConnection: (idleAfter - idleBefore) / connections, open, before, during };
}

async function siteResult() {
  const devNull = fs.openSync('/dev/null', 'w');
  const site = await startSite({ stdio: ['ignore', devNull, 'pipe'] });
  raiseDescriptorLimit(site.child.pid, connections + wrkConnections + 1024);
  try {
    const pageBytes = Buffer.concat(await (async () => {
      const c = await Connection.open();
      const [answer] = await c.request(page);
      c.close();
      return [answer.body];
    })());
    return { result: await measure('site', site.child.pid), pageBytes };
  } finally {
    await site.stop();
  }
}

async function nginxResult(pageBytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-nginx-'));
  fs.mkdirSync(path.join(dir, 'html'));
  fs.writeFileSync(path.join(dir, 'html/index.html'), pageBytes);
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `
user root;
daemon off;
worker_processes ${workers};
worker_rlimit_nofile ${connections + wrkConnections + 1024};
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections ${connections + wrkConnections + 512}; }
http {
  access_log /dev/null;
  default_type text/html;
  charset utf-8;
  keepalive_timeout 30s;
  keepalive_requests 1000000;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server { listen 0.0.0.0:8080; root ${dir}/html; index index.html; }
}
`);
  const nginx = spawn('nginx', ['-c', path.join(dir, 'nginx.conf'), '-p', dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  try {
    await waitForPort();
    await sleep(500);
    return await measure('nginx', nginx.pid);
  } finally {
    nginx.kill('SIGTERM');
    await new Promise((resolve) => nginx.on('exit', resolve));
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What an idle connection of each kind sends before it falls silent: one request.
const idleKinds = [
  ['HTTP/1.1', Buffer.from(page)],
  // GET / with :method, :scheme and :path from the static table, then :authority x.
  ['HTTP/2', Buffer.concat([Buffer.from(preface), frame(SETTINGS, 0, 0),
    frame(HEADERS, END_STREAM | END_HEADERS, 1, Buffer.from([0x82, 0x86, 0x84, 0x01, 0x01, 0x78]))])],
];

function holdIdle(bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: 8080 }, () => {
      held.connected = true;
      socket.write(bytes);
      resolve(held);
    });
    const held = { socket, connected: false, closed: false };
    socket.on('data', () => {});
    socket.on('close', () => { held.closed = true; });
    socket.on('error', (e) => { if (!held.connected) reject(e); });
  });
}

// The answer's status and the milliseconds from connecting to it; no time when none came in time.
async function timeToAnswer(ask) {
  const start = performance.now();
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), lockoutWaitMs); });
  const status = await Promise.race([ask().catch((e) => `failed: ${e.message}`), late]);
  clearTimeout(timer);
  return { status, ms: status === null ? null : performance.now() - start };
}

async function freshHttp1() {
  const c = await Connection.open();
  try {
    return (await c.request(page))[0]?.status;
  } finally {
    c.close();
  }
}

function freshHttp2() {
  const client = http2.connect('http://127.0.0.1:8080');
  return new Promise((resolve, reject) => {
    client.on('error', reject);
    const request = client.request({ ':path': '/' });
    request.on('response', (headers) => resolve(headers[':status']));
    request.on('error', reject);
    request.end();
  }).finally(() => client.destroy());
}

async function lockoutResult(kind, bytes) {
  const devNull = fs.openSync('/dev/null', 'w');
  const site = await startSite({ stdio: ['ignore', devNull, 'pipe'] });
  const pid = site.child.pid;
  // A worker's event loop opens its own descriptors with its first connection.
  for (let i = 0; i < workers; i++) await freshHttp1();
  const ownDescriptors = fs.readdirSync(`/proc/${pid}/fd`).length;
  execFileSync('prlimit', ['--pid', String(pid), `--nofile=${lockoutLimit}:${lockoutLimit}`]);
  const held = [];
  try {
    // All at once, so that most of them wait in the accept queue when the fresh clients come.
    held.push(...await Promise.all(Array.from({ length: lockoutAttackers }, () => holdIdle(bytes))));
    const [one, two] = await Promise.all([timeToAnswer(freshHttp1), timeToAnswer(freshHttp2)]);
    await sleep(1000);
    const closed = held.filter((h) => h.closed).length;
    const reports = site.stderr.toString().split('\n').filter(Boolean);
    return { kind, ownDescriptors, one, two, closed, reports };
  } finally {
    for (const h of held) h.socket.destroy();
    await site.stop();
  }
}

const waited = ({ status, ms }) => (ms === null ? `no answer in ${lockoutWaitMs / 1000} s` : `${status} after ${Math.round(ms)} ms`);

if (parts.includes('idle')) {
  const { result: site, pageBytes } = await siteResult();
  const nginx = await nginxResult(pageBytes);
  const nginxVersion = execFileSync('sh', ['-c', 'nginx -v 2>&1']).toString().trim();

  console.log(`## Idle connections and throughput: ${connections} connections, ${workers} workers each\n`);
  console.log(`${nginxVersion}; the page is ${pageBytes.length} bytes, sent uncompressed by both; wrk -t4 -c${wrkConnections} -d${wrkSeconds}s.\n`);
  console.log('| server | RSS before (KiB) | RSS with idle connections (KiB) | per idle connection | still open | wrk req/s alone | p50 / p99 | wrk req/s beside the idle ones | p50 / p99 |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  for (const r of [site, nginx]) {
    console.log(`| ${r.name} | ${r.idleBefore} | ${r.idleAfter} | ${r.perConnection.toFixed(2)} KiB | ${r.open} | ${Math.round(r.before.rate)} | ${r.before.p50} / ${r.before.p99} | ${Math.round(r.during.rate)} | ${r.during.p50} / ${r.during.p99} |`);
  }
  for (const r of [site, nginx]) if (r.before.errors !== 'none' || r.during.errors !== 'none') console.log(`\n${r.name} wrk errors: ${r.before.errors}; ${r.during.errors}`);
}

if (parts.includes('lockout')) {
  console.log(`\n## Fresh clients at the descriptor limit: ${lockoutLimit} descriptors, ${lockoutAttackers} idle connections, ${workers} workers\n`);
  console.log('| idle connections | site\'s own descriptors | fresh HTTP/1.1 client | fresh HTTP/2 client | idle ones closed a second later | standard error |');
  console.log('|---|---|---|---|---|---|');
  for (const [kind, bytes] of idleKinds) {
    const r = await lockoutResult(kind, bytes);
    const counts = new Map();
    for (const line of r.reports) counts.set(line, (counts.get(line) || 0) + 1);
    const lines = [...counts].map(([line, n]) => `${n} × "${line}"`).join(', ') || 'empty';
    console.log(`| ${r.kind} | ${r.ownDescriptors} | ${waited(r.one)} | ${waited(r.two)} | ${r.closed} | ${lines} |`);
  }
}
