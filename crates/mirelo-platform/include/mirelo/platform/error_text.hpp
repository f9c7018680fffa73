// How an operating-system error number reads as text, in one place: the system's own
// message (never dependent on the locale's number format), alone or with its number.
#pragma once

#include <string>

namespace mirelo::platform {

// The system's message for `err` ("No such file or directory").
std::string error_text(int err);

// The system's message, a blank, then "(os error N)".
std::string os_error_text(int err);

} // namespace mirelo::platform
