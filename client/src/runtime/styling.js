// The styling layer: every styled element carries one generated class whose rule holds exactly the
// element's declarations, in order. Equal declaration lists share a class; the rules of a tree are
// collected in a style sheet and written into one style element.
//
// A declaration list is given either as [property, value] pairs or as its text, "property:value;"
// for each declaration in order; the view writes the text form, which costs the page fewer bytes.

import { element } from "./view-modules.js";

// FNV-1a over the UTF-16 code units of |text|, as an unsigned 32-bit number.
export function hash32(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  return hash >>> 0;
}

export function declarationText(declarations) {
  return declarations.map(([property, value]) => property + ":" + value + ";").join("");
}

// Class names are given for the life of the page, so that two lists whose hashes collide still get
// two names, and every tree names a list the same way.
const classByBody = new Map();
const bodyByClass = new Map();

export function classNameFor(body) {
  let name = classByBody.get(body);
  for (let salt = ""; name === undefined || bodyByClass.get(name) !== body; salt += "\u0000") {
    name = "_" + hash32(salt + body).toString(16);
    if (!bodyByClass.has(name)) bodyByClass.set(name, body);
  }
  classByBody.set(body, name);
  return name;
}

// The rules used by one tree, in the order in which its elements first named them. |use| takes a
// declaration text and returns its class name.
export function createStyleSheet() {
  const rules = new Map();
  const use = (body) => {
    const name = classNameFor(body);
    // Setting a present key keeps its place, so the first use fixes the order.
    rules.set(name, body);
    return name;
  };
  return {
    use,
    classFor: (declarations) => use(declarationText(declarations)),
    text: () => [...rules].map(([name, body]) => "." + name + "{" + body + "}\n").join(""),
  };
}

// The carrier of a tree's rules: a hidden span holding one style element.
export function styleCarrier(sheet) {
  return element("span", { attrs: { style: "display: none;" } }, [element("style", {}, undefined, sheet.text())]);
}
