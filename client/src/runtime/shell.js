// The application shell: owns the page body, renders the program's view into it, keeps the title,
// reports history navigation and link activations as messages, and carries out the commands.

import { init } from "snabbdom/build/init.js";
import { propsModule } from "snabbdom/build/modules/props.js";
import { messageLoop } from "./program.js";
import { outgoingPort, incomingPort } from "./ports.js";
import { attributesModule, element, messageModule, valueModule } from "./view-modules.js";
import { parseUrl } from "./url.js";

function currentUrl() {
  return parseUrl(window.location.href);
}

// Empties the body and strips its attributes, leaving a vnode to patch the view into.
function takeOverBody() {
  const body = document.body;
  while (body.attributes.length > 0) body.removeAttribute(body.attributes[0].name);
  body.replaceChildren();
  return { ...element("body", {}, []), elm: body };
}

function isPlainClick(event, anchor) {
  return (
    !event.ctrlKey && !event.metaKey && !event.shiftKey && event.button < 1 &&
    !anchor.target && !anchor.hasAttribute("download")
  );
}

// Returns the start function of a full-page program.
//   init(flags, url, navKey) -> [model, commands]; update(message, model) -> [model, commands];
//   view(model) -> { title, body: [vnode] }; onUrlChange(url) and onUrlRequest(request) -> message;
//   outgoing: port names; incoming: { name: value -> message }.
export function application({ init: start, update, view, onUrlChange, onUrlRequest, outgoing, incoming }) {
  return function initApplication(options) {
    const flags = options === null || options === undefined ? undefined : options.flags;
    const startUrl = currentUrl();
    if (startUrl === null) {
      throw new Error("The terminal runs only on an http or https page, not on " + window.location.href);
    }

    const outgoingPorts = {};
    for (const name of outgoing) outgoingPorts[name] = outgoingPort(name);

    let bodyVnode = null;
    let lastTitle = null;
    let drawnModel = null;
    let frame = 0;
    let loop = null;

    const deliver = (message, sync) => loop.deliver(message, sync);
    const patch = init([attributesModule, propsModule, valueModule, messageModule(deliver)]);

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
        if (frame !== 0) cancelAnimationFrame(frame);
        draw();
      } else if (frame === 0 && model !== drawnModel) {
        frame = requestAnimationFrame(draw);
      }
    }

    function runCommand(command) {
      switch (command.tag) {
        case "send":
          outgoingPorts[command.port].send(command.value);
          break;
        case "focus":
          requestAnimationFrame(() => {
            const element = document.getElementById(command.id);
            if (element !== null) element.focus();
            deliver(command.message, false);
          });
          break;
        case "pushUrl":
          command.key.push(command.url);
          break;
        case "load":
          try {
            window.location = command.url;
          } catch {
            window.location.reload();
          }
          break;
        default:
          throw new Error("Unknown command " + command.tag);
      }
    }

    const navKey = Object.freeze({
      push(url) {
        history.pushState({}, "", url);
        deliver(onUrlChange(currentUrl()), false);
      },
    });

    const [model, commands] = start(flags, startUrl, navKey);
    loop = messageLoop({ model, update, runCommand, afterMessages });
    bodyVnode = takeOverBody();
    draw();
    for (const command of commands) runCommand(command);

    window.addEventListener("popstate", () => deliver(onUrlChange(currentUrl()), false));
    document.body.addEventListener("click", (event) => {
      const anchor = event.target instanceof Element ? event.target.closest("a") : null;
      if (anchor === null || !anchor.href || !isPlainClick(event, anchor)) return;
      event.preventDefault();
      const here = currentUrl();
      const next = parseUrl(anchor.href);
      const internal =
        next !== null && here !== null &&
        next.protocol === here.protocol && next.host === here.host && next.port === here.port;
      deliver(onUrlRequest(internal ? { kind: "Internal", url: next } : { kind: "External", href: anchor.href }), false);
    });

    const ports = {};
    for (const name of outgoing) ports[name] = outgoingPorts[name].port;
    for (const [name, toMessage] of Object.entries(incoming)) ports[name] = incomingPort((m) => deliver(m, false), toMessage);
    return { ports };
  };
}

