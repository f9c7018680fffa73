// Terminal panel. The shell session's controls and output land here.

/** Handles one "terminal:event" (`{ event, payload }`). */
export function handleTerminalEvent(_event) {}

/** Terminal controls. */
export function bindTerminalEvents() {}
