// The compression and request-log layers as a client and the operator see them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { gunzipSync } from 'node:zlib';
import { startSite, exchange, parseHead, dechunk } from './lib/site.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const startupLine = 'Setting phasers to stun... (port 8080) (ctrl-c to quit)\n';
const sgr = (n) => `\x1b[${n}m`;
const white = (text) => `${sgr(37)}${text}${sgr(0)}`;
const time = /^-?\d+(\.\d{1,12})?s$/;

// One GET with |headers|, on its own connection: the head and the body, de-chunked.
async function get(path, headers = [], method = 'GET') {
  const lines = [`${method} ${path} HTTP/1.1`, 'Host: x', 'Connection: close', ...headers.map(([n, v]) => `${n}: ${v}`)];
  const { data } = await exchange(lines.join('\r\n') + '\r\n\r\n');
  const { statusLine, headers: answer, rest } = parseHead(data);
  const chunked = answer.some(([n, v]) => n === 'Transfer-Encoding' && v === 'chunked');
  return { statusLine, headers: answer, body: chunked ? dechunk(rest).body : rest };
}

describe('compression', () => {
  let site;
  before(async () => { site = await startSite(); });
  after(async () => { await site?.stop(); });

  for (const path of ['/', '/favicon.ico/', '/nope']) {
    test(`${path}: the header order without and with gzip, and a body that gunzips to the plain one`, async () => {
      const plain = await get(path);
      assert.deepEqual(plain.headers.map(([n]) => n),
        ['Transfer-Encoding', 'Date', 'Server', 'Onion-Location', 'Cache-Control', 'Content-Type', 'Vary']);
      assert.deepEqual(plain.headers.at(-1), ['Vary', 'Accept-Encoding']);

      const gz = await get(path, [['Accept-Encoding', 'deflate, gzip;q=0.5']]);
      assert.equal(gz.statusLine, plain.statusLine);
      assert.deepEqual(gz.headers.map(([n]) => n),
        ['Transfer-Encoding', 'Date', 'Server', 'Content-Encoding', 'Onion-Location', 'Cache-Control', 'Content-Type',
          'Vary']);
      assert.equal(gz.headers[3][1], 'gzip');
      assert.deepEqual(gz.headers.at(-1), ['Vary', 'Accept-Encoding']);
      assert.equal(gz.body[0], 0x1f, 'a gzip stream');
      assert.ok(plain.body.length > 0);
      assert.deepEqual(gunzipSync(gz.body), plain.body);
      // The shared compressed copy is what every later answer sends.
      const again = await get(path, [['Accept-Encoding', 'gzip']]);
      assert.deepEqual(again.body, gz.body);
    });
  }

  test('no gzip for values that do not accept it, nor for MSIE 6', async () => {
    const cases = [
      [['Accept-Encoding', 'GZIP']],
      [['Accept-Encoding', 'gzip;q=0']],
      [['Accept-Encoding', 'x-gzip, *']],
      [['Accept-Encoding', 'gzip'], ['User-Agent', 'Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)']],
    ];
    for (const headers of cases) {
      const answer = await get('/favicon.ico/', headers);
      assert.equal(answer.headers.find(([n]) => n === 'Content-Encoding'), undefined, JSON.stringify(headers));
      assert.equal(answer.body.toString(), 'you want a favi-<i>what</i>now!?');
    }
  });

  test('a HEAD that accepts gzip gets Content-Encoding and no body', async () => {
    const { data, closed } = await exchange('HEAD / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n');
    const { statusLine, headers, rest } = parseHead(data);
    assert.equal(statusLine, 'HTTP/1.1 405 Method Not Allowed');
    assert.deepEqual(headers.map(([n]) => n),
      ['Date', 'Server', 'Content-Encoding', 'Onion-Location', 'Cache-Control', 'Content-Type', 'Vary']);
    assert.equal(rest.length, 0);
    assert.ok(closed);
  });
});

// Splits standard output into log entries; each ends with its status line.
function entriesOf(text) {
  const entries = [];
  const end = /\x1b\[37m {2}Status: \x1b\[0m[^\n]*\n/g;
  let from = 0;
  for (let m; (m = end.exec(text));) {
    entries.push(text.slice(from, end.lastIndex));
    from = end.lastIndex;
  }
  return { entries, rest: text.slice(from) };
}

// Returns the entry with its elapsed time checked and replaced by "T".
function withoutTime(entry) {
  const lines = entry.split('\n');
  const last = lines.at(-2);
  const cut = last.lastIndexOf(' ');
  assert.match(last.slice(cut + 1), time);
  lines[lines.length - 2] = last.slice(0, cut) + ' T';
  return lines.join('\n');
}

describe('the request log', () => {
  let site, seen = 0;
  before(async () => { site = await startSite(); });
  after(async () => { await site?.stop(); });

  // Resolves with the entries written since the last call, once |count| of them have arrived.
  async function newEntries(count = 1) {
    for (let i = 0; i < 200; i++) {
      let text = site.stdout.toString('utf8');
      if (text.startsWith(startupLine)) text = text.slice(startupLine.length);
      const { entries } = entriesOf(text);
      if (entries.length >= seen + count) {
        const fresh = entries.slice(seen);
        seen = entries.length;
        return fresh;
      }
      await sleep(10);
    }
    throw new Error(`no new entry in ${JSON.stringify(site.stdout.toString('latin1'))}`);
  }

  async function entryFor(raw) {
    await exchange(raw);
    const [entry] = await newEntries();
    return withoutTime(entry);
  }

  test('the buffered start-up line comes out with the first entry', async () => {
    assert.equal(site.stdout.length, 0, 'nothing before the first request on a pipe');
    const entry = await entryFor('GET /?a=1&b HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\nConnection: close\r\n\r\n');
    assert.ok(site.stdout.toString().startsWith(startupLine));
    assert.equal(entry,
      `${sgr(36)}GET${sgr(0)} /\n` +
      `${white('  Params: ')}[("a","1"),("b","")]\n` +
      `${white('  Accept: ')}text/html\n` +
      `${white('  Status: ')}${sgr(32)}200 OK${sgr(0)} T\n`);
  });

  const post = (type, body, extra = '') =>
    `POST / HTTP/1.1\r\nHost: x\r\nContent-Type: ${type}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
    `${extra}Connection: close\r\n\r\n${body}`;
  const refused = `${white('  Status: ')}${sgr(31)}405 Method Not Allowed${sgr(0)} T\n`;

  test('a URL-encoded POST: its parameters and body', async () => {
    const entry = await entryFor(post('application/x-www-form-urlencoded', 'x=1', 'Accept: */*\r\n'));
    assert.equal(entry,
      `${sgr(33)}POST${sgr(0)} /\n` +
      `${white('  Params: ')}[("x","1")]\n` +
      `${white('  Request Body: ')}x=1\n` +
      `${white('  Accept: ')}*/*\n` + refused);
  });

  test('a multipart POST: fields, then files, and its body with the line breaks escaped', async () => {
    const body = '--XyZ\r\nContent-Disposition: form-data; name="up"; filename="a.txt"\r\n' +
      'Content-Type: text/plain\r\n\r\nfile\r\n' +
      '--XyZ\r\nContent-Disposition: form-data; name="title"\r\n\r\nHi \u00e9\r\n--XyZ--\r\n';
    const entry = await entryFor(post('multipart/form-data; boundary=XyZ', body));
    assert.equal(entry,
      `${sgr(33)}POST${sgr(0)} /\n` +
      `${white('  Params: ')}[("title","Hi \\195\\169"),("up","FILE: a.txt")]\n` +
      `${white('  Request Body: ')}${body.replaceAll('\r', '\\r').replaceAll('\n', '\\n')}\n` +
      `${white('  Accept: ')}\n` + refused);
  });

  test('a 3,000-byte POST: neither parameters nor body', async () => {
    const entry = await entryFor(post('application/x-www-form-urlencoded', 'x=' + 'a'.repeat(2998)));
    assert.equal(entry, `${sgr(33)}POST${sgr(0)} /\n${white('  Accept: ')}\n` + refused);
  });

  test('a GET without Accept, a favicon, and a tab in Accept', async () => {
    assert.equal(await entryFor('GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'),
      `${sgr(36)}GET${sgr(0)} /favicon.ico\n${white('  Accept: ')}\n` +
      `${white('  Status: ')}${sgr(31)}404 Not Found${sgr(0)} T\n`);
    const tabbed = await entryFor('GET / HTTP/1.1\r\nHost: x\r\nAccept: a\tb\r\nConnection: close\r\n\r\n');
    assert.ok(tabbed.includes(`${white('  Accept: ')}a\\tb\n`), JSON.stringify(tabbed));
  });

  test('control characters in a body cannot drive the terminal or forge lines', async () => {
    const forged = `hi\x1b[2J\n${sgr(36)}GET${sgr(0)} /forged\x7f`;
    const entry = await entryFor(post('text/plain', forged));
    assert.equal(entry,
      `${sgr(33)}POST${sgr(0)} /\n` +
      `${white('  Request Body: ')}hi\\ESC[2J\\n\\ESC[36mGET\\ESC[0m /forged\\DEL\n` +
      `${white('  Accept: ')}\n` + refused);
  });

  test('a request the HTTP layer refuses leaves no entry', async () => {
    await exchange('GET /big HTTP/1.1\r\nHost: x\r\nX-Big: ' + 'a'.repeat(52000) + '\r\n\r\n');
    const entry = await entryFor('GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.ok(entry.startsWith(`${sgr(36)}GET${sgr(0)} /after\n`), JSON.stringify(entry));
  });

  test('entries of many concurrent requests never interleave', async () => {
    const count = 300;
    const connections = 50;
    let next = 0;
    const worker = async () => {
      for (let i; (i = next++) < count;) {
        // Some answers are compressed, some not; each gets its own entry.
        const gzip = i % 2 ? 'Accept-Encoding: gzip\r\n' : '';
        await exchange(`GET /c/${i} HTTP/1.1\r\nHost: x\r\n${gzip}Connection: close\r\n\r\n`);
      }
    };
    await Promise.all(Array.from({ length: connections }, worker));
    const entries = await newEntries(count);
    assert.equal(entries.length, count);
    const paths = entries.map((entry) => {
      const m = /^\x1b\[36mGET\x1b\[0m \/c\/(\d+)\n\x1b\[37m {2}Accept: \x1b\[0m\n\x1b\[37m {2}Status: \x1b\[0m\x1b\[31m405 Method Not Allowed\x1b\[0m (\S+)\n$/.exec(entry);
      assert.ok(m, `not one whole entry: ${JSON.stringify(entry)}`);
      assert.match(m[2], time);
      return Number(m[1]);
    });
    assert.deepEqual(paths.sort((a, b) => a - b), Array.from({ length: count }, (_, i) => i));
    const { rest } = entriesOf(site.stdout.toString('utf8'));
    assert.equal(rest, '', 'nothing after the last whole entry');
  });
});
