// Web preview pane over the editor. Its controls land here.

/** Preview pane controls. */
export function bindPreviewEvents() {}

/** Sets the preview frame's width (a `data-vp` text) and marks its width button. */
export function setPreviewViewport(_width) {}
