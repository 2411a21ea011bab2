// Standard output as the operator's terminal sees it: what a request puts in the log cannot drive
// the terminal.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { preface, frame, HEADERS, SETTINGS, END_STREAM, END_HEADERS } from './lib/frames.mjs';
import { startSite, exchange } from './lib/site.mjs';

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
