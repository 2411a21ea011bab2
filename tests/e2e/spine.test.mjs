// The HTTP layer at the client boundary: header order, framing, persistence, limits, start-up.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startSite, exchange, parseHead, dechunk } from './lib/site.mjs';

const onion = /^http:\/\/[a-z2-7]{56}\.onion$/;

describe('a running server', () => {
  let site;
  before(async () => { site = await startSite(); });
  after(async () => { await site.stop(); });

  test('headers go out in the layer order, body chunked on HTTP/1.1', async () => {
    const { data } = await exchange('GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    const { statusLine, headers, rest } = parseHead(data);
    assert.equal(statusLine, 'HTTP/1.1 404 Not Found');
    const names = headers.map(([n]) => n).filter((n) => n !== 'Vary' && n !== 'Content-Encoding');
    assert.deepEqual(names, ['Transfer-Encoding', 'Date', 'Server', 'Onion-Location', 'Cache-Control', 'Content-Type']);
    const get = (n) => headers.find(([k]) => k === n)?.[1];
    assert.equal(get('Transfer-Encoding'), 'chunked');
    assert.match(get('Date'), /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$/);
    assert.match(get('Onion-Location'), onion);
    assert.equal(get('Cache-Control'), 'max-age=21600');
    assert.equal(headers.find(([n]) => /^content-length$/i.test(n)), undefined);
    assert.equal(headers.find(([n]) => /^connection$/i.test(n)), undefined);
    assert.equal(dechunk(rest).body.toString(), 'you want a favi-<i>what</i>now!?');
  });

  test('the route table over the wire', async () => {
    const page = /^<!DOCTYPE HTML>\n<html>.*<\/html>$/s;
    const favicon = 'you want a favi-<i>what</i>now!?';
    const refusal = "Verb disallowed; OR, route doesn't exist :(";
    const cases = [
      ['GET', '/', 200, page], ['GET', '///?x=1', 200, page],
      ['GET', '/index.html', 405, refusal], ['GET', '/x/', 405, refusal],
      ['GET', '/favicon.ico/', 404, favicon], ['GET', '//favicon.ico//', 404, favicon],
      ['GET', '/favicon.ico?v=2', 404, favicon], ['GET', '/%66avicon.ico', 404, favicon],
      ['GET', '/Favicon.ico', 405, refusal], ['GET', '/favicon.ico%2F', 405, refusal],
      ['GET', '/%2F', 405, refusal], ['POST', '/', 405, refusal], ['DELETE', '/', 405, refusal],
      ['OPTIONS', '/', 405, refusal], ['get', '/', 405, refusal],
    ];
    for (const [method, target, code, body] of cases) {
      const { data } = await exchange(`${method} ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
      const { statusLine, rest } = parseHead(data);
      assert.equal(statusLine.split(' ')[1], String(code), `${method} ${target}`);
      const text = dechunk(rest).body.toString();
      if (typeof body === 'string') assert.equal(text, body, `${method} ${target}`);
      else assert.match(text, body, `${method} ${target}`);
    }
  });

  test('HTTP/1.0 gets an unframed body and a close', async () => {
    const { data, closed } = await exchange('GET /nope HTTP/1.0\r\n\r\n');
    const { statusLine, headers, rest } = parseHead(data);
    assert.equal(statusLine, 'HTTP/1.0 405 Method Not Allowed');
    assert.equal(headers.find(([n]) => n === 'Transfer-Encoding'), undefined);
    assert.equal(rest.toString(), "Verb disallowed; OR, route doesn't exist :(");
    assert.ok(closed);
  });

  test('HEAD gets the fallback head, no body, no chunking, and a close', async () => {
    const { data, closed } = await exchange('HEAD / HTTP/1.1\r\nHost: x\r\n\r\n');
    const { statusLine, headers, rest } = parseHead(data);
    assert.equal(statusLine, 'HTTP/1.1 405 Method Not Allowed');
    assert.equal(headers.find(([n]) => n === 'Cache-Control')[1], 'no-cache');
    assert.equal(headers.find(([n]) => n === 'Transfer-Encoding'), undefined);
    assert.equal(rest.length, 0);
    assert.ok(closed);
  });

  test('an HTTP/1.1 connection carries several requests until "Connection: close" in any case', async () => {
    const one = 'GET / HTTP/1.1\r\nHost: x\r\n\r\n';
    const { data, closed } = await exchange(one + one + 'GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: CLOSE\r\n\r\n' + one);
    const statuses = data.toString('latin1').match(/^HTTP\/1\.1 \d+ [^\r]*/gm);
    assert.deepEqual(statuses, ['HTTP/1.1 200 OK', 'HTTP/1.1 200 OK', 'HTTP/1.1 404 Not Found']);
    assert.ok(closed);
  });

  // Most requests arrive with their connection and are answered at once; a request that comes
  // later than that, or in pieces, waits on the event loop and must get the same answer, and a
  // client that asked for the close gets a clean end, not a reset.
  test('a request that comes late or in pieces gets the same answer and a clean end', async () => {
    const request = 'GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n';
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    // [ms between the connection and the first bytes, how many bytes go first; the rest 200 ms later]
    const cases = [[0, request.length], [1500, request.length], [0, 10], [1500, 10]];
    await Promise.all(cases.map(([waitMs, first]) => new Promise((resolve, reject) => {
      const chunks = [];
      const socket = net.connect({ host: '127.0.0.1', port: 8080 }, async () => {
        await sleep(waitMs);
        socket.write(request.slice(0, first));
        if (first === request.length) return;
        await sleep(200);
        socket.write(request.slice(first));
      });
      socket.on('data', (d) => chunks.push(d));
      socket.on('error', (e) => reject(new Error(`${waitMs} ms, ${first} bytes first: ${e.code}`)));
      socket.on('end', () => {
        const { statusLine, rest } = parseHead(Buffer.concat(chunks));
        assert.equal(statusLine, 'HTTP/1.1 404 Not Found', `${waitMs} ms, ${first} bytes first`);
        assert.equal(dechunk(rest).body.toString(), 'you want a favi-<i>what</i>now!?');
        resolve();
      });
    })));
  });

  test('the connection stays open without a close', async () => {
    const { data, closed } = await exchange('GET / HTTP/1.1\r\nHost: x\r\n\r\n', { idleMs: 300 });
    assert.match(data.toString('latin1'), /^HTTP\/1\.1 200 OK/);
    assert.ok(!closed);
  });

  test('a header block over 51,200 bytes gets the layer\'s own 400', async () => {
    const big = 'GET / HTTP/1.1\r\nHost: x\r\nX-Big: ' + 'a'.repeat(52000) + '\r\n\r\n';
    const { data, closed } = await exchange(big);
    const { statusLine, headers, rest } = parseHead(data);
    assert.equal(statusLine, 'HTTP/1.1 400 Bad Request');
    assert.deepEqual(headers.map(([n]) => n), ['Date', 'Server', 'Content-Type']);
    assert.equal(headers[2][1], 'text/plain; charset=utf-8');
    assert.equal(rest.toString(), 'Bad Request');
    assert.ok(closed);
  });

  test('a header block just under the limit is served', async () => {
    const head = 'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Big: ';
    const big = head + 'a'.repeat(51200 - head.length - 4) + '\r\n\r\n';
    assert.equal(big.length, 51200);
    const { data } = await exchange(big);
    assert.match(data.toString('latin1'), /^HTTP\/1\.1 200 OK/);
  });

  test('a malformed request gets 400 and no routed headers', async () => {
    const { data } = await exchange('GARBAGE\r\n\r\n');
    const { statusLine, headers } = parseHead(data);
    assert.equal(statusLine, 'HTTP/1.1 400 Bad Request');
    assert.equal(headers.find(([n]) => n === 'Onion-Location'), undefined);
  });

  test('a small request body is skipped so the next request is served', async () => {
    const post = 'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n' + 'x'.repeat(5000);
    const { data } = await exchange(post + 'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    const statuses = data.toString('latin1').match(/^HTTP\/1\.1 \d+ [^\r]*/gm);
    assert.deepEqual(statuses, ['HTTP/1.1 405 Method Not Allowed', 'HTTP/1.1 200 OK']);
  });

  test('IPv4 answers while ::1 is refused', async () => {
    const refused = await new Promise((resolve) => {
      const s = net.connect({ host: '::1', port: 8080 }, () => { s.destroy(); resolve(false); });
      s.on('error', (e) => resolve(e.code === 'ECONNREFUSED' || e.code === 'EADDRNOTAVAIL'));
    });
    assert.ok(refused);
  });

  test('a connection that sends nothing is not given a refusal', async () => {
    const { data } = await exchange('', { idleMs: 300 });
    assert.equal(data.length, 0);
  });
});

describe('start-up and the end of the process', () => {
  test('a taken port: the start-up line, then the bind failure and status 1', async () => {
    const blocker = net.createServer().listen(8080, '0.0.0.0');
    await new Promise((r) => blocker.on('listening', r));
    try {
      const site = await startSite({ wait: false, argv0: '/opt/x/site' });
      const { code } = await site.exited;
      assert.equal(code, 1);
      assert.equal(site.stdout.toString(), 'Setting phasers to stun... (port 8080) (ctrl-c to quit)\n');
      assert.equal(site.stderr.toString(), 'site: bind: resource busy (Address already in use)\n');
    } finally {
      blocker.close();
    }
  });

  test('SIGINT flushes the buffered start-up line and ends by the signal', async () => {
    const site = await startSite();
    assert.equal(site.stdout.length, 0, 'a pipe keeps the line in the buffer');
    site.child.kill('SIGINT');
    const { signal } = await site.exited;
    assert.equal(signal, 'SIGINT');
    assert.equal(site.stdout.toString(), 'Setting phasers to stun... (port 8080) (ctrl-c to quit)\n');
    assert.equal(site.stderr.length, 0);
  });

  test('SIGTERM loses the buffered start-up line', async () => {
    const site = await startSite();
    site.child.kill('SIGTERM');
    const { signal } = await site.exited;
    assert.equal(signal, 'SIGTERM');
    assert.equal(site.stdout.length, 0);
  });
});
