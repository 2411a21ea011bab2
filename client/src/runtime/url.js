// Page addresses, parsed into their parts and written back. Only http and https addresses parse.

// Scheme, authority (up to the first "/", "?" or "#"), path, query after the first "?", fragment
// after the first "#".
const addressForm = /^(https?):\/\/([^/?#]*)([^?#]*)(?:\?([^#]*))?(?:#([^]*))?$/;
// A bracketed IPv6 host keeps its colons; only a colon after it starts the port, all digits.
const authorityForm = /^(\[[^\]]*\][^:]*|[^:]*)(?::([0-9]+))?$/;

// Returns { protocol, host, port, path, query, fragment } for an http or https address, else null.
export function parseUrl(text) {
  const address = addressForm.exec(text);
  if (address === null || address[2] === "" || address[2].includes("@")) return null;
  const authority = authorityForm.exec(address[2]);
  if (authority === null) return null;
  return {
    protocol: address[1],
    host: authority[1],
    port: authority[2] === undefined ? null : Number(authority[2]),
    path: address[3] || "/",
    query: address[4] ?? null,
    fragment: address[5] ?? null,
  };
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
