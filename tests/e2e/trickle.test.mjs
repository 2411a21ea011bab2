// Requests that trickle in pieces large enough to count as activity, so the 30 s time-out never
// strikes: a request's head and the body read before dispatch must still arrive within 60 s of its
// first byte, or the connection is closed without an answer. The cases run side by side, so the
// file takes about 65 s.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startSite, port } from './lib/site.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const requestMs = 60000;
// Allow for the timer's slack and a loaded machine.
const closesWithin = [requestMs - 2000, requestMs + 10000];

// Writes |head|, then 2,100 bytes every 5 s, until the server closes or |untilMs| pass.
function trickle(head, untilMs) {
  return new Promise((resolve) => {
    const startedAt = Date.now();
    const socket = net.connect({ host: '127.0.0.1', port });
    let received = '';
    let closedAt = null;
    socket.on('data', (d) => { received += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => { closedAt = Date.now(); });
    socket.on('connect', async () => {
      socket.write(head);
      while (closedAt === null && Date.now() - startedAt < untilMs) {
        socket.write('a'.repeat(2100));
        await sleep(5000);
      }
      socket.destroy();
      resolve({ received, after: closedAt === null ? null : closedAt - startedAt });
    });
  });
}

let site;
before(async () => { site = await startSite(); });
after(async () => { await site.stop(); });

test('a request that never ends is closed a minute after its first byte', async () => {
  const post = 'POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n';
  const cases = [
    ['a header', 'GET / HTTP/1.1\r\nHost: x\r\nX-Pad: '],
    ['a chunk extension', post + '1;a='],
    ['a trailer section', post + '0\r\nX: '],
  ];
  const results = await Promise.all(cases.map(([, head]) => trickle(head, closesWithin[1])));
  cases.forEach(([name], i) => {
    const { received, after } = results[i];
    assert.notEqual(after, null, `${name}: closed`);
    assert.ok(after >= closesWithin[0] && after <= closesWithin[1], `${name}: closed after ${after} ms`);
    assert.equal(received, '', `${name}: no answer`);
  });
  assert.equal(site.stderr.toString(), '', 'time-outs are not reported');
});
