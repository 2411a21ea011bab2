// Which visitors get the notice: the address headers of a page request against the exit list text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startSite } from './lib/site.mjs';
import { getPage, noticeStart } from './fixtures/page.mjs';

let site;
before(async () => { site = await startSite(); });  // the sample list of the fixtures
after(() => site.stop());

const listedAddress = '185.220.101.1';  // in the sample list, as is 185.220.101.45
const cases = [
  ['none of the nine headers', [], false],
  ['a listed forwarded-for address', [['X-Forwarded-For', listedAddress]], true],
  ['an unlisted address', [['X-Forwarded-For', '8.8.8.8']], false],
  ['the empty top header wins over anything lower', [['X-Forwarded-For', '8.8.8.8'], ['CLIENT_IP', '']], true],
  ['CLIENT_IP outranks x-forwarded-for', [['X-Forwarded-For', listedAddress], ['CLIENT_IP', '8.8.8.8']], false],
  ['the underscore name outranks the hyphen one', [['X-Forwarded-For', listedAddress], ['X_FORWARDED_FOR', '8.8.8.8']], false],
  ['a lower header counts when the higher are absent', [['REMOTE_ADDR', '8.8.8.8'], ['Via', listedAddress]], true],
  ['a name in another letter case', [['client_ip', listedAddress]], true],
  ['Client-IP is none of the nine', [['Client-IP', listedAddress]], false],
  ['the first of a repeated header', [['X-Forwarded-For', listedAddress], ['X-Forwarded-For', '8.8.8.8']], true],
  ['the first of a repeated header, reversed', [['X-Forwarded-For', '8.8.8.8'], ['X-Forwarded-For', listedAddress]], false],
  ['a piece of a longer listed address', [['CLIENT_IP', '5.220.101.4']], true],
  ['a list of addresses is one text', [['X-Forwarded-For', `${listedAddress}, 10.0.0.1`]], false],
  ['an address with a port', [['X-Forwarded-For', `${listedAddress}:443`]], false],
  ['a listed IPv6 address', [['CLIENT_IP', '2a0b:f4c2:2::1']], true],
  ['the same IPv6 address in capitals', [['CLIENT_IP', '2A0B:F4C2:2::1']], false],
  ['the protocol version', [['CLIENT_IP', 'HTTP/1.1']], true],
  ['a response header name of the list answer', [['CLIENT_IP', 'Content-Type']], true],
  ['the port and method of the request', [['CLIENT_IP', '443']], true],
  ['a piece of the request description', [['CLIENT_IP', 'ResponseTimeoutDefault']], true],
  ['a quote is tested in its escaped form', [['CLIENT_IP', '"GET"']], false],
];

describe('the client address against the exit list text', () => {
  for (const [name, headers, listed] of cases) {
    test(name, async () => {
      const page = await getPage(headers);
      assert.equal(page.statusLine, 'HTTP/1.0 200 OK');
      assert.equal(page.listed, listed);
      assert.equal(page.body.includes('<script>'), !listed);
    });
  }
});

describe('the two outcomes', () => {
  test('listed and unlisted visitors get the same status line and headers', async () => {
    const withoutDate = (headers) => headers.filter(([n]) => n !== 'Date');
    const listed = await getPage([['X-Forwarded-For', listedAddress]]);
    const unlisted = await getPage([['X-Forwarded-For', '8.8.8.8']]);
    assert.equal(listed.statusLine, unlisted.statusLine);
    assert.deepEqual(withoutDate(listed.headers), withoutDate(unlisted.headers));
    assert.notEqual(listed.body, unlisted.body);
  });

  test('the whole document for a listed visitor', async () => {
    const { body } = await getPage([['X-Forwarded-For', listedAddress]]);
    const noticeAt = body.indexOf(noticeStart);
    assert.equal(body.slice(0, noticeAt).endsWith('</noscript>'), true);
    assert.equal(body.slice(noticeAt),
      'You are using Tor. I won&#39;t serve Javascript to Tor, because you should have it disabled. ' +
      'Go disable it now and leave :3 (psst. The onionsite lets you use javascript. You can get it ' +
      'from the Onion-Location header)</body></html>');
    assert.equal(Buffer.byteLength(body), 466);
  });
});
