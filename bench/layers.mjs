// Load benchmark of the real server (HTTP layer, compression and request-log layers, routes)
// against nginx serving the same bytes, once compressing on the fly at gzip level 1 and once
// sending a precompressed file (gzip_static). Run through bench/layers.sh, which gives it a
// network namespace of its own; see there for the knobs.
//
// Each case (GET / with gzip, GET / plain, GET /favicon.ico/ with gzip) is run against the three
// servers in turn, ROUNDS times, with wrk (keep-alive, 64 connections) pinned to CLIENT_CPUS and
// every server pinned to SERVER_CPUS. The site sizes its worker pool from its CPU affinity and
// nginx gets one worker per CPU of the same set. Server CPU time per request comes from the
// utime+stime deltas in /proc/<pid>/stat of every process of the server.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.SITE_BINARY ??= path.join(root, 'build/bench/site');
const { startSite, port: sitePort } = await import('../tests/e2e/lib/site.mjs');

const serverCpus = process.env.SERVER_CPUS || '1-2';
const clientCpus = process.env.CLIENT_CPUS || '3-6';
const duration = Number(process.env.DURATION || 10);
const warmup = Number(process.env.WARMUP || 2);
const rounds = Number(process.env.ROUNDS || 3);
const connections = Number(process.env.CONNECTIONS || 64);
const nginxBinary = process.env.NGINX || 'nginx';
const keepLogs = process.env.KEEP_LOGS === '1';
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());

const cpuCount = (list) => list.split(',').reduce((n, range) => {
  const [a, b = a] = range.split('-').map(Number);
  return n + b - a + 1;
}, 0);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pin = (cpus, pid) => execFileSync('taskset', ['-a', '-p', '-c', cpus, String(pid)], { stdio: 'ignore' });

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-layers-'));

// Standard output of the site and nginx's access logs go to files in the same directory, so both
// pay for one write(2) into the page cache per request.
// LOGS=null sends both to /dev/null instead, which leaves out the file system's share.
const logsToNull = process.env.LOGS === 'null';
const siteLog = logsToNull ? '/dev/null' : path.join(work, 'site-stdout.log');

// Nothing started here outlives the script, even when it fails half-way.
const started = [];
process.on('exit', () => {
  for (const [child, signal] of started) if (child.exitCode === null && child.signalCode === null) child.kill(signal);
});

// The site inherits this process's affinity, so pin it here, then move away once it runs.
pin(serverCpus, process.pid);
const site = await startSite({ stdio: ['ignore', fs.openSync(siteLog, 'w'), 'pipe'] });
started.push([site.child, 'SIGKILL']);
pin(clientCpus, process.pid);

function get(port, target, gzip) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: target, agent: false,
      headers: gzip ? { 'Accept-Encoding': 'gzip' } : {} }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.rawHeaders,
        body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
  });
}

const header = (answer, name) => {
  const i = answer.headers.findIndex((h, k) => k % 2 === 0 && h.toLowerCase() === name.toLowerCase());
  return i < 0 ? undefined : answer.headers[i + 1];
};

// The bytes nginx will serve are the site's own.
const page = await get(sitePort, '/', false);
const pageGzip = await get(sitePort, '/', true);
const favicon = await get(sitePort, '/favicon.ico/', false);
const faviconGzip = await get(sitePort, '/favicon.ico/', true);
const onion = header(page, 'Onion-Location');
const www = path.join(work, 'www');
fs.mkdirSync(www);
fs.writeFileSync(path.join(www, 'index.html'), page.body);
fs.writeFileSync(path.join(www, 'index.html.gz'), pageGzip.body);
fs.writeFileSync(path.join(www, 'favicon.html'), favicon.body);
fs.writeFileSync(path.join(www, 'favicon.html.gz'), faviconGzip.body);

function nginxConfig(name, port, compression) {
  const at = (file) => path.join(work, `${name}-${file}`);
  return `
user root;
daemon off;
master_process on;
worker_processes ${cpuCount(serverCpus)};
pid ${at('nginx.pid')};
error_log ${at('error.log')} warn;
events { worker_connections 4096; }
http {
  client_body_temp_path ${at('body')};
  proxy_temp_path ${at('proxy')};
  fastcgi_temp_path ${at('fastcgi')};
  uwsgi_temp_path ${at('uwsgi')};
  scgi_temp_path ${at('scgi')};
  types { text/html html; }
  default_type text/html;
  charset utf-8;
  sendfile ${process.env.NGINX_SENDFILE || 'on'};
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  open_file_cache max=64 inactive=60s;
  open_file_cache_valid 60s;
  # About the size of the site's entry, written with one write(2) per request (no buffer=).
  log_format entry '$request_method $uri\\n  Accept: $http_accept\\n  Status: $status $request_time';
  access_log ${logsToNull ? '/dev/null' : at('access.log')} entry;
  ${compression}
  gzip_vary on;
  server {
    listen 127.0.0.1:${port};
    root ${www};
    index index.html;
    add_header Onion-Location "${onion}";
    add_header Cache-Control "max-age=21600";
    # A file rather than a "return" text, so that gzip_static can send its precompressed form.
    location = /favicon.ico/ {
      error_page 404 /favicon.html;
      return 404;
    }
    location = /favicon.html {
      internal;
      add_header Onion-Location "${onion}" always;
      add_header Cache-Control "max-age=21600" always;
    }
  }
}
`;
}

async function startNginx(name, port, compression) {
  const file = path.join(work, `${name}.conf`);
  fs.writeFileSync(file, nginxConfig(name, port, compression));
  const child = spawn('taskset', ['-c', serverCpus, nginxBinary, '-c', file], { stdio: ['ignore', 'ignore', 'inherit'] });
  // SIGTERM to the master ends its workers too.
  started.push([child, 'SIGTERM']);
  for (let i = 0; i < 200; i++) {
    try {
      await get(port, '/', false);
      return { name, port, pid: child.pid, child };
    } catch {
      await sleep(25);
    }
  }
  throw new Error(`${name} does not answer on port ${port}`);
}

const servers = [
  { name: 'site', port: sitePort, pid: site.child.pid },
  // The site's minimum length applies only to answers that state a length, which no route's does.
  await startNginx('nginx-gzip1', 8081, 'gzip on; gzip_comp_level 1; gzip_min_length 0;'),
  await startNginx('nginx-static', 8082, 'gzip off; gzip_static on;'),
];

const cases = [
  { name: 'GET / gzip', target: '/', gzip: true },
  { name: 'GET / plain', target: '/', gzip: false },
  { name: 'GET /favicon.ico/ gzip', target: '/favicon.ico/', gzip: true },
];

// Every server must answer every case with the same status and the same bytes, once decoded.
for (const c of cases) {
  const want = await get(sitePort, c.target, c.gzip);
  const decoded = (a) => (header(a, 'Content-Encoding') === 'gzip' ? gunzipSync(a.body) : a.body);
  for (const s of servers) {
    const got = await get(s.port, c.target, c.gzip);
    if (got.status !== want.status || !decoded(got).equals(decoded(want)) ||
        header(got, 'Content-Encoding') !== header(want, 'Content-Encoding'))
      throw new Error(`${s.name} answers ${c.name} differently from the site: ${got.status} ${got.headers} ${got.body}`);
  }
}

function processTree(pid) {
  const children = (p) => {
    try {
      return fs.readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    } catch {
      return [];
    }
  };
  const all = [String(pid)];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

// utime and stime of the server's processes (every thread included), in seconds.
function cpuSeconds(server) {
  let user = 0;
  let system = 0;
  for (const pid of server.pids) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    user += Number(fields[11]);
    system += Number(fields[12]);
  }
  return { user: user / ticksPerSecond, system: system / ticksPerSecond };
}

// nginx is started through taskset, which execs it, so the spawned pid is the master.
for (const s of servers) s.pids = processTree(s.pid);

function wrk(server, c, seconds) {
  const args = ['-c', clientCpus, 'wrk', '-t', String(cpuCount(clientCpus)), '-c', String(connections),
    '-d', `${seconds}s`, '--latency', '-s', path.join(root, 'bench/wrk_report.lua')];
  if (c.gzip) args.push('-H', 'Accept-Encoding: gzip');
  args.push(`http://127.0.0.1:${server.port}${c.target}`);
  const out = execFileSync('taskset', args).toString().trim().split('\n');
  return JSON.parse(out.at(-1));
}

const results = new Map();
for (let round = 1; round <= rounds; round++) {
  for (const c of cases) {
    for (const s of servers) {
      if (warmup > 0) wrk(s, c, warmup);
      const before = cpuSeconds(s);
      const run = wrk(s, c, duration);
      const after = cpuSeconds(s);
      const user = after.user - before.user;
      const cpu = user + after.system - before.system;
      const errors = Object.values(run.errors).reduce((a, b) => a + b, 0) - run.errors.status;
      const seconds = run.duration_us / 1e6;
      const sample = { rps: run.requests / seconds, p50: run.p50_us, p99: run.p99_us,
        cpuPerRequest: (cpu * 1e6) / run.requests,
        userShare: user / cpu, cores: cpu / seconds, errors };
      const key = `${c.name}\t${s.name}`;
      results.set(key, [...(results.get(key) || []), sample]);
      console.error(`round ${round} ${c.name} ${s.name}: ${sample.rps.toFixed(0)} rps, p50 ${sample.p50} us, ` +
        `p99 ${sample.p99} us, ${sample.cpuPerRequest.toFixed(2)} us CPU/request ` +
        `(${(sample.userShare * 100).toFixed(0)}% user), ${sample.cores.toFixed(2)} cores, ` +
        `${errors} errors`);
    }
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const summary = (key) => {
  const samples = results.get(key);
  const out = {};
  for (const field of ['rps', 'p50', 'p99', 'cpuPerRequest', 'cores', 'errors']) out[field] = median(samples.map((x) => x[field]));
  return out;
};

const fixed = (x, digits) => x.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
const ms = (us) => fixed(us / 1000, 3);
const lines = [];
lines.push(`Medians of ${rounds} rounds of ${duration} s (after ${warmup} s of warm-up each); ` +
  `server on CPUs ${serverCpus} (${cpuCount(serverCpus)} workers), wrk on CPUs ${clientCpus} ` +
  `(${cpuCount(clientCpus)} threads, ${connections} connections).`);
lines.push(`Bodies: the page ${fixed(page.body.length, 0)} bytes, ${fixed(pageGzip.body.length, 0)} gzipped; ` +
  `the favicon text ${favicon.body.length} bytes, ${faviconGzip.body.length} gzipped. ` +
  `Logs to ${logsToNull ? '/dev/null' : 'files'}; nginx sendfile ${process.env.NGINX_SENDFILE || 'on'}.`);
lines.push('');
lines.push('| case | server | requests/s | p50 | p99 | server CPU/request | server cores busy |');
lines.push('|---|---|---|---|---|---|---|');
for (const c of cases) {
  for (const s of servers) {
    const r = summary(`${c.name}\t${s.name}`);
    lines.push(`| ${c.name} | ${s.name} | ${fixed(r.rps, 0)} | ${ms(r.p50)} ms | ${ms(r.p99)} ms | ` +
      `${fixed(r.cpuPerRequest, 2)} µs | ${fixed(r.cores, 2)} |`);
  }
}
// Ratios are taken within each round, where the three servers met the same load from the rest of
// the machine, and the median of the rounds' ratios is shown.
const ratio = (c, field, peer) => {
  const mine = results.get(`${c.name}\tsite`);
  const theirs = peer(c);
  return median(mine.map((x, i) => x[field] / theirs[i][field]));
};
const of = (name) => (c) => results.get(`${c.name}\t${name}`);
// The better peer of each round: the one with the lower p99.
const betterP99 = (c) => of('nginx-gzip1')(c).map((x, i) => (x.p99 < of('nginx-static')(c)[i].p99 ? x : of('nginx-static')(c)[i]));
lines.push('');
lines.push(`Ratios: the median over the rounds of each round's ratio (the servers of a round ran back to back).`);
lines.push('');
lines.push('| case | rps site/nginx-gzip1 | rps site/nginx-static | p99 site/better peer | CPU/request site/nginx-gzip1 | CPU/request site/nginx-static |');
lines.push('|---|---|---|---|---|---|');
for (const c of cases) {
  lines.push(`| ${c.name} | ${fixed(ratio(c, 'rps', of('nginx-gzip1')), 2)} | ${fixed(ratio(c, 'rps', of('nginx-static')), 2)} | ` +
    `${fixed(ratio(c, 'p99', betterP99), 2)} | ${fixed(ratio(c, 'cpuPerRequest', of('nginx-gzip1')), 2)} | ` +
    `${fixed(ratio(c, 'cpuPerRequest', of('nginx-static')), 2)} |`);
}
console.log(lines.join('\n'));

for (const s of servers.slice(1)) s.child.kill('SIGQUIT');
await site.stop();
await Promise.all(servers.slice(1).map((s) => new Promise((resolve) => {
  if (s.child.exitCode !== null || s.child.signalCode !== null) resolve();
  else s.child.on('exit', resolve);
})));
if (keepLogs) console.error(`logs kept in ${work}`);
else fs.rmSync(work, { recursive: true, force: true });
