// A pseudo-terminal for a child's standard input and output, so that the child runs as
// from a terminal: the C library sees a terminal on both streams, line-buffers standard
// output and flushes it whenever the program reads its input.
//
// The terminal passes bytes as they are, in both directions: no echo, no output
// processing (a line feed stays a line feed), no signal or flow-control characters, no
// carriage-return translation. Input is read a line at a time, as on any terminal, but
// line editing is off: the erase, kill and end-of-line characters, and the end-of-file
// character, are bytes that never occur in UTF-8 text (kTerminalEof and 0xFE), so
// every byte of typed text reaches the program unchanged.
//
// Neither end becomes the controlling terminal of this process, and both are
// close-on-exec: a child gets the terminal only as the streams it is started with.
#pragma once

#include <expected>
#include <system_error>

#include "mirelo/platform/descriptor.hpp"

namespace mirelo::platform {

// The end-of-file character of a new terminal: written alone at the start of a line it
// ends the input (the reading program sees end of file); after other text on the line
// it hands that text to the program without a line feed.
inline constexpr unsigned char kTerminalEof = 0xFF;

struct PseudoTerminal {
    UniqueFd master; // this program's end: what the child writes is read here, and so on
    UniqueFd slave;  // the child's end
};

// A new pseudo-terminal, set up as described above.
std::expected<PseudoTerminal, std::error_code> open_pseudo_terminal();

} // namespace mirelo::platform
