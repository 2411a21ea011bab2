// The terminal's view: the whole body from the Model, and nothing else. The output grows without
// limit, so its two parts are left to the patch to redraw: the output area is a list element, which
// renders only the segments that are new, and the style carrier is a thunk, which snabbdom leaves
// alone while the output and the elements' declarations stay the same. Typing costs the same at any
// output length.
//
// Declaration lists are written as their text ("property:value;" each, in order), which is what the
// styling layer names and prints.

import { thunk } from "snabbdom/build/thunk.js";
import { classNameFor, createStyleSheet, styleCarrier } from "../runtime/styling.js";
import { element, listElement, textNode } from "../runtime/view-modules.js";
import { focusId, InputChanged } from "./model.js";
import { colouredSegment, PaletteColor, segmentColours, themeColour } from "./segments.js";

export const title = "quorlin";

const spacing = "padding:0px;margin:0px;";

function spanBody(colour, background) {
  return "color:" + colour + ";background-color:" + background + ";" + spacing + "border-width:0px;";
}

// The declaration text of a segment's span; null for a plain segment, which is a bare text node.
function segmentBody(segment) {
  const colours = segmentColours(segment);
  return colours && spanBody(...colours);
}

// The data of an element whose only class carries the declarations |body|.
function classed(body) {
  return { props: { className: classNameFor(body) } };
}

function segmentNode(segment) {
  const body = segmentBody(segment);
  const text = textNode(segment.text);
  return body === null ? text : element("span", classed(body), [text]);
}

// The rules of the tree: the view's own elements' |bodies|, then one for each colour pair of the
// segment spans. The spans share a handful of pairs, told apart here by the colour values
// themselves, so that a long output makes no declaration text per segment.
function carrierOf(output, ...bodies) {
  const sheet = createStyleSheet();
  bodies.forEach(sheet.use);
  const backgroundsByColour = new Map();
  for (const segment of output) {
    const colours = segmentColours(segment);
    if (colours === null) continue;
    const [colour, background] = colours;
    const seen = backgroundsByColour.get(colour) ?? new Set();
    backgroundsByColour.set(colour, seen);
    if (!seen.has(background)) sheet.use(spanBody(colour, background));
    seen.add(background);
  }
  return styleCarrier(sheet);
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
  const height = "height:" + length + ";";

  const mainBody = "background-color:" + background + ";color:" + foreground + ";min-height:100vh;width:100vw;margin:0px;padding:0px;";
  const areaBody = textBox + "width:100vw;white-space:pre-wrap;font-family:monospace;";
  const promptSegment = colouredSegment(PaletteColor.BrightMagenta, model.prompt.prompt);
  const promptBoxBody = textBox + height + "font-family:monospace;";
  const inputBody = textBox + "outline-width:0px;" + height + "resize:none;overflow:hidden;flex-grow:100;";
  const rowBody = "background-color:" + background + ";" + spacing + "display:flex;flex-direction:row;flex-wrap:nowrap;justify-content:flex-start;";

  const carrier = thunk("span", carrierOf, [model.output, mainBody, areaBody, segmentBody(promptSegment), promptBoxBody, inputBody, rowBody]);
  const area = listElement("span", classed(areaBody), model.output, segmentNode);
  const promptBox = element("span", classed(promptBoxBody), [segmentNode(promptSegment)]);
  const inputData = { props: { id: focusId, className: classNameFor(inputBody) }, value: model.input, messages: inputMessages };
  const row = element("span", classed(rowBody), [promptBox, element("textarea", inputData, [])]);
  return { title, body: [element("main", classed(mainBody), [carrier, area, row])] };
}
