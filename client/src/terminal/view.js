// The terminal's view: the whole body from the Model. The output area is remembered between renders,
// so that typing does not rebuild or re-diff an output that grows without limit.
//
// Declaration lists are written as their text ("property:value;" each, in order), which is what the
// styling layer names and prints.

import { createStyleSheet, styleCarrier, classNameFor } from "../runtime/styling.js";
import { element, textNode } from "../runtime/view-modules.js";
import { InputChanged } from "./model.js";
import { colouredSegment, PaletteColor, segmentColours, themeColour } from "./segments.js";
import { focusId } from "./update.js";

export const title = "quorlin";

const spacing = "padding:0px;margin:0px;";

// The declaration text of a segment's span; null for a plain segment, which is a bare text node.
function segmentBody(segment) {
  const colours = segmentColours(segment);
  return colours && "color:" + colours[0] + ";background-color:" + colours[1] + ";" + spacing + "border-width:0px;";
}

function segmentNode(segment) {
  const body = segmentBody(segment);
  const text = textNode(segment.text);
  return body === null ? text : element("span", { props: { className: classNameFor(body) } }, [text]);
}

// The last output rendered. Output only grows by appending or is emptied, so the children of a
// common prefix are reused as they are, and snabbdom skips them. |bodies| holds the distinct
// declaration texts of the segments in first-use order, so a render adds a handful of rules, not one
// per segment.
let remembered = { output: [], children: [], bodies: new Set(), area: null };

function outputChildren(output) {
  const old = remembered;
  if (output === old.output) return old;
  let same = 0;
  while (same < output.length && output[same] === old.output[same]) same++;
  const appended = same === old.output.length;
  const memo = { output, children: old.children.slice(0, same), bodies: new Set(appended ? old.bodies : []), area: null };
  output.forEach((segment, i) => {
    if (i >= same) memo.children.push(segmentNode(segment));
    if (i >= same || !appended) memo.bodies.add(segmentBody(segment));
  });
  memo.bodies.delete(null);
  return memo;
}

const inputMessages = {
  // Kept to the input line, so nothing above it reacts to typing.
  input: (event) => ({ message: InputChanged(String(event.target.value)), stopPropagation: true }),
};

// Returns { title, body } for |model|.
export function view(model) {
  const background = themeColour(model.theme, "background");
  const foreground = themeColour(model.theme, "foreground");
  // The browser's own number-to-text form: 20px, 12.5px, 1e+21px, Infinitypx.
  const length = model.font.fontSize + "px";
  // The declarations that the output area, the prompt box and the input line begin with.
  const textBox = "color:" + foreground + ";font-size:" + length + ";" + spacing + "background-color:" + background + ";border-width:0px;";
  const sheet = createStyleSheet();
  const mainClass = sheet.use("background-color:" + background + ";color:" + foreground + ";min-height:100vh;width:100vw;margin:0px;padding:0px;");

  const areaClass = sheet.use(textBox + "width:100vw;white-space:pre-wrap;font-family:monospace;");
  const memo = outputChildren(model.output);
  memo.bodies.forEach(sheet.use);
  if (memo.area === null || memo.areaClass !== areaClass) {
    memo.area = element("span", { props: { className: areaClass } }, memo.children);
    memo.areaClass = areaClass;
  }
  remembered = memo;

  const promptSegment = colouredSegment(PaletteColor.BrightMagenta, model.prompt.prompt);
  sheet.use(segmentBody(promptSegment));
  const height = "height:" + length + ";";
  const promptBox = element("span", { props: { className: sheet.use(textBox + height + "font-family:monospace;") } }, [segmentNode(promptSegment)]);
  const inputLine = element(
    "textarea",
    {
      props: { id: focusId, className: sheet.use(textBox + "outline-width:0px;" + height + "resize:none;overflow:hidden;flex-grow:100;") },
      value: model.input,
      messages: inputMessages,
    },
    [],
  );
  const rowClass = sheet.use(
    "background-color:" + background + ";" + spacing + "display:flex;flex-direction:row;flex-wrap:nowrap;justify-content:flex-start;",
  );
  const row = element("span", { props: { className: rowClass } }, [promptBox, inputLine]);
  const main = element("main", { props: { className: mainClass } }, [styleCarrier(sheet), memo.area, row]);
  return { title, body: [main] };
}
