// The start step and the update step.

import { focusCommand, loadCommand, pushUrlCommand } from "../runtime/program.js";
import { urlToString } from "../runtime/url.js";
import { runCommandLine } from "./commands.js";
import { appendOutput, FocusAttempted, focusId } from "./model.js";
import { colouredSegment, PaletteColor, plainSegment } from "./segments.js";
import { applyJSONData, startSettings } from "./storage.js";

export const welcomeSegments = Object.freeze([
  plainSegment("Welcome to my website! Pardon the alpha quality for the time being"),
  plainSegment("\nRun `help` to get started"),
]);

// Returns [model, commands] of the start: settings from |flags|, the welcome text, and the focus
// request for the input line.
export function init(flags, url, navKey) {
  const { cookiesKept, font, prompt, theme } = startSettings(flags);
  const model = { input: "", output: welcomeSegments, cookiesKept, font, navKey, prompt, theme, url };
  return [model, [focusCommand(focusId, FocusAttempted)]];
}

// Echoes the submitted line after the prompt in force, then runs it.
function submitLine(model, value) {
  const echoed = appendOutput(model, [
    // Only the echo on an empty screen starts without a line break, so the prompt stands at the top.
    plainSegment(model.output.length === 0 ? "" : "\n"),
    colouredSegment(PaletteColor.BrightMagenta, model.prompt.prompt),
    plainSegment(value.trim()),
  ]);
  return runCommandLine({ ...echoed, input: "" }, value);
}

const steps = {
  LinkClicked: (model, { request }) => [
    model,
    [request.kind === "Internal" ? pushUrlCommand(model.navKey, urlToString(request.url)) : loadCommand(request.href)],
  ],
  UrlChanged: (model, { url }) => [{ ...model, url }, []],
  InputChanged: (model, { value }) => (value.endsWith("\n") ? submitLine(model, value) : [{ ...model, input: value }, []]),
  FocusAttempted: (model) => [model, []],
  StorageReceived: (model, { value }) => [applyJSONData(model, value), []],
};

export function update(message, model) {
  if (!Object.hasOwn(steps, message.tag)) throw new Error("Unknown message " + message.tag);
  return steps[message.tag](model, message);
}
