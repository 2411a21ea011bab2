// Full-size slow clients with slowhttptest (Debian: apt-get install -y slowhttptest): slow
// headers (slowloris), slow body and slow read, CONNECTIONS each (default 2000) for SECONDS
// (default 60), against the site. Every second slowhttptest counts its connections and probes the
// server with a fresh request; the report gives the peak of connections held, how many were
// still held at the end, and the seconds in which the probe got no answer within 3 s; beside
// them the server's own count of open connections a second before the end (its descriptors),
// which tells a connection the server still serves from one it has closed while the slow
// client has not yet read up to the close.
// Run through bench/slow.sh (a network namespace of its own). Prints a Markdown report.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.SITE_BINARY ??= path.join(root, 'build/robust/site');
const { startSite } = await import('../tests/e2e/lib/site.mjs');
const { raiseDescriptorLimit } = await import('../tests/e2e/lib/load.mjs');

const connections = Number(process.env.CONNECTIONS || 2000);
const seconds = Number(process.env.SECONDS || 60);
const common = ['-c', String(connections), '-r', '200', '-l', String(seconds), '-p', '3', '-g', '-u', 'http://127.0.0.1:8080/'];
const modes = [
  ['slow headers: 24 bytes every 10 s', ['-H', '-i', '10', '-x', '24']],
  ['slow body: Content-Length 8192, 10 bytes every 10 s', ['-B', '-i', '10', '-s', '8192', '-x', '10']],
  ['slow read: 32 bytes every 5 s, window 1-2 bytes, 3 pipelined', ['-X', '-w', '1', '-y', '2', '-n', '5', '-z', '32', '-k', '3']],
];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-slow-'));
const devNull = fs.openSync('/dev/null', 'w');
const rows = [];
for (const [name, flags] of modes) {
  const site = await startSite({ stdio: ['ignore', devNull, 'pipe'] });
  raiseDescriptorLimit(site.child.pid, connections + 1024);
  const prefix = path.join(dir, flags[0].slice(1));
  let serverHeld;
  try {
    const attack = spawn('prlimit', [`--nofile=${connections + 1024}`, 'slowhttptest', ...flags, ...common, '-o', prefix], { stdio: 'ignore' });
    const sample = setTimeout(() => {
      // The listening socket, the standard streams and a few of the event loops' own.
      serverHeld = fs.readdirSync(`/proc/${site.child.pid}/fd`).length;
    }, (seconds - 1) * 1000);
    await new Promise((resolve) => attack.on('exit', resolve));
    clearTimeout(sample);
  } finally {
    await site.stop();
  }
  // seconds, closed, pending, connected, service available
  const samples = fs.readFileSync(`${prefix}.csv`, 'utf8').trim().split('\n').slice(1).map((l) => l.split(','));
  const connected = samples.map((s) => Number(s[3]));
  // The last column is drawn as a line: the connection target while the probe is answered, 0 when not.
  const unavailable = samples.filter((s) => Number(s[4]) === 0).map((s) => s[0]);
  rows.push(`| ${name} | ${Math.max(...connected)} | ${connected.at(-1)} | ${serverHeld ?? "—"} | ${unavailable.length ? unavailable.join(', ') : 'none'} | ${site.stderr.length ? 'not empty' : 'empty'} |`);
}
fs.rmSync(dir, { recursive: true, force: true });
console.log(`## Slow clients (slowhttptest, ${connections} connections at 200/s, ${seconds} s)\n`);
console.log('| attack | most connections held at once | held at the end | server descriptors a second before the end | seconds the probe went unanswered | standard error |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) console.log(r);
