// The start step and the update step.

import { focusCommand, loadCommand, pushUrlCommand } from "../runtime/program.js";
import { urlToString } from "../runtime/url.js";
import { FocusAttempted } from "./model.js";
import { runCommandLine, trimWhiteSpace } from "./parser.js";
import { colouredSegment, PaletteColor, plainSegment } from "./segments.js";
import { applyJSONData, startSettings } from "./storage.js";

export const welcomeSegments = Object.freeze([
  plainSegment("Welcome to my website! Pardon the alpha quality for the time being"),
  plainSegment("\nRun `help` to get started"),
]);

export const focusId = "init-focus";

// Returns [model, commands] of the start: settings from |flags|, the welcome text, and the focus
// request for the input line.
export function init(flags, url, navKey) {
  const settings = startSettings(flags);
  const model = {
    input: "",
    output: welcomeSegments,
    cookiesKept: settings.cookiesKept,
    font: settings.font,
    navKey,
    prompt: settings.prompt,
    theme: settings.theme,
    url,
  };
  return [model, [focusCommand(focusId, FocusAttempted)]];
}

// Echoes the submitted line after the prompt in force, then runs it.
function submitLine(model, value) {
  const echoed = {
    ...model,
    input: "",
    output: [
      ...model.output,
      // Only the echo on an empty screen starts without a line break, so the prompt stands at the top.
      plainSegment(model.output.length === 0 ? "" : "\n"),
      colouredSegment(PaletteColor.BrightMagenta, model.prompt.prompt),
      plainSegment(trimWhiteSpace(value)),
    ],
  };
  return runCommandLine(echoed, value);
}

export function update(message, model) {
  switch (message.tag) {
    case "LinkClicked": {
      const request = message.request;
      if (request.kind === "Internal") return [model, [pushUrlCommand(model.navKey, urlToString(request.url))]];
      return [model, [loadCommand(request.href)]];
    }
    case "UrlChanged":
      return [{ ...model, url: message.url }, []];
    case "InputChanged":
      if (message.value.endsWith("\n")) return submitLine(model, message.value);
      return [{ ...model, input: message.value }, []];
    case "FocusAttempted":
      return [model, []];
    case "StorageReceived":
      return [applyJSONData(model, message.value), []];
    default:
      throw new Error("Unknown message " + message.tag);
  }
}
