// The terminal in Chromium against the real server: first render, typing, settings from storage and
// back into it, and the incoming port.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { nextFrame, openTerminal, pageUrl, serverAndBrowser } from './browser.mjs';

const running = serverAndBrowser({ before, after });

// Opens the terminal as openTerminal does, hands it to |body| and closes it whatever happens.
async function session(options, body) {
  const opened = await openTerminal(running.browser, options);
  try {
    await body(opened);
  } finally {
    await opened.context.close();
  }
}

const welcome = 'Welcome to my website! Pardon the alpha quality for the time being\nRun `help` to get started';
const colours = {
  Dim: { background: 'rgb(56, 14, 54)', foreground: 'rgb(247, 229, 244)' },
  Sky: { background: 'rgb(243, 217, 240)', foreground: 'rgb(56, 14, 54)' },
  Sun: { background: 'rgb(249, 236, 247)', foreground: 'rgb(90, 28, 86)' },
};

// What a visitor sees: the colours, sizes and texts that the page shows.
function shown(page) {
  return page.evaluate(() => {
    const main = document.querySelector('main');
    const [, output, row] = main.children;
    const [promptBox, input] = row.children;
    const style = (element) => getComputedStyle(element);
    return {
      background: style(main).backgroundColor,
      foreground: style(output).color,
      fontSize: style(output).fontSize,
      inputHeight: style(input).height,
      prompt: promptBox.textContent,
      promptColour: style(promptBox.firstChild).color,
      output: output.textContent,
      input: input.value,
    };
  });
}

async function submit(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
  await nextFrame(page);
}

test('first render: title, the body taken over, focus on the input line, the two console lines', async () => {
  await session({}, async ({ page, consoleLines, errors }) => {
      assert.equal(await page.title(), 'quorlin');
      const body = await page.evaluate(() => ({
        attributes: document.body.getAttributeNames(),
        children: [...document.body.children].map((element) => element.tagName),
        mains: document.querySelectorAll('main').length,
        focused: document.activeElement.id,
        carrier: document.querySelector('main').firstElementChild.getAttribute('style'),
      }));
      assert.deepEqual(body, { attributes: [], children: ['MAIN'], mains: 1, focused: 'init-focus', carrier: 'display: none;' });
      const view = await shown(page);
      assert.deepEqual(view, {
        ...view,
        ...colours.Dim,
        fontSize: '20px',
        inputHeight: '20px',
        prompt: '>',
        promptColour: 'rgb(229, 78, 222)',
        output: welcome,
        input: '',
      });
      const logged = await Promise.all(
        consoleLines.filter((line) => line.type() === 'log').map((line) => line.args()[0].jsonValue()),
      );
      assert.deepEqual(logged, [{ Theme: null, Prompt: null, Font: null, CookiesKept: null }, null]);
      assert.deepEqual(errors, []);
  });
});

test('typing keeps the caret and the event to the input line; a line break submits at once', async () => {
  await session({}, async ({ page }) => {
      await page.evaluate(() => {
        window.bubbled = 0;
        document.body.addEventListener('input', () => window.bubbled++);
      });
      await page.keyboard.type('helo');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.type('l');
      assert.equal(await page.inputValue('#init-focus'), 'hello');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      // The render of a submission is not left for the next frame.
      assert.equal(await page.evaluate(() => document.getElementById('init-focus').value), '');
      await nextFrame(page);
      const view = await shown(page);
      assert.equal(view.output, welcome + '\n>hello\nHello World!');
      const echoColour = await page.evaluate(() => {
        const spans = document.querySelectorAll('main > span:nth-child(2) > span');
        return getComputedStyle(spans[spans.length - 1]).color;
      });
      assert.equal(echoColour, 'rgb(229, 78, 222)');
      assert.equal(await page.evaluate(() => window.bubbled), 0);
  });
});

test('stored settings: theme, prompt and font size at the start', async () => {
  await session({
    stored: {
      Theme: '"Sun"',
      Prompt: '{"tag":"Prompt","prompt":"$"}',
      Font: '{"tag":"Font","fontSize":12.5}',
    },
  }, async ({ page }) => {
      const view = await shown(page);
      assert.deepEqual(
        [view.background, view.foreground, view.prompt, view.fontSize, view.inputHeight],
        [colours.Sun.background, colours.Sun.foreground, '$', '12.5px', '12.5px'],
      );
  });
});

test('settings written by the terminal are restored after a reload', async () => {
  await session({}, async ({ page }) => {
      await submit(page, 'environment --theme=sky --fontsize=16 --prompt=%');
      const stored = await page.evaluate(() => ['Theme', 'Prompt', 'Font'].map((key) => localStorage.getItem(key)));
      assert.deepEqual(stored, ['"Sky"', '{"tag":"Prompt","prompt":"%"}', '{"tag":"Font","fontSize":16}']);
      await page.reload();
      await nextFrame(page);
      const view = await shown(page);
      assert.deepEqual(
        [view.background, view.prompt, view.fontSize, view.output],
        [colours.Sky.background, '%', '16px', welcome],
      );
  });
});

test('invalid stored values start with the defaults and stay stored', async () => {
  await session({
    stored: {
      Theme: 'Sun',
      Prompt: '"$"',
      Font: '{"tag":"Font","fontSize":"20"}',
      CookiesKept: '{"keepFont":"false"}',
    },
  }, async ({ page, errors }) => {
      const view = await shown(page);
      assert.deepEqual(
        [view.background, view.prompt, view.fontSize],
        [colours.Dim.background, '>', '20px'],
      );
      assert.equal(await page.evaluate(() => localStorage.getItem('Theme')), 'Sun');
      assert.deepEqual(errors, []);
  });
});

test('values sent on receiveStorageFromJS apply at once, write nothing, and report bad ones', async () => {
  await session({}, async ({ page }) => {
      const theme = await page.evaluate(() => {
        app.ports.receiveStorageFromJS.send({ name: 'Theme', data: 'Sun' });
        app.ports.receiveStorageFromJS.send({ name: 'Font', data: { fontSize: 'big' } });
        app.ports.receiveStorageFromJS.send({ name: 'CookiesKept', data: {} });
        app.ports.receiveStorageFromJS.send({});
        return localStorage.getItem('Theme');
      });
      assert.equal(theme, null);
      await nextFrame(page);
      const view = await shown(page);
      assert.equal(view.background, colours.Sun.background);
      assert.equal(
        view.output,
        welcome +
          '\n[ERR] Problem with the value at json.data.fontSize:\n\n    "big"\n\nExpecting a FLOAT' +
          '\nexpecting field `name` to contain type while applyJSONData' +
          '\n[ERR] Problem with the given value:\n\n{}\n\nExpecting an OBJECT with a field named `name`',
      );
  });
});

test('refused storage: the terminal starts with its defaults and writes are dropped', async () => {
  await session({
    initScript: () => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('The document is sandboxed', 'SecurityError');
        },
      });
    },
  }, async ({ page, errors }) => {
      await submit(page, 'environment --theme=sun');
      const view = await shown(page);
      assert.equal(view.background, colours.Sun.background);
      assert.deepEqual(errors, []);
  });
});

test('a page that is not http or https does not start the terminal', async () => {
  const context = await running.browser.newContext();
  try {
    const page = await context.newPage();
    const html = await (await context.request.get(pageUrl)).text();
    const logs = [];
    const errors = [];
    page.on('console', (line) => logs.push(line.text()));
    page.on('pageerror', (error) => errors.push(error.message));
    await page.setContent(html);
    assert.equal(errors.length, 1);
    assert.match(errors[0], /only on an http or https page/);
    assert.equal(logs.length, 1);
    assert.equal(await page.evaluate(() => document.body.id), 'body');
  } finally {
    await context.close();
  }
});

test('a link inside the page moves through the history without a page load', async () => {
  await session({}, async ({ page }) => {
    const entries = await page.evaluate(() => history.length);
    await page.evaluate(() => {
      window.samePage = true;
      const link = document.createElement('a');
      link.href = '/?moved#here';
      link.id = 'link';
      link.textContent = 'link';
      document.body.append(link);
    });
    await page.click('#link');
    assert.deepEqual(await page.evaluate(() => [location.href, window.samePage, history.length]), [
      pageUrl + '?moved#here',
      true,
      entries + 1,
    ]);
    await page.goBack();
    assert.deepEqual(await page.evaluate(() => [location.href, window.samePage]), [pageUrl, true]);
  });
});

test('the page carries the bundle directly followed by the page script in one script element', async () => {
  const { binary } = await import('../e2e/lib/site.mjs');
  const built = (name) => readFileSync(path.join(path.dirname(binary), 'client', name), 'utf8');
  const html = await (await fetch(pageUrl)).text();
  const scripts = html.match(/<script>[\s\S]*?<\/script>/g);
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0], '<script>' + built('bundle.js') + built('page-script.js') + '</script>');
});
