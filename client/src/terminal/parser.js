// The command line: the command table, the parser that reads a line against it, and the lookups
// that the handlers read a parsed line with. Everything here is values in, values out, and nothing
// here knows the terminal's state or output.

const freeze = Object.freeze;

// The browser's own trim and \s both take ECMAScript's white space and line terminators.
export function trimWhiteSpace(text) {
  return text.trim();
}

// Returns whether |text| holds a white-space character.
export function hasWhiteSpace(text) {
  return /\s/.test(text);
}

// Every command takes the one flag --help.
function commandSpec(commandName, argumentNames = [], optionNames = []) {
  return freeze({
    commandName,
    argumentNames: freeze(argumentNames),
    flagNames: freeze(["--help"]),
    optionNames: freeze(optionNames),
  });
}

export const commandTable = freeze([
  commandSpec("help", ["command"]),
  commandSpec("clear"),
  commandSpec("colors", ["show"]),
  commandSpec("cookies", ["show"], ["--keepFont", "--keepPrompt", "--keepTheme"]),
  commandSpec("vexil"),
  commandSpec("environment", ["show"], ["--theme", "--fontsize", "--prompt"]),
  commandSpec("hello"),
  commandSpec("todo"),
]);

// Absent values (an argument not given, an option not given) are undefined.
export function parsedCommand(commandName, argumentValues, flagValues, optionValues) {
  return freeze({ tag: "ParsedCommand", commandName, argumentValues, flagValues, optionValues });
}

// |kind| is null for a line that names no command, else "TooManyArguments" or "UnknownFlagOrOption".
function parseFailure(kind, spec, line) {
  return freeze({ tag: "ParseFailure", kind, spec, line });
}

// Returns whether |result| of parseCommandLine is a failure.
export function isParseFailure(result) {
  return result.tag === "ParseFailure";
}

// Returns the ParsedCommand of |line| against |table|, or a ParseFailure.
export function parseCommandLine(table, line) {
  const trimmed = line.trim();
  const [commandWord, ...words] = trimmed.split(/\s+/);
  const spec = table.find((entry) => entry.commandName === commandWord);
  if (spec === undefined) return parseFailure(null, null, trimmed);

  const positionals = [];
  const flags = [];
  const options = [];
  for (const word of words) {
    // A "--" word with two or more "=" is positional: neither a flag nor one name=value pair.
    const parts = word.split("=");
    if (!word.startsWith("--") || parts.length > 2) positionals.push(word);
    else if (parts.length === 1) flags.push(word);
    else options.push(parts);
  }

  if (positionals.length > spec.argumentNames.length) return parseFailure("TooManyArguments", spec, trimmed);
  if (flags.some((flag) => !spec.flagNames.includes(flag)) || options.some(([name]) => !spec.optionNames.includes(name))) {
    return parseFailure("UnknownFlagOrOption", spec, trimmed);
  }

  return parsedCommand(
    spec.commandName,
    spec.argumentNames.map((name, k) => [name, positionals[k]]),
    spec.flagNames.map((name) => [name, flags.includes(name)]),
    // The first option word of a name wins; later ones are ignored.
    spec.optionNames.map((name) => [name, options.find((option) => option[0] === name)?.[1]]),
  );
}

function lookupPair(pairs, name) {
  return pairs.find((pair) => pair[0] === name)?.[1];
}

// Returns the positional value named |name|, or undefined when it was not given.
export function lookupArgument(parsed, name) {
  return lookupPair(parsed.argumentValues, name);
}

// Returns whether the flag |name| was given.
export function lookupFlag(parsed, name) {
  return lookupPair(parsed.flagValues, name) ?? false;
}

// Returns the value of the option |name|, or undefined when it was not given.
export function lookupOption(parsed, name) {
  return lookupPair(parsed.optionValues, name);
}
