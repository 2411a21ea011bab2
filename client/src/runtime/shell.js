// The application shell: owns the page body, renders the program's view into it, keeps the title,
// reports history navigation and link activations as messages, and carries out the commands.

import { init, propsModule, vnode } from "snabbdom";
import { messageLoop } from "./program.js";
import { outgoingPort, incomingPort } from "./ports.js";
import { element, messageModule, valueModule } from "./view-modules.js";
import { parseUrl } from "./url.js";

function currentUrl() {
  return parseUrl(location.href);
}

// Empties the body and strips its attributes, leaving a vnode to patch the view into.
function takeOverBody() {
  const body = document.body;
  for (const { name } of [...body.attributes]) body.removeAttribute(name);
  body.replaceChildren();
  return vnode("body", {}, [], undefined, body);
}

// Returns the start function of a full-page program.
//   init(flags, url, navKey) -> [model, commands]; update(message, model) -> [model, commands];
//   view(model) -> { title, body: [vnode] }; onUrlChange(url) and onUrlRequest(request) -> message;
//   outgoing: port names; incoming: { name: value -> message }.
export function application({ init: start, update, view, onUrlChange, onUrlRequest, outgoing, incoming }) {
  return (options) => {
    const startUrl = currentUrl();
    if (startUrl === null) throw new Error("The terminal runs only on an http or https page, not on " + location.href);

    const ports = {};
    const senders = {};
    for (const name of outgoing) ({ port: ports[name], send: senders[name] } = outgoingPort(name));

    let bodyVnode;
    let lastTitle;
    let drawnModel;
    let frame = 0;
    let loop;

    const deliver = (message, sync) => loop.deliver(message, sync);
    const urlChanged = () => deliver(onUrlChange(currentUrl()));
    const patch = init([propsModule, valueModule, messageModule(deliver)]);

    function draw() {
      frame = 0;
      const model = loop.model();
      if (model === drawnModel) return;
      drawnModel = model;
      const page = view(model);
      if (page.title !== lastTitle) document.title = lastTitle = page.title;
      bodyVnode = patch(bodyVnode, element("body", {}, page.body));
    }

    function afterMessages(model, sync) {
      if (sync) {
        cancelAnimationFrame(frame);
        draw();
      } else if (frame === 0 && model !== drawnModel) {
        frame = requestAnimationFrame(draw);
      }
    }

    function runCommand(command) {
      const tag = command.tag;
      if (tag === "send") senders[command.port](command.value);
      else if (tag === "focus") {
        requestAnimationFrame(() => {
          document.getElementById(command.id)?.focus();
          deliver(command.message);
        });
      } else if (tag === "pushUrl") command.key.push(command.url);
      else if (tag === "load") {
        try {
          location = command.url;
        } catch {
          location.reload();
        }
      } else throw new Error("Unknown command " + tag);
    }

    const navKey = Object.freeze({
      push(url) {
        history.pushState({}, "", url);
        urlChanged();
      },
    });

    const [model, commands] = start(options?.flags, startUrl, navKey);
    loop = messageLoop({ model, update, runCommand, afterMessages });
    bodyVnode = takeOverBody();
    draw();
    commands.forEach(runCommand);

    addEventListener("popstate", urlChanged);
    document.body.addEventListener("click", (event) => {
      const anchor = event.target instanceof Element ? event.target.closest("a") : null;
      const plainClick =
        !event.ctrlKey && !event.metaKey && !event.shiftKey && event.button < 1 && !anchor?.target && !anchor?.hasAttribute("download");
      if (!anchor?.href || !plainClick) return;
      event.preventDefault();
      const here = currentUrl();
      const next = parseUrl(anchor.href);
      const internal =
        next !== null && here !== null && next.protocol === here.protocol && next.host === here.host && next.port === here.port;
      deliver(onUrlRequest(internal ? { kind: "Internal", url: next } : { kind: "External", href: anchor.href }));
    });

    for (const [name, toMessage] of Object.entries(incoming)) ports[name] = incomingPort(deliver, toMessage);
    return { ports };
  };
}
