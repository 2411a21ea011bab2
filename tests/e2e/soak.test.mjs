// A minute of mixed load (page, favicon, fallback, bodies of every framing, gzip and not, keep-alive
// and closing requests, a malformed one) on many connections: every answer is the right one, every
// routed request gets exactly one log entry, entries never interleave, the process stays up.
// The server's standard output goes to a file, as a long run's would. bench/soak.mjs is the long run
// with its memory curve; here the resident size is only reported.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { startSite } from './lib/site.mjs';
import { logFileCounts, mixedLoad, raiseDescriptorLimit, residentKiB } from './lib/load.mjs';

const durationMs = 60000;
const lanes = 32;

let site;
let dir;
let logFile;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'soak-'));
  logFile = path.join(dir, 'stdout');
  const out = fs.openSync(logFile, 'w');
  site = await startSite({ stdio: ['ignore', out, 'pipe'] });
  fs.closeSync(out);
  raiseDescriptorLimit(site.child.pid, 4096);
});
after(async () => {
  await site.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a minute of mixed load: right answers, one whole log entry each', async (t) => {
  const samples = [];
  const sampler = setInterval(() => samples.push(residentKiB(site.child.pid)), 5000);
  const { sent, answers, failures } = await mixedLoad({ lanes, durationMs, pauseMs: 1, gunzip: gunzipSync });
  clearInterval(sampler);
  t.diagnostic(`${answers} answers; resident KiB every 5 s: ${samples.join(' ')}`);
  assert.deepEqual(failures, []);
  assert.equal(site.child.exitCode, null, 'the server is still running');

  await new Promise((resolve) => setTimeout(resolve, 300));
  const logged = logFileCounts(logFile);
  assert.deepEqual(Object.fromEntries([...logged].sort()), Object.fromEntries([...sent].sort()));
  assert.equal(site.stderr.toString(), '');
});
