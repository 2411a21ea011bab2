// The bundle's entry: puts the terminal's start function at Terminal.Main.init on the page's
// global object, beside whatever else a global Terminal already holds.

import { application } from "./runtime/shell.js";
import { LinkClicked, StorageReceived, UrlChanged } from "./terminal/model.js";
import { init, update } from "./terminal/update.js";
import { view } from "./terminal/view.js";

const exports = {
  Main: {
    init: application({
      init,
      update,
      view,
      onUrlChange: UrlChanged,
      onUrlRequest: LinkClicked,
      outgoing: ["setStorage"],
      incoming: { receiveStorageFromJS: StorageReceived },
    }),
  },
};

// Adds |additions| to |target| member by member; a second start function of the same name is an
// error, since the page could not tell which one it meant.
function mergeExports(target, additions, path) {
  for (const [name, value] of Object.entries(additions)) {
    if (!(name in target)) target[name] = value;
    else if (name === "init") throw new Error("There are two terminals called `" + path + "` on this page.");
    else mergeExports(target[name], value, path + "." + name);
  }
}

const scope = globalThis;
if (scope.Terminal === undefined || scope.Terminal === null) scope.Terminal = {};
mergeExports(scope.Terminal, exports, "Terminal");
