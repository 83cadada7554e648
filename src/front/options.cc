// The switch store: defined once from a defaults text, changed by the switch
// words, then queried by letter.
//
//   1. bytes and numbers
//   2. defining the store ("=")
//   3. reading a switch word ("-" or "/")
//   4. querying ("+")
#include "front/options.h"

#include <cstdint>

#include "common/common.h"
#include "platform/dos.h"

namespace tavi {

namespace {

OptionStore store;

// ---- 1. bytes and numbers -------------------------------------------------------

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

OptionEntry* find_entry(char letter) {
    for (std::int16_t i = 0; i < store.count; ++i) {
        if (store.entries[i].letter == letter) return &store.entries[i];
    }
    return nullptr;
}

// ---- 2. defining the store --------------------------------------------------------

std::int16_t define_store(const char* text) {
    std::int16_t letters = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (is_ascii_letter(*p)) ++letters;
    }
    auto* entries =
        static_cast<OptionEntry*>(dos_alloc(sizeof(OptionEntry) * (letters > 0 ? letters : 1)));
    if (entries == nullptr) {
        dos_err("Can't alloc options area\n");
        dos_exit(2);
    }
    reset_options();
    store.entries = entries;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!is_ascii_letter(*p)) continue;
        store.entries[store.count++] = OptionEntry{ascii_lower(*p), read_int16(p + 1)};
    }
    return 0;
}

// ---- 3. reading a switch word -------------------------------------------------------

// Sets or toggles one known letter from the bytes that follow it.
void apply_letter(OptionEntry* entry, const char* after) {
    if (is_digit(*after) || *after == '+' || *after == '-') {
        const std::int16_t value = read_int16(after);
        entry->value = (value == 0 && *after == '+') ? std::int16_t{1} : value;
    } else {
        entry->value = (entry->value == 0) ? 1 : 0;
    }
}

// Bytewise, no double-byte rule: only ASCII letters count, everything else is passed
// over, so signs and digits after a letter are skipped once it has read them.
std::int16_t read_switch_word(const char* text) {
    std::int16_t bad = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!is_ascii_letter(*p)) continue;
        OptionEntry* entry = find_entry(ascii_lower(*p));
        if (entry == nullptr) {
            ++bad;
            continue;
        }
        apply_letter(entry, p + 1);
    }
    return bad;
}

// ---- 4. querying ------------------------------------------------------------------

std::int16_t query(char letter) {
    const OptionEntry* entry = find_entry(letter);
    if (entry != nullptr) return entry->value;
    dos_err("Option read error:");
    if (letter != '\0') dos_err(std::string_view(&letter, 1));
    dos_err("\n");
    return -1;
}

}  // namespace

std::int16_t option_request(const char* text) {
    switch (text[0]) {
        case '=':
            return define_store(text + 1);
        case '-':
        case '/':
            return read_switch_word(text + 1);
        case '+':
            return query(text[1]);
        default:
            return -1;
    }
}

MoveSwitches move_switches() {
    MoveSwitches s;
    s.append = query('a');
    s.force = query('f');
    s.interactive = query('i');
    s.rename = query('r');
    s.update = query('u');
    s.verbose = query('v');
    return s;
}

void reset_options() {
    dos_free(store.entries);
    store = OptionStore{};
}

}  // namespace tavi
