import "./window.js";
import { test } from "node:test";
import assert from "node:assert/strict";
import { messageLoop, sendCommand } from "../src/runtime/program.js";
import { incomingPort, outgoingPort } from "../src/runtime/ports.js";
import { parseUrl, urlToString } from "../src/runtime/url.js";
import { classNameFor, hash32, styleRules } from "../src/runtime/styling.js";

test("page addresses: http and https parse into their parts and write back the same", () => {
  const cases = [
    ["http://127.0.0.1:8080/", { protocol: "http", host: "127.0.0.1", port: 8080, path: "/", query: null, fragment: null }],
    ["https://example.org", { protocol: "https", host: "example.org", port: null, path: "/", query: null, fragment: null }],
    ["http://a/b/c?x=1&y#top", { protocol: "http", host: "a", port: null, path: "/b/c", query: "x=1&y", fragment: "top" }],
    ["http://a/?#", { protocol: "http", host: "a", port: null, path: "/", query: "", fragment: "" }],
    ["http://[::1]:8080/x", { protocol: "http", host: "[::1]", port: 8080, path: "/x", query: null, fragment: null }],
    ["file:///index.html", null],
    ["about:blank", null],
    ["http://user@a/", null],
    ["http://a:port/", null],
    ["http:///path", null],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(parseUrl(text), expected, text);
    if (expected !== null && text !== "https://example.org") assert.equal(urlToString(expected), text, text);
  }
});

test("the loop handles one message at a time and runs a step's commands after it", () => {
  const seen = [];
  const loop = messageLoop({
    model: 0,
    update: (message, model) => {
      seen.push(`update ${message} at ${model}`);
      return [model + 1, message === "first" ? ["a", "b"] : []];
    },
    runCommand: (command) => {
      seen.push(`command ${command}`);
      // A message delivered from a command waits until the current step's commands have run.
      if (command === "a") loop.deliver("from a");
    },
    afterMessages: (model, sync) => seen.push(`idle at ${model}${sync ? " sync" : ""}`),
  });
  loop.deliver("first", true);
  assert.deepEqual(seen, ["update first at 0", "command a", "command b", "update from a at 1", "idle at 2 sync"]);
  assert.equal(loop.model(), 2);
});

test("ports: subscribers in order, unsubscribe, and sends handled before they return", () => {
  const { port, send } = outgoingPort("setStorage");
  const heard = [];
  const first = (value) => heard.push(["first", value]);
  const second = (value) => heard.push(["second", value]);
  port.subscribe(first);
  port.subscribe(second);
  send(1);
  port.unsubscribe(first);
  send(2);
  assert.deepEqual(heard, [["first", 1], ["second", 1], ["second", 2]]);
  assert.throws(() => port.subscribe("not a function"), TypeError);

  let model = [];
  const loop = messageLoop({ model, update: (m, list) => [[...list, m], []], runCommand() {}, afterMessages() {} });
  const incoming = incomingPort((m) => loop.deliver(m), (value) => ({ received: value }));
  incoming.send("x");
  assert.deepEqual(loop.model(), [{ received: "x" }]);
  assert.deepEqual(sendCommand("setStorage", ["Theme", "Dim"]), { tag: "send", port: "setStorage", value: ["Theme", "Dim"] });
});

test("styling: one class per declaration list, named by its hash, rules in first-use order", () => {
  const red = "color:red;margin:0px;";
  const blue = "color:blue;";
  const redName = classNameFor(red);
  assert.equal(redName, "_" + hash32(red).toString(16));
  assert.match(redName, /^_[0-9a-f]{1,8}$/);
  assert.equal(classNameFor("color:red;" + "margin:0px;"), redName);
  // Order counts: the same declarations in another order are another list.
  const reordered = "margin:0px;color:red;";
  assert.notEqual(classNameFor(reordered), redName);
  const blueName = classNameFor(blue);
  assert.equal(
    styleRules([red, reordered, red, blue, reordered]),
    `.${redName}{${red}}\n.${classNameFor(reordered)}{${reordered}}\n.${blueName}{${blue}}\n`,
  );
  assert.equal(hash32(""), 0x811c9dc5);
});
