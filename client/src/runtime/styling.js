// The styling layer: every styled element carries one generated class whose rule holds exactly the
// element's declarations, in order. Equal declaration lists share a class; the rules of a tree are
// collected in a style sheet and written into one style element.

// Straight from the module files: the package index also loads modules that need a window.
import { h } from "snabbdom/build/h.js";

// FNV-1a over the UTF-16 code units of |text|, as an unsigned 32-bit number.
export function hash32(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

export function declarationText(declarations) {
  let text = "";
  for (const [property, value] of declarations) text += property + ":" + value + ";";
  return text;
}

// Class names are given for the life of the page, so that two lists whose hashes collide still get
// two names, and every tree names a list the same way.
const classByBody = new Map();
const bodyByClass = new Map();

export function classNameFor(body) {
  let name = classByBody.get(body);
  if (name !== undefined) return name;
  let salt = "";
  for (;;) {
    name = "_" + hash32(salt + body).toString(16);
    if (!bodyByClass.has(name)) break;
    salt += "\u0000";
  }
  classByBody.set(body, name);
  bodyByClass.set(name, body);
  return name;
}

// The rules used by one tree, in the order in which its elements first named them.
export function createStyleSheet() {
  const rules = new Map();
  return {
    classFor(declarations) {
      const body = declarationText(declarations);
      const name = classNameFor(body);
      if (!rules.has(name)) rules.set(name, body);
      return name;
    },
    addClass(name) {
      if (!rules.has(name)) rules.set(name, bodyByClass.get(name));
    },
    text() {
      let text = "";
      for (const [name, body] of rules) text += "." + name + "{" + body + "}\n";
      return text;
    },
  };
}

// Returns an element whose only class carries |declarations|.
export function styled(sheet, sel, declarations, data, children) {
  return h(sel, { ...data, props: { ...data.props, className: sheet.classFor(declarations) } }, children);
}

// The carrier of a tree's rules: a hidden span holding one style element.
export function styleCarrier(sheet) {
  return h("span", { attrs: { style: "display: none;" } }, [h("style", sheet.text())]);
}
