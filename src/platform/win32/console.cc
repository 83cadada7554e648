// The console on Win32: the host's part of the two text streams (CP932 bytes on a
// pipe or a file, UTF-16 on a console), one-key reads through ReadConsoleInputW on a
// console and ReadFile on a pipe, and the endings of a run, each of which leaves the
// console mode as the run found it.
//
//   1. streams
//   2. console mode and endings
//   3. keys
#include <cstdlib>

#include "common/common.h"
#include "platform/win32/win32.h"

namespace tavi {

// ---- 1. streams -------------------------------------------------------------

namespace {
constexpr DWORD kStdHandle[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
int g_console[3] = {-1, -1, -1};  // not yet known
int g_pending[3] = {-1, -1, -1};  // a lead byte waiting for its second byte (console only)

bool is_console(int stream) {
    if (g_console[stream] < 0) {
        DWORD mode = 0;
        g_console[stream] =
            sys::GetConsoleMode(sys::GetStdHandle(kStdHandle[stream]), &mode) ? 1 : 0;
    }
    return g_console[stream] == 1;
}

// A console takes characters, not bytes: the CP932 text in UTF-16, a double-byte
// character split between two writes kept whole.
void write_console(int stream, HANDLE h, const char* data, std::size_t size) {
    std::array<char, 1026> bytes{};
    std::array<wchar_t, 1026> wide{};
    while (size > 0) {
        std::size_t used = 0;
        if (g_pending[stream] >= 0) bytes[used++] = char(g_pending[stream]);
        g_pending[stream] = -1;
        while (size > 0 && used < 1024) {
            bytes[used++] = *data++;
            --size;
        }
        std::size_t whole = 0;
        while (whole < used) {
            std::size_t w = is_lead_byte(static_cast<unsigned char>(bytes[whole])) ? 2 : 1;
            if (whole + w > used) break;
            whole += w;
        }
        if (whole < used) g_pending[stream] = static_cast<unsigned char>(bytes[whole]);
        int n = sys::MultiByteToWideChar(932, 0, bytes.data(), int(whole), wide.data(),
                                         int(wide.size()));
        DWORD put = 0;
        if (n > 0) sys::WriteConsoleW(h, wide.data(), DWORD(n), &put, nullptr);
    }
}
}  // namespace

void host_write_stream(int stream, const char* data, std::size_t size) {
    HANDLE h = sys::GetStdHandle(kStdHandle[stream]);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || size == 0) return;
    begin_harmless_wait();
    if (is_console(stream)) {
        write_console(stream, h, data, size);
    } else {
        while (size > 0) {
            DWORD put = 0;
            // A closed or full stream loses the text; the run goes on.
            if (!sys::WriteFile(h, data, DWORD(size), &put, nullptr) || put == 0) break;
            data += put;
            size -= put;
        }
    }
    end_harmless_wait();
}

// The streams carry code page 932 bytes, which a console gets as UTF-16.
TerminalForm host_terminal_form() {
    return TerminalForm::kShiftJis;
}

bool host_stream_is_terminal(int stream) {
    return is_console(stream);
}

bool host_at_exit(void (*fn)()) {
    return std::atexit(fn) == 0;
}

// The streams carry CP932 as it stands; only a console is given UTF-16.
bool charset_converts() {
    return false;
}

bool text_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len) {
    std::array<wchar_t, 1024> wide{};
    std::size_t n = 0;
    if (!cp932_to_wide(dos, wide.data(), wide.size(), &n) || !copy_text(out, size, dos))
        return false;
    *len = dos.size();
    return true;
}

// A dry run on this host rests on the engine, which asks for no change in it: the
// Win32 services are not refused one by one yet.
void host_forbid_changes() {}

// Names are UTF-16 on this host whatever a drive's setting: one rule for all.
void charset_select(NameSet) {}

bool name_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len) {
    return text_to_host(dos, out, size, len);
}

// No status line is drawn on this host yet.
int dos_status_width() {
    return 0;
}
void dos_status(std::string_view) {}
void dos_status_clear() {}

// ---- 2. console mode and endings --------------------------------------------

volatile LONG g_stop_asked = 0;

namespace {
volatile LONG g_mode_changed = 0;
volatile LONG g_waiting = 0;  // in a call that touches no file (begin_harmless_wait)
volatile LONG g_ending = 0;   // one thread ends the run, the other waits for it
DWORD g_saved_mode = 0;

constexpr DWORD kCloseGraceMs = 4000;  // the host ends a closed console's programs at 5 s

// The handler runs on a thread of its own while the main thread may be writing a file:
// it only asks for the end, which the main thread takes at its next host call, unless
// that thread waits where it touches no file. A closed console is ended by the host
// when the handler returns, so the handler waits for the main thread first.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    ::InterlockedExchange(&g_stop_asked, 1);
    if (::InterlockedCompareExchange(&g_waiting, 0, 0) != 0) stop_now();
    if (event == CTRL_CLOSE_EVENT) {
        for (DWORD waited = 0; waited < kCloseGraceMs; waited += 50)
            ::Sleep(50);
        stop_now();
    }
    return TRUE;
}

// Text for the console of standard error as the run ends (the line that says what was
// left): host calls made directly.
void write_console_now(std::string_view text) {
    std::array<wchar_t, 1024> wide{};
    int n =
        ::MultiByteToWideChar(932, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    DWORD put = 0;
    if (n > 0)
        ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), wide.data(), DWORD(n), &put, nullptr);
}
}  // namespace

// Ctrl-C and Ctrl-Break end the run with status 1, nothing flushed: the console mode
// goes back, a copy under its temporary name goes, an append is cut back. No call
// through the table, which would come back here.
void stop_now() {
    if (::InterlockedCompareExchange(&g_ending, 1, 0) != 0) {
        for (;;)
            ::Sleep(INFINITE);  // the other thread is ending the run
    }
    const std::string_view line = streams_signal_line();
    if (!line.empty()) {
        if (streams_err_line_open()) write_console_now("\r\n");
        write_console_now(line);
    }
    console_restore();
    remove_incomplete_file();
    ::TerminateProcess(::GetCurrentProcess(), 1);
    ::ExitProcess(1);
}

void begin_harmless_wait() {
    ::InterlockedExchange(&g_waiting, 1);
    stop_if_asked();
}

void end_harmless_wait() {
    ::InterlockedExchange(&g_waiting, 0);
    stop_if_asked();
}

void console_install_handler() {
    sys::SetConsoleCtrlHandler(on_control, TRUE);
}

void console_restore() {
    if (::InterlockedExchange(&g_mode_changed, 0) != 0) {
        // No table: the control handler calls this too.
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), g_saved_mode);
    }
}

void dos_exit(int status) {
    streams_end();
    console_restore();
    std::exit(status);
}

void dos_abort(int status) {
    console_restore();
    ::TerminateProcess(::GetCurrentProcess(), UINT(status));
    ::ExitProcess(UINT(status));
}

// ---- 3. keys ----------------------------------------------------------------

namespace {
// The wait that lets Wine's console take the keys a terminal holds, and how many
// rounds of it (a key held down keeps repeating). A question shows this much later
// under Wine; nobody answers one that fast.
constexpr DWORD kTypeAheadWaitMs = 50;
constexpr int kTypeAheadRounds = 8;

bool is_modifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
           key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

// A key press on the console: its byte, or kKeyNone for a key that is no byte (the
// console hands arrows and function keys over as key codes, not as sequences).
int console_key(HANDLE in) {
    for (;;) {
        INPUT_RECORD rec{};
        DWORD got = 0;
        begin_harmless_wait();
        BOOL read = sys::ReadConsoleInputW(in, &rec, 1, &got);
        end_harmless_wait();
        if (!read) {
            console_restore();
            dos_exit(1);
        }
        if (got == 0 || rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
        if (is_modifier(k.wVirtualKeyCode)) continue;
        wchar_t c = k.uChar.UnicodeChar;
        if (c == 0x03) dos_abort(1);
        if (c == 0 || c > 0x7F) return kKeyNone;
        return int(c);
    }
}
}  // namespace

// Keys come byte by byte only from a pipe or a file (a console gives key events), so
// every read waits for its byte, as on any pipe.
int host_key_byte(bool, int) {
    unsigned char b = 0;
    DWORD got = 0;
    HANDLE in = sys::GetStdHandle(STD_INPUT_HANDLE);
    begin_harmless_wait();
    BOOL read = sys::ReadFile(in, &b, 1, &got, nullptr);
    end_harmless_wait();
    if (!read || got == 0) return kEndOfKeys;
    return b;
}

int dos_read_key() {
    HANDLE in = sys::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !sys::GetConsoleMode(in, &mode)) {
        streams_flush();
        int key = read_one_key(false);
        caches_drop(Drop::kUserWaited);
        return key;
    }
    g_saved_mode = mode;
    ::InterlockedExchange(&g_mode_changed, 1);
    // No line editing and no echo; Ctrl-C stays a control event.
    sys::SetConsoleMode(
        in, (mode | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    // Type-ahead is what was typed before the question showed; it is dropped once the
    // console is in this mode. Wine's console of a terminal reads the terminal only
    // while a program waits on it: a short wait makes it take what was typed, which is
    // then dropped too. The question shows only after that, so that a key pressed in
    // answer to it, however soon, is never taken for type-ahead.
    sys::FlushConsoleInputBuffer(in);
    for (int i = 0; under_wine() && i < kTypeAheadRounds; ++i) {
        DWORD waited = sys::WaitForSingleObject(in, kTypeAheadWaitMs);
        sys::FlushConsoleInputBuffer(in);
        if (waited != WAIT_OBJECT_0) break;
    }
    streams_flush();
    int key = console_key(in);
    console_restore();
    caches_drop(Drop::kUserWaited);  // the user had time to change anything
    return key;
}

}  // namespace tavi
