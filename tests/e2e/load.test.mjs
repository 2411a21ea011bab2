// Many concurrent keep-alive connections: every one is answered, stays open, carries a second
// request, and new connections are still accepted and answered meanwhile. The descriptor limits
// are raised here, for this process and the server, never by the server itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, exchange } from './lib/site.mjs';
import { Connection, inBatches, logEntries, raiseDescriptorLimit } from './lib/load.mjs';

const connections = 2000;
const margin = 512;

let site;
before(async () => {
  raiseDescriptorLimit(process.pid, connections + margin);
  site = await startSite();
  raiseDescriptorLimit(site.child.pid, connections + margin);
});
after(async () => { await site.stop(); });

test('thousands of keep-alive connections are held and each carries further requests', async () => {
  const requests = [
    ['GET / HTTP/1.1\r\nHost: x\r\n\r\n', 200],
    ['GET /favicon.ico HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n', 404],
    ['POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nx=1&y=2',
      405],
  ];
  const open = await inBatches(Array.from({ length: connections }), 200, async (_, i) => {
    const connection = await Connection.open();
    const [bytes, status] = requests[i % requests.length];
    assert.deepEqual((await connection.request(bytes)).map((a) => a.status), [status]);
    return connection;
  });

  // With all of them open, a new connection is accepted and answered.
  for (const target of ['/', '/favicon.ico', '/x']) {
    const { data, closed } = await exchange(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`, { idleMs: 5000 });
    assert.match(data.toString('latin1'), /^HTTP\/1\.1 (200|404|405) /, target);
    assert.ok(closed, target);
  }

  // Every held connection is still open: two pipelined requests each, answered in order.
  await inBatches(open, 200, async (connection, i) => {
    const [first, firstStatus] = requests[(i + 1) % requests.length];
    const [second, secondStatus] = requests[(i + 2) % requests.length];
    const answers = await connection.request(first + second, 2);
    assert.deepEqual(answers.map((a) => a.status), [firstStatus, secondStatus]);
    assert.ok(!connection.closed);
  });
  for (const connection of open) connection.close();

  // Each request reached the routes once; the entries are complete and never interleaved.
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(logEntries(site.stdout).length, connections * 3 + 3);
  assert.equal(site.stderr.toString(), '');
});
