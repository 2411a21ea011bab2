import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createContext, runInContext } from "node:vm";

const pageScript = readFileSync(new URL("../src/page-script.js", import.meta.url), "utf8");

// Runs the page script in a page of its own: |items| in local storage (or |blocked|), a stand-in
// terminal that records its start call, and a console that records its lines.
function runPage({ items = {}, blocked = false, initThrows = false, getStorage = false } = {}) {
  const storage = new Map(Object.entries(items));
  const page = { logs: [], starts: [], subscribers: [], received: [], storage, error: null };
  const localStorage = {
    getItem: (key) => (storage.has(key) ? storage.get(key) : null),
    setItem: (key, value) => storage.set(key, String(value)),
  };
  const ports = {
    setStorage: { subscribe: (f) => page.subscribers.push(f) },
    receiveStorageFromJS: { send: (value) => page.received.push(value) },
  };
  if (getStorage) ports.getStorage = { subscribe: (f) => (page.responder = f) };
  const context = createContext({
    console: { log: (value) => page.logs.push(value) },
    Terminal: {
      Main: {
        init(argument) {
          page.starts.push(argument);
          if (initThrows) throw new Error("not an http page");
          return { ports };
        },
      },
    },
  });
  context.window = context;
  // A browser that refuses storage throws as soon as the page asks for it.
  Object.defineProperty(context, "localStorage", {
    get() {
      if (blocked) throw new Error("SecurityError: access denied");
      return localStorage;
    },
  });
  try {
    runInContext(pageScript, context);
  } catch (error) {
    page.error = error;
  }
  page.global = (name) => runInContext(`typeof ${name} === "undefined" ? undefined : ${name}`, context);
  return page;
}

// Values made inside the page have the page's own prototypes; compare them by their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

const noFlags = { Theme: null, Prompt: null, Font: null, CookiesKept: null };

test("start values: each key's stored JSON, or null", () => {
  const cases = [
    ["nothing stored", {}, noFlags],
    ["a JSON string", { Theme: '"Sun"' }, { ...noFlags, Theme: "Sun" }],
    ["not JSON", { Theme: "Sun", Font: "{" }, noFlags],
    ["the empty text", { Prompt: "" }, noFlags],
    [
      "objects as stored",
      { Prompt: '{"tag":"Prompt","prompt":"$"}', CookiesKept: '{"tag":"CookiesKept","keepFont":false}' },
      { ...noFlags, Prompt: { tag: "Prompt", prompt: "$" }, CookiesKept: { tag: "CookiesKept", keepFont: false } },
    ],
    ["other keys are not read", { theme: '"Sun"', Other: "1" }, noFlags],
  ];
  for (const [label, items, flags] of cases) {
    const page = runPage({ items });
    assert.equal(page.error, null, label);
    assert.deepEqual(plain(page.logs[0]), flags, label);
    assert.deepEqual(Object.keys(page.logs[0]), ["Theme", "Prompt", "Font", "CookiesKept"], label);
    assert.deepEqual(plain(page.starts), [{ flags }], label);
    assert.equal(page.global("flags"), page.logs[0], label);
  }
});

test("after the start: the cookies key is logged and writes are stored as JSON", () => {
  const page = runPage({ items: { cookies: '{"a":1}' } });
  assert.deepEqual(plain(page.logs.slice(1)), [{ a: 1 }]);
  assert.equal(page.subscribers.length, 1);
  page.subscribers[0](["Font", { tag: "Font", fontSize: 20 }]);
  page.subscribers[0](["Prompt", { tag: "Prompt", prompt: 'a"b\\' }]);
  page.subscribers[0](["Font", { tag: "Font", fontSize: Infinity }]);
  assert.equal(page.storage.get("Font"), '{"tag":"Font","fontSize":null}');
  assert.equal(page.storage.get("Prompt"), '{"tag":"Prompt","prompt":"a\\"b\\\\"}');
  assert.equal(runPage().logs[1], null);
});

test("the page keeps flags, app and storedObject, and nothing else of its own", () => {
  const page = runPage({ items: { Theme: '"Pit"' } });
  assert.deepEqual(Object.keys(page.global("app")), ["ports"]);
  assert.equal(page.global("storedObject")("Theme"), "Pit");
  assert.equal(page.global("storageWriter"), undefined);
  assert.equal(page.global("storageResponder"), undefined);
});

test("refused storage reads as empty and drops writes", () => {
  const page = runPage({ blocked: true, items: { Theme: '"Sun"' } });
  assert.equal(page.error, null);
  assert.deepEqual(plain(page.starts), [{ flags: noFlags }]);
  assert.doesNotThrow(() => page.subscribers[0](["Theme", "Pit"]));
  assert.equal(page.storage.get("Theme"), '"Sun"');
});

test("a failed start ends the script: nothing more is logged or subscribed", () => {
  const page = runPage({ initThrows: true });
  assert.match(String(page.error), /not an http page/);
  assert.equal(page.logs.length, 1);
  assert.equal(page.subscribers.length, 0);
});

test("a getStorage port, where one exists, is answered on receiveStorageFromJS", () => {
  assert.equal(runPage().responder, undefined);
  const page = runPage({ getStorage: true, items: { Font: '{"fontSize":3}' } });
  page.responder("Font");
  assert.deepEqual(plain(page.received), [{ name: "Font", data: { fontSize: 3 } }]);
  assert.deepEqual(Object.keys(page.received[0]), ["name", "data"]);
});
