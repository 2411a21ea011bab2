// The styling layer: every styled element carries one generated class whose rule holds exactly the
// element's declarations, in order. Equal declaration lists share a class; the rules of a tree are
// written into one style element. A declaration list is given as its text, "property:value;" for
// each declaration in order.

import { element, sharedLength } from "./view-modules.js";

// FNV-1a over the UTF-16 code units of |text|, as an unsigned 32-bit number.
export function hash32(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  return hash >>> 0;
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

// Returns the style sheet text of the declaration texts |bodies|, taken in the order in which a
// tree's elements first use them: one rule per distinct text, one line each.
export function styleRules(bodies) {
  return [...new Set(bodies)].map((body) => "." + classNameFor(body) + "{" + body + "}\n").join("");
}

// Works out the distinct texts that data.bodyOf gives data.items, reading only the items appended
// since the carrier it replaces when that one's items are all still there, and keeps the old style
// element while the rules stay the same.
function drawRules(vnode, oldVnode) {
  const { bodies, items, bodyOf } = vnode.data;
  const old = oldVnode?.data;
  const grown = old?.bodyOf === bodyOf && sharedLength(old.items, items) === old.items.length;
  const itemBodies = new Set(grown ? old.itemBodies : []);
  for (let i = grown ? old.items.length : 0; i < items.length; i++) itemBodies.add(bodyOf(items[i]));
  itemBodies.delete(null);
  const text = styleRules([...bodies, ...itemBodies]);
  Object.assign(vnode.data, { itemBodies, text });
  vnode.children = old?.text === text ? oldVnode.children : [element("style", {}, undefined, text)];
}

const carrierHooks = { init: (vnode) => drawRules(vnode), prepatch: (oldVnode, vnode) => drawRules(vnode, oldVnode) };

// The carrier of a tree's rules, a hidden span holding one style element: the rules of the
// declaration texts |bodies|, then of those that |bodyOf| gives each of |items| (null for none),
// worked out when the patch draws it. The items are a list that grows by appending (the output),
// so a render reads only what it gained. The span's style property takes the same text as its
// attribute would, so the props module serves here too.
export function styleCarrier(bodies, items, bodyOf) {
  return element("span", { props: { style: "display: none;" }, bodies, items, bodyOf, hook: carrierHooks });
}
