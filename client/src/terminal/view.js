// The terminal's view: the whole body from the Model, and nothing else. The output grows without
// limit, so the two parts that depend on it are drawn by the patch, against their last drawing:
// the output area renders only the segments that are new, and the style carrier reads only their
// declarations. Typing costs the same at any output length.
//
// Declaration lists are written as their text ("property:value;" each, in order), which is what the
// styling layer names and prints.

import { classNameFor, styleCarrier } from "../runtime/styling.js";
import { element, listElement, textNode } from "../runtime/view-modules.js";
import { focusId, InputChanged } from "./model.js";
import { colouredSegment, PaletteColor, segmentColours, themeColour } from "./segments.js";

export const title = "quorlin";

const spacing = "padding:0px;margin:0px;";

// The declaration text of a segment's span; null for a plain segment, which is a bare text node.
function segmentBody(segment) {
  const colours = segmentColours(segment);
  return colours && "color:" + colours[0] + ";background-color:" + colours[1] + ";" + spacing + "border-width:0px;";
}

// The data of an element whose only class carries the declarations |body|.
function classed(body) {
  return { props: { className: classNameFor(body) } };
}

function segmentNode(segment) {
  const body = segmentBody(segment);
  return body === null ? textNode(segment.text) : element("span", classed(body), [textNode(segment.text)]);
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

  const carrier = styleCarrier([mainBody, areaBody, segmentBody(promptSegment), promptBoxBody, inputBody, rowBody], model.output, segmentBody);
  const area = listElement("span", classed(areaBody), model.output, segmentNode);
  const promptBox = element("span", classed(promptBoxBody), [segmentNode(promptSegment)]);
  const inputData = { props: { id: focusId, className: classNameFor(inputBody) }, value: model.input, messages: inputMessages };
  const row = element("span", classed(rowBody), [promptBox, element("textarea", inputData, [])]);
  return { title, body: [element("main", classed(mainBody), [carrier, area, row])] };
}
