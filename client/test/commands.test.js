import { test } from "node:test";
import assert from "node:assert/strict";
import { runCommandLine, cookiesKeptText, fontSizeValue, authorMatrix, authorSignal } from "../src/terminal/commands.js";
import { plainSegment, errorLine, themeColour } from "../src/terminal/segments.js";
import { saveTheme, savePrompt, saveFont, saveCookiesKept } from "../src/terminal/storage.js";

const allKept = { keepFont: true, keepPrompt: true, keepTheme: true };

function modelWith(fields = {}) {
  return {
    input: "",
    output: [plainSegment("earlier")],
    cookiesKept: allKept,
    font: { fontSize: 20 },
    navKey: null,
    prompt: { prompt: ">" },
    theme: "Dim",
    url: null,
    ...fields,
  };
}

// Runs |line| as submitted (with its line break) and returns [model, effects, new segments].
function run(line, model = modelWith()) {
  const [next, effects] = runCommandLine(model, line + "\n");
  return [next, effects, next.output.slice(model.output.length)];
}

// One short form per segment: "text" for plain, "*text" for highlighted, "!Colour:text" for coloured.
function shape(segments) {
  return segments.map((segment) => {
    if (segment.kind === "plain") return segment.text;
    if (segment.kind === "highlighted") return "*" + segment.text;
    return "!" + segment.colour + ":" + segment.text;
  });
}

const broken = "!BrightRed:[BROKEN]";
const unimplemented = "!BrightCyan:[UNIMPLEMENTED]";
const notParsed = ["!BrightRed:\n[ERR] Input not parsed. Come back soon for better error messages."];

const generalHelp = [
  "\n+---------------------------------------------------------+\n|help       prints this message                           |\n|help COMMAND prints more information about COMMAND       |\n|COMMAND --help is functionally identical to help COMMAND |\n+---------------------------------------------------------+\nclear       clears the screen\ncolors      shows off current color scheme\ncookies     ",
  broken,
  " edits cookie settings",
  "\nenvironment ",
  unimplemented,
  "\nhello       prints Hello, World!",
  "\ntodo        prints my todo list",
];

const helpOf = {
  help: [
    "\n+---------------------------------------------------------+\n|help       prints a list and synopsis of commands        |\n|help COMMAND prints more information about COMMAND       |\n|COMMAND --help is functionally identical to help COMMAND |\n+---------------------------------------------------------+",
  ],
  clear: ["\nclear clears the screen"],
  colors: ["*\ncolors show", " pretty-prints each color in the current color scheme. It is currently ", unimplemented],
  cookies: [
    "\n",
    "\n",
    broken,
    " ",
    "*cookies show",
    " works, but no flags actually change settings",
    "*\ncookies show",
    " prints the current cookie policy",
    "*\ncookies [FLAGS]",
    " modifies the persistance of various customization features",
    "\n\nFLAGS:",
    "\n ",
    "*--keepTheme=[true|false]",
    " sets whether the theme persists",
    "\n ",
    "*--keepPrompt=[true|false]",
    " sets whether the prompt persists",
    "\n ",
    "*--keepFont=[true|false]",
    " sets whether the font size persists",
    "\n\nIt's important to note that the name ",
    "*cookies",
    "is a fallacy because this site has",
    "\nno cookies. Information about the session is instead stored in the browser's localStorage.",
    "\nThe difference is that cookies are sent to the server every time you load the website,",
    "\nwhile localStorage never leaves your computer. I call them cookies to aid normal users,",
    "\nas they are virtually indistinguishable on the user side; when you clear your cookies,",
    "\nyour localStorage gets wiped, too.",
  ],
  vexil: ["\nvexil is a secret command! Its usage may change any day."],
  environment: ["\nenvironment is ", unimplemented],
  hello: ["\n", "*hello", " prints Hello, World!"],
  todo: [
    "\n",
    "*todo",
    " prints my todo list. Just because a feature is on the list doesn't mean it'll be coming any time soon.",
    "\nIf you want to see any specific features implemented, contact me via Matrix " + authorMatrix,
    "\nor via Signal " +
      authorSignal +
      ". The items on the list are in no particular order and the list is probably",
    "\nout of date.",
  ],
};

const todoList = [
  "\nRun ",
  "*todo --help",
  " for more information about this list",
  "\n- Implement colors throughout existing methods\n- Create a strong color language for unified UI\n- Finish Colors command. My vision is something like Neofetch\n- Collect and store feedback via command line in a database\n- Fix cookies so the site respects settings from the cookies command\n- Make accessable on mobile\n- Add header advert for tor hidden service\n- Add plaintext mode for noscript users\n- Add warning banner on tor hidden service if Javascript is enabled",
];

test("lines that only show text", () => {
  const cases = [
    ["help", generalHelp],
    ["  help  ", generalHelp],
    ["help help", helpOf.help],
    ["help\tclear", helpOf.clear],
    ["help clear --help", helpOf.help],
    ["help foo", ["!BrightRed:\n[ERR] \nThe command foo doesn't exist"]],
    ["help HELP", ["!BrightRed:\n[ERR] \nThe command HELP doesn't exist"]],
    ["help constructor", ["!BrightRed:\n[ERR] \nThe command constructor doesn't exist"]],
    ["colors", helpOf.colors],
    ["colors show", ["!Red:\n[WARN] colors show is ", unimplemented]],
    ["colors red", ["!BrightRed:\n[ERR] colors red does not exist. Run ", "*colors --help"]],
    ["cookies", helpOf.cookies],
    ["cookies show", ["\n{ keepFont = True\n, keepPrompt = True\n, keepTheme = True\n}"]],
    ["cookies show --keepFont=false", ["\n{ keepFont = True\n, keepPrompt = True\n, keepTheme = True\n}"]],
    ["cookies red", ["!BrightRed:\n[ERR] cookies red does not exist. Run cookies --help"]],
    ["cookies --keepFont=false --help", helpOf.cookies],
    ["vexil", ["!BrightGreen:\n[SUCCESS] You found a secret command!", "\nvexil currently does nothing :3"]],
    ["hello", ["\nHello World!"]],
    ["todo", todoList],
    ["", notParsed],
    [" \t ", notParsed],
    ["HELP", notParsed],
    ["--help", notParsed],
    ["help help extra", notParsed],
    ["hello --help=1", notParsed],
    ["environment --theme sun", notParsed],
  ];
  for (const [line, expected] of cases) {
    const model = modelWith();
    const [next, effects, shown] = run(line, model);
    assert.deepEqual(shape(shown), expected, JSON.stringify(line));
    assert.deepEqual(effects, [], JSON.stringify(line));
    assert.deepEqual({ ...next, output: model.output }, model, JSON.stringify(line));
  }
});

test("help of a command is the same from help COMMAND and COMMAND --help", () => {
  for (const [word, expected] of Object.entries(helpOf)) {
    assert.deepEqual(shape(run("help " + word)[2]), expected, "help " + word);
    assert.deepEqual(shape(run(word + " --help")[2]), expected, word + " --help");
  }
});

test("the general help leaves out the hidden command", () => {
  const text = run("help")[2].map((segment) => segment.text).join("");
  assert.ok(!text.includes("vexil"));
});

test("highlighted text takes the theme in force when the command runs", () => {
  for (const theme of ["Pit", "Dim", "Sky", "Sun"]) {
    const [, , shown] = run("hello --help", modelWith({ theme }));
    assert.equal(shown[1].foreground, themeColour(theme, "highlightForeground"), theme);
    assert.equal(shown[1].background, themeColour(theme, "highlightBackground"), theme);
  }
});

test("clear empties the output, except when asked for its help", () => {
  const [cleared, effects] = run("clear");
  assert.deepEqual(cleared.output, []);
  assert.deepEqual(effects, []);
  const [helped] = run("clear --help");
  assert.deepEqual(shape(helped.output), ["earlier", ...helpOf.clear]);
});

test("cookies changes and stores the record only when a field changes", () => {
  const someOff = { keepFont: false, keepPrompt: true, keepTheme: false };
  const cases = [
    [allKept, "cookies --keepFont=false", { ...allKept, keepFont: false }],
    [allKept, "cookies --keepFont=false --keepFont=true", { ...allKept, keepFont: false }],
    [allKept, "cookies --keepTheme=false --keepPrompt=false", { keepFont: true, keepPrompt: false, keepTheme: false }],
    [allKept, "cookies --keepPrompt=false --keepFont=maybe", { ...allKept, keepPrompt: false }],
    [someOff, "cookies --keepFont=true", { ...someOff, keepFont: true }],
    [allKept, "cookies --keepFont=true", null],
    [allKept, "cookies --keepFont=TRUE", null],
    [allKept, "cookies --keepFont=maybe", null],
    [allKept, "cookies --keepFont=", null],
    [someOff, "cookies --keepFont=false --keepTheme=false", null],
  ];
  for (const [cookiesKept, line, changed] of cases) {
    const label = JSON.stringify(cookiesKept) + " " + line;
    const model = modelWith({ cookiesKept });
    const [next, effects, shown] = run(line, model);
    if (changed === null) {
      assert.deepEqual(next.cookiesKept, cookiesKept, label);
      assert.deepEqual(effects, [], label);
      assert.deepEqual(shape(shown), helpOf.cookies, label);
    } else {
      assert.deepEqual(next.cookiesKept, changed, label);
      assert.deepEqual(effects, [saveCookiesKept(changed)], label);
      assert.deepEqual(shown, [], label);
    }
  }
});

test("cookiesKeptText writes each field as True or False on its own line", () => {
  assert.equal(
    cookiesKeptText({ keepFont: false, keepPrompt: true, keepTheme: false }),
    "{ keepFont = False\n, keepPrompt = True\n, keepTheme = False\n}",
  );
});

test("environment sets what its options name and always stores font, theme and prompt", () => {
  const cases = [
    ["environment", "Dim", ">", 20],
    ["environment show", "Dim", ">", 20],
    ["environment --theme=sun", "Sun", ">", 20],
    ["environment --theme=pit", "Pit", ">", 20],
    ["environment --theme=Sun", "Dim", ">", 20],
    ["environment --theme=constructor --theme=sun", "Dim", ">", 20],
    ["environment --theme=__proto__", "Dim", ">", 20],
    ["environment --theme=sun --theme=pit", "Sun", ">", 20],
    ["environment --prompt=", "Dim", "", 20],
    ["environment --prompt=$", "Dim", "$", 20],
    ["environment --prompt=--theme --theme=sky", "Sky", "--theme", 20],
    ["environment --prompt=a=b", "Dim", ">", 20],
    ["environment --fontsize=16", "Dim", ">", 16],
    ["environment --fontsize=-4", "Dim", ">", -4],
    ["environment --fontsize=0", "Dim", ">", 0],
    ["environment --fontsize=16px", "Dim", ">", 20],
    ["environment --fontsize=Infinity --theme=dim --prompt=%", "Dim", "%", Infinity],
  ];
  for (const [line, theme, prompt, fontSize] of cases) {
    const model = modelWith({ cookiesKept: { keepFont: false, keepPrompt: false, keepTheme: false } });
    const [next, effects, shown] = run(line, model);
    assert.equal(next.theme, theme, line);
    assert.deepEqual(next.prompt, { prompt }, line);
    assert.deepEqual(next.font, { fontSize }, line);
    assert.deepEqual(shown, [], line);
    assert.deepEqual(effects, [saveFont(next.font), saveTheme(next.theme), savePrompt(next.prompt)], line);
  }
});

test("font sizes: decimal, capital-prefixed integers and Infinity count; units and lower-case prefixes do not", () => {
  const cases = [
    ["16", 16],
    ["1.6e1", 16],
    ["+16", 16],
    ["-4", -4],
    [".5", 0.5],
    ["5.", 5],
    ["0X10", 16],
    ["0B11", 3],
    ["0O17", 15],
    ["1E2", 100],
    ["Infinity", Infinity],
    ["-Infinity", -Infinity],
    ["", undefined],
    ["16px", undefined],
    ["abc", undefined],
    ["0x10", undefined],
    ["0b11", undefined],
    ["0o17", undefined],
    ["-0X10", undefined],
    ["1,5", undefined],
    ["1_000", undefined],
    ["infinity", undefined],
    ["NaN", undefined],
    ["1\u00a0", undefined],
  ];
  for (const [text, size] of cases) assert.equal(fontSizeValue(text), size, JSON.stringify(text));
});

test("a parse failure appends one error line and changes nothing else", () => {
  const model = modelWith();
  const [next, effects] = runCommandLine(model, "cookies --keepFont=false show extra\n");
  assert.deepEqual(next, { ...model, output: [...model.output, errorLine("Input not parsed. Come back soon for better error messages.")] });
  assert.deepEqual(effects, []);
});

test("the storage writes reach the port in storage form: Font, Theme, Prompt; CookiesKept on a change", () => {
  const cases = [
    [
      "environment --theme=sun --prompt=$ --fontsize=12.5",
      ['["Font",{"tag":"Font","fontSize":12.5}]', '["Theme","Sun"]', '["Prompt",{"tag":"Prompt","prompt":"$"}]'],
    ],
    [
      "environment --fontsize=-Infinity",
      ['["Font",{"tag":"Font","fontSize":null}]', '["Theme","Dim"]', '["Prompt",{"tag":"Prompt","prompt":">"}]'],
    ],
    ["cookies --keepTheme=false", ['["CookiesKept",{"tag":"CookiesKept","keepFont":true,"keepPrompt":true,"keepTheme":false}]']],
  ];
  for (const [line, writes] of cases) {
    const [, effects] = run(line);
    assert.deepEqual(effects.map((effect) => effect.port), writes.map(() => "setStorage"), line);
    assert.deepEqual(effects.map((effect) => JSON.stringify(effect.value)), writes, line);
  }
});
