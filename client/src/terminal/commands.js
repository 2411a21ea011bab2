// The eight command handlers. Each takes the Model and a ParsedCommand and returns
// [model, effects]; the only effects are the storage writes of environment and cookies.
//
// Build-time settings: the bundle build defines these two identifiers (esbuild `define`, each a
// JSON string) from the CMake cache variables of the same meaning:
//   __SITE_AUTHOR_MATRIX__  <- SITE_AUTHOR_MATRIX
//   __SITE_AUTHOR_SIGNAL__  <- SITE_AUTHOR_SIGNAL
// Outside a bundle (node:test) they are undeclared and the defaults below apply.

import {
  plainSegment,
  highlightedSegment,
  lineBreakSegment,
  errorLine,
  warnLine,
  successLine,
  brokenMark,
  unimplementedMark,
} from "./segments.js";
import { lookupArgument, lookupOption, showCommandHelp, hasWhiteSpace } from "./parser.js";
import { saveTheme, savePrompt, saveFont, saveCookiesKept } from "./storage.js";

/* global __SITE_AUTHOR_MATRIX__, __SITE_AUTHOR_SIGNAL__ */
export const authorMatrix = typeof __SITE_AUTHOR_MATRIX__ === "string" ? __SITE_AUTHOR_MATRIX__ : "@site-owner:matrix.org";
export const authorSignal = typeof __SITE_AUTHOR_SIGNAL__ === "string" ? __SITE_AUTHOR_SIGNAL__ : "site-owner.01";

// Returns |model| with |segments| appended to its output.
export function appendOutput(model, segments) {
  return { ...model, output: [...model.output, ...segments] };
}

function showing(model, segments) {
  return [appendOutput(model, segments), []];
}

const generalHelpBox =
  "\n+---------------------------------------------------------+" +
  "\n|help       prints this message                           |" +
  "\n|help COMMAND prints more information about COMMAND       |" +
  "\n|COMMAND --help is functionally identical to help COMMAND |" +
  "\n+---------------------------------------------------------+";

const helpHelpBox =
  "\n+---------------------------------------------------------+" +
  "\n|help       prints a list and synopsis of commands        |" +
  "\n|help COMMAND prints more information about COMMAND       |" +
  "\n|COMMAND --help is functionally identical to help COMMAND |" +
  "\n+---------------------------------------------------------+";

// vexil is left out on purpose: it is the hidden command.
function generalHelp() {
  return [
    plainSegment(
      generalHelpBox +
        "\nclear       clears the screen" +
        "\ncolors      shows off current color scheme" +
        "\ncookies     ",
    ),
    brokenMark,
    plainSegment(" edits cookie settings"),
    plainSegment("\nenvironment "),
    unimplementedMark,
    plainSegment("\nhello       prints Hello, World!"),
    plainSegment("\ntodo        prints my todo list"),
  ];
}

function cookiesHelp(theme) {
  return [
    lineBreakSegment,
    lineBreakSegment,
    brokenMark,
    plainSegment(" "),
    highlightedSegment(theme, "cookies show"),
    plainSegment(" works, but no flags actually change settings"),
    highlightedSegment(theme, "\ncookies show"),
    plainSegment(" prints the current cookie policy"),
    highlightedSegment(theme, "\ncookies [FLAGS]"),
    plainSegment(" modifies the persistance of various customization features"),
    plainSegment("\n\nFLAGS:"),
    plainSegment("\n "),
    highlightedSegment(theme, "--keepTheme=[true|false]"),
    plainSegment(" sets whether the theme persists"),
    plainSegment("\n "),
    highlightedSegment(theme, "--keepPrompt=[true|false]"),
    plainSegment(" sets whether the prompt persists"),
    plainSegment("\n "),
    highlightedSegment(theme, "--keepFont=[true|false]"),
    plainSegment(" sets whether the font size persists"),
    plainSegment("\n\nIt's important to note that the name "),
    highlightedSegment(theme, "cookies"),
    plainSegment("is a fallacy because this site has"),
    plainSegment("\nno cookies. Information about the session is instead stored in the browser's localStorage."),
    plainSegment("\nThe difference is that cookies are sent to the server every time you load the website,"),
    plainSegment("\nwhile localStorage never leaves your computer. I call them cookies to aid normal users,"),
    plainSegment("\nas they are virtually indistinguishable on the user side; when you clear your cookies,"),
    plainSegment("\nyour localStorage gets wiped, too."),
  ];
}

function todoHelp(theme) {
  return [
    lineBreakSegment,
    highlightedSegment(theme, "todo"),
    plainSegment(
      " prints my todo list. Just because a feature is on the list doesn't mean it'll be coming any time soon.",
    ),
    plainSegment("\nIf you want to see any specific features implemented, contact me via Matrix " + authorMatrix),
    plainSegment(
      "\nor via Signal " +
        authorSignal +
        ". The items on the list are in no particular order and the list is probably",
    ),
    plainSegment("\nout of date."),
  ];
}

// Returns the help segments of the command word |word| under |theme|.
function commandHelp(word, theme) {
  switch (word) {
    case "help":
      return [plainSegment(helpHelpBox)];
    case "clear":
      return [plainSegment("\nclear clears the screen")];
    case "colors":
      return [
        highlightedSegment(theme, "\ncolors show"),
        plainSegment(" pretty-prints each color in the current color scheme. It is currently "),
        unimplementedMark,
      ];
    case "cookies":
      return cookiesHelp(theme);
    case "vexil":
      return [plainSegment("\nvexil is a secret command! Its usage may change any day.")];
    case "environment":
      return [plainSegment("\nenvironment is "), unimplementedMark];
    case "hello":
      return [lineBreakSegment, highlightedSegment(theme, "hello"), plainSegment(" prints Hello, World!")];
    case "todo":
      return todoHelp(theme);
    default:
      // The message starts with its own line break, so the tag ends one line and the text fills the next.
      return [errorLine("\nThe command " + word + " doesn't exist")];
  }
}

export function helpCommand(model, parsed) {
  const word = lookupArgument(parsed, "command");
  return showing(model, word === undefined ? generalHelp() : commandHelp(word, model.theme));
}

// Only clear empties the output; the next echo then starts at the top without a line break.
export function clearCommand(model) {
  return [{ ...model, output: [] }, []];
}

export function colorsCommand(model, parsed) {
  const show = lookupArgument(parsed, "show");
  if (show === undefined) return showCommandHelp(model, parsed);
  if (show === "show") return showing(model, [warnLine("colors show is "), unimplementedMark]);
  return showing(model, [
    errorLine("colors " + show + " does not exist. Run "),
    highlightedSegment(model.theme, "colors --help"),
  ]);
}

function booleanText(value) {
  return value ? "True" : "False";
}

// Returns the text form of a CookiesKept record, one field per line.
export function cookiesKeptText(cookiesKept) {
  return (
    "{ keepFont = " +
    booleanText(cookiesKept.keepFont) +
    "\n, keepPrompt = " +
    booleanText(cookiesKept.keepPrompt) +
    "\n, keepTheme = " +
    booleanText(cookiesKept.keepTheme) +
    "\n}"
  );
}

// Only the exact texts "true" and "false" count; anything else keeps the current value.
function keptValue(text, current) {
  if (text === "true") return true;
  if (text === "false") return false;
  return current;
}

export function cookiesCommand(model, parsed) {
  const show = lookupArgument(parsed, "show");
  if (show === "show") return showing(model, [plainSegment("\n" + cookiesKeptText(model.cookiesKept))]);
  if (show !== undefined) {
    return showing(model, [errorLine("cookies " + show + " does not exist. Run cookies --help")]);
  }
  const current = model.cookiesKept;
  const next = {
    keepFont: keptValue(lookupOption(parsed, "--keepFont"), current.keepFont),
    keepPrompt: keptValue(lookupOption(parsed, "--keepPrompt"), current.keepPrompt),
    keepTheme: keptValue(lookupOption(parsed, "--keepTheme"), current.keepTheme),
  };
  const unchanged =
    next.keepFont === current.keepFont &&
    next.keepPrompt === current.keepPrompt &&
    next.keepTheme === current.keepTheme;
  if (unchanged) return showCommandHelp(model, parsed);
  return [{ ...model, cookiesKept: next }, [saveCookiesKept(next)]];
}

export function hiddenCommand(model) {
  return showing(model, [successLine("You found a secret command!"), plainSegment("\nvexil currently does nothing :3")]);
}

const themeByOption = Object.freeze({ sun: "Sun", sky: "Sky", dim: "Dim", pit: "Pit" });

// Hexadecimal, binary and octal prefixes count only in capitals, so the lower-case letters x, b
// and o rule a text out before the conversion sees it.
export function fontSizeValue(text) {
  if (text === "" || hasWhiteSpace(text) || /[xbo]/.test(text)) return undefined;
  const size = Number(text);
  return Number.isNaN(size) ? undefined : size;
}

export function environmentCommand(model, parsed) {
  const themeText = lookupOption(parsed, "--theme");
  const theme = Object.hasOwn(themeByOption, themeText ?? "") ? themeByOption[themeText] : model.theme;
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
  return showing(model, [
    plainSegment("\nRun "),
    highlightedSegment(model.theme, "todo --help"),
    plainSegment(" for more information about this list"),
    plainSegment(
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
  ]);
}
