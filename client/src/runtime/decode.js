// JSON decoders with required fields. A decoder is a function from any value to
// { ok: true, value } or { ok: false, error }; an error is a failure at a place inside the value,
// and errorToString renders it in the one text form that the terminal shows.

function ok(value) {
  return { ok: true, value };
}

function failure(reason, value) {
  return { ok: false, error: { kind: "failure", reason, value } };
}

export function succeed(value) {
  return () => ok(value);
}

export function fail(reason) {
  return (value) => failure(reason, value);
}

export const string = (value) => (typeof value === "string" ? ok(value) : failure("Expecting a STRING", value));

export const float = (value) => (typeof value === "number" ? ok(value) : failure("Expecting a FLOAT", value));

export const bool = (value) => (typeof value === "boolean" ? ok(value) : failure("Expecting a BOOL", value));

function hasMember(value, name) {
  return typeof value === "object" && value !== null && Object.prototype.hasOwnProperty.call(value, name);
}

// Decodes the member |name| of an object; a failure inside it is reported at that member.
export function field(name, decoder) {
  return (value) => {
    if (!hasMember(value, name)) return failure("Expecting an OBJECT with a field named `" + name + "`", value);
    const result = decoder(value[name]);
    return result.ok ? result : { ok: false, error: { kind: "field", name, error: result.error } };
  };
}

// Applies |f| to the values of |decoders|, all of which must succeed; the first failure wins.
export function map(f, ...decoders) {
  return (value) => {
    const values = [];
    for (const decoder of decoders) {
      const result = decoder(value);
      if (!result.ok) return result;
      values.push(result.value);
    }
    return ok(f(...values));
  };
}

export function andThen(f, decoder) {
  return (value) => {
    const result = decoder(value);
    return result.ok ? f(result.value)(value) : result;
  };
}

function pathStep(name) {
  return /^[A-Za-z][A-Za-z0-9_]*$/.test(name) ? "." + name : "['" + name + "']";
}

// A value with no JSON form (undefined, a function) shows as "undefined".
function indentedJson(value) {
  return "    " + String(JSON.stringify(value, null, 4)).split("\n").join("\n    ");
}

// Returns the text that tells where |error| lies, the value found there and why it failed.
export function errorToString(error) {
  let path = "";
  while (error.kind === "field") {
    path += pathStep(error.name);
    error = error.error;
  }
  const introduction = path === "" ? "Problem with the given value:\n\n" : "Problem with the value at json" + path + ":\n\n";
  return introduction + indentedJson(error.value) + "\n\n" + error.reason;
}
