// One key as every host reads it: a byte, or an escape sequence (an arrow or function
// key) taken whole as one key that matches nothing; the end of input and Ctrl-C end
// the run.
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
constexpr int kSequenceWaitMs = 50;
int g_pushback = kNoKeyByte;

int next_byte(bool tty, int wait_ms) {
    if (g_pushback == kNoKeyByte) return host_key_byte(tty, wait_ms);
    int b = g_pushback;
    g_pushback = kNoKeyByte;
    return b;
}

// After ESC: an arrow or function key sends "ESC [ ... final" or "ESC O x"; the whole
// sequence is one key that matches nothing. A lone ESC is the key 0x1B.
int read_after_escape(bool tty) {
    int b = next_byte(tty, kSequenceWaitMs);
    if (b == kNoKeyByte || b == kEndOfKeys) return 0x1B;
    if (b == 'O') {
        next_byte(tty, kSequenceWaitMs);
        return kKeyNone;
    }
    if (b != '[') {
        if (tty) return kKeyNone;  // Alt with a key
        g_pushback = b;
        return 0x1B;
    }
    b = next_byte(tty, kSequenceWaitMs);
    if (b == '[') b = next_byte(tty, kSequenceWaitMs);  // the Linux console's F1 to F5
    while (b >= 0x20 && b <= 0x3F)
        b = next_byte(tty, kSequenceWaitMs);
    return kKeyNone;
}
}  // namespace

int read_one_key(bool tty) {
    int b = next_byte(tty, -1);
    if (b == kEndOfKeys) {
        console_restore();
        streams_report_end_of_input();
        dos_exit(1);
    }
    if (b == 0x03) dos_abort(1);  // Ctrl-C as a byte (a pipe, or a terminal without signals)
    if (b == 0x1B) return read_after_escape(tty);
    return b;
}

}  // namespace tavi
