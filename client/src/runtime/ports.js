// The two kinds of port between the terminal and the page script.

// An outgoing port: the page subscribes functions, and each value the program sends reaches every
// subscriber in the order in which they subscribed.
export function outgoingPort(name) {
  let subscribers = [];
  const port = {
    subscribe(callback) {
      if (typeof callback !== "function") throw new TypeError("Port " + name + ".subscribe needs a function");
      subscribers.push(callback);
    },
    unsubscribe(callback) {
      // A new list, so that a send in progress still reaches the subscribers it started with.
      const index = subscribers.indexOf(callback);
      if (index >= 0) subscribers = subscribers.filter((_, i) => i !== index);
    },
  };
  return { port, send: (value) => subscribers.forEach((callback) => callback(value)) };
}

// An incoming port: each value the page sends becomes one message, handled before send returns.
export function incomingPort(deliver, toMessage) {
  return { send: (value) => deliver(toMessage(value)) };
}
