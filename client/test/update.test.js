import { test } from "node:test";
import assert from "node:assert/strict";
import { init, update } from "../src/terminal/update.js";
import { FocusAttempted, InputChanged, LinkClicked, StorageReceived, UrlChanged } from "../src/terminal/model.js";
import { colouredSegment, errorLine, plainSegment } from "../src/terminal/segments.js";
import { parseUrl } from "../src/runtime/url.js";

const url = parseUrl("http://127.0.0.1:8080/");
const navKey = Object.freeze({ push() {} });
const parseFailureLine = errorLine("Input not parsed. Come back soon for better error messages.");

function started(flags) {
  return init(flags, url, navKey);
}

test("start: defaults, welcome text and one focus request", () => {
  const [model, commands] = started({ Theme: null, Prompt: null, Font: null, CookiesKept: null });
  assert.deepEqual(Object.keys(model), ["input", "output", "cookiesKept", "font", "navKey", "prompt", "theme", "url"]);
  assert.deepEqual(model, {
    input: "",
    output: [
      plainSegment("Welcome to my website! Pardon the alpha quality for the time being"),
      plainSegment("\nRun `help` to get started"),
    ],
    cookiesKept: { keepFont: true, keepPrompt: true, keepTheme: true },
    font: { fontSize: 20 },
    navKey,
    prompt: { prompt: ">" },
    theme: "Dim",
    url,
  });
  assert.deepEqual(commands, [{ tag: "focus", id: "init-focus", message: FocusAttempted }]);
  assert.deepEqual(update(FocusAttempted, model), [model, []]);
});

// Returns the segments that submitting |value| appends, and the model after it.
function submit(model, value) {
  const [next, commands] = update(InputChanged(value), model);
  return { next, commands, added: next.output.slice(model.output.length) };
}

test("a trailing line break submits: echo after the prompt in force, trimmed, then the line runs", () => {
  const [model] = started({ Prompt: { prompt: "$" } });
  const echo = (text) => [plainSegment("\n"), colouredSegment("BrightMagenta", "$"), plainSegment(text)];
  const cases = [
    ["blanks around a word", "  nosuch  \n", [...echo("nosuch"), parseFailureLine]],
    ["carriage return before the line break", "nosuch\r\n", [...echo("nosuch"), parseFailureLine]],
    ["a line break alone", "\n", [...echo(""), parseFailureLine]],
    ["other Unicode spaces", "\u00a0\u2003\ufeffnosuch\u3000\u2029\n", [...echo("nosuch"), parseFailureLine]],
    ["inner line breaks stay in the echo", "a\nb\n", [...echo("a\nb"), parseFailureLine]],
  ];
  for (const [label, value, added] of cases) {
    const result = submit({ ...model, input: "typed" }, value);
    assert.deepEqual(result.added, added, label);
    assert.equal(result.next.input, "", label);
    assert.deepEqual(result.commands, [], label);
  }
});

test("the echo on an empty screen starts without a line break", () => {
  const [model] = started();
  const { added } = submit({ ...model, output: [] }, "nosuch\n");
  assert.deepEqual(added.slice(0, 2), [plainSegment(""), colouredSegment("BrightMagenta", ">")]);
});

test("a line that changes the prompt is echoed after the old one", () => {
  const [model] = started();
  const first = submit(model, "environment --prompt=%\n");
  assert.deepEqual(first.added.slice(0, 3), [plainSegment("\n"), colouredSegment("BrightMagenta", ">"), plainSegment("environment --prompt=%")]);
  assert.deepEqual(first.next.prompt, { prompt: "%" });
  assert.deepEqual(submit(first.next, "x\n").added[1], colouredSegment("BrightMagenta", "%"));
});

test("editing without a trailing line break only changes the input", () => {
  const [model] = started();
  for (const value of ["", "hel", "a\nb", "x\n "]) {
    assert.deepEqual(update(InputChanged(value), model), [{ ...model, input: value }, []], JSON.stringify(value));
  }
});

test("received settings apply without a command; addresses and links", () => {
  const [model] = started();
  assert.deepEqual(update(StorageReceived({ name: "Theme", data: "Sun" }), model), [{ ...model, theme: "Sun" }, []]);

  const moved = parseUrl("http://127.0.0.1:8080/other?q#f");
  assert.deepEqual(update(UrlChanged(moved), model), [{ ...model, url: moved }, []]);

  assert.deepEqual(update(LinkClicked({ kind: "Internal", url: moved }), model), [
    model,
    [{ tag: "pushUrl", key: navKey, url: "http://127.0.0.1:8080/other?q#f" }],
  ]);
  assert.deepEqual(update(LinkClicked({ kind: "External", href: "https://example.org/" }), model), [
    model,
    [{ tag: "load", url: "https://example.org/" }],
  ]);
});

