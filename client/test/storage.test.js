import { test } from "node:test";
import assert from "node:assert/strict";
import {
  applyJSONData,
  cookiesKeptDecoder,
  fontDecoder,
  promptDecoder,
  saveCookiesKept,
  saveFont,
  savePrompt,
  saveTheme,
  startSettings,
  themeDecoder,
  unknownSettingText,
} from "../src/terminal/storage.js";
import { errorToString } from "../src/runtime/decode.js";
import { defaultSettings } from "../src/terminal/model.js";
import { errorLine, plainSegment } from "../src/terminal/segments.js";

// Returns the decoded value, or the error text of the failure.
function decoded(decoder, value) {
  const result = decoder(value);
  return result.ok ? { value: result.value } : { error: errorToString(result.error) };
}

test("decoders: accepted values and the error text of every rejection", () => {
  const given = (json, reason) => ({ error: `Problem with the given value:\n\n${json}\n\n${reason}` });
  const at = (path, json, reason) => ({ error: `Problem with the value at json${path}:\n\n    ${json}\n\n${reason}` });
  const cases = [
    ["theme Sky", themeDecoder, "Sky", { value: "Sky" }],
    ["theme in another case", themeDecoder, "sun", given('"sun"', "Constructor not matched")],
    ["theme in capitals", themeDecoder, "SUN", given('"SUN"', "Constructor not matched")],
    ["theme not a string", themeDecoder, 3, given("3", "Expecting a STRING")],
    ["theme null", themeDecoder, null, given("null", "Expecting a STRING")],
    ["empty prompt", promptDecoder, { prompt: "" }, { value: { prompt: "" } }],
    ["prompt with another tag", promptDecoder, { tag: "Font", prompt: "$" }, { value: { prompt: "$" } }],
    ["prompt as a bare string", promptDecoder, ">", given('">"', "Expecting an OBJECT with a field named `prompt`")],
    ["prompt not a string", promptDecoder, { prompt: 1 }, at(".prompt", "1", "Expecting a STRING")],
    ["font zero", fontDecoder, { fontSize: 0 }, { value: { fontSize: 0 } }],
    ["font negative", fontDecoder, { fontSize: -3 }, { value: { fontSize: -3 } }],
    ["font fraction", fontDecoder, { fontSize: 12.5 }, { value: { fontSize: 12.5 } }],
    ["font exponent", fontDecoder, JSON.parse('{"fontSize":1e2}'), { value: { fontSize: 100 } }],
    ["font as a string", fontDecoder, { fontSize: "20" }, at(".fontSize", '"20"', "Expecting a FLOAT")],
    ["font null", fontDecoder, { fontSize: null }, at(".fontSize", "null", "Expecting a FLOAT")],
    ["font missing", fontDecoder, {}, given("{}", "Expecting an OBJECT with a field named `fontSize`")],
    [
      "kept settings",
      cookiesKeptDecoder,
      { tag: "CookiesKept", keepFont: false, keepPrompt: true, keepTheme: false },
      { value: { keepFont: false, keepPrompt: true, keepTheme: false } },
    ],
    [
      "kept settings as strings",
      cookiesKeptDecoder,
      { keepFont: "false", keepPrompt: true, keepTheme: true },
      at(".keepFont", '"false"', "Expecting a BOOL"),
    ],
    [
      "kept settings missing one",
      cookiesKeptDecoder,
      { keepFont: true, keepPrompt: true },
      given('{\n        "keepFont": true,\n        "keepPrompt": true\n    }', "Expecting an OBJECT with a field named `keepTheme`"),
    ],
  ];
  for (const [label, decoder, value, expected] of cases) assert.deepEqual(decoded(decoder, value), expected, label);
});

test("start settings: each decoded by itself, anything else takes its default", () => {
  const defaults = { ...defaultSettings };
  const cases = [
    ["no flags", undefined, defaults],
    ["flags not an object", "Sun", defaults],
    ["four nulls", { Theme: null, Prompt: null, Font: null, CookiesKept: null }, defaults],
    [
      "all four stored",
      {
        Theme: "Sky",
        Prompt: { tag: "Prompt", prompt: "$" },
        Font: { tag: "Font", fontSize: 12.5 },
        CookiesKept: { tag: "CookiesKept", keepFont: false, keepPrompt: false, keepTheme: true },
      },
      {
        cookiesKept: { keepFont: false, keepPrompt: false, keepTheme: true },
        font: { fontSize: 12.5 },
        prompt: { prompt: "$" },
        theme: "Sky",
      },
    ],
    [
      "one malformed member leaves the others alone",
      { Theme: "sun", Prompt: { prompt: "" }, Font: { fontSize: "20" }, CookiesKept: { keepFont: false }, Other: 1 },
      { ...defaults, prompt: { prompt: "" } },
    ],
  ];
  for (const [label, flags, expected] of cases) assert.deepEqual(startSettings(flags), expected, label);
});

test("save operations send the storage forms, which store as these texts", () => {
  const cases = [
    [saveTheme("Dim"), "Theme", '"Dim"'],
    [savePrompt({ prompt: ">" }), "Prompt", '{"tag":"Prompt","prompt":">"}'],
    [savePrompt({ prompt: 'a"b\\c' }), "Prompt", '{"tag":"Prompt","prompt":"a\\"b\\\\c"}'],
    [saveFont({ fontSize: 20 }), "Font", '{"tag":"Font","fontSize":20}'],
    [saveFont({ fontSize: 20.5 }), "Font", '{"tag":"Font","fontSize":20.5}'],
    [saveFont({ fontSize: Infinity }), "Font", '{"tag":"Font","fontSize":null}'],
    [
      saveCookiesKept({ keepFont: true, keepPrompt: true, keepTheme: true }),
      "CookiesKept",
      '{"tag":"CookiesKept","keepFont":true,"keepPrompt":true,"keepTheme":true}',
    ],
  ];
  for (const [command, key, text] of cases) {
    assert.equal(command.port, "setStorage", key);
    assert.equal(command.value[0], key, text);
    assert.equal(JSON.stringify(command.value[1]), text, key);
  }
});

test("what a stored text decodes to at the next start", () => {
  // A saved infinite size comes back as null and so as the default.
  const stored = JSON.parse(JSON.stringify({ Font: saveFont({ fontSize: -Infinity }).value[1] }));
  assert.deepEqual(startSettings(stored).font, { fontSize: 20 });
  const prompt = JSON.parse(JSON.stringify({ Prompt: savePrompt({ prompt: '"\\' }).value[1] }));
  assert.deepEqual(startSettings(prompt).prompt, { prompt: '"\\' });
});

test("applyJSONData: settings applied, or one error or fallback line", () => {
  const model = { input: "", output: [plainSegment("x")], theme: "Dim", prompt: { prompt: ">" }, font: { fontSize: 20 }, cookiesKept: defaultSettings.cookiesKept };
  const error = (text) => ({ output: [...model.output, errorLine(text)] });
  const cases = [
    ["theme", { name: "Theme", data: "Sun" }, { theme: "Sun" }],
    ["prompt", { name: "Prompt", data: { tag: "Prompt", prompt: "$ " } }, { prompt: { prompt: "$ " } }],
    ["font", { name: "Font", data: { fontSize: 9 } }, { font: { fontSize: 9 } }],
    [
      "theme in lower case",
      { name: "Theme", data: "sun" },
      error('Problem with the value at json.data:\n\n    "sun"\n\nConstructor not matched'),
    ],
    [
      "font size not a number",
      { name: "Font", data: { fontSize: "big" } },
      error('Problem with the value at json.data.fontSize:\n\n    "big"\n\nExpecting a FLOAT'),
    ],
    [
      "prompt not a string",
      { name: "Prompt", data: { prompt: false } },
      error("Problem with the value at json.data.prompt:\n\n    false\n\nExpecting a STRING"),
    ],
    ["empty object", {}, error("Problem with the given value:\n\n{}\n\nExpecting an OBJECT with a field named `name`")],
    ["not an object", 7, error("Problem with the given value:\n\n7\n\nExpecting an OBJECT with a field named `name`")],
    ["nothing at all", undefined, error("Problem with the given value:\n\nundefined\n\nExpecting an OBJECT with a field named `name`")],
    ["name not a string", { name: 1 }, error("Problem with the value at json.name:\n\n    1\n\nExpecting a STRING")],
    [
      "no data",
      { name: "Theme" },
      error('Problem with the given value:\n\n{\n        "name": "Theme"\n    }\n\nExpecting an OBJECT with a field named `data`'),
    ],
    [
      "nested value indented",
      { name: "Font", data: { fontSize: [1, { a: 2 }] } },
      error(
        "Problem with the value at json.data.fontSize:\n\n    [\n        1,\n        {\n            \"a\": 2\n        }\n    ]\n\nExpecting a FLOAT",
      ),
    ],
    ["kept settings", { name: "CookiesKept", data: { keepFont: false } }, { output: [...model.output, plainSegment(unknownSettingText)] }],
    ["another name", { name: "theme", data: "Sun" }, { output: [...model.output, plainSegment(unknownSettingText)] }],
  ];
  for (const [label, value, changes] of cases) {
    assert.deepEqual(applyJSONData(model, value), { ...model, ...changes }, label);
  }
  assert.equal(unknownSettingText, "\nexpecting field `name` to contain type while applyJSONData");
});
