// Standard output as the operator's terminal sees it: what a request puts in the log cannot drive
// the terminal, and a reader that stops reading cannot hold off Ctrl-C.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { preface, frame, HEADERS, SETTINGS, END_STREAM, END_HEADERS } from './lib/frames.mjs';
import { startSite, exchange, port } from './lib/site.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An HPACK field without indexing whose name is entry |index| of the static table.
function literal(index, value) {
  const name = index < 15 ? [index] : [15, index - 15];
  return Buffer.concat([Buffer.from(name), Buffer.from([value.length]), value]);
}

// Sends one GET of |target| with |accept| over HTTP/2 and resolves once the connection has been
// quiet for a while (the server answers and keeps it open).
function http2Get(target, accept) {
  const block = Buffer.concat([
    Buffer.from([0x82, 0x86]),  // :method GET, :scheme http
    literal(4, target),         // :path
    literal(1, Buffer.from('x')),  // :authority
    literal(19, accept),        // accept
  ]);
  const bytes = Buffer.concat([Buffer.from(preface), frame(SETTINGS, 0, 0),
    frame(HEADERS, END_STREAM | END_HEADERS, 1, block)]);
  return exchange(bytes, { idleMs: 300 });
}

describe('C1 controls in a request', () => {
  let site;
  before(async () => { site = await startSite(); });
  after(async () => { await site?.stop(); });

  // U+009B (CSI) in UTF-8, and the lone bytes CSI, OSC and ST, in the path and in Accept.
  const target = Buffer.from('/x\xc2\x9b2J\x9b1m', 'latin1');
  const accept = Buffer.from('a\xc2\x9b31m\x9d0;t\x9c', 'latin1');
  const logged = '\x1b[36mGET\x1b[0m /x\\155\\&2J\\155\\&1m\n' +
    '\x1b[37m  Accept: \x1b[0ma\\155\\&31m\\157\\&0;t\\156\n';

  async function logAfter(from) {
    for (let i = 0; i < 200; i++) {
      const text = site.stdout.subarray(from).toString('latin1');
      if (text.includes('  Status: ')) return text;
      await sleep(10);
    }
    throw new Error(`no entry in ${JSON.stringify(site.stdout.subarray(from).toString('latin1'))}`);
  }

  const ways = [
    ['HTTP/1.1', () => exchange(Buffer.concat([Buffer.from('GET '), target, Buffer.from(' HTTP/1.1\r\nHost: x\r\nAccept: '),
      accept, Buffer.from('\r\nConnection: close\r\n\r\n')]))],
    ['HTTP/2', () => http2Get(target, accept)],
  ];
  for (const [name, send] of ways) {
    test(`${name}: the path and Accept reach standard output escaped`, async () => {
      const from = site.stdout.length;
      await send();
      const log = await logAfter(from);
      assert.ok(log.includes(logged), JSON.stringify(log));
      assert.doesNotMatch(log, /[\x80-\x9f]/);
    });
  }
});

describe('Ctrl-C while nobody reads standard output', () => {
  let dir, reader, site;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stuck-'));
  });
  after(async () => {
    await site?.stop();
    if (reader !== undefined) fs.closeSync(reader);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('ends the process by SIGINT though a worker is blocked writing an entry', async (t) => {
    // A pipe whose reader stays open and never reads: once it is full, writing an entry blocks.
    const fifo = path.join(dir, 'stdout');
    execFileSync('mkfifo', [fifo]);
    reader = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    const writer = fs.openSync(fifo, fs.constants.O_WRONLY);
    try {
      site = await startSite({ stdio: ['ignore', writer, 'pipe'] });
    } finally {
      fs.closeSync(writer);
    }

    // Each entry carries an 8,000-byte path, so a few dozen fill the pipe; the entry is written
    // before the answer, so the first request left unanswered is the one stuck in its write.
    const long = `GET /${'a'.repeat(8000)} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`;
    let stuck = false;
    for (let i = 0; i < 200 && !stuck; i++) stuck = (await exchange(long, { idleMs: 500 })).data.length === 0;
    assert.ok(stuck, 'the pipe never filled');
    // More workers queue behind the stuck one.
    const queued = Array.from({ length: 4 }, () => net.connect({ host: '127.0.0.1', port }, function () {
      this.write(long);
    }).on('error', () => {}));
    await sleep(200);

    const start = Date.now();
    site.child.kill('SIGINT');
    const timeout = sleep(10000).then(() => ({ timedOut: true }));
    const ended = await Promise.race([site.exited, timeout]);
    const elapsed = Date.now() - start;
    queued.forEach((socket) => socket.destroy());
    t.diagnostic(`ended ${elapsed} ms after SIGINT`);
    assert.equal(ended.timedOut, undefined, 'still running 10 s after SIGINT');
    assert.equal(ended.signal, 'SIGINT');
    assert.equal(site.stderr.toString(), '');
  });
});
