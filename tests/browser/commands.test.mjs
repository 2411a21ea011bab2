// Whole terminal sessions in chromium against the real server: commands typed into the input
// line, checked by what the page shows and stores.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openTerminal, nextFrame, startServer } from './browser.mjs';

let stopServer;
let browser;

before(async () => {
  stopServer = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stopServer?.();
});

const outputArea = 'main > span:nth-child(2)';
const promptBox = 'main > span:nth-child(3) > span';

// Types |line| and submits it with Enter, as a visitor does, then waits for the render.
async function submit(page, line) {
  const input = page.locator('#init-focus');
  if (line !== '') await input.pressSequentially(line);
  await input.press('Enter');
  await nextFrame(page);
}

function outputText(page) {
  return page.locator(outputArea).evaluate((area) => area.textContent);
}

// Returns [text, colour, background] of every span in the output area, in order.
function outputSpans(page) {
  return page.locator(`${outputArea} > span`).evaluateAll((spans) =>
    spans.map((span) => {
      const style = getComputedStyle(span);
      return [span.textContent, style.color, style.backgroundColor];
    }),
  );
}

function storedItems(page) {
  return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
}

test('help lists the commands but not the hidden one, and its help texts', async () => {
  const { context, page, errors } = await openTerminal(browser);
  await submit(page, '  help  ');
  const text = await outputText(page);
  assert.ok(text.includes('\n>help\n+---'), text);
  assert.ok(text.includes('cookies     [BROKEN] edits cookie settings'), text);
  assert.ok(text.endsWith('\ntodo        prints my todo list'), text);
  assert.ok(!text.includes('vexil'), text);

  await submit(page, 'vexil --help');
  assert.ok((await outputText(page)).endsWith('\n>vexil --help\nvexil is a secret command! Its usage may change any day.'));
  await submit(page, 'HELP');
  assert.ok((await outputText(page)).endsWith('\n>HELP\n[ERR] Input not parsed. Come back soon for better error messages.'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('every command answers in the page', async () => {
  const { context, page, errors } = await openTerminal(browser);
  const cases = [
    ['hello', '\n>hello\nHello World!'],
    ['colors show', '\n>colors show\n[WARN] colors show is [UNIMPLEMENTED]'],
    ['colors red', '\n>colors red\n[ERR] colors red does not exist. Run colors --help'],
    ['todo', '\n- Add warning banner on tor hidden service if Javascript is enabled'],
    ['vexil', '\n>vexil\n[SUCCESS] You found a secret command!\nvexil currently does nothing :3'],
    ['help foo', "\n>help foo\n[ERR] \nThe command foo doesn't exist"],
    ['cookies red', '\n>cookies red\n[ERR] cookies red does not exist. Run cookies --help'],
    ['environment', '\n>environment'],
    ['', '\n>\n[ERR] Input not parsed. Come back soon for better error messages.'],
  ];
  for (const [line, ending] of cases) {
    await submit(page, line);
    const text = await outputText(page);
    assert.ok(text.endsWith(ending), `${line}: ${JSON.stringify(text.slice(-200))}`);
    // The bare Enter too: its line break leaves the input line although the model's input was
    // empty before and after it.
    assert.equal(await page.inputValue('#init-focus'), '', line);
  }
  // The contact texts are filled in when the bundle is built.
  await submit(page, 'todo --help');
  assert.match(await outputText(page), /contact me via Matrix \S+\nor via Signal \S+\. The items/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a theme change recolours the page and plain text but not earlier highlighted text', async () => {
  const { context, page, errors } = await openTerminal(browser);
  await submit(page, 'hello --help');
  await submit(page, 'nonsense');
  await submit(page, 'environment --theme=sun');

  const main = await page.locator('main').evaluate((element) => {
    const style = getComputedStyle(element);
    return [style.backgroundColor, style.color];
  });
  assert.deepEqual(main, ['rgb(249, 236, 247)', 'rgb(90, 28, 86)']);
  const spans = await outputSpans(page);
  assert.ok(spans.some((span) => span.join('|') === 'hello|rgb(251, 244, 250)|rgb(157, 60, 152)'), JSON.stringify(spans));
  const error = spans.find(([text]) => text.startsWith('\n[ERR] '));
  assert.deepEqual(error.slice(1), ['rgb(243, 101, 82)', 'rgba(0, 0, 0, 0)']);

  // Text highlighted from now on takes the new theme.
  await submit(page, 'hello --help');
  const after = await outputSpans(page);
  assert.deepEqual(after.at(-1), ['hello', 'rgb(56, 14, 54)', 'rgb(220, 142, 213)']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('after clear, the next line starts at the top with its prompt', async () => {
  const { context, page } = await openTerminal(browser);
  await submit(page, 'clear');
  assert.equal(await outputText(page), '');
  await submit(page, 'hello');
  assert.equal(await outputText(page), '>hello\nHello World!');
  await context.close();
});

test('environment stores its settings and a reload starts from them', async () => {
  const { context, page } = await openTerminal(browser);
  await submit(page, 'environment --theme=sky --prompt=$ --fontsize=16');
  assert.deepEqual(await storedItems(page), {
    Font: '{"tag":"Font","fontSize":16}',
    Theme: '"Sky"',
    Prompt: '{"tag":"Prompt","prompt":"$"}',
  });
  // The prompt of the line that changed it stays the old one; the next echo shows the new one.
  await submit(page, 'hello');
  assert.ok((await outputText(page)).endsWith('\n>environment --theme=sky --prompt=$ --fontsize=16\n$hello\nHello World!'));

  await page.reload();
  await nextFrame(page);
  assert.equal(await page.locator(promptBox).textContent(), '$');
  const [background, fontSize] = await page.locator(outputArea).evaluate((area) => {
    const style = getComputedStyle(area);
    return [style.backgroundColor, style.fontSize];
  });
  assert.deepEqual([background, fontSize], ['rgb(243, 217, 240)', '16px']);
  await context.close();
});

test('cookies stores its record only when it changes and shows it on request', async () => {
  const { context, page } = await openTerminal(browser);
  await submit(page, 'cookies --keepTheme=false');
  assert.deepEqual(await storedItems(page), {
    CookiesKept: '{"tag":"CookiesKept","keepFont":true,"keepPrompt":true,"keepTheme":false}',
  });
  await submit(page, 'cookies show');
  assert.ok((await outputText(page)).endsWith('\n{ keepFont = True\n, keepPrompt = True\n, keepTheme = False\n}'));
  await context.close();
});
