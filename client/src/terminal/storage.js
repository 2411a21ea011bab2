// The settings' storage forms: the decoders that read them back (start values and the incoming
// port) and the save operations that send them on the outgoing port.

import { andThen, bool, errorToString, fail, field, float, map, string, succeed } from "../runtime/decode.js";
import { sendCommand } from "../runtime/program.js";
import { defaultSettings, themeNames } from "./model.js";
import { errorLine, plainSegment } from "./segments.js";

export const themeDecoder = andThen(
  (name) => (themeNames.includes(name) ? succeed(name) : fail("Constructor not matched")),
  string,
);

export const promptDecoder = map((prompt) => ({ prompt }), field("prompt", string));

export const fontDecoder = map((fontSize) => ({ fontSize }), field("fontSize", float));

export const cookiesKeptDecoder = map(
  (keepFont, keepPrompt, keepTheme) => ({ keepFont, keepPrompt, keepTheme }),
  field("keepFont", bool),
  field("keepPrompt", bool),
  field("keepTheme", bool),
);

function decodeOr(decoder, value, fallback) {
  const result = decoder(value);
  return result.ok ? result.value : fallback;
}

// Returns the four settings of |flags|, each decoded by itself; whatever is missing or malformed
// takes its default without a word.
export function startSettings(flags) {
  return {
    cookiesKept: decodeOr(field("CookiesKept", cookiesKeptDecoder), flags, defaultSettings.cookiesKept),
    font: decodeOr(field("Font", fontDecoder), flags, defaultSettings.font),
    prompt: decodeOr(field("Prompt", promptDecoder), flags, defaultSettings.prompt),
    theme: decodeOr(field("Theme", themeDecoder), flags, defaultSettings.theme),
  };
}

function storageWrite(key, value) {
  return sendCommand("setStorage", [key, value]);
}

export function saveTheme(theme) {
  return storageWrite("Theme", theme);
}

export function savePrompt(prompt) {
  return storageWrite("Prompt", { tag: "Prompt", prompt: prompt.prompt });
}

// A non-finite size goes out as null through JSON.stringify and falls back to 20 at the next start.
export function saveFont(font) {
  return storageWrite("Font", { tag: "Font", fontSize: font.fontSize });
}

export function saveCookiesKept(kept) {
  return storageWrite("CookiesKept", {
    tag: "CookiesKept",
    keepFont: kept.keepFont,
    keepPrompt: kept.keepPrompt,
    keepTheme: kept.keepTheme,
  });
}

export const unknownSettingText = "\nexpecting field `name` to contain type while applyJSONData";

function appendSegment(model, segment) {
  return { ...model, output: [...model.output, segment] };
}

// Returns |model| with the setting that |value| names applied, or with an error line. Applies to the
// running terminal only: nothing is written back to storage.
export function applyJSONData(model, value) {
  const name = field("name", string)(value);
  if (!name.ok) return appendSegment(model, errorLine(errorToString(name.error)));
  let key;
  let decoder;
  switch (name.value) {
    case "Theme":
      [key, decoder] = ["theme", themeDecoder];
      break;
    case "Prompt":
      [key, decoder] = ["prompt", promptDecoder];
      break;
    case "Font":
      [key, decoder] = ["font", fontDecoder];
      break;
    default:
      return appendSegment(model, plainSegment(unknownSettingText));
  }
  const data = field("data", decoder)(value);
  if (!data.ok) return appendSegment(model, errorLine(errorToString(data.error)));
  return { ...model, [key]: data.value };
}
