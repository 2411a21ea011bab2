// Load benchmark of GET / over cleartext HTTP/2 beside HTTP/1.1, against the real server:
// h2load for both protocols (the same client, so the figures compare), wrk for HTTP/1.1 as well.
//
//   SITE_BINARY=build/release/site node bench/http2.mjs
// The server listens on the fixed port 8080; run it where that port is free (e.g. `unshare -n`).
// Client and server share the machine, so the figures are the pair's, not the server's alone.
import { execFile } from 'node:child_process';
import os from 'node:os';
import { startSite, port } from '../tests/e2e/lib/site.mjs';

const url = `http://127.0.0.1:${port}/`;
const requests = Number(process.env.REQUESTS || 200000);
const clients = Number(process.env.CLIENTS || 64);
const threads = Number(process.env.THREADS || 4);
const gzip = ['-H', 'accept-encoding: gzip'];

function run(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { maxBuffer: 1 << 24 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

// h2load's summary: requests per second, transfer rate, mean and max request time, failures.
function h2loadFigures(text) {
  const finished = text.match(/finished in [\d.]+\w+, ([\d.]+) req\/s, ([\d.]+\w+)\/s/);
  const times = text.match(/time for request:\s+(\S+)\s+(\S+)\s+(\S+)/);
  const outcome = text.match(/requests: \d+ total, \d+ started, \d+ done, (\d+) succeeded, (\d+) failed/);
  return { rate: Number(finished[1]), transfer: `${finished[2]}/s`, mean: times[3], max: times[2],
    failed: Number(outcome[2]) };
}

function wrkFigures(text) {
  const latency = text.match(/Latency\s+(\S+)\s+\S+\s+(\S+)/);
  return { rate: Number(text.match(/Requests\/sec:\s+([\d.]+)/)[1]), transfer: `${text.match(/Transfer\/sec:\s+(\S+)/)[1]}/s`,
    mean: latency[1], max: latency[2], failed: Number(text.match(/Non-2xx or 3xx responses: (\d+)/)?.[1] ?? 0) };
}

const h2load = (extra) => ['-n', String(requests), '-c', String(clients), '-t', String(threads), ...extra, url];
const runs = [
  ['HTTP/2, 1 stream per connection', 'h2load', h2load(['-m', '1'])],
  ['HTTP/2, 10 streams per connection', 'h2load', h2load(['-m', '10'])],
  ['HTTP/2, 10 streams, gzip', 'h2load', h2load(['-m', '10', ...gzip])],
  ['HTTP/1.1 (h2load --h1)', 'h2load', h2load(['--h1', '-m', '1'])],
  ['HTTP/1.1 (h2load --h1), gzip', 'h2load', h2load(['--h1', '-m', '1', ...gzip])],
  ['HTTP/1.1 (wrk, 10 s)', 'wrk', ['-t', String(threads), '-c', String(clients), '-d', '10s', url]],
];

// The request log goes nowhere: a pipe would make the benchmark measure its reader.
const site = await startSite({ stdio: ['ignore', 'ignore', 'pipe'] });
try {
  // One short run of each protocol first, so that the page and its gzip form are built.
  await run('h2load', ['-n', '100', '-c', '1', url]);
  await run('h2load', ['-n', '100', '-c', '1', ...gzip, url]);
  const size = async (extra) => (await run('curl', ['-s', '--http2-prior-knowledge', '-o', '/dev/null', '-w', '%{size_download}',
    ...extra, url])).toString();
  console.log(`GET / answers ${await size([])} bytes, ${await size(gzip)} gzipped`);
  console.log(`${os.cpus().length} cores; ${requests} requests per h2load run, ${clients} connections, ${threads} client threads\n`);
  console.log('| run | requests/s | transfer | mean | max | failed |');
  console.log('|---|---|---|---|---|---|');
  for (const [name, command, args] of runs) {
    const text = await run(command, args);
    const f = command === 'wrk' ? wrkFigures(text) : h2loadFigures(text);
    console.log(`| ${name} | ${Math.round(f.rate).toLocaleString('en')} | ${f.transfer} | ${f.mean} | ${f.max} | ${f.failed} |`);
  }
} finally {
  await site.stop();
}
