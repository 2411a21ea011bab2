// Load benchmark of the real server (HTTP layer, compression and request-log layers, routes)
// against four peers serving the same bytes (bench/peers.mjs): nginx compressing at gzip level 1
// and nginx with gzip_static, h2o's compress handler at gzip level 1 and h2o with
// file.send-compressed. Run through bench/layers.sh, which gives it a network namespace of its
// own; see there for the knobs.
//
// Every case is run against every server in turn, ROUNDS times, with wrk pinned to CLIENT_CPUS and
// every server pinned to SERVER_CPUS; each round starts with another server, so that none always
// runs right after the same neighbour. Server CPU time per request comes from the utime+stime
// deltas in /proc/<pid>/stat of every process of the server.
import { allCases, closeConnections, connections, cpuCount, cpuSeconds, clientCpus, logsToNull, nginxSendfile,
  pacedConnections, peerNames, serverCpus, startServers, wrk } from './peers.mjs';

const duration = Number(process.env.DURATION || 6);
const warmup = Number(process.env.WARMUP || 1);
const rounds = Number(process.env.ROUNDS || 5);
// CASES=1,5 picks cases by their place in allCases (bench/peers.mjs); PEERS=nginx-static,h2o-static the peers.
const cases = process.env.CASES ? process.env.CASES.split(',').map((i) => allCases[Number(i) - 1]) : allCases;
const peers = process.env.PEERS ? process.env.PEERS.split(',') : peerNames;

const { servers, bodies, stop } = await startServers({ peers, cases, keepLogs: process.env.KEEP_LOGS === '1' });

const results = new Map();
const samplesOf = (c, name) => results.get(`${c.name}\t${name}`);
for (let round = 0; round < rounds; round++) {
  const order = [...servers.slice(round % servers.length), ...servers.slice(0, round % servers.length)];
  for (const c of cases) {
    for (const s of order) {
      if (warmup > 0) await wrk(s, c, warmup);
      const before = cpuSeconds(s);
      const run = await wrk(s, c, duration);
      const after = cpuSeconds(s);
      const user = after.user - before.user;
      const cpu = user + after.system - before.system;
      const seconds = run.duration_us / 1e6;
      const sample = { rps: run.requests / seconds, p50: run.p50_us, p99: run.p99_us,
        cpuPerRequest: (cpu * 1e6) / run.requests, userShare: user / cpu, cores: cpu / seconds,
        readErrors: run.errors.read,
        otherErrors: run.errors.connect + run.errors.write + run.errors.timeout };
      const key = `${c.name}\t${s.name}`;
      results.set(key, [...(results.get(key) || []), sample]);
      console.error(`round ${round + 1} ${c.name} ${s.name}: ${sample.rps.toFixed(0)} rps, p50 ${sample.p50} us, ` +
        `p99 ${sample.p99} us, ${sample.cpuPerRequest.toFixed(2)} us CPU/request ` +
        `(${(sample.userShare * 100).toFixed(0)}% user), ${sample.cores.toFixed(2)} cores, ` +
        `${run.errors.read} read errors, ${sample.otherErrors} other errors, ${run.errors.status} non-2xx`);
    }
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const medianOf = (samples, field) => median(samples.map((x) => x[field]));

const fixed = (x, digits) => x.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
const ms = (us) => fixed(us / 1000, 3);
const peerList = servers.slice(1).map((s) => s.name);
const lines = [];
lines.push(`Medians of ${rounds} rounds of ${duration} s (after ${warmup} s of warm-up each); ` +
  `every server on CPUs ${serverCpus} (${cpuCount(serverCpus)} workers), wrk on CPUs ${clientCpus}. ` +
  `Keep-alive cases ${connections} connections; the paced case ${pacedConnections} connections that ` +
  `each pause a random 0-1,000 ms before every request; the new-connection cases ${closeConnections} ` +
  `connections, each request with "Connection: close".`);
lines.push(`Bodies: the page ${fixed(bodies.page, 0)} bytes, ${fixed(bodies.pageGzip, 0)} gzipped; ` +
  `the favicon text ${bodies.favicon} bytes, ${bodies.faviconGzip} gzipped. ` +
  `Logs to ${logsToNull ? '/dev/null' : 'files'}; nginx sendfile ${nginxSendfile}.`);
lines.push('');
lines.push('| case | server | requests/s | p50 | p99 | server CPU/request | server cores busy | read errors | other errors |');
lines.push('|---|---|---|---|---|---|---|---|---|');
for (const c of cases) {
  for (const s of servers) {
    const samples = samplesOf(c, s.name);
    lines.push(`| ${c.name} | ${s.name} | ${fixed(medianOf(samples, 'rps'), 0)} | ${ms(medianOf(samples, 'p50'))} ms | ` +
      `${ms(medianOf(samples, 'p99'))} ms | ${fixed(medianOf(samples, 'cpuPerRequest'), 2)} µs | ` +
      `${fixed(medianOf(samples, 'cores'), 2)} | ${fixed(medianOf(samples, 'readErrors'), 0)} | ` +
      `${fixed(medianOf(samples, 'otherErrors'), 0)} |`);
  }
}

// Ratios are taken within each round, where the servers met the same load from the rest of the
// machine, and the median of the rounds' ratios is shown. "Best" is the round's best peer: the
// highest rate, or for a latency case the lowest p99.
const paired = (c, field, theirs) => median(samplesOf(c, 'site').map((x, i) => x[field] / theirs[i][field]));
const bestPeer = (c, better) => samplesOf(c, 'site').map((_, i) => peerList.map((name) => samplesOf(c, name)[i])
  .reduce((a, b) => (better(b, a) ? b : a)));
const byRate = (a, b) => a.rps > b.rps;
const byP99 = (a, b) => a.p99 < b.p99;
// The peer whose own median is best, named beside the paired ratio.
const leader = (c, better) => {
  const summaries = peerList.map((name) => ({ name, rps: medianOf(samplesOf(c, name), 'rps'),
    p99: medianOf(samplesOf(c, name), 'p99') }));
  return summaries.reduce((a, b) => (better(b, a) ? b : a)).name;
};
lines.push('');
lines.push('Ratios, site / peer: the median over the rounds of each round\'s ratio (the servers of a round ran back ' +
  'to back). Requests per second above 1 and CPU per request or latency below 1 favour the site.');
lines.push('');
lines.push(`| case | best peer | rps / best | CPU/request / best | p50 / best | p99 / best | ` +
  `${peerList.map((p) => `rps / ${p}`).join(' | ')} |`);
lines.push(`|---|---|---|---|---|---|${peerList.map(() => '---|').join('')}`);
for (const c of cases) {
  const better = c.latency ? byP99 : byRate;
  const best = bestPeer(c, better);
  lines.push(`| ${c.name} | ${leader(c, better)} | ${fixed(paired(c, 'rps', best), 2)} | ` +
    `${fixed(paired(c, 'cpuPerRequest', best), 2)} | ${fixed(paired(c, 'p50', best), 2)} | ` +
    `${fixed(paired(c, 'p99', best), 2)} | ` +
    `${peerList.map((p) => fixed(paired(c, 'rps', samplesOf(c, p)), 2)).join(' | ')} |`);
}
console.log(lines.join('\n'));
await stop();
