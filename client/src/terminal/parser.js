// The command line: the command table, the parser that reads a line against it, and the dispatch
// of a parsed line to its handler. Everything here is values in, values out.

import { errorLine } from "./segments.js";
import {
  appendOutput,
  helpCommand,
  clearCommand,
  colorsCommand,
  cookiesCommand,
  hiddenCommand,
  environmentCommand,
  helloCommand,
  todoCommand,
} from "./commands.js";

// ECMAScript's white space and line terminators, spelled out so that trimming and splitting do not
// depend on which Unicode version the browser's own \s follows.
const whiteSpaceClass = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const edgeWhiteSpace = new RegExp(`^[${whiteSpaceClass}]+|[${whiteSpaceClass}]+$`, "g");
const whiteSpaceRun = new RegExp(`[${whiteSpaceClass}]+`);
const anyWhiteSpace = new RegExp(`[${whiteSpaceClass}]`);

// Returns |text| without leading and trailing white space.
export function trimWhiteSpace(text) {
  return text.replace(edgeWhiteSpace, "");
}

// Returns whether |text| holds a white-space character.
export function hasWhiteSpace(text) {
  return anyWhiteSpace.test(text);
}

function commandSpec(commandName, argumentNames, flagNames, optionNames) {
  return Object.freeze({
    commandName,
    argumentNames: Object.freeze(argumentNames),
    flagNames: Object.freeze([...flagNames, "--help"]),
    optionNames: Object.freeze(optionNames),
  });
}

export const commandTable = Object.freeze([
  commandSpec("help", ["command"], [], []),
  commandSpec("clear", [], [], []),
  commandSpec("colors", ["show"], [], []),
  commandSpec("cookies", ["show"], [], ["--keepFont", "--keepPrompt", "--keepTheme"]),
  commandSpec("vexil", [], [], []),
  commandSpec("environment", ["show"], [], ["--theme", "--fontsize", "--prompt"]),
  commandSpec("hello", [], [], []),
  commandSpec("todo", [], [], []),
]);

export const ParseFailureKind = Object.freeze({
  TooManyArguments: "TooManyArguments",
  UnknownFlagOrOption: "UnknownFlagOrOption",
});

// Absent values (an argument not given, an option not given) are undefined.
function parsedCommand(commandName, argumentValues, flagValues, optionValues) {
  return Object.freeze({ tag: "ParsedCommand", commandName, argumentValues, flagValues, optionValues });
}

function parseFailure(kind, spec, line) {
  return Object.freeze({ tag: "ParseFailure", kind, spec, line });
}

// Returns whether |result| of parseCommandLine is a failure.
export function isParseFailure(result) {
  return result.tag === "ParseFailure";
}

// A "--" word with two or more "=" is positional: it is neither a flag nor one name=value pair.
function classifyWord(word) {
  if (!word.startsWith("--")) return { kind: "positional", word };
  const equalsCount = word.split("=").length - 1;
  if (equalsCount === 0) return { kind: "flag", word };
  if (equalsCount > 1) return { kind: "positional", word };
  const at = word.indexOf("=");
  return { kind: "option", name: word.slice(0, at), value: word.slice(at + 1) };
}

// Returns the ParsedCommand of |line| against |table|, or a ParseFailure.
export function parseCommandLine(table, line) {
  const trimmed = trimWhiteSpace(line);
  const [commandWord, ...argumentWords] = trimmed.split(whiteSpaceRun);
  const spec = table.find((entry) => entry.commandName === commandWord);
  if (spec === undefined) return parseFailure(null, null, trimmed);

  const words = argumentWords.map(classifyWord);
  const positionals = words.filter((w) => w.kind === "positional").map((w) => w.word);
  const flags = words.filter((w) => w.kind === "flag").map((w) => w.word);
  const options = words.filter((w) => w.kind === "option");

  if (positionals.length > spec.argumentNames.length) {
    return parseFailure(ParseFailureKind.TooManyArguments, spec, trimmed);
  }
  if (flags.some((flag) => !spec.flagNames.includes(flag))) {
    return parseFailure(ParseFailureKind.UnknownFlagOrOption, spec, trimmed);
  }
  if (options.some((option) => !spec.optionNames.includes(option.name))) {
    return parseFailure(ParseFailureKind.UnknownFlagOrOption, spec, trimmed);
  }

  return parsedCommand(
    spec.commandName,
    spec.argumentNames.map((name, k) => [name, positionals[k]]),
    spec.flagNames.map((name) => [name, flags.includes(name)]),
    // The first option word of a name wins; later ones are ignored.
    spec.optionNames.map((name) => [name, options.find((option) => option.name === name)?.value]),
  );
}

function lookupPair(pairs, name) {
  return pairs.find(([pairName]) => pairName === name);
}

// Returns the positional value named |name|, or undefined when it was not given.
export function lookupArgument(parsed, name) {
  return lookupPair(parsed.argumentValues, name)?.[1];
}

// Returns whether the flag |name| was given.
export function lookupFlag(parsed, name) {
  return lookupPair(parsed.flagValues, name)?.[1] ?? false;
}

// Returns the value of the option |name|, or undefined when it was not given.
export function lookupOption(parsed, name) {
  return lookupPair(parsed.optionValues, name)?.[1];
}

// Returns [model, effects] of running the handler of |parsed|, or of its help when --help was given.
export function dispatchCommand(model, parsed) {
  if (lookupFlag(parsed, "--help")) return showCommandHelp(model, parsed);
  switch (parsed.commandName) {
    case "help":
      return helpCommand(model, parsed);
    case "clear":
      return clearCommand(model, parsed);
    case "colors":
      return colorsCommand(model, parsed);
    case "cookies":
      return cookiesCommand(model, parsed);
    case "vexil":
      return hiddenCommand(model, parsed);
    case "environment":
      return environmentCommand(model, parsed);
    case "hello":
      return helloCommand(model, parsed);
    case "todo":
      return todoCommand(model, parsed);
    default:
      throw new Error(`no handler for command ${parsed.commandName}`);
  }
}

// Returns [model, effects] of "help <command word>" for the command of |parsed|.
export function showCommandHelp(model, parsed) {
  return dispatchCommand(model, parsedCommand("help", [["command", parsed.commandName]], [], []));
}

export const parseFailureText = "Input not parsed. Come back soon for better error messages.";

// Returns [model, effects] of the submitted |text|: the command's result, or one error line.
export function runCommandLine(model, text) {
  const result = parseCommandLine(commandTable, trimWhiteSpace(text));
  if (isParseFailure(result)) {
    return [appendOutput(model, [errorLine(parseFailureText)]), []];
  }
  return dispatchCommand(model, result);
}
