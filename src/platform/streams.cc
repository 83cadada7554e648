// The two text streams as every host writes them: CP932 text in the host's character
// set, each '\n' out as CR LF, standard output buffered (by lines on a terminal),
// standard error by lines, each line in one write, and the line a question left on
// standard error kept so that it can be shown again.
//
//   1. the host's character set
//   2. the two streams
#include <algorithm>
#include <array>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

// ---- 1. the host's character set ----------------------------------------------------

namespace {
// A lead byte that ended one write waits for its second byte in the next.
std::array<int, 3> g_pending{-1, -1, -1};

void emit_character(std::string_view dos, void (*emit)(std::string_view)) {
    std::array<char, 16> host{};
    std::size_t n = 0;
    if (text_to_host(dos, host.data(), host.size(), &n)) {
        emit(std::string_view(host.data(), n));
    } else {
        emit("?");  // a byte pair that code page 932 leaves unassigned
    }
}

// The bytes a Shift_JIS second byte may be: a lead byte before any other has none.
bool is_second_byte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

bool is_layout(unsigned char b) {
    return b == '\t' || b == '\n' || b == '\r' || b == '\a';
}

// Where host text for a terminal goes once it is safe.
void (*g_terminal_emit)(std::string_view) = nullptr;

void emit_for_terminal(std::string_view host) {
    const TerminalForm form = host_terminal_form();
    std::array<char, 256> safe{};
    while (!host.empty()) {
        std::size_t take = std::min(host.size(), safe.size());
        // A UTF-8 C1 character is judged whole.
        if (take < host.size() && static_cast<unsigned char>(host[take - 1]) == 0xC2) --take;
        g_terminal_emit(
            std::string_view(safe.data(), terminal_safe(host.substr(0, take), form, safe.data())));
        host.remove_prefix(take);
    }
}

void convert_to_host(int stream, std::string_view text, void (*emit)(std::string_view));
}  // namespace

std::size_t terminal_safe(std::string_view in, TerminalForm form, char* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        const bool c1 = form == TerminalForm::kUtf8 && b == 0xC2 && i + 1 < in.size() &&
                        static_cast<unsigned char>(in[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(in[i + 1]) <= 0x9F;
        if (c1) ++i;
        const bool control = ((b < 0x20 && !is_layout(b)) || b == 0x7F || c1);
        out[n++] = control ? '?' : static_cast<char>(b);
    }
    return n;
}

// Text for a terminal passes the terminal rule on its way out; a file or a pipe gets
// the bytes as they are.
void stream_to_host(int stream, std::string_view text, void (*emit)(std::string_view)) {
    if (!host_stream_is_terminal(stream)) {
        convert_to_host(stream, text, emit);
        return;
    }
    void (*outer)(std::string_view) = g_terminal_emit;
    g_terminal_emit = emit;
    convert_to_host(stream, text, emit_for_terminal);
    g_terminal_emit = outer;
}

namespace {
void convert_to_host(int stream, std::string_view text, void (*emit)(std::string_view)) {
    if ((g_pending[stream] < 0 && is_ascii_text(text)) || !charset_converts()) {
        emit(text);
        return;
    }
    std::size_t i = 0;
    if (g_pending[stream] >= 0 && !text.empty()) {
        std::array<char, 2> pair{static_cast<char>(g_pending[stream]), text[0]};
        g_pending[stream] = -1;
        if (is_second_byte(static_cast<unsigned char>(text[0]))) {
            emit_character(std::string_view(pair.data(), 2), emit);
            i = 1;
        } else {
            emit("?");
        }
    }
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80)
            ++run;
        if (run > i) emit(text.substr(i, run - i));
        i = run;
        if (i >= text.size()) break;
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (is_lead_byte(b) && i + 1 >= text.size()) {
            g_pending[stream] = b;
            break;
        }
        if (is_lead_byte(b) && !is_second_byte(static_cast<unsigned char>(text[i + 1]))) {
            emit("?");  // a lead byte without its second byte; the next byte is kept
            ++i;
            continue;
        }
        std::size_t width = is_lead_byte(b) ? 2 : 1;
        emit_character(text.substr(i, width), emit);
        i += width;
    }
}
}  // namespace

void stream_end(int stream, void (*emit)(std::string_view)) {
    if (g_pending[stream] < 0) return;
    g_pending[stream] = -1;
    emit("?");  // a lead byte that no second byte followed
}

// ---- 2. the two streams -------------------------------------------------------------

namespace {
// A stream's bytes in the host's set, CR LF line ends made, on their way out. Only
// whole lines leave, each batch in one write of at most PIPE_BUF (4096) bytes, which
// a pipe and a file opened for appending take whole: the lines of several runs
// writing to one log never mix. A line longer than the buffer (none of the program's
// is) goes out in pieces.
struct Outgoing {
    int stream = -1;
    std::array<char, 4096> bytes{};
    std::size_t used = 0;
};

Outgoing g_out{1};
Outgoing g_err{2};
bool g_flush_at_exit = false;

// Writes the whole lines held and keeps an unfinished one, or writes everything.
void write_held(Outgoing& o, bool unfinished_too) {
    std::size_t end = o.used;
    if (!unfinished_too) {
        while (end > 0 && o.bytes[end - 1] != '\n')
            --end;
    }
    if (end == 0) return;
    host_write_stream(o.stream, o.bytes.data(), end);
    std::copy(o.bytes.begin() + static_cast<std::ptrdiff_t>(end),
              o.bytes.begin() + static_cast<std::ptrdiff_t>(o.used), o.bytes.begin());
    o.used -= end;
}

void put(Outgoing& o, char c) {
    if (o.used + 2 > o.bytes.size()) {
        write_held(o, false);
        // One line fills the whole buffer: it goes out in pieces.
        if (o.used + 2 > o.bytes.size()) write_held(o, true);
    }
    if (c == '\n') o.bytes[o.used++] = '\r';
    o.bytes[o.used++] = c;
}

void flush_at_exit() {
    streams_flush();
}

// The two streams after the conversion to the host's character set.
void put_out(std::string_view text) {
    for (char c : text)
        put(g_out, c);
}

// The line standard error holds so far (a question waiting for its key), in the
// host's set, so that it can be shown again after the run was stopped and continued.
std::array<char, 1024> g_err_line{};
std::size_t g_err_line_used = 0;
bool g_err_line_whole = true;  // false when it did not fit: then it is not shown again

void keep_err_line(char c) {
    if (c == '\n') {
        g_err_line_used = 0;
        g_err_line_whole = true;
    } else if (g_err_line_used < g_err_line.size()) {
        g_err_line[g_err_line_used++] = c;
    } else {
        g_err_line_whole = false;
    }
}

void put_err(std::string_view text) {
    for (char c : text) {
        keep_err_line(c);
        put(g_err, c);
    }
}
}  // namespace

// Standard output first: what a run printed before a question or its end comes before it.
void streams_flush() {
    write_held(g_out, true);
    write_held(g_err, true);
}

void streams_end() {
    stream_end(1, put_out);
    stream_end(2, put_err);
    streams_flush();
}

bool streams_err_line_open() {
    return g_err_line_used > 0 || !g_err_line_whole;
}

void streams_show_err_line() {
    if (!g_err_line_whole || g_err_line_used == 0) return;
    host_write_stream(2, "\r\n", 2);
    host_write_stream(2, g_err_line.data(), g_err_line_used);
}

// Standard output is buffered, by lines on a terminal so that progress shows at once.
void dos_out(std::string_view text) {
    if (!g_flush_at_exit) g_flush_at_exit = host_at_exit(flush_at_exit);
    const bool tty = host_stream_is_terminal(1);
    if (tty) dos_status_clear();
    stream_to_host(1, text, put_out);
    if (tty) write_held(g_out, false);
}

// Standard error goes out line by line as each line ends; a text that does not end
// its line (a message built in pieces, a question) waits for the rest or for a key.
// What standard output holds goes out first, so that a log of both streams keeps
// their order.
void dos_err(std::string_view text) {
    dos_status_clear();
    stream_to_host(2, text, put_err);
    write_held(g_out, true);
    write_held(g_err, false);
}

}  // namespace tavi
