// The start-up download against the fake list host: what the site keeps of the answer, and how
// each failure ends the process.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, test } from 'node:test';
import zlib from 'node:zlib';
import { binary, startSite } from './lib/site.mjs';
import { exitListUrl, httpAnswer, httpHead, listAnswer, makeCertificates, startFixtures, startSilentHost } from './fixtures/index.mjs';
import { getPage } from './fixtures/page.mjs';

const listHostName = new URL(exitListUrl(binary)).hostname;
const listed = '185.220.101.45';
const list = `102.130.113.9\n${listed}\n192.42.116.16\n`;
const textPlain = ['Content-Type', 'text/plain'];

// Starts the site against |answer| and returns it with a probe: is |value| part of the exit list text?
async function siteWith(answer, fixtures = {}) {
  const site = await startSite({ fixtures: { answer, ...fixtures } });
  const probe = async (value) => (await getPage([['CLIENT_IP', value]])).listed;
  return { site, probe, fake: site.fixtures };
}

describe('a download that succeeds', () => {
  test('the request goes through a CONNECT tunnel with the exact head, and the list screens', async () => {
    const { site, probe, fake } = await siteWith(listAnswer(list));
    try {
      assert.deepEqual(fake.proxy.connects.map((c) => c.target), [`${fake.host}:443`]);
      assert.equal(fake.listHost.requests.length, 1);
      assert.equal(fake.listHost.requests[0].head,
        `GET ${fake.url.pathname} HTTP/1.1\r\nHost: ${fake.host}\r\nAccept-Encoding: gzip`);
      assert.equal(await probe(listed), true);
      assert.equal(await probe('8.8.8.8'), false);
      assert.equal(await probe(`proxyPort = ${fake.proxy.port}}`), true, 'the proxy is in the description');
    } finally {
      await site.stop();
    }
  });

  test('credentials in https_proxy go to the proxy only', async () => {
    const fake = await startFixtures({ binary, answer: listAnswer(list) });
    const site = await startSite({
      fixtures: false,
      env: { ...fake.env, https_proxy: `http://list%20user:pw@127.0.0.1:${fake.proxy.port}` },
    });
    try {
      assert.equal(fake.proxy.connects[0].headers['proxy-authorization'],
        `Basic ${Buffer.from('list user:pw').toString('base64')}`);
      assert.equal(fake.listHost.requests[0].head.includes('pw'), false);
      const probe = async (value) => (await getPage([['CLIENT_IP', value]])).listed;
      assert.equal(await probe(`proxyPort = ${fake.proxy.port}}`), true);
      assert.equal(await probe('pw'), false);
    } finally {
      await site.stop();
      await fake.close();
    }
  });

  test('SYSTEM_CERTIFICATE_PATH may name a directory of certificates', async () => {
    const fake = await startFixtures({ binary, answer: listAnswer(list) });
    const site = await startSite({ fixtures: false, env: { ...fake.env, SYSTEM_CERTIFICATE_PATH: fake.certs.dir } });
    try {
      assert.equal((await getPage([['CLIENT_IP', listed]])).listed, true);
    } finally {
      await site.stop();
      await fake.close();
    }
  });

  const framings = [
    ['length-framed', () => httpAnswer({ headers: [textPlain], body: list })],
    ['chunked', () => httpAnswer({
      headers: [textPlain, ['Transfer-Encoding', 'chunked']],
      body: `5\r\n${list.slice(0, 5)}\r\n${(list.length - 5).toString(16)}\r\n${list.slice(5)}\r\n0\r\n\r\n`,
    })],
    ['close-delimited', () => httpAnswer({ headers: [textPlain], body: list, length: false })],
    ['after a 103 early hint', () => Buffer.concat([
      Buffer.from('HTTP/1.1 103 Early Hints\r\nLink: </hint-xyz.css>; rel=preload\r\n\r\n'),
      httpAnswer({ headers: [textPlain], body: list }),
    ])],
    ['at the head limits: a 4096-byte line and 100 fields', () => httpAnswer({
      headers: [textPlain, ['X-Long', 'v'.repeat(4096 - 'X-Long: '.length)],
        ...Array.from({ length: 97 }, (_, i) => [`X-${i}`, 'y'])],
      body: list,
    })],
    ['gzip-encoded', () => httpAnswer({
      headers: [textPlain, ['Content-Encoding', 'gzip']], body: zlib.gzipSync(list),
    })],
    ['a 404 error page', () => httpAnswer({ status: 404, reason: 'Not Found', headers: [textPlain],
      body: `<p>no list here; ask ${listed}</p>` })],
  ];
  for (const [name, answer] of framings) {
    test(`${name}: the answer serves as the list`, async () => {
      const { site, probe } = await siteWith(answer);
      try {
        assert.equal(await probe(listed), true);
        assert.equal(await probe('192.42.116.160'), false);
        if (name.includes('103')) assert.equal(await probe('hint-xyz.css'), true);
        if (name.includes('gzip')) assert.equal(await probe('Content-Encoding'), true, 'headers as received');
        if (name.includes('404')) assert.equal(await probe('statusCode = 404'), true);
      } finally {
        await site.stop();
      }
    });
  }

  test('a gzip body of type application/x-tar is kept as it came', async () => {
    const { site, probe } = await siteWith(() => httpAnswer({
      headers: [['Content-Type', 'application/x-tar'], ['Content-Encoding', 'gzip']],
      body: zlib.gzipSync(list),
    }));
    try {
      assert.equal(await probe(listed), false);
      assert.equal(await probe('application/x-tar'), true);
    } finally {
      await site.stop();
    }
  });

  test('redirects to another path and another host are followed, with the cookie they set', async () => {
    const { site, probe, fake } = await siteWith((request) => {
      if (request.target === '/torbulkexitlist') {
        return httpAnswer({ status: 302, reason: 'Found',
          headers: [['Location', '/moved/list?v=2'], ['Set-Cookie', 'seen=yes; Path=/']] });
      }
      if (request.target === '/moved/list?v=2') {
        return httpAnswer({ status: 301, reason: 'Moved', headers: [['Location', 'https://mirror.test/final']] });
      }
      return listAnswer(list)();
    }, { extraNames: ['mirror.test'] });
    try {
      const [first, second, third] = fake.listHost.requests;
      assert.equal(first.requestLine, 'GET /torbulkexitlist HTTP/1.1');
      assert.equal(second.head, `GET /moved/list?v=2 HTTP/1.1\r\nHost: ${fake.host}\r\n` +
        'Accept-Encoding: gzip\r\nCookie: seen=yes');
      assert.equal(third.head, 'GET /final HTTP/1.1\r\nHost: mirror.test\r\nAccept-Encoding: gzip');
      assert.deepEqual(fake.proxy.connects.map((c) => c.target).at(-1), 'mirror.test:443');
      assert.equal(await probe(listed), true);
      assert.equal(await probe('mirror.test'), true, 'the last request is described');
      assert.equal(await probe('cookie_host_only = True'), true, 'the jar is kept with the answer');
      assert.equal(await probe('seen'), true);
    } finally {
      await site.stop();
    }
  });
});

// Starts the site, which must fail its download; returns its exit, stdout and stderr lines.
async function failedStart({ answer, env = {}, refuse = 0, prefix = [], names } = {}) {
  const fake = await startFixtures({ binary, answer: answer || listAnswer(list), names });
  fake.proxy.refuse = refuse;
  try {
    const child = spawn(prefix[0] || binary, [...prefix.slice(1), ...(prefix.length ? [binary] : [])], {
      env: { ...process.env, ...fake.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    // A start-up that wrongly succeeds would serve forever; the slowest failure takes 30 s.
    const timer = setTimeout(() => child.kill('SIGKILL'), 45000);
    const code = await new Promise((resolve) => child.on('close', resolve));
    clearTimeout(timer);
    return { code, stdout, stderr, lines: stderr.split('\n'), requests: fake.listHost.requests.length };
  } finally {
    await fake.close();
  }
}

function assertFailure(result, cause, proxied = true) {
  const { code, stdout, stderr, lines } = result;
  assert.equal(code, 1, stderr);
  assert.equal(stdout, '');
  assert.equal(lines.length, 17, stderr);
  assert.equal(lines[0], 'site: HttpExceptionRequest Request {');
  assert.equal(lines[1].slice(0, 25), '  host                 = ');
  assert.equal(lines[8].startsWith(`  proxy                = ${proxied ? 'Just (Proxy' : 'Nothing'}`), true, lines[8]);
  assert.equal(lines[14], '}');
  assert.equal(lines[16], '');
  assert.match(lines[15], cause);
}

const head = (text) => () => Buffer.from(text, 'latin1');
const MiB = 1 << 20;
const tooLarge = /^ \(ResponseBodyTooLarge over 67108864 bytes\)$/;
// Room for a list far larger than a real one (under 1 MB), not for eleven 64 MiB bodies nor for
// the 240 MiB text of a 60 MiB list.
const addressSpace = ['prlimit', `--as=${350e6}`, '--'];
// An answer with a large body, made once on first use and written without a copy.
const large = (makeBody, head) => {
  let body;
  return (request, socket) => {
    body ??= makeBody();
    socket.write(httpHead({ ...head(request), length: body.length }));
    socket.end(body);
  };
};
const redirectTo = (r, extra = []) => ({ status: 302, reason: 'Found', headers: [['Location', `${r.target}x`], ...extra] });
const earlyHints = (fields) => `HTTP/1.1 103 Early Hints\r\n${'Link: </a.css>; rel=preload\r\n'.repeat(fields)}\r\n`;
const failures = [
  ['https_proxy at a closed port', { env: { https_proxy: 'http://127.0.0.1:9' } }, /^ \(ConnectionFailure .*refused/i],
  ['an unparsable https_proxy hides its credentials', { env: { https_proxy: 'http://user:secret@[nope' } },
    /^ \(InvalidProxyEnvironmentVariable "https_proxy" "http:\/\/<REDACTED>@\[nope"\)$/, false],
  ['the proxy refuses the tunnel', { refuse: 403 }, /^ \(ProxyConnectException "127\.0\.0\.1" \d+ \(Status \{statusCode = 403/],
  ['a certificate from another CA', { otherCa: true }, /^ \(InternalException .*certificate verify failed/],
  ['a certificate of the trusted CA for another name', { names: ['not-the-list.test'] },
    /^ \(InternalException .*certificate verify failed.*hostname mismatch/i],
  ['eleven redirects', { answer: (r) => httpAnswer({ status: 302, reason: 'Found', headers: [['Location', `${r.target}x`]] }) },
    /^ \(TooManyRedirects \[Response \{responseStatus = Status \{statusCode = 302/],
  ['a redirect away from https', { answer: () => httpAnswer({ status: 302, reason: 'Found',
    headers: [['Location', 'http://mirror.test/list']] }) },
    /^ \(InvalidUrlException "http:\/\/mirror\.test\/list" "Not an https URL"\)$/],
  ['a status line over 4096 bytes', { answer: head(`HTTP/1.1 200 ${'x'.repeat(5000)}\r\n\r\n`) }, /^ OverlongHeaders$/],
  ['a header line over 4096 bytes', { answer: head(`HTTP/1.1 200 OK\r\nX: ${'x'.repeat(4100)}\r\n\r\n`) }, /^ OverlongHeaders$/],
  ['101 header fields', { answer: head(`HTTP/1.1 200 OK\r\n${'X: y\r\n'.repeat(101)}\r\n`) }, /^ TooManyHeaderFields$/],
  ['a close before any answer', { answer: head('') }, /^ NoResponseDataReceived$/],
  ['a close inside the head', { answer: head('HTTP/1.1 200 OK\r\nContent-') }, /^ IncompleteHeaders$/],
  ['a malformed status line', { answer: head('HTTP/1.1 abc OK\r\n\r\n') }, /^ \(InvalidStatusLine "HTTP\/1\.1 abc OK"\)$/],
  ['a malformed header line', { answer: head('HTTP/1.1 200 OK\r\nGood: 1\r\nno colon here\r\n\r\n') },
    /^ \(InvalidHeader "no colon here"\)$/],
  ['a malformed chunk header', { answer: head('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n') },
    /^ InvalidChunkHeaders$/],
  ['a body shorter than its length', { answer: head('HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1.2.3.4\n') },
    /^ \(ResponseBodyTooShort 100 8\)$/],
  ['a redirect whose body is shorter than its length', {
    answer: head('HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 100\r\n\r\n1.2.3.4\n'),
  }, /^ \(ResponseBodyTooShort 100 8\)$/],
  ['a broken gzip stream', { answer: () => httpAnswer({ headers: [['Content-Encoding', 'gzip']], body: 'not gzip at all' }) },
    /^ \(HttpZlibException /],
  ['a body one byte over 64 MiB', { answer: large(() => Buffer.alloc(64 * MiB + 1, 'a'), () => ({})) }, tooLarge],
  ['a gzip body that inflates to one byte over 64 MiB', {
    answer: large(() => zlib.gzipSync(Buffer.alloc(64 * MiB + 1)), () => ({ headers: [['Content-Encoding', 'gzip']] })),
  }, tooLarge],
  ['103 answers with over 100 fields in all', { answer: head(`${earlyHints(60)}${earlyHints(41)}HTTP/1.1 200 OK\r\n\r\n`) },
    /^ TooManyHeaderFields$/],
  ['eleven redirects with 64 MiB bodies, in 350 MB of address space', {
    answer: large(() => Buffer.alloc(64 * MiB, 'r'), (r) => redirectTo(r)), prefix: addressSpace,
  }, /^ \(TooManyRedirects \[Response \{responseStatus = Status \{statusCode = 302/],
  ['eleven redirects with 4 KB fields: the line is cut', {
    answer: (r) => httpAnswer(redirectTo(r, Array.from({ length: 98 }, (_, i) => [`X-${i}`, 'v'.repeat(4000)]))),
  }, /^ \(TooManyRedirects \[Response \{responseStatus = Status \{statusCode = 302.*…$/],
];

describe('a download that fails ends start-up with sixteen lines and status 1', { concurrency: true }, () => {
  for (const [name, setup, cause, proxied] of failures) {
    test(name, async () => {
      let env = setup.env || {};
      let other;
      if (setup.otherCa) {
        other = makeCertificates(['other.test'], { caName: 'Another throwaway CA' });
        env = { SYSTEM_CERTIFICATE_PATH: other.caFile };
      }
      const result = await failedStart({
        answer: setup.answer,
        env,
        refuse: setup.refuse,
        names: setup.names,
        prefix: setup.prefix,
      }).finally(() => other?.remove());
      assertFailure(result, cause, proxied);
      if (name.startsWith('eleven redirects')) assert.equal(result.requests, 11);
      // Each line of the text is cut at 8192 bytes; the program's name comes before the first.
      for (const line of result.lines) assert.ok(Buffer.byteLength(line) <= 'site: '.length + 8192 + '…'.length);
    });
  }

  // In a network namespace of its own nothing resolves and nothing leaves the machine.
  const direct = [
    ['the real name without a proxy, where nothing resolves', { https_proxy: '' }],
    ['a list host that no_proxy exempts goes direct', { no_proxy: `example.org, .${listHostName.split('.').slice(1).join('.')}` }],
  ];
  for (const [name, env] of direct) {
    test(name, async () => {
      const result = await failedStart({ env, prefix: ['unshare', '-n'] });
      assertFailure(result, /^ \(ConnectionFailure getaddrinfo: /, false);
    });
  }

  test('a host that never completes TLS: ConnectionTimeout', async () => {
    const silent = await startSilentHost();
    try {
      const fake = await startFixtures({ binary });
      fake.proxy.targetPort = silent.port;
      const child = spawn(binary, [], { env: { ...process.env, ...fake.env }, stdio: ['ignore', 'pipe', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (d) => { stderr += d; });
      const code = await new Promise((resolve) => child.on('close', resolve));
      await fake.close();
      assertFailure({ code, stdout: '', stderr, lines: stderr.split('\n') }, /^ ConnectionTimeout$/);
    } finally {
      await silent.close();
    }
  });

  test('a host that never answers after TLS: ResponseTimeout', async () => {
    const result = await failedStart({ answer: () => null });
    assertFailure(result, /^ ResponseTimeout$/);
  });
});

// Memory for the list but not for its text: the one build at start-up fails, before anything listens.
test('a list whose text cannot be built ends start-up with the cause, not each page request', async () => {
  const nul = zlib.gzipSync(Buffer.alloc(60 * MiB));
  const { code, stdout, stderr } = await failedStart({
    answer: () => httpAnswer({ headers: [['Content-Encoding', 'gzip']], body: nul }), prefix: addressSpace,
  });
  assert.equal(code, 1, stderr);
  assert.equal(stdout, '');
  assert.equal(stderr, `site: cannot build the exit list text of a ${60 * MiB}-byte list: std::bad_alloc\n`);
});
