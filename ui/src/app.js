// The workbench page's script. Each area of the page is a module of its own under
// views/, loaded by startup.js; the state, its store, the back-end bridge and the
// helpers are under core/.

import { startApp } from "./startup.js";

startApp();
