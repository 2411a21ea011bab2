// Drives Debian's chromium through playwright-core (installed with the client's packages) against
// the real server.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';

const require = createRequire(new URL('../../client/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const pageUrl = 'http://127.0.0.1:8080/';

function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
}

// Chromium refuses its sandbox to root, which is who runs CI here.
export function launchBrowser() {
  const rootArgs = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: chromiumPath(), args: rootArgs });
}

// Opens a fresh page (own storage) with |stored| items in local storage before the page runs, and
// collects its console lines and uncaught errors.
export async function openTerminal(browser, { stored = {}, initScript } = {}) {
  const context = await browser.newContext();
  await context.addInitScript((items) => {
    // Only the first load of this context is seeded, so that reloads see what the page wrote.
    if (sessionStorage.getItem('seeded') === null) {
      sessionStorage.setItem('seeded', '1');
      for (const [key, text] of Object.entries(items)) localStorage.setItem(key, text);
    }
  }, stored);
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const consoleLines = [];
  const errors = [];
  page.on('console', (message) => consoleLines.push(message));
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(pageUrl);
  await nextFrame(page);
  return { context, page, consoleLines, errors };
}

// Resolves after the page has drawn its next animation frame.
export function nextFrame(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

// Starts the real server (behind the fake exit-list host); resolves with a function that stops it.
export async function startServer() {
  const { startSite } = await import('../e2e/lib/site.mjs');
  const site = await startSite();
  return () => site.stop();
}

// Starts the server and a browser before the tests of the calling file and stops both after them.
// Returns an object whose |browser| is the running browser.
export function serverAndBrowser({ before, after }) {
  const running = { browser: null, stopServer: null };
  before(async () => {
    running.stopServer = await startServer();
    running.browser = await launchBrowser();
  });
  after(async () => {
    await running.browser?.close();
    await running.stopServer?.();
  });
  return running;
}
