// Local storage of the page: three keys, read and written as text. A page without
// storage (or over its quota) reads absent keys and keeps nothing.

export const STORAGE_KEYS = Object.freeze({
  settings: "mirelo.settings.v1",
  recentFolders: "mirelo.recentFolders",
  hubView: "mirelo.hubView",
});

export function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* nothing to keep it in */
  }
}
