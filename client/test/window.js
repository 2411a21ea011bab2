// snabbdom's package entry loads its style module, which reads the browser's global `window` as it
// loads, and Node has none. The tests that reach snabbdom import this first.
globalThis.window ??= globalThis;
