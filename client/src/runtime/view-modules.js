// The view's vnode maker and three view modules of our own beside snabbdom's props: listeners that
// give messages, a value binding that leaves an element's value alone when it already holds the
// text, and plain attributes. snabbdom's h and attributes module do more (SVG, namespaced
// attributes, text children) than this view needs, and their bytes count toward the page budget.

import { vnode } from "snabbdom/build/vnode.js";

// An element vnode with |children| (vnodes) or |text|, as snabbdom's h makes them.
export function element(sel, data, children, text) {
  return vnode(sel, data, children, text, undefined);
}

export function textNode(text) {
  return vnode(undefined, undefined, undefined, text, undefined);
}

function drawItems(vnode) {
  vnode.children = vnode.data.items.map(vnode.data.render);
}

// Keeps the old children of the longest common prefix of the two lists, the very vnodes that were
// patched last time, which snabbdom then passes over; an unchanged list keeps the children array
// itself, so the element's children are not compared at all.
function redrawItems(oldVnode, vnode) {
  const { items, render } = vnode.data;
  const old = oldVnode.data;
  if (old.render !== render) return drawItems(vnode);
  if (items === old.items) {
    vnode.children = oldVnode.children;
    return;
  }
  let same = 0;
  while (same < items.length && items[same] === old.items[same]) same++;
  vnode.children = oldVnode.children.slice(0, same).concat(items.slice(same).map(render));
}

const listHooks = { init: drawItems, prepatch: redrawItems };

// An element whose children are |render| of each of |items|, made when the patch draws it. The
// reuse lives in the tree that the patch keeps: against the element it replaces, only the items
// that the old list did not hold at the same place are rendered, so a list that grows by appending
// costs what it gained, however long it is.
export function listElement(sel, data, items, render) {
  return element(sel, { ...data, items, render, hook: listHooks });
}

// A handler in data.messages maps an event to { message, stopPropagation }. One DOM listener per
// element reads the handlers of the element's latest vnode.
export function messageModule(deliver) {
  function update(oldVnode, vnode) {
    const old = oldVnode.data.messages || {};
    const on = vnode.data.messages || {};
    let listener = oldVnode.messageListener;
    if (listener === undefined) {
      // Most elements never listen; they get no listener at all.
      if (vnode.data.messages === undefined) return;
      listener = (event) => {
        const result = listener.messages[event.type](event);
        if (result.stopPropagation) event.stopPropagation();
        // A handler that keeps its event to itself also wants its render at once.
        deliver(result.message, Boolean(result.stopPropagation));
      };
    }
    listener.messages = on;
    vnode.messageListener = listener;
    for (const type in old) if (!(type in on)) vnode.elm.removeEventListener(type, listener);
    for (const type in on) if (!(type in old)) vnode.elm.addEventListener(type, listener);
  }
  return { create: update, update };
}

// Writing an unchanged value would move the caret, so only a differing value is written.
function bindValue(oldVnode, vnode) {
  const value = vnode.data.value;
  if (value !== undefined && vnode.elm.value !== value) vnode.elm.value = value;
}

export const valueModule = { create: bindValue, update: bindValue };

function updateAttributes(oldVnode, vnode) {
  const old = oldVnode.data.attrs || {};
  const attrs = vnode.data.attrs || {};
  for (const name in old) if (!(name in attrs)) vnode.elm.removeAttribute(name);
  for (const name in attrs) if (attrs[name] !== old[name]) vnode.elm.setAttribute(name, attrs[name]);
}

export const attributesModule = { create: updateAttributes, update: updateAttributes };
