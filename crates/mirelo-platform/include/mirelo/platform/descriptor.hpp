// Owned file descriptors: the one descriptor type of the program. A descriptor is closed
// when its owner goes out of scope; a caller that must know whether the close itself
// succeeded (a late write error on some file systems shows only there) closes it early.
// Also the few operations on descriptors that every part of the program shares: pipes,
// close-on-exec, writing a whole text.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

namespace mirelo::platform {

// An owned file descriptor, closed at scope end.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;
    // Closes now; false (errno set) when the close failed. Holds nothing afterwards.
    bool close() noexcept;

private:
    int fd_ = -1;
};

struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};
// A pipe whose two ends are close-on-exec.
std::expected<PipeEnds, std::error_code> make_pipe();

// Sets close-on-exec on a descriptor that a library opened without it.
void set_close_on_exec(int fd) noexcept;

// Writes all of `data` (retrying short writes); false on an error (EPIPE included).
bool write_all(int fd, std::string_view data) noexcept;

} // namespace mirelo::platform
