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
      // A copy, so that a send in progress still reaches the subscribers it started with.
      const index = subscribers.indexOf(callback);
      if (index >= 0) subscribers = subscribers.slice(0, index).concat(subscribers.slice(index + 1));
    },
  };
  function send(value) {
    for (const callback of subscribers) callback(value);
  }
  return { port, send };
}

// An incoming port: each value the page sends becomes one message, handled before send returns.
export function incomingPort(deliver, toMessage) {
  return {
    send(value) {
      deliver(toMessage(value));
    },
  };
}
