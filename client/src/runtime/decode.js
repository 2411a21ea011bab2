// JSON decoders with required fields. A decoder is a function from any value to
// { ok: true, value } or { ok: false, error }; an error holds the path to the failing place (".a.b",
// empty for the value itself), the value found there and the reason, and errorToString renders it in
// the one text form that the terminal shows.

export function ok(value) {
  return { ok: true, value };
}

export function failure(reason, value) {
  return { ok: false, error: { path: "", value, reason } };
}

function typed(type, reason) {
  return (value) => (typeof value === type ? ok(value) : failure(reason, value));
}

export const string = typed("string", "Expecting a STRING");

export const float = typed("number", "Expecting a FLOAT");

export const bool = typed("boolean", "Expecting a BOOL");

// Decodes the member |name| of an object; a failure inside it is reported at that member. The
// decoders here name plain identifiers only, so a path step is always "." and the name.
export function field(name, decoder) {
  return (value) => {
    if (typeof value !== "object" || value === null || !Object.hasOwn(value, name)) {
      return failure("Expecting an OBJECT with a field named `" + name + "`", value);
    }
    const result = decoder(value[name]);
    return result.ok ? result : { ok: false, error: { ...result.error, path: "." + name + result.error.path } };
  };
}

// Decodes an object whose members |names| each decode with |decoder|, into an object of exactly those
// members in that order; the first failure wins.
export function record(decoder, ...names) {
  return (value) => {
    const decoded = {};
    for (const name of names) {
      const result = field(name, decoder)(value);
      if (!result.ok) return result;
      decoded[name] = result.value;
    }
    return ok(decoded);
  };
}

// Returns the text that tells where |error| lies, the value found there and why it failed. A value
// with no JSON form (undefined, a function) shows as "undefined". The value's inner lines are
// indented alike in both forms; only a member's value has its first line indented as well.
export function errorToString({ path, value, reason }) {
  const place = path === "" ? "Problem with the given value:\n\n" : "Problem with the value at json" + path + ":\n\n    ";
  return place + String(JSON.stringify(value, null, 4)).replace(/\n/g, "\n    ") + "\n\n" + reason;
}
