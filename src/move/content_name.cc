// Content-derived names (switch r = 1): an 8.3 name built from the first two lines
// of the file and the date, position by position:
//
//   1-4  a code from the first token of the first line
//   5    the month letter, or '#' for a reply ("/RE:" opening the second line)
//   6-7  the day of the month, or the first two bytes after "/RE:"
//   8    a counter that steps past names already taken, or the third byte after "/RE:"
//   9-   the source's extension
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/common.h"
#include "move/move.h"
#include "platform/dos.h"

namespace tavi {

namespace {

// ---- tables -----------------------------------------------------------------------

constexpr std::size_t kAlphabetSize = 81;

// '0'-'9', 'A'-'Z', then the 45 half-width katakana 0xB1 (a) to 0xDD (n).
constexpr std::array<unsigned char, kAlphabetSize> make_name_alphabet() {
    std::array<unsigned char, kAlphabetSize> table{};
    std::size_t i = 0;
    for (unsigned char c = '0'; c <= '9'; ++c)
        table[i++] = c;
    for (unsigned char c = 'A'; c <= 'Z'; ++c)
        table[i++] = c;
    for (unsigned c = 0xB1; c <= 0xDD; ++c)
        table[i++] = static_cast<unsigned char>(c);
    return table;
}
constexpr std::array<unsigned char, kAlphabetSize> name_alphabet = make_name_alphabet();
static_assert(name_alphabet[35] == 'Z' && name_alphabet[36] == 0xB1 && name_alphabet[80] == 0xDD);

// Indexed by the month 1-12; index 0 is never used.
constexpr std::string_view month_letters = "0123456789ABC";

constexpr std::size_t kCodeLength = 4;
constexpr std::size_t kMonthAt = 4;
constexpr std::size_t kDayAt = 5;
constexpr std::size_t kCounterAt = 7;
constexpr std::size_t kExtensionAt = kBaseNameLength;
constexpr int kLastCounter = 80;
constexpr std::string_view kReplyMark = "/RE:";
constexpr std::string_view kTokenSeparators = "/ \t#";

// ---- reading the file as text -------------------------------------------------------

// One line of the source: at most 99 bytes and a NUL.
PathText line_buffer;

// A text-mode reader over a DOS handle: carriage returns dropped, ^Z ends the file.
struct TextReader {
    int handle = -1;
    std::array<unsigned char, 512> block{};
    std::size_t at = 0;
    std::size_t filled = 0;
    bool ended = false;
    bool failed = false;
};

// The next byte of the text (CR dropped), or -1 at its end or on a read failure.
int next_text_byte(TextReader& reader) {
    while (!reader.ended) {
        if (reader.at == reader.filled) {
            long count = dos_read(reader.handle, reader.block.data(), reader.block.size());
            if (count <= 0) {
                reader.failed = count < 0;
                reader.ended = true;
                break;
            }
            reader.at = 0;
            reader.filled = static_cast<std::size_t>(count);
        }
        unsigned char b = reader.block[reader.at++];
        if (b == 0x1A) reader.ended = true;
        if (b == 0x1A || b == '\r') continue;
        return b;
    }
    return -1;
}

// Reads bytes up to and including the next line feed, at most 99 of them, into
// line_buffer; an empty text at the end of the file.
void read_line(TextReader& reader) {
    std::size_t length = 0;
    while (length < line_buffer.size() - 1) {
        int b = next_text_byte(reader);
        if (b < 0) break;
        line_buffer[length++] = static_cast<char>(b);
        if (b == '\n') break;
    }
    line_buffer[length] = '\0';
}

// ---- the code, positions 1-4 ----------------------------------------------------------

// The next token of line from *at on, separators skipped; empty when none is left.
std::string_view next_token(std::string_view line, std::size_t* at) {
    std::size_t start = line.find_first_not_of(kTokenSeparators, *at);
    if (start == std::string_view::npos) {
        *at = line.size();
        return {};
    }
    std::size_t end = line.find_first_of(kTokenSeparators, start);
    if (end == std::string_view::npos) end = line.size();
    *at = end;
    return line.substr(start, end - start);
}

// Copies up to count bytes of token to code[at...]; missing bytes stay '_'.
void put_code_bytes(char* code, std::size_t at, std::string_view token, std::size_t count) {
    for (std::size_t i = 0; i < count && i < token.size(); ++i)
        code[at + i] = token[i];
}

// The first token after the 'F' token whose value is not 0 decides position 4. A value
// outside the alphabet (negative, above 80) gives '_', like the katakana the class
// rule removes.
void apply_number_rule(char* code, std::string_view line, std::size_t at) {
    for (std::string_view token = next_token(line, &at); !token.empty();
         token = next_token(line, &at)) {
        std::int16_t value = read_int16(token);
        if (value == 0) continue;
        bool in_alphabet = value > 0 && value < static_cast<int>(kAlphabetSize);
        code[3] = in_alphabet ? static_cast<char>(name_alphabet[value]) : '_';
        return;
    }
}

constexpr bool is_ascii_alnum(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

// Positions 1-4 from the upper-cased first line. Every position no rule writes is '_',
// so that a name never depends on what the buffer held for the previous file.
void build_code(char* code, std::string_view line) {
    for (std::size_t i = 0; i < kCodeLength; ++i)
        code[i] = '_';
    std::size_t at = 0;
    std::string_view first = next_token(line, &at);
    if (first.substr(0, 4) == "FGAL") {
        code[0] = 'F';
        put_code_bytes(code, 1, first.substr(4), 3);
        apply_number_rule(code, line, at);
    } else if (!first.empty() && first[0] == 'F') {
        put_code_bytes(code, 0, first, 3);
        apply_number_rule(code, line, at);
    } else {
        put_code_bytes(code, 0, first, 4);
    }
    for (std::size_t i = 0; i < kCodeLength; ++i) {
        if (!is_ascii_alnum(code[i])) code[i] = '_';
    }
}

// ---- the name ----------------------------------------------------------------------

// The source's extension ('.' and what follows) from position 9 on, cut where the
// name buffer ends; then the NUL.
void put_extension(char* name, std::size_t name_size, const char* source) {
    const char* dot = std::strchr(source + file_name_part(source), '.');
    std::size_t at = kExtensionAt;
    for (const char* p = dot; p != nullptr && *p != '\0' && at + 1 < name_size; ++p) {
        name[at++] = *p;
    }
    name[at] = '\0';
}

// Replaces the name part of path by name; false when it does not fit.
bool put_name(char* path, std::size_t size, const char* name) {
    path[file_name_part(path)] = '\0';
    return append_text(path, size, name);
}

bool begins_with_reply_mark(std::string_view line) {
    return line.size() >= kReplyMark.size() &&
           equal_ignoring_case(line.substr(0, kReplyMark.size()), kReplyMark);
}

// A byte of a reply that must not stand in a name: a separator would send the
// message into another directory or onto another drive, a control byte (the line
// feed of a short line) is no name at all.
bool unfit_in_name(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return c == '\\' || c == '/' || c == ':' || b < 0x20 || b == 0x7F;
}

// Positions 5-8 of a reply: '#' and the three bytes after the mark, character by
// character: a double-byte character stands whole (its second byte may be 0x5C), a
// lead byte whose second byte would fall outside, and every byte unfit in a name,
// become '_'; a reply shorter than three bytes is filled with '_'.
void put_reply(char* name, std::string_view line) {
    name[kMonthAt] = '#';
    std::string_view reply = line.substr(kReplyMark.size(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        char c = i < reply.size() ? reply[i] : '_';
        if (is_lead_byte(static_cast<unsigned char>(c))) {
            if (i < reply.size() && char_width(reply, i) == 2) {
                name[kDayAt + i] = c;
                name[kDayAt + i + 1] = reply[i + 1];
                ++i;
                continue;
            }
            c = '_';
        }
        name[kDayAt + i] = unfit_in_name(c) ? '_' : c;
    }
}

// Positions 5-8 from the date and the first counter whose name is free; counter 80
// is taken whether free or not.
bool put_dated_name(char* path, std::size_t size, char* name) {
    DosDate date = dos_get_date();
    bool month_known = date.month >= 1 && date.month <= 12;
    name[kMonthAt] = month_known ? month_letters[static_cast<std::size_t>(date.month)] : '_';
    name[kDayAt] = static_cast<char>('0' + (date.day / 10) % 10);
    name[kDayAt + 1] = static_cast<char>('0' + date.day % 10);
    // The counters are asked about as one series: nothing changes between them.
    dos_begin_series();
    bool put = false;
    for (int k = 0;; ++k) {
        name[kCounterAt] = static_cast<char>(name_alphabet[static_cast<std::size_t>(k)]);
        if (!put_name(path, size, name)) break;
        if (k == kLastCounter || !path_exists(path)) {
            put = true;
            break;
        }
    }
    dos_end_series();
    return put;
}

void report_skip(const char* path, const char* what) {
    dos_err(path);
    dos_err(what);
    dos_err(".  skip...\n");
}

}  // namespace

int make_content_name(char* path, std::size_t size, char* name, std::size_t name_size,
                      const char* source) {
    if (name_size < kExtensionAt + 1) return -1;
    TextReader reader;
    reader.handle = dos_open(source, kOpenRead);
    if (reader.handle < 0) {
        report_skip(source, " can't be read for a new name");
        return -1;
    }

    read_line(reader);
    for (char* p = line_buffer.data(); *p != '\0'; ++p)
        *p = ascii_upper(*p);
    build_code(name, line_buffer.data());
    put_extension(name, name_size, source);
    read_line(reader);
    dos_close(reader.handle);
    if (reader.failed) {
        report_skip(source, " can't be read for a new name");
        return -1;
    }

    bool fits = true;
    if (begins_with_reply_mark(line_buffer.data())) {
        put_reply(name, line_buffer.data());
        fits = put_name(path, size, name);
    } else {
        fits = put_dated_name(path, size, name);
    }
    if (!fits) {
        report_skip(path, " has no room for the new name");
        return -1;
    }
    return 0;
}

}  // namespace tavi
