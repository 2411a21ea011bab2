// Runs right after the bundle, in the same script element: reads the settings from local storage,
// starts the terminal with them and stores every setting that the terminal sends back.

// Storage that the browser refuses counts as empty, as does an item that is not valid JSON. A missing
// item (null) parses as null, and the empty text fails to parse, so both give null as well.
function storedObject(key) {
  try {
    return JSON.parse(localStorage.getItem(key));
  } catch (refusedOrInvalid) {
    return null;
  }
}

// Each member holds the stored value under the key of its name, in this order.
const flags = {};
for (const key of ["Theme", "Prompt", "Font", "CookiesKept"]) flags[key] = storedObject(key);
console.log(flags);

var app = Terminal.Main.init({ flags: flags });

console.log(storedObject("cookies"));

// The port functions stay out of the page's global scope.
(function () {
  function storageWriter(message) {
    try {
      localStorage.setItem(message[0], JSON.stringify(message[1]));
    } catch (refused) {
      // A refused write is dropped; the terminal never learns of writes either way.
    }
  }
  function storageResponder(key) {
    app.ports.receiveStorageFromJS.send({ name: key, data: storedObject(key) });
  }
  app.ports.setStorage.subscribe(storageWriter);
  if (app.ports.getStorage) app.ports.getStorage.subscribe(storageResponder);
})();
