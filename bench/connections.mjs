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
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.SITE_BINARY ??= path.join(root, 'build/robust/site');
const { startSite, waitForPort } = await import('../tests/e2e/lib/site.mjs');
const { Connection, inBatches, raiseDescriptorLimit, residentKiB } = await import('../tests/e2e/lib/load.mjs');

const connections = Number(process.env.CONNECTIONS || 10000);
const wrkConnections = Number(process.env.WRK_CONNECTIONS || 256);
const wrkSeconds = Number(process.env.WRK_SECONDS || 10);
const width = Number(process.env.OPENING_WIDTH || 50);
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
