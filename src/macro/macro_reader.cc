// The macro reader: hands out the expansion of one word a byte at a time, replacing
// each "$(NAME)" by a special text (configuration or KORVA.EXE directory) or by the
// environment variable NAME in upper case.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/common.h"
#include "macro/macro.h"
#include "macro/macro_state.h"
#include "platform/dos.h"

namespace tavi {

namespace {

// The word being read (the caller's text, not copied), the next unread byte of it,
// and the replacement text being delivered (macro_value or a value inside the
// program's environment; not owned here).
struct MacroReader {
    const char* word = nullptr;
    const char* cursor = nullptr;
    const char* pending = nullptr;
};

MacroReader reader;

// 99 bytes of a macro name and the NUL.
using MacroName = std::array<char, 100>;

// Reads a macro name from the cursor up to ')' (consumed) or the end of the word (not
// consumed); bytes past the 99th are dropped.
void read_macro_name(MacroName& name) {
    std::size_t length = 0;
    while (*reader.cursor != '\0' && *reader.cursor != ')') {
        if (length < name.size() - 1) name[length++] = *reader.cursor;
        ++reader.cursor;
    }
    if (*reader.cursor == ')') ++reader.cursor;
    name[length] = '\0';
}

// The replacement text of a name, or nullptr when it expands to nothing. The name is
// upper-cased in place for the environment; special names are matched ignoring case.
const char* replacement_for(MacroName& name) {
    const char* special = lookup_special_macro(name.data());
    if (special != nullptr) return special;
    for (char* p = name.data(); *p != '\0'; ++p)
        *p = ascii_upper(*p);
    return dos_getenv(name.data());
}

// The next byte of the pending text, or 0 once it is used up (and dropped).
unsigned char next_pending_byte() {
    if (reader.pending == nullptr) return 0;
    unsigned char b = static_cast<unsigned char>(*reader.pending);
    if (b != 0) {
        ++reader.pending;
        return b;
    }
    reader.pending = nullptr;
    return 0;
}

}  // namespace

std::int16_t next_expanded_char(const char* word) {
    if (word != reader.word) {
        reader.word = word;
        reader.cursor = word;
    }
    for (;;) {
        unsigned char pending = next_pending_byte();
        if (pending != 0) return pending;

        unsigned char b = static_cast<unsigned char>(*reader.cursor);
        if (b == 0) {
            // The word is finished: forget it, so that a later word that happens to
            // live at the same address is read from its own start.
            reader.word = nullptr;
            return 0;
        }
        ++reader.cursor;
        if (b != '$') return b;
        if (*reader.cursor != '(') return '$';
        ++reader.cursor;

        MacroName name{};
        read_macro_name(name);
        reader.pending = replacement_for(name);
    }
}

void reset_macro_state() {
    reader = MacroReader{};
    reset_config_path();
}

}  // namespace tavi
