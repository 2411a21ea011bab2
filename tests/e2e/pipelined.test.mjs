// Answers that the socket takes only in part: a client that sends many requests at once and reads
// nothing for a while fills the send buffer, so the server's writes stop half-way and go on later
// with the rest of the same answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { port, startSite } from './lib/site.mjs';

let site;
before(async () => { site = await startSite(); });
after(async () => { await site.stop(); });

// Sends |request| |count| times at once, reads nothing for |stallMs|, then everything that comes
// until the answers stop or far more arrived than |most| bytes; returns it as latin1 text.
async function pipelined(request, count, stallMs, most) {
  const socket = net.connect({ host: '127.0.0.1', port });
  await once(socket, 'connect');
  socket.pause();
  socket.write(request.repeat(count));
  await sleep(stallMs);
  const pieces = [];
  let received = 0;
  socket.on('data', (d) => { pieces.push(d); received += d.length; });
  socket.resume();
  for (let last = -1; last !== received && received <= most;) {
    last = received;
    await sleep(300);
  }
  socket.destroy();
  return Buffer.concat(pieces).toString('latin1');
}

// The answers differ in their Date only.
const withoutDate = (text) => text.replace(/\r\nDate: [^\r]*\r\n/g, '\r\nDate: -\r\n');

test('answers written in pieces arrive whole and in order on a reader that stalls', async () => {
  for (const request of ['GET / HTTP/1.1\r\nHost: x\r\n\r\n',
    'GET / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n']) {
    const one = withoutDate(await pipelined(request, 1, 0, Infinity));
    const count = 300;
    const all = withoutDate(await pipelined(request, count, 500, 2 * count * one.length));
    assert.equal(all.length, count * one.length, request);
    for (let i = 0; i < count; i++)
      assert.ok(all.startsWith(one, i * one.length), `${JSON.stringify(request)}: answer ${i} differs`);
  }
});
