import { test } from "node:test";
import assert from "node:assert/strict";
import {
  commandTable,
  parseCommandLine,
  isParseFailure,
  lookupArgument,
  lookupFlag,
  lookupOption,
  trimWhiteSpace,
} from "../src/terminal/parser.js";

test("every table entry ends its flags with --help and declares no other flag", () => {
  assert.deepEqual(
    commandTable.map((entry) => entry.commandName),
    ["help", "clear", "colors", "cookies", "vexil", "environment", "hello", "todo"],
  );
  for (const spec of commandTable) assert.deepEqual(spec.flagNames, ["--help"], spec.commandName);
});

test("lines that fail to parse, with the kind of failure", () => {
  const cases = [
    ["", null],
    ["   \t ", null],
    ["HELP", null],
    ["--help", null],
    ["helpx", null],
    ["help help extra", "TooManyArguments"],
    ["colors show extra", "TooManyArguments"],
    ["todo extra", "TooManyArguments"],
    ["hello -x", "TooManyArguments"],
    ["hello --", "UnknownFlagOrOption"],
    ["hello --help=1", "UnknownFlagOrOption"],
    ["environment --theme sun", "UnknownFlagOrOption"],
    ["environment --Theme=sun", "UnknownFlagOrOption"],
    ["cookies --keepfont=true", "UnknownFlagOrOption"],
    ["hello --=x", "UnknownFlagOrOption"],
    // Too many positionals is checked before an unknown flag.
    ["todo extra --nope", "TooManyArguments"],
    ["help --nope --help=1", "UnknownFlagOrOption"],
  ];
  for (const [line, kind] of cases) {
    const result = parseCommandLine(commandTable, line);
    assert.ok(isParseFailure(result), JSON.stringify(line));
    assert.equal(result.kind, kind, JSON.stringify(line));
    assert.equal(result.spec === null, kind === null, JSON.stringify(line));
  }
});

// Each expected value lists only what the line sets; the rest must be absent or false.
test("lines that parse, and what the handlers read from them", () => {
  const cases = [
    ["  help  ", "help", {}, {}, {}],
    ["help\tclear", "help", { command: "clear" }, {}, {}],
    ["help\nclear", "help", { command: "clear" }, {}, {}],
    ["help\u3000clear\u00a0", "help", { command: "clear" }, {}, {}],
    ["hello --help", "hello", {}, { "--help": true }, {}],
    ["hello --help --help", "hello", {}, { "--help": true }, {}],
    ["help clear --help", "help", { command: "clear" }, { "--help": true }, {}],
    ["help -", "help", { command: "-" }, {}, {}],
    ["help a--b", "help", { command: "a--b" }, {}, {}],
    ["environment --prompt=a=b", "environment", { show: "--prompt=a=b" }, {}, {}],
    ["environment --theme=sun --theme=pit", "environment", {}, {}, { "--theme": "sun" }],
    ["environment --prompt=--theme --theme=sun", "environment", {}, {}, { "--prompt": "--theme", "--theme": "sun" }],
    ["environment --prompt=", "environment", {}, {}, { "--prompt": "" }],
    ["environment show --fontsize=12", "environment", { show: "show" }, {}, { "--fontsize": "12" }],
    [
      "cookies --keepTheme=false --keepFont=true --help",
      "cookies",
      {},
      { "--help": true },
      { "--keepTheme": "false", "--keepFont": "true" },
    ],
  ];
  for (const [line, commandName, argumentsGiven, flagsGiven, optionsGiven] of cases) {
    const label = JSON.stringify(line);
    const parsed = parseCommandLine(commandTable, line);
    assert.ok(!isParseFailure(parsed), label);
    assert.equal(parsed.commandName, commandName, label);
    const spec = commandTable.find((entry) => entry.commandName === commandName);
    assert.deepEqual(parsed.argumentValues.map(([name]) => name), spec.argumentNames, label);
    assert.deepEqual(parsed.flagValues.map(([name]) => name), spec.flagNames, label);
    assert.deepEqual(parsed.optionValues.map(([name]) => name), spec.optionNames, label);
    for (const name of spec.argumentNames) assert.equal(lookupArgument(parsed, name), argumentsGiven[name], label);
    for (const name of spec.flagNames) assert.equal(lookupFlag(parsed, name), flagsGiven[name] ?? false, label);
    for (const name of spec.optionNames) assert.equal(lookupOption(parsed, name), optionsGiven[name], label);
  }
});

test("lookups of names the command does not declare", () => {
  const parsed = parseCommandLine(commandTable, "hello");
  assert.equal(lookupArgument(parsed, "show"), undefined);
  assert.equal(lookupFlag(parsed, "--verbose"), false);
  assert.equal(lookupOption(parsed, "--theme"), undefined);
});

test("trimming takes ECMAScript white space only", () => {
  const cases = [
    [" \t\v\f\r\n\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeffx\ufeff", "x"],
    // Not white space: the zero-width space and the Mongolian vowel separator.
    ["\u200bx\u180e", "\u200bx\u180e"],
  ];
  for (const [text, trimmed] of cases) assert.equal(trimWhiteSpace(text), trimmed, JSON.stringify(text));
});
