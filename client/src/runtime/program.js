// The message loop and the commands it runs. A program's update turns a message and the model
// into the next model and a list of commands; commands are plain data that the runtime carries
// out after the step that returned them.

export function sendCommand(port, value) {
  return { tag: "send", port, value };
}

// Focuses the element with |id| on the next animation frame, then delivers |message| whether the
// element was found or not.
export function focusCommand(id, message) {
  return { tag: "focus", id, message };
}

// Adds |url| to the browser history through the navigation key that the program was started with.
export function pushUrlCommand(key, url) {
  return { tag: "pushUrl", key, url };
}

// Leaves the page for |url|.
export function loadCommand(url) {
  return { tag: "load", url };
}

// Returns a loop that handles one message at a time. |runCommand| carries out each command of a step
// once the step is done; |afterMessages| hears of the model once the queue is empty, with |sync| true
// when one of the messages asked to be shown at once.
export function messageLoop({ model, update, runCommand, afterMessages }) {
  let sync = false;
  let running = false;
  const queue = [];

  function deliver(message, wantsSync = false) {
    queue.push(message);
    sync ||= wantsSync;
    // A message sent while a step or its commands run waits its turn in the queue.
    if (running) return;
    running = true;
    try {
      while (queue.length > 0) {
        let commands;
        [model, commands] = update(queue.shift(), model);
        commands.forEach(runCommand);
      }
    } finally {
      // After a step that threw, the messages behind it are dropped rather than replayed later.
      running = false;
      queue.length = 0;
    }
    const wasSync = sync;
    sync = false;
    afterMessages(model, wasSync);
  }

  return { deliver, model: () => model };
}
