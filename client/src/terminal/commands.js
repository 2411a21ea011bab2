// What a submitted line does: runCommandLine parses it, dispatchCommand hands the parsed line to one
// of the eight command handlers (or to its help). Each handler takes the Model and a ParsedCommand
// and returns [model, effects]; the only effects are the storage writes of environment and cookies.
//
// Build-time settings: the bundle build defines these two identifiers (esbuild `define`, each a
// JSON string) from the CMake cache variables of the same meaning:
//   __SITE_AUTHOR_MATRIX__  <- SITE_AUTHOR_MATRIX
//   __SITE_AUTHOR_SIGNAL__  <- SITE_AUTHOR_SIGNAL
// Outside a bundle (node:test) they are undeclared and the defaults below apply.

import {
  plainSegment,
  highlightedSegment,
  errorLine,
  warnLine,
  successLine,
  brokenMark,
  unimplementedMark,
} from "./segments.js";
import {
  commandTable,
  hasWhiteSpace,
  isParseFailure,
  lookupArgument,
  lookupFlag,
  lookupOption,
  parseCommandLine,
  parsedCommand,
} from "./parser.js";
import { appendOutput } from "./model.js";
import { saveTheme, savePrompt, saveFont, saveCookiesKept } from "./storage.js";

/* global __SITE_AUTHOR_MATRIX__, __SITE_AUTHOR_SIGNAL__ */
export const authorMatrix = typeof __SITE_AUTHOR_MATRIX__ === "string" ? __SITE_AUTHOR_MATRIX__ : "@site-owner:matrix.org";
export const authorSignal = typeof __SITE_AUTHOR_SIGNAL__ === "string" ? __SITE_AUTHOR_SIGNAL__ : "site-owner.01";

function showing(model, segments) {
  return [appendOutput(model, segments), []];
}

// The printed texts are written one string per run of segments, which keeps the bundle small: the
// pieces are split at "~"; a piece "*text" is highlighted in |theme|, the pieces "[BROKEN]" and
// "[UNIMPLEMENTED]" are the two marks, and every other piece is plain. No printed text holds a "~".
function segmentsOf(theme, text) {
  return text.split("~").map((piece) => {
    if (piece === brokenMark.text) return brokenMark;
    if (piece === unimplementedMark.text) return unimplementedMark;
    return piece[0] === "*" ? highlightedSegment(theme, piece.slice(1)) : plainSegment(piece);
  });
}

const boxEdge = "\n+" + "-".repeat(57) + "+";

// The two help boxes differ in their first line only.
function helpBox(firstLine) {
  return (
    boxEdge +
    "\n|help       " + firstLine +
    "|\n|help COMMAND prints more information about COMMAND       |" +
    "\n|COMMAND --help is functionally identical to help COMMAND |" +
    boxEdge
  );
}

// vexil is left out on purpose: it is the hidden command.
const generalHelp =
  helpBox("prints this message                           ") +
  "\nclear       clears the screen" +
  "\ncolors      shows off current color scheme" +
  "\ncookies     ~[BROKEN]~ edits cookie settings~\nenvironment ~[UNIMPLEMENTED]~" +
  "\nhello       prints Hello, World!~\ntodo        prints my todo list";

const todoHelp = (theme) => [
  ...segmentsOf(
    theme,
    "\n~*todo~ prints my todo list. Just because a feature is on the list doesn't mean it'll be coming any time soon.",
  ),
  // The two contact texts are build-time settings, spliced in after the split.
  plainSegment("\nIf you want to see any specific features implemented, contact me via Matrix " + authorMatrix),
  plainSegment("\nor via Signal " + authorSignal + ". The items on the list are in no particular order and the list is probably"),
  plainSegment("\nout of date."),
];

const commandHelpText = {
  help: helpBox("prints a list and synopsis of commands        "),
  clear: "\nclear clears the screen",
  colors: "*\ncolors show~ pretty-prints each color in the current color scheme. It is currently ~[UNIMPLEMENTED]",
  cookies:
    "\n~\n~[BROKEN]~ ~*cookies show~ works, but no flags actually change settings" +
    "~*\ncookies show~ prints the current cookie policy" +
    "~*\ncookies [FLAGS]~ modifies the persistance of various customization features" +
    "~\n\nFLAGS:" +
    "~\n ~*--keepTheme=[true|false]~ sets whether the theme persists" +
    "~\n ~*--keepPrompt=[true|false]~ sets whether the prompt persists" +
    "~\n ~*--keepFont=[true|false]~ sets whether the font size persists" +
    "~\n\nIt's important to note that the name ~*cookies~is a fallacy because this site has" +
    "~\nno cookies. Information about the session is instead stored in the browser's localStorage." +
    "~\nThe difference is that cookies are sent to the server every time you load the website," +
    "~\nwhile localStorage never leaves your computer. I call them cookies to aid normal users," +
    "~\nas they are virtually indistinguishable on the user side; when you clear your cookies," +
    "~\nyour localStorage gets wiped, too.",
  vexil: "\nvexil is a secret command! Its usage may change any day.",
  environment: "\nenvironment is ~[UNIMPLEMENTED]",
  hello: "\n~*hello~ prints Hello, World!",
};

// Returns the help segments of the command word |word| under |theme|.
function commandHelp(word, theme) {
  if (word === "todo") return todoHelp(theme);
  if (Object.hasOwn(commandHelpText, word)) return segmentsOf(theme, commandHelpText[word]);
  // The message starts with its own line break, so the tag ends one line and the text fills the next.
  return [errorLine("\nThe command " + word + " doesn't exist")];
}

export function helpCommand(model, parsed) {
  const word = lookupArgument(parsed, "command");
  return showing(model, word === undefined ? segmentsOf(model.theme, generalHelp) : commandHelp(word, model.theme));
}

// Returns [model, effects] of "help <command word>" for the command of |parsed|.
export function showCommandHelp(model, parsed) {
  return helpCommand(model, parsedCommand("help", [["command", parsed.commandName]], [], []));
}

// Only clear empties the output; the next echo then starts at the top without a line break.
export function clearCommand(model) {
  return [{ ...model, output: [] }, []];
}

export function colorsCommand(model, parsed) {
  const show = lookupArgument(parsed, "show");
  if (show === undefined) return showCommandHelp(model, parsed);
  if (show === "show") return showing(model, [warnLine("colors show is "), unimplementedMark]);
  return showing(model, [errorLine("colors " + show + " does not exist. Run "), highlightedSegment(model.theme, "colors --help")]);
}

const keptNames = ["keepFont", "keepPrompt", "keepTheme"];

// Returns the text form of a CookiesKept record, one field per line.
export function cookiesKeptText(cookiesKept) {
  return "{ " + keptNames.map((name) => name + " = " + (cookiesKept[name] ? "True" : "False")).join("\n, ") + "\n}";
}

export function cookiesCommand(model, parsed) {
  const show = lookupArgument(parsed, "show");
  if (show === "show") return showing(model, [plainSegment("\n" + cookiesKeptText(model.cookiesKept))]);
  if (show !== undefined) return showing(model, [errorLine("cookies " + show + " does not exist. Run cookies --help")]);
  const current = model.cookiesKept;
  const next = {};
  for (const name of keptNames) {
    // Only the exact texts "true" and "false" count; anything else keeps the current value.
    const text = lookupOption(parsed, "--" + name);
    next[name] = text === "true" || (text !== "false" && current[name]);
  }
  if (keptNames.every((name) => next[name] === current[name])) return showCommandHelp(model, parsed);
  return [{ ...model, cookiesKept: next }, [saveCookiesKept(next)]];
}

export function hiddenCommand(model) {
  return showing(model, [successLine("You found a secret command!"), plainSegment("\nvexil currently does nothing :3")]);
}

// Hexadecimal, binary and octal prefixes count only in capitals, so the lower-case letters x, b
// and o rule a text out before the conversion sees it.
export function fontSizeValue(text) {
  if (text === "" || hasWhiteSpace(text) || /[xbo]/.test(text)) return undefined;
  const size = Number(text);
  return Number.isNaN(size) ? undefined : size;
}

export function environmentCommand(model, parsed) {
  const themeText = lookupOption(parsed, "--theme");
  // The option names a theme in lower case: sun, sky, dim or pit.
  const themeName = themeText === undefined ? "" : themeText.charAt(0).toUpperCase() + themeText.slice(1);
  const theme = ["sun", "sky", "dim", "pit"].includes(themeText) ? themeName : model.theme;
  const promptText = lookupOption(parsed, "--prompt");
  const prompt = promptText === undefined ? model.prompt : { ...model.prompt, prompt: promptText };
  const fontSizeText = lookupOption(parsed, "--fontsize");
  const fontSize = fontSizeText === undefined ? undefined : fontSizeValue(fontSizeText);
  const font = fontSize === undefined ? model.font : { ...model.font, fontSize };
  // All three are stored on every run, whatever changed and whatever cookiesKept says.
  return [{ ...model, theme, prompt, font }, [saveFont(font), saveTheme(theme), savePrompt(prompt)]];
}

export function helloCommand(model) {
  return showing(model, [plainSegment("\nHello World!")]);
}

export function todoCommand(model) {
  return showing(
    model,
    segmentsOf(
      model.theme,
      "\nRun ~*todo --help~ for more information about this list~" +
        "\n- Implement colors throughout existing methods" +
        "\n- Create a strong color language for unified UI" +
        "\n- Finish Colors command. My vision is something like Neofetch" +
        "\n- Collect and store feedback via command line in a database" +
        "\n- Fix cookies so the site respects settings from the cookies command" +
        "\n- Make accessable on mobile" +
        "\n- Add header advert for tor hidden service" +
        "\n- Add plaintext mode for noscript users" +
        "\n- Add warning banner on tor hidden service if Javascript is enabled",
    ),
  );
}

const handlers = {
  help: helpCommand,
  clear: clearCommand,
  colors: colorsCommand,
  cookies: cookiesCommand,
  vexil: hiddenCommand,
  environment: environmentCommand,
  hello: helloCommand,
  todo: todoCommand,
};

// Returns [model, effects] of running the handler of |parsed|, or of its help when --help was given.
export function dispatchCommand(model, parsed) {
  if (lookupFlag(parsed, "--help")) return showCommandHelp(model, parsed);
  return handlers[parsed.commandName](model, parsed);
}

export const parseFailureText = "Input not parsed. Come back soon for better error messages.";

// Returns [model, effects] of the submitted |text|: the command's result, or one error line.
export function runCommandLine(model, text) {
  const result = parseCommandLine(commandTable, text);
  if (isParseFailure(result)) return showing(model, [errorLine(parseFailureText)]);
  return dispatchCommand(model, result);
}
