// The switch store: defined once from a defaults text, changed by the switch
// words, then queried by letter.
//
//   1. bytes and numbers
//   2. defining the store ("=")
//   3. reading a switch word ("-" or "/")
//   4. querying ("+")
#include "front/options.h"

#include <cstdint>
#include <new>

#include "platform/dos.h"

namespace tavi {

namespace {

OptionStore store;

// ---- 1. bytes and numbers -------------------------------------------------------

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Blanks and tabs, one optional sign, decimal digits; 16-bit arithmetic, so a long
// digit string wraps modulo 65536. No digits give 0.
std::int16_t read_number(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    const bool negative = (*p == '-');
    if (*p == '+' || *p == '-') ++p;
    std::uint16_t value = 0;
    for (; is_digit(*p); ++p)
        value = static_cast<std::uint16_t>(value * 10u + (*p - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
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
        store.entries[store.count++] = OptionEntry{ascii_lower(*p), read_number(p + 1)};
    }
    return 0;
}

// ---- 3. reading a switch word -------------------------------------------------------

// Sets or toggles one known letter from the bytes that follow it.
void apply_letter(OptionEntry* entry, const char* after) {
    if (is_digit(*after) || *after == '+' || *after == '-') {
        const std::int16_t value = read_number(after);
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

void reset_options() {
    dos_free(store.entries);
    store = OptionStore{};
}

}  // namespace tavi
