// The text an operating-system failure is reported with in run output:
// the system's message, a blank, then "(os error N)".
#pragma once

#include <string>

namespace mirelo::script {

std::string os_error_text(int err);

} // namespace mirelo::script
