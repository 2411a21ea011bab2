// Slow clients against the 30 s time-out and its 2,048-byte activity threshold: a connection
// that brings no read of 2,048 bytes or more for 30 s is closed, whatever it is doing, and while
// many such connections hang the server keeps answering everyone else. The cases run side by
// side, so the file takes about 45 s.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startSite, exchange, port } from './lib/site.mjs';

const sleep = (ms, { unref = false } = {}) => new Promise((resolve) => {
  const timer = setTimeout(resolve, ms);
  if (unref) timer.unref();
});
const timeoutMs = 30000;
// The time-out counts from the last activity; allow for the timer's slack and a loaded machine.
const closesWithin = [timeoutMs - 2000, timeoutMs + 10000];

// Connects and records what arrives and when the server ends the connection.
function connect() {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => resolve(watched));
    const watched = { socket, startedAt: Date.now(), received: Buffer.alloc(0), closedAt: null };
    watched.closed = new Promise((done) => socket.on('close', () => { watched.closedAt = Date.now(); done(); }));
    socket.on('data', (d) => { watched.received = Buffer.concat([watched.received, d]); });
    socket.on('error', (e) => { if (e.code !== 'ECONNRESET' && e.code !== 'EPIPE') reject(e); });
  });
}

// Writes |pieces| one every |everyMs| until the server closes or they run out.
async function trickle(watched, pieces, everyMs) {
  for (const piece of pieces) {
    if (watched.closedAt !== null) return;
    watched.socket.write(piece);
    await sleep(everyMs);
  }
}

const answers = (buffer) => (buffer.toString('latin1').match(/^HTTP\/1\.1 \d{3} /gm) || []).length;

let site;
before(async () => { site = await startSite(); });
after(async () => { await site.stop(); });

test('slow clients are closed by the time-out and hold no worker thread', async () => {
  const head = 'GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ';
  const cases = [];
  const add = async (name, start, expectClosed, check) => {
    const watched = await connect();
    cases.push({ name, watched, expectClosed, check, run: start(watched) });
  };

  // More hanging connections than there are worker threads on any machine that runs this.
  for (let i = 0; i < 64; i++) {
    await add(`a header a byte a second (${i})`, (w) => trickle(w, [...head + 'a'.repeat(60)], 1000), true);
  }
  await add('a header that never ends', async (w) => { w.socket.write(head); }, true);
  await add('pieces of 1,000 bytes a second', (w) => trickle(w, [head, ...Array(45).fill('a'.repeat(1000)), '\r\n\r\n'], 1000), true);
  await add('an idle keep-alive connection after one answer', async (w) => {
    w.socket.write('GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n');
  }, true, (w) => assert.equal(answers(w.received), 1));
  // Each piece is one read of more than 2,048 bytes, so the header may take longer than 30 s.
  await add('pieces of 2,100 bytes every 3 s', (w) => trickle(w, [head, ...Array(12).fill('b'.repeat(2100)), '\r\nConnection: close\r\n\r\n'], 3000),
    false, (w) => assert.match(w.received.toString('latin1'), /^HTTP\/1\.1 200 OK/));
  // A reader that stops reading: pipelined answers pile up until the server's write stalls.
  const requests = 'GET / HTTP/1.1\r\nHost: x\r\n\r\n'.repeat(600);
  await add('a client that stops reading', async (w) => { w.socket.pause(); w.socket.write(requests); }, true);

  // While they hang, fresh connections are answered at once.
  const until = Date.now() + timeoutMs + 5000;
  while (Date.now() < until) {
    const { data } = await exchange('GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', { idleMs: 5000 });
    assert.match(data.toString('latin1'), /^HTTP\/1\.1 404 /, 'a fresh request is answered');
    await sleep(2000);
  }

  const reader = cases.at(-1).watched;
  reader.socket.resume();
  await Promise.all(cases.map((c) => c.run));
  for (const { name, watched, expectClosed, check } of cases) {
    if (expectClosed) {
      await Promise.race([watched.closed, sleep(closesWithin[1], { unref: true })]);
      assert.notEqual(watched.closedAt, null, `${name}: closed`);
      const after = watched.closedAt - watched.startedAt;
      assert.ok(after >= closesWithin[0] && after <= closesWithin[1] + 5000, `${name}: closed after ${after} ms`);
    } else {
      await watched.closed;
    }
    if (check) check(watched);
    else if (name !== 'a client that stops reading') assert.equal(watched.received.length, 0, `${name}: no answer`);
  }
  assert.ok(answers(reader.received) < 600, 'the stalled reader was cut off before all its answers');
  assert.equal(site.stderr.toString(), '', 'time-outs are not reported');
});
