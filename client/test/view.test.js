import "./window.js";
import { test } from "node:test";
import assert from "node:assert/strict";
import { view } from "../src/terminal/view.js";
import { init, update } from "../src/terminal/update.js";
import { InputChanged } from "../src/terminal/model.js";
import { errorLine, highlightedSegment, plainSegment, warnLine } from "../src/terminal/segments.js";
import { parseUrl } from "../src/runtime/url.js";

const [startModel] = init(null, parseUrl("http://127.0.0.1:8080/"), {});

// The output area and the style carrier are made when the patch draws them; these do what the
// patch does with them, when it first draws them and when it draws them over their last form.
const drawn = (node) => (node.data.hook?.init?.(node), node);
const redrawn = (old, node) => (node.data.hook?.prepatch?.(old, node), node);

// Returns the rendered main element (its lazy parts drawn) and a function giving an element's
// declarations.
function rendered(model) {
  const document = view(model);
  assert.equal(document.title, "quorlin");
  assert.equal(document.body.length, 1);
  const [main] = document.body;
  main.children.forEach(drawn);
  const carrier = main.children[0];
  const rules = new Map();
  for (const line of carrier.children[0].text.split("\n").filter(Boolean)) {
    const [, name, body] = /^\.(_[0-9a-f]+)\{(.*)\}$/.exec(line);
    rules.set(name, body);
  }
  const declarations = (node) => rules.get(node.data.props.className);
  return { main, carrier, rules, declarations };
}

test("the tree: main, style carrier, output area and prompt row with their declarations in order", () => {
  const model = { ...startModel, input: "typed", output: [plainSegment("a"), errorLine("b")] };
  const { main, carrier, rules, declarations } = rendered(model);
  assert.equal(main.sel, "main");
  assert.equal(declarations(main), "background-color:#380e36;color:#f7e5f4;min-height:100vh;width:100vw;margin:0px;padding:0px;");
  assert.deepEqual([carrier.sel, carrier.data.props, carrier.children[0].sel], ["span", { style: "display: none;" }, "style"]);

  const [, area, row] = main.children;
  assert.equal(
    declarations(area),
    "color:#f7e5f4;font-size:20px;padding:0px;margin:0px;background-color:#380e36;border-width:0px;width:100vw;white-space:pre-wrap;font-family:monospace;",
  );
  const [plain, error] = area.children;
  assert.deepEqual([plain.sel, plain.text], [undefined, "a"]);
  assert.equal(error.sel, "span");
  assert.equal(error.children.length, 1);
  assert.equal(error.children[0].text, "\n[ERR] b");
  assert.equal(declarations(error), "color:#f36552;background-color:rgba(0, 0, 0, 0);padding:0px;margin:0px;border-width:0px;");

  assert.equal(
    declarations(row),
    "background-color:#380e36;padding:0px;margin:0px;display:flex;flex-direction:row;flex-wrap:nowrap;justify-content:flex-start;",
  );
  const [promptBox, input] = row.children;
  assert.equal(
    declarations(promptBox),
    "color:#f7e5f4;font-size:20px;padding:0px;margin:0px;background-color:#380e36;border-width:0px;height:20px;font-family:monospace;",
  );
  assert.equal(promptBox.children[0].children[0].text, ">");
  assert.equal(declarations(promptBox.children[0]), "color:#e54ede;background-color:rgba(0, 0, 0, 0);padding:0px;margin:0px;border-width:0px;");
  assert.equal(input.sel, "textarea");
  assert.deepEqual(Object.keys(input.data.props), ["id", "className"]);
  assert.equal(input.data.props.id, "init-focus");
  assert.equal(input.data.value, "typed");
  assert.deepEqual(input.children, []);
  assert.equal(
    declarations(input),
    "color:#f7e5f4;font-size:20px;padding:0px;margin:0px;background-color:#380e36;border-width:0px;outline-width:0px;height:20px;resize:none;overflow:hidden;flex-grow:100;",
  );
  // Every class of the tree has its rule, and there is no other rule.
  assert.equal(rules.size, 7);
});

test("equal declaration lists share one class: every prompt segment, every error line", () => {
  const model = { ...startModel, output: [errorLine("a"), plainSegment("x"), errorLine("b")] };
  const { main } = rendered(model);
  const [, area, row] = main.children;
  assert.equal(area.children[0].data.props.className, area.children[2].data.props.className);
  const echoModel = update(InputChanged("x\n"), startModel)[0];
  const echoed = rendered(echoModel).main.children[1].children;
  const promptEcho = echoed[echoed.length - 3];
  assert.equal(promptEcho.data.props.className, row.children[0].children[0].data.props.className);
});

test("font sizes are written in the browser's number form", () => {
  for (const [fontSize, length] of [[20, "20px"], [12.5, "12.5px"], [1e21, "1e+21px"], [0, "0px"], [-5, "-5px"], [Infinity, "Infinitypx"]]) {
    const { main, declarations } = rendered({ ...startModel, font: { fontSize } });
    const [, area, row] = main.children;
    assert.match(declarations(area), new RegExp(`;font-size:${length.replace("+", "\\+")};`), length);
    for (const element of row.children) assert.match(declarations(element), new RegExp(`height:${length.replace("+", "\\+")};`), length);
  }
});

test("a theme change recolours the elements but not highlighted segments made before it", () => {
  const highlighted = highlightedSegment("Dim", "help");
  const { main, declarations } = rendered({ ...startModel, theme: "Sun", output: [highlighted] });
  assert.match(declarations(main), /^background-color:#f9ecf7;color:#5a1c56;/);
  assert.match(declarations(main.children[1].children[0]), /^color:#fbf4fa;background-color:#9d3c98;/);
});

test("the input listener gives InputChanged with the whole text and keeps the event to itself", () => {
  const input = rendered(startModel).main.children[2].children[1];
  const result = input.data.messages.input({ target: { value: "hel" } });
  assert.deepEqual(result, { message: InputChanged("hel"), stopPropagation: true });
});

test("typing reuses the output area and its rules; appending reuses the segments already shown", () => {
  const rulesOf = (model) => rendered(model).carrier.children[0].text;
  let model = { ...startModel, output: Array.from({ length: 50 }, (_, i) => (i % 2 ? plainSegment : warnLine)("line " + i)) };
  const [beforeCarrier, before] = rendered(model).main.children;
  model = update(InputChanged("he"), model)[0];
  const [typedCarrier, typed] = view(model).body[0].children;
  // The same children array and the same style element: the patch compares neither.
  assert.equal(redrawn(before, typed).children, before.children);
  assert.equal(redrawn(beforeCarrier, typedCarrier).children, beforeCarrier.children);

  // The line fails to parse: its echo and an error line, whose colour needs a rule of its own.
  model = update(InputChanged("he\n"), model)[0];
  const [afterCarrier, after] = view(model).body[0].children;
  redrawn(typed, after);
  assert.ok(after.children.length > 50);
  for (let i = 0; i < 50; i++) assert.equal(after.children[i], before.children[i], "segment " + i);
  assert.notEqual(redrawn(typedCarrier, afterCarrier).children, typedCarrier.children);
  assert.equal(afterCarrier.children[0].text, rulesOf(model));

  // An output that is not the old one with more at its end is drawn anew from where they differ,
  // and its rules are worked out anew: an emptied output keeps only the view's own.
  const changes = [
    ["first segment replaced", [plainSegment("line 0"), ...model.output.slice(1)]],
    ["emptied", []],
  ];
  for (const [label, output] of changes) {
    const changed = { ...model, output };
    const [changedCarrier, changedArea] = view(changed).body[0].children;
    redrawn(after, changedArea);
    const shownText = (node) => node.text ?? node.children[0].text;
    assert.deepEqual(changedArea.children.map(shownText), output.map((segment) => segment.text), label);
    if (output.length > 0) assert.notEqual(changedArea.children[0], after.children[0], label);
    assert.equal(redrawn(afterCarrier, changedCarrier).children[0].text, rulesOf(changed), label);
  }
  assert.ok(!rulesOf({ ...model, output: [] }).includes("#f36552"));
});
