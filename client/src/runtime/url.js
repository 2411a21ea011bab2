// Page addresses, parsed into their parts and written back. Only http and https addresses parse.

// Splits |text| at the first |mark|: [before, after], or [text, null] when |mark| is absent.
function splitAt(text, mark) {
  const at = text.indexOf(mark);
  return at < 0 ? [text, null] : [text.slice(0, at), text.slice(at + 1)];
}

// Returns { protocol, host, port, path, query, fragment } for an http or https address, else null.
export function parseUrl(text) {
  const scheme = text.startsWith("http://") ? "http" : text.startsWith("https://") ? "https" : null;
  if (scheme === null) return null;
  const [beforeFragment, fragment] = splitAt(text.slice(scheme.length + 3), "#");
  const [beforeQuery, query] = splitAt(beforeFragment, "?");
  const slash = beforeQuery.indexOf("/");
  const authority = slash < 0 ? beforeQuery : beforeQuery.slice(0, slash);
  const path = slash < 0 ? "/" : beforeQuery.slice(slash);
  if (authority === "" || authority.includes("@")) return null;
  // A bracketed IPv6 host keeps its colons; only a colon after it starts the port.
  const hostEnd = authority.startsWith("[") ? authority.indexOf("]") + 1 : 0;
  if (hostEnd < 0) return null;
  const colon = authority.indexOf(":", hostEnd);
  if (colon < 0) return { protocol: scheme, host: authority, port: null, path, query, fragment };
  const portText = authority.slice(colon + 1);
  if (!/^[0-9]+$/.test(portText)) return null;
  return { protocol: scheme, host: authority.slice(0, colon), port: Number(portText), path, query, fragment };
}

export function urlToString(url) {
  return (
    url.protocol + "://" + url.host +
    (url.port === null ? "" : ":" + url.port) +
    url.path +
    (url.query === null ? "" : "?" + url.query) +
    (url.fragment === null ? "" : "#" + url.fragment)
  );
}
