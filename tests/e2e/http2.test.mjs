// Cleartext HTTP/2 with prior knowledge: the same application and answers as HTTP/1.1, in HTTP/2's
// form, through real clients (curl, nghttp) and, for what no client would send, hand-made frames.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { startSite, exchange, parseHead, dechunk, port } from './lib/site.mjs';
import { preface, frame, DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, CONTINUATION, END_STREAM, END_HEADERS } from './lib/frames.mjs';

const origin = `http://127.0.0.1:${port}`;
const refusal = "Verb disallowed; OR, route doesn't exist :(";

function run(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { encoding: 'buffer', maxBuffer: 1 << 24 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} failed: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

// One request through curl over HTTP/2: the status, the headers in wire order, the raw body.
async function curl(target, headers = [], extra = []) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'h2-'));
  try {
    const bodyFile = path.join(dir, 'body');
    const args = ['-sS', '--http2-prior-knowledge', '-D', '-', '-o', bodyFile, ...extra];
    for (const [n, v] of headers) args.push('-H', `${n}: ${v}`);
    const head = (await run('curl', [...args, `${origin}${target}`])).toString('latin1');
    const [statusLine, ...lines] = head.trimEnd().split('\r\n');
    return {
      statusLine: statusLine.trim(),
      headers: lines.map((l) => [l.slice(0, l.indexOf(':')), l.slice(l.indexOf(':') + 1).trim()]),
      body: await readFile(bodyFile).catch(() => Buffer.alloc(0)),
    };
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The same request over HTTP/1.1 on a raw socket, for comparison.
async function http1(target, headers = []) {
  const lines = [`GET ${target} HTTP/1.1`, 'Host: x', 'Connection: close', ...headers.map(([n, v]) => `${n}: ${v}`)];
  const { data } = await exchange(lines.join('\r\n') + '\r\n\r\n');
  const { statusLine, headers: answer, rest } = parseHead(data);
  return { statusLine, headers: answer, body: dechunk(rest).body };
}

// nghttp's verbose trace of |targets| fetched on one connection, as text.
async function nghttp(targets, extra = []) {
  return (await run('nghttp', ['-nv', ...extra, ...targets.map((t) => `${origin}${t}`)])).toString('latin1');
}

// --- Hand-made frames, for input that real clients never send.

// :method GET, :scheme http, :path / from the static table, then :authority x.
const getRoot = Buffer.from([0x82, 0x86, 0x84, 0x01, 0x01, 0x78]);
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
const clientStart = Buffer.concat([Buffer.from(preface), frame(SETTINGS, 0, 0)]);

// Splits what the server sent into frames; a trailing partial frame is dropped.
function frames(data) {
  const list = [];
  for (let at = 0; at + 9 <= data.length;) {
    const length = data.readUIntBE(at, 3);
    if (at + 9 + length > data.length) break;
    list.push({ type: data[at + 3], flags: data[at + 4], streamId: data.readUInt32BE(at + 5) & 0x7fffffff,
      payload: data.subarray(at + 9, at + 9 + length) });
    at += 9 + length;
  }
  return list;
}

// Sends |bytes| on a fresh connection and resolves with the frames received and whether the
// server closed the connection (rather than the idle wait running out).
function exchangeFrames(bytes, idleMs = 3000) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let closedByPeer = false;
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(bytes));
    const finish = () => resolve({ frames: frames(Buffer.concat(chunks)), closedByPeer });
    let timer = setTimeout(() => socket.destroy(), idleMs);
    socket.on('data', (d) => {
      chunks.push(d);
      clearTimeout(timer);
      timer = setTimeout(() => socket.destroy(), idleMs);
    });
    socket.on('end', () => { closedByPeer = true; socket.end(); });
    socket.on('error', (e) => { if (e.code === 'ECONNRESET') closedByPeer = true; else reject(e); });
    socket.on('close', () => { clearTimeout(timer); finish(); });
  });
}

describe('HTTP/2 with prior knowledge', () => {
  let site;
  before(async () => { site = await startSite(); });
  after(async () => { await site?.stop(); });

  // The log written from byte |from| on, once it holds |count| entries: the entry is written before
  // the answer, but reaches us through another pipe than the answer does.
  async function logSince(from, count) {
    for (let i = 0; i < 200; i++) {
      const text = site.stdout.subarray(from).toString('latin1');
      if ((text.match(/ {2}Status: /g) || []).length >= count) return text;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    throw new Error(`fewer than ${count} log entries in ${JSON.stringify(site.stdout.subarray(from).toString('latin1'))}`);
  }

  for (const target of ['/', '/favicon.ico/', '/nope']) {
    test(`${target}: the HTTP/1.1 answer in HTTP/2 form, without and with gzip`, async () => {
      const one = await http1(target);
      const plain = await curl(target);
      assert.equal(plain.statusLine, `HTTP/2 ${one.statusLine.split(' ')[1]}`);
      assert.deepEqual(plain.headers.map(([n]) => n),
        ['date', 'server', 'onion-location', 'cache-control', 'content-type', 'vary']);
      // Everything but the layer's Date is the HTTP/1.1 answer's, names in lower case.
      const lowered = (headers) => headers.filter(([n]) => !/^(date|transfer-encoding)$/i.test(n))
        .map(([n, v]) => [n.toLowerCase(), v]);
      assert.deepEqual(lowered(plain.headers), lowered(one.headers));
      assert.match(plain.headers[0][1], /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$/);
      assert.deepEqual(plain.body, one.body);

      const gz = await curl(target, [['Accept-Encoding', 'gzip']]);
      assert.equal(gz.statusLine, plain.statusLine);
      assert.deepEqual(gz.headers.map(([n]) => n),
        ['date', 'server', 'content-encoding', 'onion-location', 'cache-control', 'content-type', 'vary']);
      assert.equal(gz.headers[2][1], 'gzip');
      assert.deepEqual(gunzipSync(gz.body), one.body);
    });
  }

  test('HEAD gets the fallback headers in one HEADERS frame that ends the stream, and no DATA', async () => {
    const trace = await nghttp(['/'], ['-H', ':method: HEAD']);
    assert.match(trace, /recv \(stream_id=13\) :status: 405/);
    assert.match(trace, /recv \(stream_id=13\) cache-control: no-cache/);
    assert.match(trace, /recv HEADERS frame <length=\d+, flags=0x05, stream_id=13>/);
    assert.doesNotMatch(trace, /recv DATA frame/);
  });

  test('several requests on one connection are all answered, each logged as on HTTP/1.1', async () => {
    const targets = ['/', '/favicon.ico', '/nope?a=1&b', '//', '/x/', '/favicon.ico/'];
    const before = site.stdout.length;
    const trace = await nghttp(targets);
    assert.equal(trace.match(/Connected/g).length, 1);
    const statuses = [...trace.matchAll(/recv \(stream_id=(\d+)\) :status: (\d+)/g)]
      .sort((a, b) => a[1] - b[1]).map((m) => Number(m[2]));
    assert.deepEqual(statuses, [200, 404, 405, 200, 405, 404]);
    assert.equal(trace.match(/recv DATA frame <[^>]*flags=0x01/g).length, targets.length);

    // The log entry of an HTTP/2 request is the HTTP/1.1 entry, but for the elapsed time.
    await http1('/nope?a=1&b', [['Accept', 'text/x']]);
    await curl('/nope?a=1&b', [['Accept', 'text/x']]);
    const entries = (await logSince(before, targets.length + 2)).split(/(?=\x1b\[\d+m(?:GET|POST|HEAD)\x1b\[0m )/)
      .map((e) => e.replace(/ -?[\d.]+s\n$/, ''));
    assert.equal(entries.length, targets.length + 2);
    assert.equal(entries.at(-1), entries.at(-2));
    assert.match(entries.at(-1), /Params: \x1b\[0m\[\("a","1"\),\("b",""\)\]/);
  });

  test('a small request body reaches the application before dispatch; a large one is answered anyway', async () => {
    const before = site.stdout.length;
    const small = await curl('/', [['Content-Type', 'application/x-www-form-urlencoded']], ['-d', 'x=1']);
    assert.equal(small.statusLine, 'HTTP/2 405');
    const log = await logSince(before, 1);
    assert.match(log, /POST\x1b\[0m \/\n.*Params: \x1b\[0m\[\("x","1"\)\]\n.*Request Body: \x1b\[0mx=1\n/s);
    const large = await curl('/', [], ['--data-binary', 'y'.repeat(100000)]);
    assert.equal(large.statusLine, 'HTTP/2 405');
    assert.equal(large.body.toString(), refusal);
  });

  test('a header list over 51,200 bytes is refused by the layer with 400 and never logged', async () => {
    const before = site.stdout.length;
    // Fields after the one that passes the limit are never decoded: the stream is reset (without
    // an error) once the 400 is out, and the client still takes the answer.
    const after = [['x-after', '1'], ['x-more', '2']];
    const cases = [[50000, [], 'HTTP/2 405', refusal], [52000, [], 'HTTP/2 400', 'Bad Request'],
      [52000, after, 'HTTP/2 400', 'Bad Request']];
    for (const [size, more, statusLine, body] of cases) {
      const answer = await curl('/nope', [['x-big', 'a'.repeat(size)], ...more]);
      assert.equal(answer.statusLine, statusLine, `${size}, ${more.length} after`);
      assert.equal(answer.body.toString(), body, `${size}, ${more.length} after`);
    }
    const log = await logSince(before, 1);
    assert.equal(log.match(/\/nope\n/g).length, 1);
  });

  test('malformed and abusive input ends the connection with GOAWAY, silently, and the server serves on', async () => {
    // Each needs an acknowledgement; more than one read's worth piles up past the library's limit.
    const settingsFlood = Array.from({ length: 60000 }, () => frame(SETTINGS, 0, 0));
    const rapidReset = [];
    for (let id = 1; id < 2 * 3000; id += 2)
      rapidReset.push(frame(HEADERS, END_STREAM | END_HEADERS, id, getRoot), frame(RST_STREAM, 0, id, u32(8)));
    const continuations = Array.from({ length: 20 }, () => frame(CONTINUATION, 0, 1, Buffer.from([0x40, 1, 0x61, 1, 0x62])));
    const cases = [
      // [what, bytes after the preface, GOAWAY error code]: PROTOCOL_ERROR, COMPRESSION_ERROR,
      // ENHANCE_YOUR_CALM.
      ['no SETTINGS first', [frame(PING, 0, 0, Buffer.alloc(8))], 0x1],
      ['DATA on stream 0', [frame(SETTINGS, 0, 0), frame(DATA, 0, 0, Buffer.from('x'))], 0x1],
      ['an undecodable header block', [frame(SETTINGS, 0, 0), frame(HEADERS, END_STREAM | END_HEADERS, 1, Buffer.from([0xff, 0xff, 0xff, 0xff]))], 0x9],
      ['a SETTINGS flood', [frame(SETTINGS, 0, 0), ...settingsFlood], 0xb],
      // The library's reset rate limit ends the connection with INTERNAL_ERROR.
      ['a rapid reset', [frame(SETTINGS, 0, 0), ...rapidReset], 0x2],
      ['endless CONTINUATION', [frame(SETTINGS, 0, 0), frame(HEADERS, END_STREAM, 1, getRoot), ...continuations], 0xb],
    ];
    for (const [what, rest, code] of cases) {
      const { frames: got, closedByPeer } = await exchangeFrames(Buffer.concat([Buffer.from(preface), ...rest]));
      const goaway = got.find((f) => f.type === GOAWAY);
      assert.ok(goaway, `${what}: GOAWAY`);
      assert.equal(goaway.payload.readUInt32BE(4), code, `${what}: error code`);
      assert.ok(closedByPeer, `${what}: the server closes`);
    }
    assert.equal((await curl('/')).statusLine, 'HTTP/2 200');
    // Malformed input is the peer's fault, not a failure worth a line.
    assert.equal(site.stderr.toString(), '');
  });

  test('streams beyond 100 open at once are refused, the others answered', async () => {
    const ids = Array.from({ length: 150 }, (_, i) => 2 * i + 1);
    const { frames: got } = await exchangeFrames(Buffer.concat([
      clientStart,
      ...ids.map((id) => frame(HEADERS, END_HEADERS, id, getRoot)),
      ...ids.map((id) => frame(DATA, END_STREAM, id)),
    ]), 1000);
    const answered = got.filter((f) => f.type === HEADERS).map((f) => f.streamId);
    const refused = got.filter((f) => f.type === RST_STREAM && f.payload.readUInt32BE(0) === 0x7).map((f) => f.streamId);
    assert.deepEqual(answered, ids.slice(0, 100));
    assert.deepEqual(refused, ids.slice(100));
    assert.equal(got.find((f) => f.type === GOAWAY), undefined);
  });

  test('a preface that is not quite the HTTP/2 one is an HTTP/1.x request and gets 400', async () => {
    const { data } = await exchange('PRI * HTTP/2.0\r\n\r\nSX\r\n\r\n');
    assert.match(data.toString('latin1'), /^HTTP\/1\.1 400 Bad Request\r\n/);
  });

  test('the connection stays open for the next request and ends on the peer\'s GOAWAY', async () => {
    const request = (id) => frame(HEADERS, END_STREAM | END_HEADERS, id, getRoot);
    const { frames: got, closedByPeer } = await exchangeFrames(Buffer.concat([
      clientStart, request(1), request(3), frame(GOAWAY, 0, 0, Buffer.concat([u32(0), u32(0)])),
    ]));
    const ended = got.filter((f) => (f.type === DATA || f.type === HEADERS) && f.flags & END_STREAM).map((f) => f.streamId);
    assert.deepEqual(ended, [1, 3]);
    assert.ok(closedByPeer);
  });
});
