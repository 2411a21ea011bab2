// What the view needs beside snabbdom's own patch and props module: vnode makers, elements whose
// children the patch draws from a list that grows by appending, listeners that give messages, and
// a value binding that leaves an element's value alone when it already holds the text.

import { vnode } from "snabbdom";

// An element vnode with |children| (vnodes) or |text|.
export function element(sel, data, children, text) {
  return vnode(sel, data, children, text, undefined);
}

export function textNode(text) {
  return vnode(undefined, undefined, undefined, text, undefined);
}

// Returns how many leading items |items| shares with |oldItems|, place by place.
export function sharedLength(oldItems, items) {
  if (items === oldItems) return items.length;
  let same = 0;
  while (same < items.length && items[same] === oldItems[same]) same++;
  return same;
}

function drawItems(vnode, kept = []) {
  vnode.children = kept.concat(vnode.data.items.slice(kept.length).map(vnode.data.render));
}

// The old children of the items that stayed are the very vnodes patched last time, which
// snabbdom passes over; an unchanged list keeps the children array itself, so the element's
// children are not compared at all.
function redrawItems(oldVnode, vnode) {
  const { items, render } = vnode.data;
  const old = oldVnode.data;
  if (old.render !== render) return drawItems(vnode);
  const same = sharedLength(old.items, items);
  if (same === items.length && same === old.items.length) vnode.children = oldVnode.children;
  else drawItems(vnode, oldVnode.children.slice(0, same));
}

const listHooks = { init: (vnode) => drawItems(vnode), prepatch: redrawItems };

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

// snabbdom's props module writes a value only when it differs from the one rendered last, so a bare
// Enter on an empty line ("" rendered before and after) would leave its line break in the textarea.
// This binding compares with the element's own value instead, and writes only a differing one,
// since writing an unchanged value would move the caret.
function bindValue(oldVnode, vnode) {
  const value = vnode.data.value;
  if (value !== undefined && vnode.elm.value !== value) vnode.elm.value = value;
}

export const valueModule = { create: bindValue, update: bindValue };
