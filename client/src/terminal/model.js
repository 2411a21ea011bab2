// The terminal's state record, its settings and its messages.
//
// Model, in field order:
//   input        the input line's text
//   output       the printed segments, in display order; new arrays on every change, never mutated
//   cookiesKept  { keepFont, keepPrompt, keepTheme }
//   font         { fontSize }  (px)
//   navKey       the navigation key the runtime handed to the start step
//   prompt       { prompt }
//   theme        "Pit" | "Dim" | "Sky" | "Sun"
//   url          the page's parsed address

const freeze = Object.freeze;

// The input line's id: the view gives it to the textarea, and the start step asks for its focus.
export const focusId = "init-focus";

// Returns |model| with |segments| appended to its output.
export function appendOutput(model, segments) {
  return { ...model, output: [...model.output, ...segments] };
}

export const themeNames = freeze(["Pit", "Dim", "Sky", "Sun"]);

export const defaultSettings = freeze({
  cookiesKept: freeze({ keepFont: true, keepPrompt: true, keepTheme: true }),
  font: freeze({ fontSize: 20 }),
  prompt: freeze({ prompt: ">" }),
  theme: "Dim",
});

// Messages. A link request is { kind: "Internal", url } or { kind: "External", href }.
export const LinkClicked = (request) => ({ tag: "LinkClicked", request });
export const UrlChanged = (url) => ({ tag: "UrlChanged", url });
export const InputChanged = (value) => ({ tag: "InputChanged", value });
export const FocusAttempted = freeze({ tag: "FocusAttempted" });
export const StorageReceived = (value) => ({ tag: "StorageReceived", value });
