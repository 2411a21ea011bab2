// The long soak: DURATION seconds (default 600) of the mixed load of tests/e2e/lib/load.mjs on
// LANES connections (default 64) at full speed, the server's resident size sampled every
// SAMPLE seconds (default 5), then the log checked: one whole entry per routed request.
// Run through bench/soak.sh (a network namespace of its own). Prints a Markdown report.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.SITE_BINARY ??= path.join(root, 'build/robust/site');
const { startSite } = await import('../tests/e2e/lib/site.mjs');
const { logFileCounts, mixedLoad, raiseDescriptorLimit, residentKiB } = await import('../tests/e2e/lib/load.mjs');

const duration = Number(process.env.DURATION || 600);
const lanes = Number(process.env.LANES || 64);
const every = Number(process.env.SAMPLE || 5);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'soak-'));
const logFile = path.join(dir, 'stdout');
const out = fs.openSync(logFile, 'w');
const site = await startSite({ stdio: ['ignore', out, 'pipe'] });
fs.closeSync(out);
raiseDescriptorLimit(site.child.pid, 4096);
try {
  const started = Date.now();
  const samples = [[0, residentKiB(site.child.pid)]];
  const sampler = setInterval(() => samples.push([Math.round((Date.now() - started) / 1000), residentKiB(site.child.pid)]), every * 1000);
  const { sent, answers, failures } = await mixedLoad({ lanes, durationMs: duration * 1000, gunzip: gunzipSync });
  clearInterval(sampler);
  const seconds = (Date.now() - started) / 1000;
  await new Promise((resolve) => setTimeout(resolve, 500));
  const logBytes = fs.statSync(logFile).size;
  let logCheck;
  try {
    const logged = logFileCounts(logFile);
    const same = JSON.stringify([...logged].sort()) === JSON.stringify([...sent].sort());
    const entries = [...logged.values()].reduce((a, b) => a + b, 0);
    logCheck = same ? `every routed request has exactly one whole entry (${entries} entries, ${logBytes} bytes)`
      : `MISMATCH: logged ${JSON.stringify([...logged])} sent ${JSON.stringify([...sent])}`;
  } catch (e) {
    logCheck = `FAILED: ${e.message}`;
  }
  console.log(`## Soak: ${duration} s of mixed load, ${lanes} connections\n`);
  console.log(`- answers: ${answers} in ${seconds.toFixed(0)} s (${Math.round(answers / seconds)}/s), failures: ${failures.length ? failures.join('; ') : 'none'}`);
  console.log(`- log: ${logCheck}`);
  console.log(`- standard error: ${site.stderr.length ? JSON.stringify(site.stderr.toString().slice(0, 500)) : 'empty'}`);
  console.log(`- resident size (KiB) every ${every} s:\n`);
  console.log('| s | KiB |\n|---|---|');
  for (const [s, kib] of samples) console.log(`| ${s} | ${kib} |`);
} finally {
  await site.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
