// Output segments: the unit of everything the terminal prints, with the palette and the theme
// colour table that the view colours its own elements from.
//
// A segment is a frozen plain object:
//   { kind: "plain", text }
//   { kind: "coloured", colour: <PaletteColor name>, text }
//   { kind: "highlighted", foreground: <css colour>, background: <css colour>, text }
// A highlighted segment stores the colour values themselves, not the theme, so that a later
// theme change leaves it as it was printed.

export const PaletteColor = Object.freeze({
  Red: "Red",
  BrightRed: "BrightRed",
  BrightGreen: "BrightGreen",
  BrightMagenta: "BrightMagenta",
  BrightCyan: "BrightCyan",
});

export const paletteValue = Object.freeze({
  Red: "#e14433",
  BrightRed: "#f36552",
  BrightGreen: "#3db361",
  BrightMagenta: "#e54ede",
  BrightCyan: "#1eabbf",
});

// Coloured segments let the theme background show through.
export const transparentColour = "rgba(0, 0, 0, 0)";

export const Theme = Object.freeze({ Pit: "Pit", Dim: "Dim", Sky: "Sky", Sun: "Sun" });

export const ThemeRole = Object.freeze({
  background: "background",
  foreground: "foreground",
  highlightBackground: "highlightBackground",
  highlightForeground: "highlightForeground",
});

const themeColourTable = Object.freeze({
  Pit: Object.freeze({
    background: "#120211",
    foreground: "#f3d9f0",
    highlightBackground: "rgb(124, 43, 119)",
    highlightForeground: "#f9ecf7",
  }),
  Dim: Object.freeze({
    background: "#380e36",
    foreground: "#f7e5f4",
    highlightBackground: "#9d3c98",
    highlightForeground: "#fbf4fa",
  }),
  Sky: Object.freeze({
    background: "#f3d9f0",
    foreground: "#380e36",
    highlightBackground: "#d575cd",
    highlightForeground: "#120211",
  }),
  Sun: Object.freeze({
    background: "#f9ecf7",
    foreground: "#5a1c56",
    highlightBackground: "#dc8ed5",
    highlightForeground: "#380e36",
  }),
});

// Returns the CSS colour of |role| under |theme|.
export function themeColour(theme, role) {
  return themeColourTable[theme][role];
}

export function plainSegment(text) {
  return Object.freeze({ kind: "plain", text });
}

export function colouredSegment(colour, text) {
  return Object.freeze({ kind: "coloured", colour, text });
}

// Reads the theme's colours now; the segment keeps them whatever the theme becomes.
export function highlightedSegment(theme, text) {
  return Object.freeze({
    kind: "highlighted",
    foreground: themeColour(theme, ThemeRole.highlightForeground),
    background: themeColour(theme, ThemeRole.highlightBackground),
    text,
  });
}

// Returns the [text colour, background colour] a span of |segment| carries; null for plain
// segments, which are bare text nodes taking their element's colours.
export function segmentColours(segment) {
  switch (segment.kind) {
    case "coloured":
      return [paletteValue[segment.colour], transparentColour];
    case "highlighted":
      return [segment.foreground, segment.background];
    default:
      return null;
  }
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
