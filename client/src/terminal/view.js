// The terminal's view: the whole body from the Model. The output area is remembered between renders,
// so that typing does not rebuild or re-diff an output that grows without limit.

import { h } from "snabbdom/build/h.js";
import { vnode } from "snabbdom/build/vnode.js";
import { createStyleSheet, styleCarrier, styled, classNameFor, declarationText } from "../runtime/styling.js";
import { InputChanged } from "./model.js";
import { colouredSegment, PaletteColor, segmentColours, themeColour } from "./segments.js";
import { focusId } from "./update.js";

export const title = "quorlin";

// The browser's own number-to-text form: 20px, 12.5px, 1e+21px, Infinitypx.
function fontLength(fontSize) {
  return String(fontSize) + "px";
}

// The declarations that the output area, the prompt box and the input line begin with.
function textBox(foreground, length, background) {
  return [
    ["color", foreground],
    ["font-size", length],
    ["padding", "0px"],
    ["margin", "0px"],
    ["background-color", background],
    ["border-width", "0px"],
  ];
}

function segmentSpanDeclarations(colours) {
  return [
    ["color", colours[0]],
    ["background-color", colours[1]],
    ["padding", "0px"],
    ["margin", "0px"],
    ["border-width", "0px"],
  ];
}

// Returns [vnode, class name or null] of one segment: a bare text node for a plain segment.
function segmentNode(segment) {
  const colours = segmentColours(segment);
  const textNode = vnode(undefined, undefined, undefined, segment.text, undefined);
  if (colours === null) return [textNode, null];
  const className = classNameFor(declarationText(segmentSpanDeclarations(colours)));
  return [h("span", { props: { className } }, [textNode]), className];
}

// The last output rendered. Output only grows by appending or is emptied, so the children of a
// common prefix are reused as they are, and snabbdom skips them.
let remembered = { output: [], children: [], classes: [], area: null, areaClass: null };

function outputChildren(output) {
  if (output === remembered.output) return remembered;
  const old = remembered;
  let same = 0;
  const limit = Math.min(output.length, old.output.length);
  while (same < limit && output[same] === old.output[same]) same++;
  const children = old.children.slice(0, same);
  const classes = old.classes.slice(0, same);
  for (let i = same; i < output.length; i++) {
    const [node, className] = segmentNode(output[i]);
    children.push(node);
    classes.push(className);
  }
  return { output, children, classes, area: null, areaClass: null };
}

function outputArea(sheet, output, background, foreground, fontSize) {
  const className = sheet.classFor([
    ...textBox(foreground, fontLength(fontSize), background),
    ["width", "100vw"],
    ["white-space", "pre-wrap"],
    ["font-family", "monospace"],
  ]);
  const memo = outputChildren(output);
  for (const segmentClass of memo.classes) if (segmentClass !== null) sheet.addClass(segmentClass);
  if (memo.area === null || memo.areaClass !== className) {
    memo.area = h("span", { props: { className } }, memo.children);
    memo.areaClass = className;
  }
  remembered = memo;
  return memo.area;
}

const inputMessages = {
  // Kept to the input line, so nothing above it reacts to typing.
  input: (event) => ({ message: InputChanged(String(event.target.value)), stopPropagation: true }),
};

function promptRow(sheet, model, background, foreground, fontSize) {
  const length = fontLength(fontSize);
  const [promptSegment, promptClass] = segmentNode(colouredSegment(PaletteColor.BrightMagenta, model.prompt.prompt));
  sheet.addClass(promptClass);
  const promptBox = styled(
    sheet,
    "span",
    [
      ...textBox(foreground, length, background),
      ["height", length],
      ["font-family", "monospace"],
    ],
    {},
    [promptSegment],
  );
  const inputLine = styled(
    sheet,
    "textarea",
    [
      ...textBox(foreground, length, background),
      ["outline-width", "0px"],
      ["height", length],
      ["resize", "none"],
      ["overflow", "hidden"],
      ["flex-grow", "100"],
    ],
    { props: { id: focusId }, value: model.input, messages: inputMessages },
    [],
  );
  return styled(
    sheet,
    "span",
    [
      ["background-color", background],
      ["padding", "0px"],
      ["margin", "0px"],
      ["display", "flex"],
      ["flex-direction", "row"],
      ["flex-wrap", "nowrap"],
      ["justify-content", "flex-start"],
    ],
    {},
    [promptBox, inputLine],
  );
}

// Returns { title, body } for |model|.
export function view(model) {
  const background = themeColour(model.theme, "background");
  const foreground = themeColour(model.theme, "foreground");
  const fontSize = model.font.fontSize;
  const sheet = createStyleSheet();
  const mainClass = sheet.classFor([
    ["background-color", background],
    ["color", foreground],
    ["min-height", "100vh"],
    ["width", "100vw"],
    ["margin", "0px"],
    ["padding", "0px"],
  ]);
  const area = outputArea(sheet, model.output, background, foreground, fontSize);
  const row = promptRow(sheet, model, background, foreground, fontSize);
  const main = h("main", { props: { className: mainClass } }, [styleCarrier(sheet), area, row]);
  return { title, body: [main] };
}
