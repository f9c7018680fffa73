#include "mirelo/platform/pseudo_terminal.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace mirelo::platform {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// A character the terminal never acts on: no UTF-8 text holds the byte 0xFE.
constexpr cc_t kNeverTyped = 0xFE;

} // namespace

std::expected<PseudoTerminal, std::error_code> open_pseudo_terminal() {
    PseudoTerminal pty;
    pty.master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master) {
        return std::unexpected(last_error());
    }
    if (::unlockpt(pty.master.get()) != 0) {
        return std::unexpected(last_error());
    }
    // The peer of this very master, whatever happens to the names in /dev/pts.
    pty.slave = UniqueFd(::ioctl(pty.master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave) {
        return std::unexpected(last_error());
    }
    termios t{};
    if (::tcgetattr(pty.slave.get(), &t) != 0) {
        return std::unexpected(last_error());
    }
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL);
    t.c_oflag &= ~OPOST;
    // Without IEXTEN the word-erase, reprint and literal-next characters are off too.
    t.c_lflag &=
        ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG | IEXTEN | TOSTOP);
    t.c_lflag |= ICANON;
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    for (const int c : {VERASE, VKILL, VEOL, VEOL2}) {
        t.c_cc[c] = kNeverTyped;
    }
    t.c_cc[VEOF] = kTerminalEof;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(pty.slave.get(), TCSANOW, &t) != 0) {
        return std::unexpected(last_error());
    }
    return pty;
}

} // namespace mirelo::platform
