/*
 * Serves a script's reads from standard input that arrives in chunks. InputChannel turns the
 * queue's answers into receiver states; StdinReader gathers chunks in buffer_, and each read
 * format takes its part from the front, leaving the rest for the next read. receive_more() is the
 * one place that waits and notices a cancel. Text results are left in result_ and numbers in
 * number_, so the next read overwrites them.
 */
#include "mirelo/lua/input.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "mirelo/wire.hpp"

namespace mirelo::lua {

// ---- channel ----------------------------------------------------------------------------

ChunkReceiver::Status InputChannel::receive(std::string& chunk, std::chrono::milliseconds wait) {
    switch (queue_.take(chunk, wait)) {
    case adapter::InputQueue::Take::Chunk:
        queue_.release(chunk.size());
        return Status::Chunk;
    case adapter::InputQueue::Take::TimedOut:
        return Status::TimedOut;
    case adapter::InputQueue::Take::Ended:
        break;
    }
    return Status::Closed;
}

// ---- reader -----------------------------------------------------------------------------

namespace {

// Tells a listener once that a read waits, and again when the read returns.
class WaitNotice {
public:
    explicit WaitNotice(const StdinReader::WaitListener& listener) : listener_(listener) {}
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;
    ~WaitNotice() {
        if (told_) {
            // Sent only after a matching true, so the listener sees balanced pairs; a read that
            // finds its data ready tells it nothing.
            listener_(false);
        }
    }
    void waiting() {
        if (!told_ && listener_) {
            told_ = true;
            listener_(true);
        }
    }

private:
    const StdinReader::WaitListener& listener_;
    bool told_ = false;
};

} // namespace

// Waits in slices of kPollInterval so that a cancel is seen without new input; a cancel wins over
// a chunk that is already queued. Appending may move buffer_, so views from buffered() must be
// fetched again after this call.
StdinReader::Recv StdinReader::receive_more() {
    WaitNotice notice(on_wait_);
    for (;;) {
        if (cancel_.load(std::memory_order_acquire)) {
            return Recv::Cancelled;
        }
        switch (receiver_.receive(chunk_, kPollInterval)) {
        case ChunkReceiver::Status::Chunk:
            buffer_ += chunk_;
            return Recv::Chunk;
        case ChunkReceiver::Status::Closed:
            return Recv::Eof;
        case ChunkReceiver::Status::TimedOut:
            notice.waiting();
            break;
        }
    }
}

void StdinReader::consume(std::size_t n) {
    start_ += n;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 4096 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

// At the end of input an unfinished line or count is still returned: "abc" with no line feed gives
// "abc", and the read after it gives Nil.
ReadStatus StdinReader::take_rest() {
    if (buffered().empty()) {
        return ReadStatus::Nil;
    }
    result_.assign(buffered());
    consume(buffered().size());
    return ReadStatus::Text;
}

ReadStatus StdinReader::read(const ReadFormat& format) {
    switch (format.kind) {
    case ReadFormat::Kind::Line:
        return read_line(false);
    case ReadFormat::Kind::LineKeepEnd:
        return read_line(true);
    case ReadFormat::Kind::Number:
        return read_number();
    case ReadFormat::Kind::All:
        return read_all();
    case ReadFormat::Kind::Count:
        return read_count(format.count);
    }
    return ReadStatus::Nil;
}

// A line ends at LF, and one CR before it belongs to the ending: "ab\r\n" gives "ab", or "ab\n"
// with keep_end. A cancelled read leaves its partial line in the buffer.
ReadStatus StdinReader::read_line(bool keep_end) {
    std::size_t scanned = 0; // bytes of the buffer known to hold no line feed
    for (;;) {
        const std::string_view buf = buffered();
        const std::size_t lf = buf.find('\n', scanned);
        if (lf != std::string_view::npos) {
            std::string_view line = buf.substr(0, lf + 1);
            if (keep_end) {
                if (line.ends_with("\r\n")) {
                    result_.assign(line.substr(0, line.size() - 2));
                    result_ += '\n';
                } else {
                    result_.assign(line);
                }
            } else {
                line.remove_suffix(1);
                if (line.ends_with('\r')) {
                    line.remove_suffix(1);
                }
                result_.assign(line);
            }
            consume(lf + 1);
            return ReadStatus::Text;
        }
        // The offset counts from start_, which receive_more() does not move, so a long line that
        // comes in many chunks is not searched from its beginning each time.
        scanned = buf.size();
        switch (receive_more()) {
        case Recv::Chunk:
            break;
        case Recv::Cancelled:
            return ReadStatus::Cancelled;
        case Recv::Eof:
            return take_rest();
        }
    }
}

// Takes a whole line, also when it holds no number: "12 apples" gives Nil and the line is gone.
ReadStatus StdinReader::read_number() {
    const ReadStatus line = read_line(false);
    if (line != ReadStatus::Text) {
        return line;
    }
    return parse_read_number(result_, number_) ? ReadStatus::Number : ReadStatus::Nil;
}

// Returns only at the end of input or on a cancel. Unlike the other formats it answers Text with
// an empty result when nothing is left, not Nil.
ReadStatus StdinReader::read_all() {
    for (;;) {
        switch (receive_more()) {
        case Recv::Chunk:
            continue;
        case Recv::Cancelled:
            consume(buffered().size()); // what was taken for this read is dropped
            return ReadStatus::Cancelled;
        case Recv::Eof:
            result_.assign(buffered());
            consume(buffered().size());
            return ReadStatus::Text;
        }
    }
}

ReadStatus StdinReader::read_count(std::int64_t n) {
    // A count of zero or less does not wait for input; it only tells whether something is
    // buffered.
    if (n <= 0) {
        result_.clear();
        return buffered().empty() ? ReadStatus::Nil : ReadStatus::Text;
    }
    const auto want = static_cast<std::uint64_t>(n);
    for (;;) {
        const std::string_view buf = buffered();
        if (buf.size() >= want) {
            // The longest prefix of at most `want` bytes that ends between two characters.
            std::size_t k = static_cast<std::size_t>(want);
            // The count is in bytes, so the text may be shorter than asked. For the bytes 61 C3 A9
            // and a count of 2, buf[2] is a continuation byte, k drops to 1 and "a" is returned;
            // C3 A9 stays for the next read.
            while (k > 0 && k < buf.size() && (static_cast<unsigned char>(buf[k]) & 0xC0) == 0x80) {
                --k;
            }
            result_.assign(buf.substr(0, k));
            consume(k);
            return ReadStatus::Text;
        }
        switch (receive_more()) {
        case Recv::Chunk:
            break;
        case Recv::Cancelled:
            return ReadStatus::Cancelled;
        case Recv::Eof:
            return take_rest();
        }
    }
}

// ---- number format ------------------------------------------------------------------

namespace {

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != b[i]) {
            return false;
        }
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// digits [ "." digits ] | "." digits, then [ (e|E) [sign] digits ]: nothing else.
bool is_decimal_numeral(std::string_view s) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i, ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i, ++frac_digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and an empty text
    // do not.
    if (int_digits + frac_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++i, ++exp_digits;
        }
        // Without this check "1e" would pass, and strtod would read it as 1 and ignore the rest.
        if (exp_digits == 0) {
            return false;
        }
    }
    return i == s.size();
}

// Created once and kept for the life of the process, so threads can share it.
locale_t c_locale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return loc;
}

} // namespace

// Trims the text, takes one sign, then accepts a name or a decimal numeral: " -1.5e3 " gives
// -1500. "+-5" fails because the numeral may not carry a second sign, and "0x10" fails although
// strtod would accept it. `out` is untouched on failure.
bool parse_read_number(std::string_view text, double& out) {
    std::string_view s = trim_unicode_space(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double value;
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignore_case(s, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal_numeral(s)) {
        // strtod in the C locale (a script may change the process locale) gives the
        // correctly rounded value, infinities and subnormals included.
        const std::string numeral(s);
        value = ::strtod_l(numeral.c_str(), nullptr, c_locale());
    } else {
        return false;
    }
    // Negating the value rather than parsing the sign covers the names too, and "-0" keeps its
    // sign.
    out = negative ? -value : value;
    return true;
}

} // namespace mirelo::lua
