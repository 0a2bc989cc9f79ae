// The page's saved view settings: each a JSON text under its key in the web view's local
// storage ("view", "sort", "window" and "criticalOnly"). Storage that cannot be read or
// written never stops the page: it then starts from the defaults and remembers nothing.

// The value saved under `key`; `fallback` when there is none, it is not JSON, it is JSON
// null, or the storage cannot be read. A saved false or 0 is returned as it is.
export function load(key, fallback) {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return fallback;
    return JSON.parse(text) ?? fallback;
  } catch {
    return fallback;
  }
}

// Saves `val` as JSON text under `key`; a failure is ignored.
export function save(key, val) {
  try {
    localStorage.setItem(key, JSON.stringify(val));
  } catch {
    // No storage, a private mode or a full store: the setting just isn't remembered.
  }
}
