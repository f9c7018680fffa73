// A text view fed piece by piece: the run console and the terminal. Each piece becomes
// its own text element (never markup) with at most one class. Pieces are queued and
// put into the view once per animation frame, with one scroll to the end per frame, so
// a program printing thousands of lines a second costs one layout per frame rather
// than one per line. A view with a character cap drops its oldest elements (whole
// elements, queued ones first) once it holds more than the cap.
//
// A view without a cap can grow to tens of thousands of pieces (a run may print 2 MiB).
// The browser lays a block's inline content out as a whole, so each append to one
// block holding them all would cost time in proportion to everything shown. Such a
// view therefore groups its pieces into blocks of `chunkSize` pieces (class
// `console-chunk`), each closed only after a piece that ends a line, so the text flows
// exactly as in a single block. Blocks that a flush puts in above its last one are out
// of sight (the view scrolls to its end): they start `deferred`, their pieces not drawn
// and the block as tall as its lines, until they come near the visible part. The style
// sheet also lets the browser skip the layout of drawn blocks out of sight. The view's
// text (textContent) always holds everything.

const FRAME_FALLBACK_MS = 16;
export const CHUNK_CLASS = "console-chunk";
const DEFERRED_CLASS = "deferred";
// A deferred block is drawn once it comes this close to the visible part of the view.
const NEAR_PX = 2000;
// Height of a line in units of the view's font size (the style sheet's line-height):
// a block out of sight that was never drawn counts its lines at this height.
const LINE_EM = 1.55;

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
   * @param {{ maxChars?: number, chunkSize?: number }} options  `maxChars`: the cap (none
   *   when absent); `chunkSize`: pieces per block in a view without a cap (none: the
   *   pieces are the view's own children)
   */
  constructor(element, { maxChars = Infinity, chunkSize = 0 } = {}) {
    this.element = element;
    this.maxChars = maxChars;
    this.chunkSize = maxChars === Infinity ? chunkSize : 0;
    this.pending = []; // [text, className] not yet in the view, oldest first
    this.pendingChars = 0;
    this.shownChars = null; // characters of the view's text; null = not counted yet
    this.scheduled = false;
    this.dropShown = false; // the queue alone passed the cap: the view's elements go
    this.flushed = [];
    this.observer = null; // draws deferred blocks as they come near
    this.observerRoot = null;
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
    this.observer?.disconnect();
    this.observer = null;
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
    let added = 0;
    if (this.chunkSize > 0) {
      added = this.putInChunks(el, pieces);
    } else {
      const fragment = document.createDocumentFragment();
      for (const [text, className] of pieces) {
        fragment.appendChild(pieceElement(text, className));
        added += text.length;
      }
      el.appendChild(fragment);
    }
    if (this.maxChars !== Infinity) {
      if (this.shownChars === null) this.shownChars = el.textContent.length;
      this.shownChars += added;
    }
    this.trimShown(el);
    el.scrollTop = el.scrollHeight;
    for (const done of this.flushed.splice(0)) done();
  }

  /**
   * Appends `pieces` to the last block while it is open (fewer than `chunkSize` pieces,
   * or its last piece ends inside a line), then to new blocks. Text the view holds
   * outside any block (its first text, or text put there directly) moves into the
   * first block so that it flows on with the output. Returns the characters added.
   */
  putInChunks(el, pieces) {
    let shown = el.lastChild;
    if (!isChunk(shown)) {
      const loose = [];
      for (let node = el.lastChild; node && !isChunk(node); node = node.previousSibling) loose.unshift(node);
      shown = newChunk();
      shown.append(...loose);
      shown.pieces = loose.length;
      shown.lines = countLines(shown.textContent);
      el.appendChild(shown);
    }
    // Pieces for the block already shown go in with one insertion, new blocks with another.
    const tail = document.createDocumentFragment();
    const fresh = document.createDocumentFragment();
    let open = shown;
    let target = tail;
    let endsLine = shown.textContent.endsWith("\n") || shown.pieces === 0;
    const touched = [shown];
    let added = 0;
    for (const [text, className] of pieces) {
      if (open.pieces >= this.chunkSize && endsLine) {
        open = newChunk();
        fresh.appendChild(open);
        target = open;
        touched.push(open);
      }
      target.appendChild(pieceElement(text, className));
      open.pieces += 1;
      open.lines += countLines(text);
      if (text !== "") endsLine = text.endsWith("\n");
      added += text.length;
    }
    for (const block of touched) {
      block.style.containIntrinsicSize = `auto ${(Math.max(block.lines, 1) * LINE_EM).toFixed(2)}em`;
    }
    for (let block = fresh.lastChild?.previousSibling; block; block = block.previousSibling) {
      block.classList.add(DEFERRED_CLASS);
      block.style.height = `${(Math.max(block.lines, 1) * LINE_EM).toFixed(2)}em`;
      this.drawWhenNear(el, block);
    }
    shown.appendChild(tail);
    el.appendChild(fresh);
    return added;
  }

  /** Draws the deferred `block` once it comes within a screenful or two of the view. */
  drawWhenNear(el, block) {
    if (typeof IntersectionObserver !== "function") {
      block.classList.remove(DEFERRED_CLASS);
      block.style.height = "";
      return;
    }
    if (!this.observer || this.observerRoot !== el) {
      this.observer?.disconnect();
      this.observerRoot = el;
      const observer = new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          entry.target.classList.remove(DEFERRED_CLASS);
          entry.target.style.height = "";
          observer.unobserve(entry.target);
        }
      }, { root: el, rootMargin: `${NEAR_PX}px 0px` });
      this.observer = observer;
    }
    this.observer.observe(block);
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

function pieceElement(text, className) {
  const span = document.createElement("span");
  if (className) span.className = className;
  span.textContent = text;
  return span;
}

function newChunk() {
  const chunk = document.createElement("div");
  chunk.className = CHUNK_CLASS;
  chunk.pieces = 0;
  chunk.lines = 0;
  return chunk;
}

function isChunk(node) {
  return node instanceof HTMLElement && node.classList.contains(CHUNK_CLASS);
}

function countLines(text) {
  let lines = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines;
}
