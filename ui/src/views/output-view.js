// A text view fed piece by piece: the run console and the terminal. Each piece becomes
// its own text element (never markup) with at most one class. Pieces are queued and
// put into the view once per animation frame, with one scroll to the end per frame, so
// a program printing thousands of lines a second costs one layout per frame rather
// than one per line. A view with a character cap drops its oldest elements (whole
// elements, queued ones first) once it holds more than the cap.

const FRAME_FALLBACK_MS = 16;

function nextFrame(callback) {
  if (typeof requestAnimationFrame === "function" && document.visibilityState !== "hidden") {
    // A hidden page gets no frames; the timer keeps the view current anyway.
    const timer = setTimeout(callback, 250);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      callback();
    });
    return;
  }
  setTimeout(callback, FRAME_FALLBACK_MS);
}

export class OutputView {
  /**
   * @param {() => Element | null} element  the view's element, looked up at each flush
   * @param {{ maxChars?: number }} options  `maxChars`: the cap (none when absent)
   */
  constructor(element, { maxChars = Infinity } = {}) {
    this.element = element;
    this.maxChars = maxChars;
    this.pending = []; // [text, className] not yet in the view, oldest first
    this.pendingChars = 0;
    this.shownChars = null; // characters of the view's text; null = not counted yet
    this.scheduled = false;
    this.dropShown = false; // the queue alone passed the cap: the view's elements go
    this.flushed = [];
  }

  /** Queues `text` as one element with `className` when given. */
  append(text, className) {
    const piece = String(text ?? "");
    this.pending.push([piece, className || ""]);
    this.pendingChars += piece.length;
    if (this.pendingChars > this.maxChars) this.dropQueuedOverCap();
    if (!this.scheduled) {
      this.scheduled = true;
      nextFrame(() => this.flush());
    }
  }

  /** Empties the view, queued pieces included. */
  clear() {
    this.pending = [];
    this.pendingChars = 0;
    this.dropShown = false;
    const el = this.element();
    if (el) el.textContent = "";
    this.shownChars = 0;
  }

  /** Puts every queued piece into the view now. */
  flush() {
    this.scheduled = false;
    const el = this.element();
    if (el && this.dropShown) {
      el.textContent = "";
      this.shownChars = 0;
    }
    this.dropShown = false;
    if (!el || this.pending.length === 0) {
      this.pending = [];
      this.pendingChars = 0;
      for (const done of this.flushed.splice(0)) done();
      return;
    }
    const pieces = this.pending;
    this.pending = [];
    this.pendingChars = 0;
    const fragment = document.createDocumentFragment();
    let added = 0;
    for (const [text, className] of pieces) {
      const span = document.createElement("span");
      if (className) span.className = className;
      span.textContent = text;
      fragment.appendChild(span);
      added += text.length;
    }
    if (this.maxChars !== Infinity) {
      if (this.shownChars === null) this.shownChars = el.textContent.length;
      this.shownChars += added;
    }
    el.appendChild(fragment);
    this.trimShown(el);
    el.scrollTop = el.scrollHeight;
    for (const done of this.flushed.splice(0)) done();
  }

  /** Resolves once every piece queued so far is in the view. */
  settled() {
    if (this.pending.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.flushed.push(resolve));
  }

  dropQueuedOverCap() {
    // The view ends up holding the newest pieces whose characters fit under the cap:
    // once the queue alone passes it, the view's own elements and the older queued
    // pieces can never show.
    let keep = this.pending.length;
    let chars = 0;
    while (keep > 0 && chars + this.pending[keep - 1][0].length <= this.maxChars) {
      keep -= 1;
      chars += this.pending[keep][0].length;
    }
    this.pending.splice(0, keep);
    this.pendingChars = chars;
    this.dropShown = true;
  }

  trimShown(el) {
    while (this.shownChars > this.maxChars && el.firstChild) {
      const first = el.firstChild;
      this.shownChars -= first.textContent.length;
      first.remove();
    }
  }
}
