// The tab bar as a sideways strip: the active tab is kept in view, and a plain mouse
// wheel scrolls the strip sideways while its tabs overflow it.

const EDGE_ROOM = 6; // pixels left between a revealed tab and the strip's edge

/** Scrolls `bar` sideways, as little as needed, so that its active tab is fully shown. */
export function revealActiveTab(bar) {
  const tab = bar?.querySelector(".tab-item.active");
  if (!tab || bar.clientWidth === 0) return;
  const strip = bar.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  if (box.left < strip.left) bar.scrollLeft -= strip.left - box.left + EDGE_ROOM;
  else if (box.right > strip.right) bar.scrollLeft += Math.min(box.right - strip.right + EDGE_ROOM, box.left - strip.left);
}

/** Binds the wheel and re-reveals the active tab whenever the strip changes its size. */
export function bindTabStrip(bar) {
  if (!bar) return;
  bar.addEventListener(
    "wheel",
    (event) => {
      if (event.ctrlKey || bar.scrollWidth <= bar.clientWidth) return;
      const along = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
      if (along === 0) return;
      const step = event.deltaMode === 1 ? along * 40 : event.deltaMode === 2 ? along * bar.clientWidth : along;
      bar.scrollLeft += step;
      event.preventDefault();
    },
    { passive: false },
  );
  if (typeof ResizeObserver === "function") new ResizeObserver(() => revealActiveTab(bar)).observe(bar);
}
