// The bundle's entry: puts the terminal's start function at Terminal.Main.init on the page's
// global object, beside whatever else a global Terminal already holds.

import { application } from "./runtime/shell.js";
import { LinkClicked, StorageReceived, UrlChanged } from "./terminal/model.js";
import { init, update } from "./terminal/update.js";
import { view } from "./terminal/view.js";

const start = application({
  init,
  update,
  view,
  onUrlChange: UrlChanged,
  onUrlRequest: LinkClicked,
  outgoing: ["setStorage"],
  incoming: { receiveStorageFromJS: StorageReceived },
});

// A second start function on the page is an error, since the page could not tell which one it meant.
const terminal = (globalThis.Terminal ??= {});
const main = (terminal.Main ??= {});
if ("init" in main) throw new Error("There are two terminals called `Terminal.Main` on this page.");
main.init = start;
