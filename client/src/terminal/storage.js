// The settings' storage forms: the decoders that read them back (start values and the incoming
// port) and the save operations that send them on the outgoing port.

import { bool, errorToString, failure, field, float, record, string } from "../runtime/decode.js";
import { sendCommand } from "../runtime/program.js";
import { appendOutput, defaultSettings, themeNames } from "./model.js";
import { errorLine, plainSegment } from "./segments.js";

export function themeDecoder(value) {
  const result = string(value);
  return !result.ok || themeNames.includes(result.value) ? result : failure("Constructor not matched", value);
}

export const promptDecoder = record(string, "prompt");

export const fontDecoder = record(float, "fontSize");

export const cookiesKeptDecoder = record(bool, "keepFont", "keepPrompt", "keepTheme");

// The Model field and the decoder of each setting, by its storage key, in the Model's field order.
const settings = {
  CookiesKept: ["cookiesKept", cookiesKeptDecoder],
  Font: ["font", fontDecoder],
  Prompt: ["prompt", promptDecoder],
  Theme: ["theme", themeDecoder],
};

// Returns the four settings of |flags|, each decoded by itself; whatever is missing or malformed
// takes its default without a word.
export function startSettings(flags) {
  return Object.fromEntries(
    Object.entries(settings).map(([name, [key, decoder]]) => {
      const result = field(name, decoder)(flags);
      return [key, result.ok ? result.value : defaultSettings[key]];
    }),
  );
}

function storageWrite(key, value) {
  return sendCommand("setStorage", [key, value]);
}

export function saveTheme(theme) {
  return storageWrite("Theme", theme);
}

// A settings record holds exactly its fields, in their storage order (the decoders and the commands
// make them so); its storage form puts the tag in front.
function saveRecord(tag, fields) {
  return storageWrite(tag, { tag, ...fields });
}

export function savePrompt(prompt) {
  return saveRecord("Prompt", prompt);
}

// A non-finite size goes out as null through JSON.stringify and falls back to 20 at the next start.
export function saveFont(font) {
  return saveRecord("Font", font);
}

export function saveCookiesKept(kept) {
  return saveRecord("CookiesKept", kept);
}

export const unknownSettingText = "\nexpecting field `name` to contain type while applyJSONData";

// Returns |model| with the setting that |value| names applied, or with an error line. Applies to the
// running terminal only: nothing is written back to storage; the kept settings never come this way.
export function applyJSONData(model, value) {
  const name = field("name", string)(value);
  let segment;
  if (!name.ok) segment = errorLine(errorToString(name.error));
  else if (name.value === "CookiesKept" || !Object.hasOwn(settings, name.value)) segment = plainSegment(unknownSettingText);
  else {
    const [key, decoder] = settings[name.value];
    const data = field("data", decoder)(value);
    if (data.ok) return { ...model, [key]: data.value };
    segment = errorLine(errorToString(data.error));
  }
  return appendOutput(model, [segment]);
}
