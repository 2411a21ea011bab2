import { test } from "node:test";
import assert from "node:assert/strict";
import {
  plainSegment,
  colouredSegment,
  highlightedSegment,
  segmentColours,
  lineBreakSegment,
  errorLine,
  warnLine,
  successLine,
  brokenMark,
  unimplementedMark,
  themeColour,
  transparentColour,
} from "../src/terminal/segments.js";

test("message lines and marks: text and colour", () => {
  const cases = [
    ["errorLine of empty text", errorLine(""), "\n[ERR] ", "#f36552"],
    ["errorLine", errorLine("bad"), "\n[ERR] bad", "#f36552"],
    ["warnLine", warnLine("careful"), "\n[WARN] careful", "#e14433"],
    ["successLine", successLine("done"), "\n[SUCCESS] done", "#3db361"],
    ["brokenMark", brokenMark, "[BROKEN]", "#f36552"],
    ["unimplementedMark", unimplementedMark, "[UNIMPLEMENTED]", "#1eabbf"],
  ];
  for (const [label, segment, text, colour] of cases) {
    assert.equal(segment.kind, "coloured", label);
    assert.equal(segment.text, text, label);
    assert.deepEqual(segmentColours(segment), [colour, transparentColour], label);
  }
});

test("highlighted segments keep the colours of the theme they were made under", () => {
  const cases = [
    ["Pit", "#f9ecf7", "rgb(124, 43, 119)"],
    ["Dim", "#fbf4fa", "#9d3c98"],
    ["Sky", "#120211", "#d575cd"],
    ["Sun", "#380e36", "#dc8ed5"],
  ];
  for (const [theme, foreground, background] of cases) {
    const segment = highlightedSegment(theme, "help");
    assert.deepEqual(segmentColours(segment), [foreground, background], theme);
    assert.equal(segment.text, "help", theme);
    assert.ok(Object.isFrozen(segment), theme);
  }
});

test("theme backgrounds and foregrounds", () => {
  const cases = [
    ["Pit", "#120211", "#f3d9f0"],
    ["Dim", "#380e36", "#f7e5f4"],
    ["Sky", "#f3d9f0", "#380e36"],
    ["Sun", "#f9ecf7", "#5a1c56"],
  ];
  for (const [theme, background, foreground] of cases) {
    assert.equal(themeColour(theme, "background"), background, theme);
    assert.equal(themeColour(theme, "foreground"), foreground, theme);
  }
});

test("plain segments carry text only, markup included", () => {
  assert.equal(segmentColours(plainSegment("<b>&amp;</b>")), null);
  assert.equal(plainSegment("<b>&amp;</b>").text, "<b>&amp;</b>");
  assert.deepEqual(lineBreakSegment, plainSegment("\n"));
  assert.deepEqual(colouredSegment("BrightMagenta", ">"), { kind: "coloured", colour: "BrightMagenta", text: ">" });
});
