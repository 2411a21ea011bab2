import { test } from "node:test";
import assert from "node:assert/strict";
import { createContext, runInContext } from "node:vm";
import { bundleText, pageScriptText, problemsWith } from "../build.mjs";

const bundle = await bundleText();

test("the build refuses texts that the page could not carry", () => {
  const cases = [
    ["good", "var a=1;\n", "a;", []],
    ["closing tag in the bundle", "var a='</b>';\n", "", [/bundle contains "<\/"/]],
    ["closing tag in the page script", "var a=1;\n", "'</script>'", [/page script contains "<\/"/]],
    ["no line feed at the end", "var a=1;", "", [/does not end/]],
    ["module syntax", "export const a=1;\n", "", [/one classic script/]],
    ["a syntax error across both", "var a=1;\n", "if (", [/one classic script/]],
  ];
  for (const [label, bundleCase, pageScript, expected] of cases) {
    const problems = problemsWith(bundleCase, pageScript);
    assert.equal(problems.length, expected.length, label);
    expected.forEach((pattern, i) => assert.match(problems[i], pattern, label));
  }
});

test("the built texts pass those checks", async () => {
  assert.deepEqual(problemsWith(bundle, await pageScriptText()), []);
});

// Loads the bundle into a page whose global Terminal is |existing| (none when undefined).
function load(existing, href = "http://127.0.0.1:8080/") {
  const context = createContext({ location: { href } });
  context.window = context;
  if (existing !== undefined) context.Terminal = existing;
  runInContext(bundle, context);
  return context;
}

test("loading defines Terminal.Main.init beside what a global Terminal holds", () => {
  assert.equal(typeof load().Terminal.Main.init, "function");
  const other = load({ Other: 1 }).Terminal;
  assert.equal(other.Other, 1);
  assert.equal(typeof other.Main.init, "function");
  const main = load({ Main: { other: 2 } }).Terminal.Main;
  assert.equal(main.other, 2);
  assert.equal(typeof main.init, "function");
  assert.throws(() => load({ Main: { init() {} } }), /two terminals/);
});

test("the start refuses a page whose address is not http or https", () => {
  for (const href of ["file:///index.html", "about:blank", "data:text/html,x"]) {
    const context = load(undefined, href);
    assert.throws(() => context.Terminal.Main.init({ flags: null }), /only on an http or https page/, href);
  }
});
