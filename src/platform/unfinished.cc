// What a run ended early leaves undone: the end of input at a question and a signal
// each say, on a line of their own, that the run stopped there and which listed files
// were not handled, so that an unattended log never ends in a half line.
#include <array>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
constexpr std::string_view kEndOfInput =
    "tavi: end of input at a question; the run stopped there: ";
constexpr std::string_view kInterrupted = "tavi: interrupted; the run stopped there: ";

// The account in CP932, and the whole line a signal writes, in the host's set with
// CR LF, made beforehand: a signal handler may only write it.
std::array<char, 512> g_account{};
std::array<char, 1024> g_signal_line{};
std::size_t g_signal_line_used = 0;

void make_signal_line() {
    g_signal_line_used = 0;
    if (g_account[0] == '\0' || !host_stream_is_terminal(2)) return;
    std::array<char, 512> line{};
    if (!copy_text(line, kInterrupted) || !append_text(line, g_account.data()) ||
        !append_text(line, ".")) {
        return;
    }
    std::size_t n = 0;
    if (!text_to_host(line.data(), g_signal_line.data(), g_signal_line.size() - 2, &n)) return;
    g_signal_line[n++] = '\r';
    g_signal_line[n++] = '\n';
    g_signal_line_used = n;
}
}  // namespace

void dos_set_unfinished(std::string_view account) {
    if (!copy_text(g_account, account)) g_account[0] = '\0';
    make_signal_line();
}

void streams_report_end_of_input() {
    dos_err("\n");  // ends the question's line
    if (g_account[0] == '\0') return;
    dos_err(kEndOfInput);
    dos_err(g_account.data());
    dos_err(".\n");
}

bool dos_err_is_terminal() {
    return host_stream_is_terminal(2);
}

std::string_view streams_signal_line() {
    return {g_signal_line.data(), g_signal_line_used};
}

}  // namespace tavi
