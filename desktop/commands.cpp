#include "commands.hpp"

namespace mirelo::desktop {

bool invoke_handler(Invocation&) {
    return false;
}

} // namespace mirelo::desktop
