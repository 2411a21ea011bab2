// Browser benchmark of the terminal, in Chromium against the real server:
//   - the first render: from the start of the application script to the end of the start call;
//   - one keystroke's update and render with 5,000 segments in the output;
//   - one submitted line's update and render at that size;
//   - the page's size as the server sends it, plain and gzipped.
//
//   SITE_BINARY=build/release/site node bench/terminal.mjs
// The server listens on the fixed port 8080; run it where that port is free (e.g. `unshare -n`).
import http from 'node:http';
import { gzipSync } from 'node:zlib';
import { launchBrowser, pageUrl, startServer } from '../tests/browser/browser.mjs';

const targetSegments = 5000;
const keystrokes = 300;
const submissions = 30;
const loads = 21;
// The page for an unlisted visitor, gzipped as the server sends it, stays within 11 KiB.
const pageBudget = 11 * 1024;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  return { median: percentile(sorted, 50), p95: percentile(sorted, 95), max: sorted[sorted.length - 1], mean };
}

// The page's bytes as the server sends them, with and without gzip.
function pageBytes(acceptGzip) {
  return new Promise((resolve, reject) => {
    const request = http.get(pageUrl, { headers: acceptGzip ? { 'Accept-Encoding': 'gzip' } : {} }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ body: Buffer.concat(chunks), encoding: response.headers['content-encoding'] ?? 'identity' }));
    });
    request.on('error', reject);
  });
}

// Times the real application script: a mark before it, and the start call wrapped where the page
// script makes it.
async function firstRender(browser) {
  const context = await browser.newContext();
  await context.route(pageUrl, async (route) => {
    const response = await route.fetch();
    const html = (await response.text())
      .replace('<script>', '<script>window.scriptStart=performance.now();</script><script>')
      .replace(/var app=(Terminal\.Main\.init\([^)]*\));/, 'var initStart=performance.now();var app=$1;window.initEnd=performance.now();window.initMs=initEnd-initStart;');
    await route.fulfill({ response, body: html });
  });
  const samples = { script: [], init: [] };
  const page = await context.newPage();
  for (let i = 0; i < loads; i++) {
    await page.goto(pageUrl);
    const { script, init } = await page.evaluate(() => ({ script: window.initEnd - window.scriptStart, init: window.initMs }));
    if (!(init >= 0)) throw new Error('the start call was not timed; the page script changed its form');
    samples.script.push(script);
    samples.init.push(init);
  }
  await context.close();
  // The first load also compiles the script from nothing; later loads may reuse the browser's cache.
  return {
    coldScript: samples.script[0],
    coldInit: samples.init[0],
    script: summary(samples.script.slice(1)),
    init: summary(samples.init.slice(1)),
  };
}

async function largeOutput(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(pageUrl);
  // Each line of help adds its echo and the help text: ten segments, plain and coloured.
  const segments = await page.evaluate((target) => {
    const input = document.getElementById('init-focus');
    const area = () => document.querySelector('main').children[1];
    const count = () => area().childNodes.length;
    while (count() < target) {
      input.value = 'help\n';
      input.dispatchEvent(new InputEvent('input', { bubbles: true }));
    }
    return count();
  }, targetSegments);

  // Each event's listener runs the update and the render before it returns; with |layout| the
  // browser's style and layout work is forced into each sample as well.
  const timeInputs = (values, layout = false) =>
    page.evaluate(([values, layout]) => {
      const input = document.getElementById('init-focus');
      return values.map((value) => {
        input.value = value;
        const start = performance.now();
        input.dispatchEvent(new InputEvent('input', { bubbles: true }));
        if (layout) void document.body.offsetHeight;
        return performance.now() - start;
      });
    }, [values, layout]);
  const typed = Array.from({ length: keystrokes }, (_, i) => 'x'.repeat((i % 40) + 1));
  const typing = await timeInputs(typed);
  const typingWithLayout = await timeInputs(typed.map((text) => text + 'y'), true);
  const submitting = await timeInputs(Array(submissions).fill('hello\n'));

  await context.close();
  return { segments, typing: summary(typing), typingWithLayout: summary(typingWithLayout), submitting: summary(submitting) };
}

const ms = (value) => value.toFixed(3) + ' ms';
const row = (label, s) => `| ${label} | ${ms(s.mean)} | ${ms(s.median)} | ${ms(s.p95)} | ${ms(s.max)} |`;

const stopServer = await startServer();
const browser = await launchBrowser();
try {
  const [plain, gzipped] = [await pageBytes(false), await pageBytes(true)];
  const first = await firstRender(browser);
  const large = await largeOutput(browser);
  console.log(`page: ${plain.body.length} bytes; the server sent ${gzipped.body.length} bytes as ${gzipped.encoding} to a gzip client`);
  const room = pageBudget - gzipped.body.length;
  console.log(room >= 0 ? `within the ${pageBudget}-byte page budget by ${room} bytes` : `OVER the ${pageBudget}-byte page budget by ${-room} bytes`);
  // The compression layer deflates at level 1; level 9 shows what the text itself allows. Node's zlib
  // is Chromium's fork, whose level 1 finds other matches than the system zlib the server links.
  for (const level of [1, 9]) console.log(`page gzipped by Node's zlib at level ${level}: ${gzipSync(plain.body, { level }).length} bytes`);
  console.log(`output segments in the large case: ${large.segments}`);
  console.log(`first load of a fresh browser: script start to first render ${ms(first.coldScript)}, start call ${ms(first.coldInit)}`);
  console.log('| measurement | mean | median | p95 | max |');
  console.log('|---|---|---|---|---|');
  console.log(row(`application script start to end of first render (${loads - 1} later loads)`, first.script));
  console.log(row(`start call with its first render (${loads - 1} later loads)`, first.init));
  console.log(row(`keystroke, update and render, ${large.segments} segments (${keystrokes})`, large.typing));
  console.log(row(`keystroke with forced style and layout (${keystrokes})`, large.typingWithLayout));
  console.log(row(`submitted line, update and render (${submissions})`, large.submitting));
} finally {
  await browser.close();
  await stopServer();
}
