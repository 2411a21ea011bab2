// Output segments: the unit of everything the terminal prints, with the palette and the theme
// colour table that the view colours its own elements from.
//
// A segment is a frozen plain object:
//   { kind: "plain", text }
//   { kind: "coloured", colour: <PaletteColor name>, text }
//   { kind: "highlighted", foreground: <css colour>, background: <css colour>, text }
// A highlighted segment stores the colour values themselves, not the theme, so that a later
// theme change leaves it as it was printed.
//
// The tables are written compactly (name lists and rows rather than nested objects): the page
// carries this file, and its size counts toward the page budget.

const freeze = Object.freeze;

export const paletteValue = freeze({
  Red: "#e14433",
  BrightRed: "#f36552",
  BrightGreen: "#3db361",
  BrightMagenta: "#e54ede",
  BrightCyan: "#1eabbf",
});

// Each palette colour's name, as a value: PaletteColor.Red is "Red".
export const PaletteColor = freeze(Object.fromEntries(Object.keys(paletteValue).map((name) => [name, name])));

// Coloured segments let the theme background show through.
export const transparentColour = "rgba(0, 0, 0, 0)";

// The four roles that a theme colours, by name.
export const themeRoles = freeze(["background", "foreground", "highlightBackground", "highlightForeground"]);

// One row per theme, its colours in the order of themeRoles.
const themeColourTable = {
  Pit: ["#120211", "#f3d9f0", "rgb(124, 43, 119)", "#f9ecf7"],
  Dim: ["#380e36", "#f7e5f4", "#9d3c98", "#fbf4fa"],
  Sky: ["#f3d9f0", "#380e36", "#d575cd", "#120211"],
  Sun: ["#f9ecf7", "#5a1c56", "#dc8ed5", "#380e36"],
};

// Returns the CSS colour of |role| under |theme|.
export function themeColour(theme, role) {
  return themeColourTable[theme][themeRoles.indexOf(role)];
}

export function plainSegment(text) {
  return freeze({ kind: "plain", text });
}

export function colouredSegment(colour, text) {
  return freeze({ kind: "coloured", colour, text });
}

// Reads the theme's colours now; the segment keeps them whatever the theme becomes.
export function highlightedSegment(theme, text) {
  return freeze({
    kind: "highlighted",
    foreground: themeColour(theme, "highlightForeground"),
    background: themeColour(theme, "highlightBackground"),
    text,
  });
}

// Returns the [text colour, background colour] a span of |segment| carries; null for plain
// segments, which are bare text nodes taking their element's colours.
export function segmentColours(segment) {
  if (segment.kind === "coloured") return [paletteValue[segment.colour], transparentColour];
  return segment.kind === "highlighted" ? [segment.foreground, segment.background] : null;
}

export const lineBreakSegment = plainSegment("\n");

// A message line is one segment: the leading line break and the tag share the message's colour,
// so every message starts on a new line whatever the output ends with.
export function errorLine(text) {
  return colouredSegment(PaletteColor.BrightRed, "\n[ERR] " + text);
}

export function warnLine(text) {
  return colouredSegment(PaletteColor.Red, "\n[WARN] " + text);
}

export function successLine(text) {
  return colouredSegment(PaletteColor.BrightGreen, "\n[SUCCESS] " + text);
}

export const brokenMark = colouredSegment(PaletteColor.BrightRed, "[BROKEN]");

export const unimplementedMark = colouredSegment(PaletteColor.BrightCyan, "[UNIMPLEMENTED]");
