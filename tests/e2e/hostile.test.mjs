// Hostile framing: requests a proxy and the server could read differently (smuggling), malformed
// lines, pipelining. For each: the statuses in order, whether the connection stays open, and which
// requests reached the routes (the request log's entries), so that nothing is routed twice.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { startSite, exchange, port } from './lib/site.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The request lines of the log entries in |stdout|: each entry opens with the coloured method.
function routedRequests(stdout) {
  const line = /^\x1b\[\d+m([^\x1b]*)\x1b\[0m (.*)$/gm;
  return [...stdout.toString('latin1').matchAll(line)].map(([, method, path]) => `${method} ${path}`);
}

const statuses = (data) => [...data.toString('latin1').matchAll(/^HTTP\/1\.[01] (\d{3}) /gm)].map(([, code]) => Number(code));

const smuggled = 'GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n';
const post = (headers, body = '') => `POST /p HTTP/1.1\r\nHost: x\r\n${headers}\r\n${body}`;

// [name, raw bytes, statuses in order, connection stays open, requests that reach the routes]
const cases = [
  ['Content-Length then Transfer-Encoding',
    post('Content-Length: 5\r\nTransfer-Encoding: chunked\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['Transfer-Encoding then Content-Length',
    post('Transfer-Encoding: chunked\r\nContent-Length: 40\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['Transfer-Encoding whose last coding is not chunked',
    post('Transfer-Encoding: chunked, identity\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['Transfer-Encoding without chunked',
    post('Transfer-Encoding: gzip\r\n', smuggled), [400], false, []],
  ['Transfer-Encoding given twice, chunked first',
    post('Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  // Only a lone chunked frames a body: a coding before it is one the server does not implement.
  ['chunked after a coding on another Transfer-Encoding line',
    post('Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n', '0\r\n\r\n' + smuggled), [501], false, []],
  ['Transfer-Encoding gzip, chunked', post('Transfer-Encoding: gzip, chunked\r\n', '0\r\n\r\n' + smuggled), [501], false, []],
  ['Transfer-Encoding identity, chunked',
    post('Transfer-Encoding: identity, chunked\r\n', '0\r\n\r\n' + smuggled), [501], false, []],
  ['chunked with a parameter', post('Transfer-Encoding: chunked;x=1\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['chunked after a coding that is not a token',
    post('Transfer-Encoding: g@zip, chunked\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['chunked given twice in one list', post('Transfer-Encoding: chunked, chunked\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['an empty Transfer-Encoding', post('Transfer-Encoding: ,\r\n', smuggled), [400], false, []],
  ['Transfer-Encoding in another letter case, with white space',
    post('transfer-encoding:  CHUNKED , \r\n', '0\r\n\r\n' + smuggled), [405, 405], true, ['POST /p', 'GET /smuggled']],
  // A front end that does not unfold sees an empty Transfer-Encoding, or only its first line.
  ['Transfer-Encoding folded onto its own line',
    post('Transfer-Encoding:\r\n chunked\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['Transfer-Encoding folded after a coding',
    post('Transfer-Encoding: chunked\r\n\t, chunked\r\n', '0\r\n\r\n' + smuggled), [400], false, []],
  ['two differing Content-Length headers',
    post('Content-Length: 3\r\nContent-Length: 4\r\n', 'abcd' + smuggled), [400], false, []],
  ['a Content-Length list of differing values', post('Content-Length: 3, 4\r\n', 'abcd'), [400], false, []],
  ['a Content-Length list of equal values',
    post('Content-Length: 4, 4\r\n', 'abcd' + smuggled), [405, 405], true, ['POST /p', 'GET /smuggled']],
  ['a Content-Length with a sign', post('Content-Length: +4\r\n', 'abcd'), [400], false, []],
  ['a Content-Length that is not a number', post('Content-Length: 4x\r\n', 'abcd'), [400], false, []],
  ['a Content-Length beyond 64 bits', post('Content-Length: 99999999999999999999\r\n'), [400], false, []],
  ['a chunk size that is not hexadecimal', post('Transfer-Encoding: chunked\r\n', 'zz\r\nabc\r\n0\r\n\r\n'), [400], false, []],
  ['a chunk size beyond 64 bits',
    post('Transfer-Encoding: chunked\r\n', '10000000000000000\r\nabc\r\n0\r\n\r\n'), [400], false, []],
  ['a chunk without its closing line end',
    post('Transfer-Encoding: chunked\r\n', '3\r\nabcX\r\n0\r\n\r\n'), [400], false, []],
  ['a well-formed chunked body', post('Transfer-Encoding: chunked\r\n', '3\r\nabc\r\n0\r\n\r\n' + smuggled),
    [405, 405], true, ['POST /p', 'GET /smuggled']],
  // Beast holds a chunk-size line and the trailer section whole until they end, and bounds neither.
  ['a chunk extension over the header limit',
    post('Transfer-Encoding: chunked\r\n', '1;a=' + 'e'.repeat(60000)), [400], false, []],
  ['a trailer section over the header limit',
    post('Transfer-Encoding: chunked\r\n', '0\r\nX: ' + 't'.repeat(60000)), [400], false, []],
  ['a chunk extension and a trailer under the header limit',
    post('Transfer-Encoding: chunked\r\n', `1;a=${'e'.repeat(40000)}\r\nx\r\n0\r\nX: ${'t'.repeat(40000)}\r\n\r\n` + smuggled),
    [405, 405], true, ['POST /p', 'GET /smuggled']],
  // Too long to read and drop: answered from the header, then the connection ends without a
  // reset, so the answer is not lost while the client is still sending.
  ['a Content-Length body over the unread-body flush',
    post('Content-Length: 300000\r\n', 'x'.repeat(300000) + smuggled), [405], false, ['POST /p']],
  ['a chunked body over the unread-body flush',
    post('Transfer-Encoding: chunked\r\n', '30000\r\n' + 'x'.repeat(0x30000) + '\r\n0\r\n\r\n' + smuggled), [405], false, ['POST /p']],
  // Answered from the header, so the body is never asked for.
  ['Expect: 100-continue with a body over the unread-body flush',
    post('Expect: 100-continue\r\nContent-Length: 300000\r\n'), [405], false, ['POST /p']],
  ['Expect: 100-continue from an HTTP/1.0 client',
    'POST /old HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello', [405], false, ['POST /old']],
  ['a refused request followed by more bytes', 'GET /c HTTP/1.1\r\nNoColon\r\n\r\n' + 'x'.repeat(300000), [400], false, []],
  ['a header line without a colon', 'GET /c HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n', [400], false, []],
  ['white space between a field name and its colon',
    post('Transfer-Encoding : chunked\r\n', '0\r\n\r\n'), [400], false, []],
  ['white space before the first header line', 'GET /w HTTP/1.1\r\n Host: x\r\n\r\n', [400], false, []],
  // Folding may be refused or unfolded; this server unfolds, so the log shows one line.
  ['an obs-fold continuation line', 'GET /f HTTP/1.1\r\nHost: x\r\nAccept: a\r\n b\r\n\r\n', [405], true, ['GET /f']],
  ['an obs-fold after a field that ends in Transfer-Encoding',
    'GET /f HTTP/1.1\r\nHost: x\r\nX-Transfer-Encoding: a\r\n b\r\n\r\n', [405], true, ['GET /f']],
  ['HTTP/1.1 without Host', 'GET /h HTTP/1.1\r\nAccept: */*\r\n\r\n' + smuggled, [400], false, []],
  ['HTTP/1.1 with two Host fields', 'GET /h HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n' + smuggled, [400], false, []],
  ['HTTP/1.0 without Host', 'GET /h HTTP/1.0\r\n\r\n', [405], false, ['GET /h']],
  ['HTTP/1.0 with two Host fields', 'GET /h HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n', [400], false, []],
  // The absolute form is routed on its path and query, as the origin form would be.
  ['an absolute-form target', 'GET http://x/abs?q=1 HTTP/1.1\r\nHost: x\r\n\r\n' + smuggled,
    [405, 405], true, ['GET /abs', 'GET /smuggled']],
  ['an absolute-form target without a path', 'GET HTTPS://x:8080?q=1 HTTP/1.1\r\nHost: x\r\n\r\n', [200], true, ['GET /']],
  ['an asterisk target', 'OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n', [405], true, ['OPTIONS *']],
  ['a bare LF ending the lines', 'GET /lf HTTP/1.1\nHost: x\n\n', [400], false, []],
  ['a bare CR inside a header line', 'GET /cr HTTP/1.1\r\nHost: x\rX: y\r\n\r\n', [400], false, []],
  ['a bare CR ending the request line', 'GET /cr HTTP/1.1\rHost: x\r\n\r\n', [400], false, []],
  ['a NUL inside a header value', 'GET /nul HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n', [400], false, []],
  ['a request line over the header limit', `GET /${'a'.repeat(52000)} HTTP/1.1\r\nHost: x\r\n\r\n`, [400], false, []],
  ['HTTP/1.0 with Transfer-Encoding',
    'POST /old HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n', [400], false, []],
  ['HTTP/1.0 with Transfer-Encoding and Content-Length',
    'POST /old HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello', [400], false, []],
  ['pipelined requests, a body among them',
    'GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n' +
    post('Content-Length: 11\r\n', 'GET /2 HTTP') + 'GET / HTTP/1.1\r\nHost: x\r\n\r\n',
    [405, 404, 405, 200], true, ['GET /1', 'GET /favicon.ico', 'POST /p', 'GET /']],
  ['pipelined requests up to a close',
    'GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\nGET /3 HTTP/1.1\r\n\r\n',
    [405, 405], false, ['GET /1', 'GET /2']],
  ['pipelined requests up to a malformed one',
    'GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nBroken\r\n\r\nGET /3 HTTP/1.1\r\n\r\n',
    [405, 400], false, ['GET /1']],
];

// Sends |head|, then |body| once an answer has begun or |waitMs| passed; resolves with the
// statuses that came before the body and all of them.
function sendAwaitingContinue(head, body, waitMs = 1500) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1' }, () => socket.write(head));
    let data = Buffer.alloc(0);
    let beforeBody = null;
    let idle;
    const sendBody = () => {
      if (beforeBody) return;
      beforeBody = statuses(data);
      socket.write(body);
      idle = setTimeout(() => socket.destroy(), 400);
    };
    const waiting = setTimeout(sendBody, waitMs);
    socket.on('data', (d) => {
      data = Buffer.concat([data, d]);
      if (!beforeBody && data.includes('\r\n\r\n')) {
        clearTimeout(waiting);
        sendBody();
      } else if (beforeBody) {
        clearTimeout(idle);
        idle = setTimeout(() => socket.destroy(), 400);
      }
    });
    socket.on('error', (e) => { if (e.code !== 'ECONNRESET') reject(e); });
    socket.on('close', () => {
      clearTimeout(waiting);
      clearTimeout(idle);
      resolve({ beforeBody, all: statuses(data) });
    });
  });
}

describe('hostile framing', () => {
  let site;
  before(async () => { site = await startSite(); });
  after(async () => { await site.stop(); });

  for (const [name, bytes, expected, staysOpen, routed] of cases) {
    test(name, async () => {
      const seen = routedRequests(site.stdout).length;
      const { data, closed } = await exchange(bytes, { idleMs: 400 });
      assert.deepEqual(statuses(data), expected);
      assert.equal(!closed, staysOpen, staysOpen ? 'the connection stays open' : 'the connection is closed');
      // The log writes its entry before the answer goes out; give the pipe a moment.
      await sleep(50);
      assert.deepEqual(routedRequests(site.stdout).slice(seen), routed);
    });
  }

  // The client holds its body back until it hears 100 (Continue); without it, it waits out a timer.
  for (const [name, headers, body] of [
    ['a body with a length', 'Expect: 100-continue\r\nContent-Length: 5\r\n', 'hello'],
    ['a chunked body', 'Expect: 100-Continue\r\nTransfer-Encoding: chunked\r\n', '5\r\nhello\r\n0\r\n\r\n'],
  ]) {
    test(`Expect: 100-continue with ${name} hears 100 before it sends the body`, async () => {
      const { beforeBody, all } = await sendAwaitingContinue(post(headers), body + smuggled);
      assert.deepEqual(beforeBody, [100]);
      assert.deepEqual(all, [100, 405, 405]);
    });
  }

  test('an obs-fold reaches the routes as one line', async () => {
    await exchange('GET /fold HTTP/1.1\r\nHost: x\r\nAccept: one\r\n\t two\r\nConnection: close\r\n\r\n');
    await sleep(50);
    const text = site.stdout.toString('latin1');
    const entry = text.slice(text.lastIndexOf('GET\x1b[0m /fold'));
    assert.match(entry, /Accept: \x1b\[0mone +two\n/);
  });

  // The answer to a request whose body is left unread must still arrive when the client's
  // receive buffer is small, so that it waits in the server's send queue when the server ends
  // the connection: a plain close would reset it away. Node cannot shrink the buffer; Python can.
  const python = (() => { try { execFileSync('python3', ['-c', '']); return true; } catch { return false; } })();
  test('an answer before an unread body survives a slow receiver', { skip: !python && 'needs python3' }, () => {
    const client = `
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
s.connect(('127.0.0.1', 8080))
s.sendall(b'GET / HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 300000\\r\\n\\r\\n' + b'x' * 20000)
time.sleep(0.3)
data = b''
try:
    while True:
        d = s.recv(65536)
        if not d: break
        data += d
except ConnectionError:
    pass
print(data.startswith(b'HTTP/1.1 200 OK') and data.endswith(b'</html>\\r\\n0\\r\\n\\r\\n'))
`;
    for (let i = 0; i < 5; i++) assert.equal(execFileSync('python3', ['-c', client]).toString().trim(), 'True');
  });

  test('no refusal reports anything on standard error', () => {
    assert.equal(site.stderr.toString(), '');
  });
});
