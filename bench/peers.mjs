// The site and its peers serving the same bytes, for the load benchmarks (bench/layers.mjs, bench/offcpu.mjs),
// and wrk runs against them. Every server is pinned to SERVER_CPUS, wrk to CLIENT_CPUS.
//
// Peers: nginx compressing on the fly at gzip level 1 and nginx sending a precompressed file
// (gzip_static); h2o with its compress handler at gzip level 1 and h2o with file.send-compressed.
// Each gets one worker per CPU of SERVER_CPUS, as the site does from its affinity, and writes one
// access-log entry per request, as the site writes one request-log entry.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.SITE_BINARY ??= path.join(root, 'build/bench/site');
const { startSite, port: sitePort } = await import('../tests/e2e/lib/site.mjs');

export const cpuCount = (list) => list.split(',').reduce((n, range) => {
  const [a, b = a] = range.split('-').map(Number);
  return n + b - a + 1;
}, 0);

// A third of the machine for the server, the rest for wrk, unless told otherwise.
const machineCpus = os.cpus().length;
const serverShare = Math.max(1, Math.floor(machineCpus / 3));
export const serverCpus = process.env.SERVER_CPUS || `0-${serverShare - 1}`;
export const clientCpus = process.env.CLIENT_CPUS || `${serverShare}-${Math.max(serverShare, machineCpus - 1)}`;
const nginxBinary = process.env.NGINX || 'nginx';
const h2oBinary = process.env.H2O || 'h2o';
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());
// LOGS=null sends the site's standard output and the peers' access logs to /dev/null, which
// leaves out the file system's share.
export const logsToNull = process.env.LOGS === 'null';
export const nginxSendfile = process.env.NGINX_SENDFILE || 'on';

export const connections = Number(process.env.CONNECTIONS || 64);
export const pacedConnections = Number(process.env.PACED_CONNECTIONS || 2000);
export const closeConnections = Number(process.env.CLOSE_CONNECTIONS || 100);

// The workloads, each a wrk run (see wrk below). latency: the case is judged by its p50 and p99
// rather than by its rate, which the pauses fix.
export const allCases = [
  { name: 'GET / gzip', target: '/', gzip: true, connections },
  { name: 'GET / plain', target: '/', gzip: false, connections },
  { name: 'GET /favicon.ico/ gzip', target: '/favicon.ico/', gzip: true, connections },
  { name: `GET / gzip, ${pacedConnections} paced connections`, target: '/', gzip: true,
    connections: pacedConnections, pauseMs: 1000, latency: true },
  { name: 'GET /favicon.ico/ gzip, new connection each', target: '/favicon.ico/', gzip: true,
    connections: closeConnections, close: true },
  { name: 'GET / gzip, new connection each', target: '/', gzip: true, connections: closeConnections, close: true },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pin = (cpus, pid) => execFileSync('taskset', ['-a', '-p', '-c', cpus, String(pid)], { stdio: 'ignore' });

export function get(port, target, gzip) {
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

export const header = (answer, name) => {
  const i = answer.headers.findIndex((h, k) => k % 2 === 0 && h.toLowerCase() === name.toLowerCase());
  return i < 0 ? undefined : answer.headers[i + 1];
};

function nginxConfig(work, www, name, port, onion, compression) {
  const at = (file) => path.join(work, `${name}-${file}`);
  return `
user root;
daemon off;
master_process on;
worker_processes ${cpuCount(serverCpus)};
pid ${at('nginx.pid')};
error_log ${at('error.log')} warn;
events { worker_connections 8192; }
http {
  client_body_temp_path ${at('body')};
  proxy_temp_path ${at('proxy')};
  fastcgi_temp_path ${at('fastcgi')};
  uwsgi_temp_path ${at('uwsgi')};
  scgi_temp_path ${at('scgi')};
  types { text/html html; }
  default_type text/html;
  charset utf-8;
  sendfile ${nginxSendfile};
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

// h2o's compress handler leaves every status but 200 alone, and its error-doc does not send the
// precompressed file, so both h2o set-ups answer the favicon (a 404) from a small mruby handler
// that holds both forms and picks one by Accept-Encoding, as nginx-static picks its file.
function h2oConfig(work, www, name, port, onion, compression) {
  const at = (file) => path.join(work, `${name}-${file}`);
  const favicon = path.join(www, 'favicon.html');
  return `
user: root
num-threads: ${cpuCount(serverCpus)}
max-connections: 20000
pid-file: ${at('h2o.pid')}
error-log: ${at('error.log')}
access-log:
  path: ${logsToNull ? '/dev/null' : at('access.log')}
  format: "%m %U\\n  Accept: %{accept}i\\n  Status: %s %{duration}x"
compress-minimum-size: 0
file.mime.addtypes:
  "text/html; charset=utf-8": .html
listen:
  host: 127.0.0.1
  port: ${port}
hosts:
  default:
    paths:
      /favicon.ico/:
        mruby.handler: |
          plain = File.read("${favicon}")
          gzipped = File.read("${favicon}.gz")
          common = {"content-type" => "text/html; charset=utf-8", "onion-location" => "${onion}",
                    "cache-control" => "max-age=21600", "vary" => "accept-encoding"}
          gzipHeaders = common.merge("content-encoding" => "gzip")
          proc {|env|
            if env["HTTP_ACCEPT_ENCODING"].to_s.include?("gzip")
              [404, gzipHeaders, [gzipped]]
            else
              [404, common, [plain]]
            end
          }
      /:
        file.dir: ${www}
        ${compression}
        header.add: "Onion-Location: ${onion}"
        header.add: "Cache-Control: max-age=21600"
`;
}

const peerKinds = {
  'nginx-gzip1': { binary: nginxBinary, config: nginxConfig, file: 'conf',
    // The site's minimum length applies only to answers that state a length, which no route's does.
    compression: 'gzip on; gzip_comp_level 1; gzip_min_length 0;' },
  'nginx-static': { binary: nginxBinary, config: nginxConfig, file: 'conf', compression: 'gzip off; gzip_static on;' },
  'h2o-compress': { binary: h2oBinary, config: h2oConfig, file: 'yaml', compression: 'compress: {gzip: 1}' },
  'h2o-static': { binary: h2oBinary, config: h2oConfig, file: 'yaml', compression: 'file.send-compressed: ON' },
};
export const peerNames = Object.keys(peerKinds);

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

// Starts the site and the named peers, each serving the site's own bytes, and checks that
// every server answers each of |cases| with the same status, encoding and decoded body.
// Returns { servers, bodies, work, stop }; each server is { name, port, pid, pids }.
export async function startServers({ peers = peerNames, cases, keepLogs = false }) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-layers-'));
  const siteLog = logsToNull ? '/dev/null' : path.join(work, 'site-stdout.log');
  // Nothing started here outlives the script, even when it fails half-way.
  const started = [];
  process.on('exit', () => {
    for (const [child, signal] of started) if (child.exitCode === null && child.signalCode === null) child.kill(signal);
  });

  // The site inherits this process's affinity, so pin it here, then move away once it runs.
  const own = execFileSync('taskset', ['-p', '-c', String(process.pid)]).toString().split(':').at(-1).trim();
  pin(serverCpus, process.pid);
  const site = await startSite({ stdio: ['ignore', fs.openSync(siteLog, 'w'), 'pipe'] });
  started.push([site.child, 'SIGKILL']);
  pin(own, process.pid);

  // The bytes the peers will serve are the site's own.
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

  async function startPeer(name, port) {
    const kind = peerKinds[name];
    const file = path.join(work, `${name}.${kind.file}`);
    fs.writeFileSync(file, kind.config(work, www, name, port, onion, kind.compression));
    const child = spawn('taskset', ['-c', serverCpus, kind.binary, '-c', file], { stdio: ['ignore', 'ignore', 'inherit'] });
    // SIGTERM to nginx's master ends its workers too.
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

  const servers = [{ name: 'site', port: sitePort, pid: site.child.pid }];
  for (const [i, name] of peers.entries()) servers.push(await startPeer(name, 8081 + i));

  // Every server must answer every case with the same status and the same bytes, once decoded.
  const decoded = (a) => (header(a, 'Content-Encoding') === 'gzip' ? gunzipSync(a.body) : a.body);
  for (const c of cases) {
    const want = await get(sitePort, c.target, c.gzip);
    for (const s of servers) {
      const got = await get(s.port, c.target, c.gzip);
      if (got.status !== want.status || !decoded(got).equals(decoded(want)) ||
          header(got, 'Content-Encoding') !== header(want, 'Content-Encoding'))
        throw new Error(`${s.name} answers ${c.name} differently from the site: ${got.status} ${got.headers} ${got.body}`);
    }
  }
  // nginx and h2o are started through taskset, which execs them, so the spawned pid is the server.
  for (const s of servers) s.pids = processTree(s.pid);

  async function stop() {
    for (const s of servers.slice(1)) s.child.kill(s.name.startsWith('nginx') ? 'SIGQUIT' : 'SIGTERM');
    await site.stop();
    await Promise.all(servers.slice(1).map((s) => new Promise((resolve) => {
      if (s.child.exitCode !== null || s.child.signalCode !== null) resolve();
      else s.child.on('exit', resolve);
    })));
    if (keepLogs) console.error(`logs kept in ${work}`);
    else fs.rmSync(work, { recursive: true, force: true });
  }

  const bodies = { page: page.body.length, pageGzip: pageGzip.body.length, favicon: favicon.body.length,
    faviconGzip: faviconGzip.body.length };
  return { servers, bodies, work, stop };
}

// utime and stime of the server's processes (every thread included), in seconds.
export function cpuSeconds(server) {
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

// One wrk run of |c| against |server|; resolves with wrk_report.lua's totals. Asynchronous, so
// that a profiler can run beside it.
// c: { target, gzip, connections, close (a new connection for every request), pauseMs (each
// connection waits a random 0 to pauseMs before each request) }.
export function wrk(server, c, seconds) {
  const args = ['-c', clientCpus, 'wrk', '-t', String(Math.min(cpuCount(clientCpus), c.connections)),
    '-c', String(c.connections), '-d', `${seconds}s`, '--latency', '-s', path.join(root, 'bench/wrk_report.lua')];
  if (c.gzip) args.push('-H', 'Accept-Encoding: gzip');
  if (c.close) args.push('-H', 'Connection: close');
  args.push(`http://127.0.0.1:${server.port}${c.target}`);
  const env = { ...process.env, WRK_PAUSE_MS: String(c.pauseMs || 0) };
  return new Promise((resolve, reject) => {
    const child = spawn('taskset', args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const chunks = [];
    child.stdout.on('data', (d) => chunks.push(d));
    child.on('error', reject);
    child.on('close', (code) => {
      const out = Buffer.concat(chunks).toString().trim().split('\n');
      if (code !== 0) return reject(new Error(`wrk exited with ${code}: ${out.join('\n')}`));
      resolve(JSON.parse(out.at(-1)));
    });
  });
}
