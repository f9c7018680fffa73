// Commands that exist only in `mirelo-test`, the window tests' build of the program (the
// tests drive them through the page interface): an echo, a failure, a burst of events
// from worker threads and a child process in a group of its own.
#pragma once

#include "invoke.hpp"

namespace mirelo::desktop {

// `test_echo {value}`: resolves with `value`, from an async worker.
// `test_fail {text}`: rejects with `text`, from the blocking pool.
// `test_emit {event, count}`: emits `count` events `{n: 0..count-1}`, the first half from
//   an async worker and the rest from a blocking-pool thread, then resolves with `count`.
// `test_throw`: lets an exception escape, inline.
// `test_spawn_group`: starts `sleep 600` in a process group of its own; resolves with
//   its pid.
bool test_invoke_handler(Invocation& call);

} // namespace mirelo::desktop
