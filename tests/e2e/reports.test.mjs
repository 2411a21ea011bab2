// What the HTTP layer writes on standard error when the application fails: every request gets
// the layer's 500, on either protocol, and the failure is reported once a second at most, so a
// failure that strikes every request (here: standard output closed by its reader, which makes
// the request log throw) cannot flood standard error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import { startSite, exchange, port } from './lib/site.mjs';

let site;
before(async () => {
  site = await startSite();
  site.child.stdout.destroy();
});
after(async () => { await site.stop(); });

const statusOf = (data) => data.toString('latin1').slice(0, 12);

async function http2Statuses(count) {
  const session = http2.connect(`http://127.0.0.1:${port}`);
  try {
    return await Promise.all(Array.from({ length: count }, (_, i) => new Promise((resolve, reject) => {
      const stream = session.request({ ':path': `/h2/${i}` });
      stream.on('response', (headers) => resolve(headers[':status']));
      stream.on('error', reject);
      stream.resume();
    })));
  } finally {
    session.close();
  }
}

test('a failure of every request gets the 500 and one report a second at most', async () => {
  const startedAt = Date.now();
  const http1 = await Promise.all(Array.from({ length: 200 }, (_, i) =>
    exchange(`GET /h1/${i} HTTP/1.1\r\nHost: x\r\n\r\n`, { idleMs: 2000 })));
  for (const { data, closed } of http1) {
    assert.equal(statusOf(data), 'HTTP/1.1 500');
    assert.ok(closed, 'the connection ends after a failure');
  }
  assert.deepEqual([...new Set(await http2Statuses(100))], [500]);
  const seconds = (Date.now() - startedAt) / 1000;

  const lines = site.stderr.toString().split('\n').filter((line) => line !== '');
  assert.ok(lines.length >= 1, 'the failure is reported');
  assert.ok(lines.length <= Math.ceil(seconds) + 1, `${lines.length} reports in ${seconds} s`);
  for (const line of lines) assert.equal(line, 'request: request log: Broken pipe');
});
