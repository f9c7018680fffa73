// Web preview pane over the editor. Its controls land here.

/** Preview pane controls. */
export function bindPreviewEvents() {}
