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
// view therefore groups its pieces into blocks (class `console-chunk`) of `chunkSize`
// pieces or `CHUNK_CHARS` characters, whichever comes first, each closed only after a
// piece that ends a line, so the text flows exactly as in a single block (a piece
// longer than that is cut after line ends into parts, each an element of its own). The view
// scrolls to its end, so a flush builds the elements of only the blocks it puts within
// `NEAR_PX` of the end. The others start `deferred`: their text waits in one hidden
// element, the block as tall as its lines, and their pieces become elements once the
// block comes near the visible part. A run printing 2 MiB thus builds the elements of a
// few screens rather than one per line. The style sheet also lets the browser skip the
// layout of drawn blocks out of sight. The view's text (textContent) always holds
// everything.

const FRAME_FALLBACK_MS = 16;
export const CHUNK_CLASS = "console-chunk";
const DEFERRED_CLASS = "deferred";
// A block also closes at a line end once it holds this many characters, so that a few
// large pieces do not make one block of everything either.
const CHUNK_CHARS = 16384;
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
   * Appends `pieces` to the last block while it is open (fewer than `chunkSize` pieces
   * and `CHUNK_CHARS` characters, or its last piece ends inside a line), then to new
   * blocks. Text the view holds outside any block (its first text, or text put there
   * directly) moves into the first block so that it flows on with the output. Returns
   * the characters added.
   */
  putInChunks(el, pieces) {
    let shown = el.lastChild;
    if (!isChunk(shown)) {
      const loose = [];
      for (let node = el.lastChild; node && !isChunk(node); node = node.previousSibling) loose.unshift(node);
      shown = newChunk();
      shown.append(...loose);
      shown.pieces = loose.length;
      shown.chars = shown.textContent.length;
      shown.lines = countLines(shown.textContent);
      shown.endsLine = shown.textContent.endsWith("\n") || shown.pieces === 0;
      el.appendChild(shown);
    }
    if (shown.parts) buildChunk(shown);
    // Pieces for the block already shown go in with one insertion; new blocks keep their
    // pieces until it is known which of them end up near the end.
    const tail = document.createDocumentFragment();
    const fresh = [];
    let open = shown;
    let added = 0;
    for (const piece of pieces.flatMap(splitLong)) {
      const [text, className] = piece;
      if ((open.pieces >= this.chunkSize || open.chars >= CHUNK_CHARS) && open.endsLine) {
        open = newChunk();
        open.parts = [];
        fresh.push(open);
      }
      if (open === shown) tail.appendChild(pieceElement(text, className));
      else open.parts.push(piece);
      open.pieces += 1;
      open.chars += text.length;
      open.lines += countLines(text);
      if (text !== "") open.endsLine = text.endsWith("\n");
      added += text.length;
    }
    shown.appendChild(tail);
    shown.style.containIntrinsicSize = blockSize(shown);
    if (fresh.length > 0) {
      const linePx = parseFloat(getComputedStyle(el).fontSize) * LINE_EM || 20;
      let below = 0; // estimated height of the new blocks under this one
      const blocks = document.createDocumentFragment();
      for (let i = fresh.length - 1; i >= 0; i -= 1) {
        const block = fresh[i];
        block.style.containIntrinsicSize = blockSize(block);
        if (i === fresh.length - 1 || below < NEAR_PX) {
          buildChunk(block);
        } else {
          const waiting = document.createElement("div");
          waiting.textContent = block.parts.map(([text]) => text).join("");
          block.appendChild(waiting);
          block.classList.add(DEFERRED_CLASS);
          block.style.height = blockSize(block).slice("auto ".length);
          this.drawWhenNear(el, block);
        }
        below += Math.max(block.lines, 1) * linePx;
      }
      blocks.append(...fresh);
      el.appendChild(blocks);
    }
    return added;
  }

  /** Draws the deferred `block` once it comes within a screenful or two of the view. */
  drawWhenNear(el, block) {
    if (typeof IntersectionObserver !== "function") {
      buildChunk(block);
      return;
    }
    if (!this.observer || this.observerRoot !== el) {
      this.observer?.disconnect();
      this.observerRoot = el;
      const observer = new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          buildChunk(entry.target);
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
  chunk.chars = 0;
  chunk.lines = 0;
  chunk.endsLine = true;
  chunk.parts = null; // [text, className] whose elements are not built yet
  return chunk;
}

/**
 * A piece longer than a block's share, cut after line ends into parts of about
 * `CHUNK_CHARS` characters (each its own element, with the piece's class), so that its
 * lines spread over several blocks. A piece without such line ends stays whole.
 */
function splitLong(piece) {
  const [text, className] = piece;
  if (text.length <= CHUNK_CHARS) return [piece];
  const parts = [];
  let from = 0;
  while (text.length - from > CHUNK_CHARS) {
    let cut = text.lastIndexOf("\n", from + CHUNK_CHARS - 1);
    if (cut < from) cut = text.indexOf("\n", from + CHUNK_CHARS);
    if (cut < 0 || cut === text.length - 1) break;
    parts.push([text.slice(from, cut + 1), className]);
    from = cut + 1;
  }
  parts.push([text.slice(from), className]);
  return parts;
}

/** Puts the elements of a block's waiting pieces in place of their text. */
function buildChunk(block) {
  if (!block.parts) return;
  const fragment = document.createDocumentFragment();
  for (const [text, className] of block.parts) fragment.appendChild(pieceElement(text, className));
  block.parts = null;
  block.replaceChildren(fragment);
  block.classList.remove(DEFERRED_CLASS);
  block.style.height = "";
}

/** A block's estimated size from its line count, as a `contain-intrinsic-size` value. */
function blockSize(block) {
  return `auto ${(Math.max(block.lines, 1) * LINE_EM).toFixed(2)}em`;
}

function isChunk(node) {
  return node instanceof HTMLElement && node.classList.contains(CHUNK_CLASS);
}

function countLines(text) {
  let lines = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines;
}
