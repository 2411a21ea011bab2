// Two view modules of our own beside snabbdom's: listeners that give messages, and a value
// binding that leaves an element's value alone when it already holds the text.

// A handler in data.messages maps an event to { message, stopPropagation, preventDefault }.
// One DOM listener per element reads the handlers of the element's latest vnode.
export function messageModule(deliver) {
  function makeListener() {
    const listener = (event) => {
      const handler = listener.vnode.data.messages[event.type];
      if (handler === undefined) return;
      const result = handler(event);
      if (result.stopPropagation) event.stopPropagation();
      if (result.preventDefault) event.preventDefault();
      // A handler that keeps its event to itself also wants its render at once.
      deliver(result.message, Boolean(result.stopPropagation));
    };
    return listener;
  }

  function update(oldVnode, vnode) {
    const oldOn = oldVnode.data.messages || {};
    const on = (vnode && vnode.data.messages) || {};
    const oldListener = oldVnode.messageListener;
    const sameElement = vnode !== undefined && vnode.elm === oldVnode.elm;
    if (oldListener !== undefined) {
      for (const type in oldOn) {
        if (!sameElement || !(type in on)) oldVnode.elm.removeEventListener(type, oldListener);
      }
    }
    if (vnode === undefined || Object.keys(on).length === 0) return;
    const listener = sameElement && oldListener !== undefined ? oldListener : makeListener();
    listener.vnode = vnode;
    vnode.messageListener = listener;
    for (const type in on) {
      if (listener !== oldListener || !(type in oldOn)) vnode.elm.addEventListener(type, listener);
    }
  }

  return { create: update, update, destroy: (vnode) => update(vnode, undefined) };
}

// Writing an unchanged value would move the caret, so only a differing value is written.
function bindValue(oldVnode, vnode) {
  const value = vnode.data.value;
  if (value !== undefined && vnode.elm.value !== value) vnode.elm.value = value;
}

export const valueModule = { create: bindValue, update: bindValue };
