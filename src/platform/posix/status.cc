// The status line: one line on the terminal of standard error that a long operation
// rewrites in place to show how far it has come, and that goes without a trace when
// the operation ends, when a message is about to be written or when the run ends.
// With standard error no terminal nothing is ever written, so no status text can
// reach a pipe or a file.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {
// The widest status line, in columns; also the room of the texts below.
constexpr std::size_t kStatusRoom = 200;
constexpr int kDefaultColumns = 80;

// "\r", blanks over every column the line covers, "\r": made when the line is drawn,
// so that a signal handler erases it with one plain write.
std::array<char, kStatusRoom + 2> g_erase{};
volatile sig_atomic_t g_erase_len = 0;

void write_err(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = sys::write(2, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that went away loses the line
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int dos_status_width() {
    if (!host_stream_is_terminal(2)) return 0;
    struct winsize size {};
    int columns = kDefaultColumns;
    if (sys::tcgetwinsize(2, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
    // The last column stays free: a line that fills it would wrap on some terminals,
    // and a wrapped line cannot be erased in place.
    return std::min(columns - 1, static_cast<int>(kStatusRoom));
}

void dos_status(std::string_view text) {
    if (!host_stream_is_terminal(2) || text.size() > kStatusRoom) return;
    const auto covered = static_cast<std::size_t>(std::max<int>(g_erase_len - 2, 0));
    const std::size_t width = std::max(covered, text.size());
    std::array<char, kStatusRoom + 1> line{};
    line[0] = '\r';
    std::copy(text.begin(), text.end(), line.begin() + 1);
    std::fill(line.begin() + 1 + static_cast<std::ptrdiff_t>(text.size()),
              line.begin() + 1 + static_cast<std::ptrdiff_t>(width), ' ');
    g_erase_len = 0;  // a signal now finds nothing half made
    g_erase[0] = '\r';
    std::fill(g_erase.begin() + 1, g_erase.begin() + 1 + static_cast<std::ptrdiff_t>(width), ' ');
    g_erase[width + 1] = '\r';
    g_erase_len = static_cast<sig_atomic_t>(width + 2);
    // Code page 932 bytes are also the columns the text takes on the terminal.
    stream_to_host(2, std::string_view(line.data(), width + 1), write_err);
}

void dos_status_clear() {
    if (g_erase_len == 0) return;
    write_err(std::string_view(g_erase.data(), static_cast<std::size_t>(g_erase_len)));
    g_erase_len = 0;
}

void status_erase_now() {
    if (g_erase_len == 0) return;
    ssize_t ignored = ::write(2, g_erase.data(), static_cast<std::size_t>(g_erase_len));
    (void)ignored;
    g_erase_len = 0;
}

std::int64_t dos_ticks_ms() {
    struct timespec now {};
    if (sys::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace tavi
