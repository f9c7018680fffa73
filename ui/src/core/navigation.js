// Moving between the views of the page. The frame marks the navigation item and the
// section; each view brings itself up to date when it is the one shown.

import { setState } from "./store.js";

/** Shows `view` ("home", "workspace", "hub", ...): every listener of `view` hears of it. */
export function navigate(view) {
  setState({ view });
}
