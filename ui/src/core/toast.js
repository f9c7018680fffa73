// Transient messages in the corner of the window. Any number stack at once; each
// removes itself after a fixed time.

export const TOAST_LIFETIME_MS = 3500;

/** Shows `text` (as plain text) with the kind `info`, `success` or `error`. */
export function showToast(text, kind = "info") {
  const container = document.getElementById("toast-container");
  if (!container) return null;
  const toast = document.createElement("div");
  toast.className = `toast ${kind}`;
  toast.textContent = String(text ?? "");
  container.appendChild(toast);
  setTimeout(() => toast.remove(), TOAST_LIFETIME_MS);
  return toast;
}
