// A text view fed piece by piece: the run console and the terminal. Each piece becomes
// its own text element (never markup) with at most one class. Pieces are queued and
// put into the view once per animation frame, with one scroll to the end per frame, so
// a program printing thousands of lines a second costs one layout per frame rather
// than one per line; a piece that ends a burst (nothing more arrives after it) is put
// in at once, without waiting for a frame. A view with a character cap drops its oldest
// elements (whole elements, queued ones first) once it holds more than the cap.
//
// A view without a cap can grow to tens of thousands of pieces (a run may print 2 MiB).
// The browser lays a block's inline content out as a whole, so each append to one
// block holding them all would cost time in proportion to everything shown. Such a
// view therefore groups its pieces into blocks (class `console-chunk`) of about
// `chunkSize` pieces or `CHUNK_CHARS` characters. A full block closes at a line end:
// the piece that holds one is cut after its last line end, the rest starting the next
// block. A line that goes on without a line end (a progress counter drawn with carriage
// returns, numbers printed with a space between them) is cut where one of its rows
// starts on the screen, so the next block goes on with the same row breaks: the text
// flows exactly as in a single block. The rows of a line of digits and carriage returns
// (a progress counter) are counted, once a sample line showed how many digits a row of
// the view holds; those of any other line are read from the layout.
//
// The view scrolls to its end, so a flush builds the elements of only the blocks it puts
// within `NEAR_PX` of the end; the others keep their text in one element per run of
// pieces of the same class until they come near. The style sheet lets the browser skip
// the layout of blocks out of sight (`content-visibility: auto`); a block skipped keeps
// the height it had when last laid out, or an estimate until it has been: the blocks
// within `NEAR_PX` of the view are measured before they come into sight. The browser
// does not keep the view's top line in place when a block above it changes height, so
// the view does: it keeps its place (the end while it follows the output, else the
// block and offset at its top) across height changes, a wheel step in progress
// included, and across being hidden and shown again. A selection inside the view copies
// the text of the pieces it covers, whether laid out or not; the view's text
// (textContent) always holds everything.

const FRAME_FALLBACK_MS = 16;
export const CHUNK_CLASS = "console-chunk";
const DEFERRED_CLASS = "deferred";
// A full block: this many characters (or `chunkSize` pieces).
const CHUNK_CHARS = 16384;
// A line without line ends is cut into blocks of about `CHUNK_CHARS` characters once a
// block holds half as much again of it. A line whose rows are counted (digits and
// carriage returns, a progress counter) is cut into blocks of `COUNTED_CHARS`: each of
// its rows is full, so the browser lays such a block out at a higher cost for each
// character than a block of short lines, and a cut there reads no layout. Any other line
// keeps the larger blocks: each of its cuts lays its block out to find a row's start.
const COUNTED_CHARS = 4096;
const longLine = (share) => share + share / 2;
// A deferred block is drawn once it comes this close to the visible part of the view.
const NEAR_PX = 2000;
// Height of a line in units of the view's font size (the style sheet's line-height):
// a block that was never laid out counts its rows at this height.
const LINE_EM = 1.55;
// Time a flush takes for putting pieces in before the rest waits for the next frame.
const FLUSH_BUDGET_MS = 40;
// Shares of a long line a flush puts in at most: the blocks each share makes
// cost the browser's layout after the flush more time than the flush took for them.
const LINE_SHARES = 32;
// Blocks near the view and above it are measured once scrolling has rested this long
// (a measurement there moves the view, which would cut a wheel step short), or at once
// when they come this close.
const REST_MS = 150;
const CLOSE_PX = 300;
// Time given to measuring blocks in one turn of the event loop.
const MEASURE_BUDGET_MS = 30;
// A wheel step animates for about this long; a height change inside it continues it.
const WHEEL_MS = 400;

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

function now() {
  return performance.now();
}

export class OutputView {
  /**
   * @param {() => Element | null} element  the view's element, looked up at each flush
   * @param {{ maxChars?: number, chunkSize?: number, selectAll?: boolean }} options
   *   `maxChars`: the cap (none when absent); `chunkSize`: pieces per block in a view
   *   without a cap (none: the pieces are the view's own children); `selectAll`: Ctrl+A
   *   in the view selects the view's text
   */
  constructor(element, { maxChars = Infinity, chunkSize = 0, selectAll = false } = {}) {
    this.element = element;
    this.maxChars = maxChars;
    this.chunkSize = maxChars === Infinity ? chunkSize : 0;
    this.selectAll = selectAll;
    this.pending = []; // [text, className] not yet in the view, oldest first
    this.pendingChars = 0;
    this.shownChars = null; // characters of the view's text; null = not counted yet
    this.scheduled = false;
    this.dropShown = false; // the queue alone passed the cap: the view's elements go
    this.flushed = [];
    this.appends = 0; // pieces queued so far (tells a burst's end)
    this.burstTimer = null;
    this.lastFlush = -Infinity;
    this.continued = false; // the queue holds the rest of a flush cut short by its budget
    this.flushes = 0;
    this.observer = null; // tells which blocks come near the view
    this.observerRoot = null;
    this.near = new Set(); // blocks within `NEAR_PX` of the view
    this.measureTimer = null;
    // The place: the end while following the output, else `anchor` ({ block, offset }).
    this.following = true;
    this.anchor = null;
    this.ownTop = null; // the scroll position the view set last
    this.scrolledAt = -Infinity; // the user's last scroll
    this.wheelAt = -Infinity;
    this.wheelTarget = null; // where the current wheel steps end
    this.bound = null; // the element whose events the view listens to
    this.sizes = null; // ResizeObserver of the element and its blocks
    this.cellsKey = null; // the layout `cellsCount` was read at
    this.cellsCount = 0;
    this.lineShare = COUNTED_CHARS; // block size for the line that goes on, by its last cut
    this.round = null; // the view's layout as a flush found it (`putInChunks`)
  }

  /** Queues `text` as one element with `className` when given. */
  append(text, className) {
    const piece = String(text ?? "");
    this.pending.push([piece, className || ""]);
    this.pendingChars += piece.length;
    this.appends += 1;
    if (this.pendingChars > this.maxChars) this.dropQueuedOverCap();
    if (!this.scheduled) {
      this.scheduled = true;
      this.flushWithFrame();
    }
    if (this.burstTimer === null) this.watchBurst();
  }

  /** Flushes with the next frame unless a flush (a burst's end) comes first. */
  flushWithFrame() {
    const flushes = this.flushes;
    nextFrame(() => {
      if (this.scheduled && this.flushes === flushes) this.flush();
    });
  }

  /** Flushes once a turn of the event loop passes with nothing more queued. */
  watchBurst() {
    const mark = this.appends;
    this.burstTimer = setTimeout(() => {
      this.burstTimer = null;
      // The rest of a flush that took its share of time goes in on that flush's timer.
      if ((this.pending.length === 0 && !this.dropShown) || this.continued) return;
      if (this.appends !== mark) {
        this.watchBurst();
        return;
      }
      // A steady stream of bursts is still drawn no more than once a frame's time.
      const wait = this.lastFlush + FRAME_FALLBACK_MS - now();
      if (wait > 0) {
        this.burstTimer = setTimeout(() => {
          this.burstTimer = null;
          if (this.scheduled && !this.continued) this.flush();
        }, wait);
        return;
      }
      this.flush();
    }, 0);
  }

  /** Empties the view, queued pieces included. */
  clear() {
    this.observer?.disconnect();
    this.observer = null;
    this.near.clear();
    this.pending = [];
    this.pendingChars = 0;
    this.dropShown = false;
    const el = this.element();
    if (el) {
      for (const block of el.children) this.sizes?.unobserve(block);
      el.textContent = "";
    }
    this.shownChars = 0;
    this.following = true;
    this.anchor = null;
  }

  /** Puts every queued piece into the view now. */
  flush() {
    this.scheduled = false;
    this.continued = false;
    this.flushes += 1;
    this.lastFlush = now();
    const el = this.element();
    this.bind(el);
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
    this.following = true;
    this.keepPlace(el);
    if (this.pending.length === 0) for (const done of this.flushed.splice(0)) done();
  }

  /**
   * Appends `pieces` to the last block while it is open, then to new blocks. A full
   * block (`chunkSize` pieces or `CHUNK_CHARS` characters) closes at its next line end.
   * A line without line ends goes in `longLine(lineShare)` characters at a time, each
   * share cut before the next, so that no block grows past that. Pieces left when a flush has taken
   * its share of time (or put in `LINE_SHARES` shares) go in a frame's time later, on a
   * timer: the page's other tasks run in between, and a frame may be long in coming
   * while the browser still draws the one before. Returns the characters added.
   */
  putInChunks(el, pieces) {
    const start = now();
    let added = 0;
    let left = pieces.flatMap(splitLong);
    // The view's width and font, read once: a read after the rounds changed the blocks
    // would lay out again (or restyle) the blocks the rounds changed.
    this.round = { columns: this.columns(el), cellsKey: this.cellsLayout(el), linePx: lineHeight(el) };
    let shares = 0;
    try {
      while (left.length > 0) {
        if (added > 0 && (now() - start > FLUSH_BUDGET_MS || shares >= LINE_SHARES)) {
          this.pending.unshift(...left);
          this.pendingChars += left.reduce((sum, [text]) => sum + text.length, 0);
          this.scheduled = true;
          this.continued = true;
          setTimeout(() => {
            if (this.scheduled) this.flush();
          }, FRAME_FALLBACK_MS);
          break;
        }
        const round = this.putRound(el, left);
        added += round.added;
        left = round.left;
        if (left.length > 0) shares += 1; // the round ended with a line's share
      }
    } finally {
      this.round = null;
    }
    return added;
  }

  /**
   * One round of `putInChunks`: puts `pieces` in until a line without line ends fills
   * `longLine(lineShare)` characters, then cuts the blocks with long lines; returns the
   * characters added and the pieces left. Text the view holds outside any block (its
   * first text, or text put there directly) moves into the first block so that it flows
   * on with the output.
   */
  putRound(el, pieces) {
    let shown = el.lastChild;
    if (!isChunk(shown)) {
      const loose = [];
      for (let node = el.lastChild; node && !isChunk(node); node = node.previousSibling) loose.unshift(node);
      shown = newChunk();
      shown.append(...loose);
      shown.pieces = loose.length;
      count(shown, shown.textContent, this.round.columns);
      el.appendChild(shown);
      this.watch(el, shown);
    }
    if (shown.parts) buildChunk(shown);
    const columns = this.round.columns;
    // Pieces for the block already shown go in with one insertion; new blocks keep their
    // pieces until it is known which of them end up near the end.
    const tail = document.createDocumentFragment();
    const fresh = [];
    let open = shown;
    let added = 0;
    let left = [];
    const put = (text, className) => {
      if (open === shown) tail.appendChild(pieceElement(text, className));
      else open.parts.push([text, className]);
      open.pieces += 1;
      count(open, text, columns);
      added += text.length;
    };
    const next = () => {
      open = newChunk();
      open.parts = [];
      fresh.push(open);
    };
    for (let i = 0; i < pieces.length; i += 1) {
      const [whole, className] = pieces[i];
      let text = whole;
      if (this.isFull(open) && text !== "") {
        if (open.endsLine) {
          next();
        } else {
          // The line the block ends in goes on to this piece's last line end, and the
          // block closes there.
          const cut = text.lastIndexOf("\n") + 1;
          if (cut > 0 && cut < text.length) {
            put(text.slice(0, cut), className);
            next();
            text = text.slice(cut);
          }
        }
      }
      const lineEnd = text.indexOf("\n");
      const room = longLine(this.lineShare) - open.tail;
      // A block the line has filled to the brim is cut before it takes more of it; only
      // a round's first piece goes in past the brim, so that every round puts something.
      if ((lineEnd === -1 ? text.length : lineEnd) > room && (room > 0 || added > 0)) {
        const into = Math.max(room, 0);
        if (into > 0) put(text.slice(0, into), className);
        left = [[text.slice(into), className], ...pieces.slice(i + 1)];
        break;
      }
      put(text, className);
    }
    if (tail.hasChildNodes()) {
      shown.appendChild(tail);
      shown.measured = "";
    }
    shown.style.containIntrinsicSize = blockSize(shown, this.round.linePx);
    if (fresh.length > 0) {
      const linePx = this.round.linePx;
      let below = 0; // estimated height of the new blocks under this one
      const blocks = document.createDocumentFragment();
      for (let i = fresh.length - 1; i >= 0; i -= 1) {
        const block = fresh[i];
        block.style.containIntrinsicSize = blockSize(block, linePx);
        if (i === fresh.length - 1 || below < NEAR_PX) buildChunk(block);
        else showWaiting(block);
        below += estimatedRows(block) * linePx;
      }
      blocks.append(...fresh);
      el.appendChild(blocks);
      for (const block of fresh) this.watch(el, block);
    }
    for (const block of [shown, ...fresh]) {
      if (block.longest > this.lineShare && block.chars >= longLine(this.lineShare)) this.cutLongLine(el, block);
    }
    return { added, left };
  }

  isFull(block) {
    return block.pieces >= this.chunkSize || block.chars >= CHUNK_CHARS;
  }

  /**
   * Cuts `block`, grown past half a share again with a line that went on without a line
   * end, into blocks of about a share (`COUNTED_CHARS` where the rows of the line it ends
   * with are counted, else `CHUNK_CHARS`): at a line end where one is near, else where a
   * row of that line starts on the screen, so that the rows after the cut stay as they
   * are. Where the line up to there is cells alone (`countedRowStart`) the row is counted;
   * else all cut places are read from one layout. While the view is not laid out (hidden)
   * a cut without a line end falls at the character count.
   */
  cutLongLine(el, block) {
    if (block.parts) buildChunk(block);
    const text = block.textContent;
    const cells = this.cellColumns(el);
    const share = cells > 0 && endsWithCells(text) ? COUNTED_CHARS : CHUNK_CHARS;
    this.lineShare = share;
    let texts = null;
    let laidOut = null;
    const cuts = [];
    for (let last = 0; text.length - last >= longLine(share); ) {
      const at = last + share;
      const end = text.indexOf("\n", at - 1) + 1;
      let cut = end > 0 && end < text.length && end - at <= share ? end : at;
      if (cut === at) {
        const counted = cells > 0 ? countedRowStart(text, last, at, cells) : -1;
        if (counted >= 0) {
          cut = counted;
        } else {
          if (laidOut === null) {
            laidOut = hasBox(el);
            texts = textNodes(block);
            block.style.contentVisibility = "visible";
          }
          if (laidOut) cut = rowStart(texts, last, at);
        }
      }
      if (cut <= last) break; // one row longer than a block: it stays whole
      cuts.push(cut);
      last = cut;
    }
    if (laidOut !== null) block.style.contentVisibility = "";
    let from = block;
    let done = 0;
    const columns = this.round.columns;
    const linePx = this.round.linePx;
    for (const cut of cuts) {
      const rest = splitBlock(from, cut - done, columns, linePx);
      done = cut;
      from.after(rest);
      this.watch(el, rest);
      from = rest;
    }
  }

  /**
   * Follows `block`: its size changes, and its coming within `NEAR_PX` of the view, where
   * a deferred block is drawn and a block not yet laid out at the view's width is
   * measured before it comes into sight.
   */
  watch(el, block) {
    this.sizes?.observe(block);
    if (typeof IntersectionObserver !== "function") {
      buildChunk(block);
      return;
    }
    if (!this.observer || this.observerRoot !== el) {
      this.observer?.disconnect();
      this.observerRoot = el;
      this.near.clear();
      this.observer = new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) {
            this.near.delete(entry.target);
            continue;
          }
          buildChunk(entry.target);
          this.near.add(entry.target);
        }
        this.measureSoon(el);
      }, { root: el, rootMargin: `${NEAR_PX}px 0px` });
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

  // ---- the place in the view ------------------------------------------------------------

  /** Listens to the user's scrolling and to size changes of `el` and its blocks. */
  bind(el) {
    if (!el || this.bound === el) return;
    this.bound = el;
    el.addEventListener("scroll", () => this.scrolled(el), { passive: true });
    el.addEventListener("wheel", (event) => this.wheeled(el, event), { passive: true });
    el.addEventListener("copy", (event) => copySelection(el, event));
    // A face that finished loading may have other widths than the one it replaced.
    document.fonts?.addEventListener?.("loadingdone", () => {
      this.cellsKey = null;
    });
    if (this.selectAll) {
      if (el.tabIndex < 0 && !el.hasAttribute("tabindex")) el.tabIndex = -1;
      el.addEventListener("keydown", (event) => selectAllKey(el, event));
    }
    if (typeof ResizeObserver !== "function") return;
    this.sizes?.disconnect();
    this.sizes = new ResizeObserver((entries) => this.resized(el, entries));
    this.sizes.observe(el);
    for (const block of el.children) if (isChunk(block)) this.sizes.observe(block);
  }

  /** Measures the blocks near the view soon: those above it once scrolling rests. */
  measureSoon(el, wait = 0) {
    if (this.chunkSize === 0 || this.measureTimer !== null) return;
    this.measureTimer = setTimeout(() => {
      this.measureTimer = null;
      this.measureNear(el);
    }, wait);
  }

  measureNear(el) {
    if (!hasBox(el) || this.bound !== el) return;
    if (this.scheduled) {
      this.measureSoon(el, FRAME_FALLBACK_MS); // output first
      return;
    }
    const key = this.currentKey(el);
    const due = [...this.near].filter((block) => block.isConnected && block.measured !== key);
    if (due.length === 0) return;
    const resting = now() - this.scrolledAt >= REST_MS && now() - this.wheelAt >= REST_MS;
    const top = el.scrollTop;
    const start = now();
    let above = false;
    let later = false;
    for (const block of due) {
      if (now() - start > MEASURE_BUDGET_MS) {
        later = true;
        break;
      }
      const box = blockTop(el, block);
      const height = block.getBoundingClientRect().height;
      const over = box + height <= top + 1;
      // A height change above the view moves the view: only at rest, or when close.
      if (over && !resting && top - (box + height) > CLOSE_PX) {
        later = true;
        continue;
      }
      measure(block, key);
      above ||= over;
    }
    if (above) this.keepPlace(el);
    if (later) this.measureSoon(el, resting ? 0 : REST_MS);
  }

  scrolled(el) {
    if (!hasBox(el)) return;
    const top = el.scrollTop;
    if (this.ownTop !== null && Math.abs(top - this.ownTop) < 1) return;
    this.ownTop = null;
    this.scrolledAt = now();
    this.following = el.scrollHeight - top - el.clientHeight < 2;
    this.anchor = this.following ? null : topAnchor(el);
    this.measureSoon(el, REST_MS);
  }

  wheeled(el, event) {
    if (event.deltaMode !== 0 || event.deltaY === 0) return;
    const moving = now() - this.wheelAt < WHEEL_MS && this.wheelTarget !== null;
    const from = moving ? this.wheelTarget : el.scrollTop;
    this.wheelAt = now();
    this.wheelTarget = Math.max(0, Math.min(from + event.deltaY, el.scrollHeight - el.clientHeight));
  }

  resized(el, entries) {
    const key = this.currentKey(el);
    for (const entry of entries) {
      const target = entry.target;
      if (target === el) continue;
      // A block laid out at the current width and font has its true height: keep it.
      if (target.measured !== key && isDrawn(target)) measured(target, key, entry.contentRect.height);
    }
    // Shown again, resized, or a block above the view changed height.
    this.keepPlace(el);
    this.measureSoon(el);
  }

  /** Brings the view to its place: the end while following, else its anchor. */
  keepPlace(el) {
    if (!hasBox(el)) return;
    if (this.following) {
      this.setTop(el, el.scrollHeight);
      return;
    }
    const anchor = this.anchor;
    if (!anchor?.block.isConnected || anchor.block.parentNode !== el) return;
    const want = blockTop(el, anchor.block) + anchor.offset;
    const shift = want - el.scrollTop;
    if (Math.abs(shift) < 0.5) return;
    this.setTop(el, want);
    if (now() - this.wheelAt < WHEEL_MS && this.wheelTarget !== null) {
      // Setting the place stopped the wheel's animation: let it go on to where it was headed.
      this.wheelTarget += shift;
      el.scrollTo({ top: this.wheelTarget, behavior: "smooth" });
    }
  }

  setTop(el, top) {
    el.scrollTop = top;
    this.ownTop = el.scrollTop;
  }

  currentKey(el) {
    return `${el.clientWidth}/${getComputedStyle(el).fontSize}`;
  }

  /**
   * What the cells a row holds depend on (see `cellColumns`): the view's width, font and
   * zoom; null while the view is not laid out or its fonts are still loading.
   */
  cellsLayout(el) {
    if (!hasBox(el) || document.fonts?.status === "loading") return null;
    const style = getComputedStyle(el);
    return `${el.clientWidth}/${style.fontSize}/${style.fontFamily}/${globalThis.devicePixelRatio ?? 1}`;
  }

  /**
   * The cells one row of the view holds (see `countedRowStart`), read from the layout of
   * a sample line the first time the view's width, font or zoom is new: 0 where rows of
   * cells do not hold the same count of them (or the view is not laid out, or its fonts
   * are still loading), and lines are cut where the layout shows a row starting.
   */
  cellColumns(el) {
    const key = this.round.cellsKey;
    if (key === null) return 0;
    if (this.cellsKey !== key) {
      this.cellsKey = key;
      this.cellsCount = sampleColumns(el, this.round.columns);
    }
    return this.cellsCount;
  }

  /**
   * Columns of the view's font that fit in one row, for estimated heights (Infinity
   * while the view is not laid out).
   */
  columns(el) {
    if (!hasBox(el)) return Infinity;
    const key = this.currentKey(el);
    if (this.columnsKey !== key) {
      this.columnsKey = key;
      const style = getComputedStyle(el);
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const width = charWidth(style.font);
      this.columnsCount = width > 0 && room > 0 ? Math.max(1, Math.floor(room / width)) : Infinity;
    }
    return this.columnsCount;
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
  chunk.lines = 0; // line ends
  chunk.rows = 0; // estimated rows of the lines that ended
  chunk.tail = 0; // characters after the last line end
  chunk.tailRows = 0; // estimated rows of those
  chunk.longest = 0; // characters of its longest line
  chunk.endsLine = true;
  chunk.parts = null; // [text, className] whose elements are not built yet
  chunk.measured = ""; // the layout (width and font size) its height was measured at
  return chunk;
}

/** Adds `text` to the counts of `block`, its rows estimated at `columns` a row. */
function count(block, text, columns) {
  block.chars += text.length;
  let from = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) {
    const line = block.tail + at - from;
    block.rows += Math.max(1, Math.ceil(line / columns));
    block.longest = Math.max(block.longest, line);
    block.lines += 1;
    block.tail = 0;
    from = at + 1;
  }
  block.tail += text.length - from;
  block.tailRows = Math.ceil(block.tail / columns);
  block.longest = Math.max(block.longest, block.tail);
  if (text !== "") block.endsLine = text.endsWith("\n");
}

function estimatedRows(block) {
  const rows = block.rows + (block.tail > 0 ? Math.max(1, block.tailRows) : 0);
  return Math.max(rows, 1);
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

/**
 * Shows the waiting pieces of a block as text, one element per run of pieces of the
 * same class: selectable and copied like the rest, drawn with the pieces' colours.
 */
function showWaiting(block) {
  const fragment = document.createDocumentFragment();
  let run = null;
  for (const [text, className] of block.parts) {
    if (run && run.className === className) run.textContent += text;
    else fragment.appendChild((run = pieceElement(text, className)));
  }
  block.appendChild(fragment);
  block.classList.add(DEFERRED_CLASS);
}

/** Puts the elements of a block's waiting pieces in place of their text. */
function buildChunk(block) {
  if (!block.parts) return;
  const fragment = document.createDocumentFragment();
  for (const [text, className] of block.parts) fragment.appendChild(pieceElement(text, className));
  block.parts = null;
  block.replaceChildren(fragment);
  block.classList.remove(DEFERRED_CLASS);
}

/**
 * Moves the text of `block` from character `offset` on into a new block that follows it
 * (the piece there is cut in two elements of its class) and returns the new block.
 */
function splitBlock(block, offset, columns, linePx) {
  const rest = newChunk();
  let seen = 0;
  let node = block.firstChild;
  while (node && seen + node.textContent.length <= offset) {
    seen += node.textContent.length;
    node = node.nextSibling;
  }
  const moved = [];
  if (node && offset > seen) {
    const text = node.textContent;
    const second = node.cloneNode(false);
    second.textContent = text.slice(offset - seen);
    node.textContent = text.slice(0, offset - seen);
    moved.push(second);
    node = node.nextSibling;
  }
  for (; node; node = node.nextSibling) moved.push(node);
  rest.append(...moved);
  recount(block, columns, linePx);
  recount(rest, columns, linePx);
  return rest;
}

function recount(block, columns, linePx) {
  Object.assign(block, { pieces: block.childNodes.length, chars: 0, lines: 0, rows: 0, tail: 0, tailRows: 0, longest: 0, endsLine: true, measured: "" });
  count(block, block.textContent, columns);
  block.style.containIntrinsicSize = estimatedSize(block, linePx);
}

/** The text nodes of `block` with the character offset each starts at. */
function textNodes(block) {
  const nodes = [];
  let at = 0;
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push([node, at]);
    at += node.data.length;
  }
  return nodes;
}

/** The top of the row that shows character `at` of the text nodes `texts`. */
function charTop(texts, at) {
  let lo = 0;
  let hi = texts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (texts[mid][1] <= at) lo = mid;
    else hi = mid - 1;
  }
  const [node, start] = texts[lo];
  const range = document.createRange();
  const offset = Math.min(at - start, node.data.length - 1);
  range.setStart(node, offset);
  range.setEnd(node, offset + 1);
  const rects = range.getClientRects();
  return rects.length > 0 ? rects[rects.length - 1].top : range.getBoundingClientRect().top;
}

/** The first character of the row that shows character `at`, at or after `from`. */
function rowStart(texts, from, at) {
  const top = charTop(texts, at);
  let lo = from;
  let hi = at;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (charTop(texts, mid) < top - 1) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Cells: the digits, which take one column each where the view's font draws them all
// alike (`sampleColumns`), with no break allowed between them, and the carriage return,
// which takes no room. A progress counter drawn with carriage returns is cells alone.
const CELLS = /[0-9\r]*/y;
const CR = 13;
const DIGITS = "0123456789";

/** Whether the last line of `text` (its line end aside) holds cells alone, and some. */
function endsWithCells(text) {
  const to = text.endsWith("\n") ? text.length - 1 : text.length;
  const from = text.lastIndexOf("\n", to - 1) + 1;
  CELLS.lastIndex = from;
  CELLS.test(text);
  return to > from && CELLS.lastIndex === to;
}

/**
 * The first character of the row that shows character `at`, counted: where the text from
 * the start of the line (or from `from`, a row start) up to that row is cells alone, each
 * row holds `columns` cells that take room (they are cut anywhere once a row is full,
 * the carriage returns staying with the row they follow). -1 where the text up to there
 * holds anything else.
 */
function countedRowStart(text, from, at, columns) {
  const line = Math.max(from, text.lastIndexOf("\n", at - 1) + 1);
  let row = line;
  let seen = 0;
  for (let i = line; i <= at && i < text.length; i += 1) {
    if (text.charCodeAt(i) === CR) continue;
    if (seen % columns === 0) row = i;
    seen += 1;
  }
  CELLS.lastIndex = line;
  CELLS.test(text);
  return CELLS.lastIndex > row ? row : -1;
}

// A sample line of cells for `sampleColumns`: digits with carriage returns, one or two,
// at uneven places (were a carriage return to take room, or allow a break, rows would
// end at them rather than after the same count of cells).
function sampleLine(length) {
  let text = "";
  for (let i = 0, gap = 1; text.length < length; i += gap, gap = (gap % 9) + 2) {
    text += (DIGITS + DIGITS).slice(i % 10, (i % 10) + gap) + (gap % 3 === 0 ? "\r\r" : "\r");
  }
  return text;
}

/**
 * The cells each row of `el` holds, from the layout of a sample line four rows long
 * (`estimate` cells a row, about): 0 unless the font draws every digit as wide and each
 * row of the sample holds the same count.
 */
function sampleColumns(el, estimate) {
  if (!(estimate > 0 && estimate < 2000)) return 0;
  const font = getComputedStyle(el).font;
  const width = charWidth(font, "0");
  if (!(width > 0) || [...DIGITS].some((digit) => charWidth(font, digit) !== width)) return 0;
  const probe = newChunk();
  probe.style.cssText = "content-visibility: visible; visibility: hidden";
  probe.textContent = sampleLine(Math.ceil(estimate * 1.25 + 8) * 5 * 1.6);
  el.appendChild(probe);
  try {
    const node = probe.firstChild;
    const shown = []; // the offsets of the characters that take room
    for (let i = 0; i < node.data.length; i += 1) if (node.data.charCodeAt(i) !== CR) shown.push(i);
    const texts = [[node, 0]];
    const starts = [0];
    for (let row = 1; row <= 4; row += 1) {
      const top = charTop(texts, shown[starts[row - 1]]);
      let lo = starts[row - 1] + 1;
      let hi = shown.length - 1;
      if (lo > hi || charTop(texts, shown[hi]) < top + 1) return 0;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (charTop(texts, shown[mid]) < top + 1) lo = mid + 1;
        else hi = mid;
      }
      starts.push(lo);
    }
    const columns = starts[1];
    return starts.every((start, row) => start === row * columns) ? columns : 0;
  } finally {
    probe.remove();
  }
}

/**
 * A block's height while the browser skips its layout, as a `contain-intrinsic-size`
 * value: the height it was measured at, else an estimate. Never the browser's own
 * remembered size, which a block measured while it stays skipped would not replace.
 */
function blockSize(block, linePx) {
  if (block.measured !== "") return block.style.containIntrinsicSize;
  return estimatedSize(block, linePx);
}

function estimatedSize(block, linePx) {
  return `${(estimatedRows(block) * linePx).toFixed(2)}px`;
}

function lineHeight(el) {
  return parseFloat(getComputedStyle(el).fontSize) * LINE_EM || 20;
}

let measureCanvas = null;
function charWidth(font, char = "0") {
  if (typeof document === "undefined") return 0;
  measureCanvas ??= document.createElement("canvas").getContext("2d");
  if (!measureCanvas) return 0;
  measureCanvas.font = font;
  return measureCanvas.measureText(char.repeat(64)).width / 64;
}

function isChunk(node) {
  return node instanceof HTMLElement && node.classList.contains(CHUNK_CLASS);
}

function hasBox(el) {
  return el.isConnected && el.clientHeight > 0;
}

/** Whether the browser laid `block` out (it is not skipped as out of sight). */
function isDrawn(block) {
  if (typeof block.checkVisibility !== "function") return false;
  return block.checkVisibility({ contentVisibilityAuto: true });
}

/** Keeps `height` as the height of `block` laid out at `key`. */
function measured(block, key, height) {
  block.measured = key;
  block.style.containIntrinsicSize = `${height}px`;
}

/** Lays `block` out once to learn its height. */
function measure(block, key) {
  block.style.contentVisibility = "visible";
  const height = block.getBoundingClientRect().height;
  block.style.contentVisibility = "";
  measured(block, key, height);
}

/** The position of `block` in the scrolled content of `el`. */
function blockTop(el, block) {
  return block.getBoundingClientRect().top - el.getBoundingClientRect().top - el.clientTop + el.scrollTop;
}

/** The block at the top of the view and how far the view's top is into it. */
function topAnchor(el) {
  const blocks = el.children;
  if (blocks.length === 0) return null;
  const top = el.scrollTop;
  let lo = 0;
  let hi = blocks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (blockTop(el, blocks[mid]) <= top) lo = mid;
    else hi = mid - 1;
  }
  const block = blocks[lo];
  return { block, offset: top - blockTop(el, block) };
}

/** Ctrl+A (Cmd+A) in the view selects the view's text and nothing else. */
function selectAllKey(el, event) {
  const key = String(event.key ?? "").toLowerCase();
  if (key !== "a" || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
  event.preventDefault();
  const range = document.createRange();
  range.selectNodeContents(el);
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
}

/**
 * A copy of a selection inside the view takes the text of the pieces the selection
 * covers, also of blocks the browser has not laid out.
 */
function copySelection(el, event) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !event.clipboardData) return;
  const range = selection.getRangeAt(0);
  if (!el.contains(range.startContainer) || !el.contains(range.endContainer)) return;
  event.clipboardData.setData("text/plain", range.toString());
  event.preventDefault();
}
