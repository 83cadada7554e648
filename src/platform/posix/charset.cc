// The host's character set and code page 932, which the program's names, words and
// messages are written in. A UTF-8 host (or any set that is neither ASCII nor
// Shift_JIS) is converted with iconv; in the C or POSIX locale, or a Shift_JIS one,
// bytes pass unchanged.
//
//   1. choosing the conversion
//   2. names and words
//   3. names, by their drive's setting
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "common/common.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. choosing the conversion ---------------------------------------------

namespace {
// iconv's own failure value.
// NOLINTNEXTLINE(misc-misplaced-const,performance-no-int-to-ptr)
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);
iconv_t g_to_dos = kNoConversion;
iconv_t g_to_host = kNoConversion;

// The converters are opened at the first text that needs one: a run whose names and
// words are all ASCII never loads them.
enum class Conversion { kNone, kPending, kOpen };
Conversion g_conversion = Conversion::kNone;
std::array<char, 64> g_host_set{};

// The locale name the conversion was chosen for, so that choosing again for the same
// name costs nothing.
std::array<char, 256> g_chosen_for{};
bool g_chosen = false;

// The codeset with '-' and '_' dropped and letters upper-cased, so that "UTF-8",
// "utf8" and "Shift_JIS" compare as the C library may spell them.
void squeeze(const char* codeset, std::array<char, 64>* out) {
    std::size_t n = 0;
    for (const char* p = codeset; *p != '\0' && n + 1 < out->size(); ++p) {
        if (*p != '-' && *p != '_') (*out)[n++] = ascii_upper(*p);
    }
    (*out)[n] = '\0';
}

constexpr std::string_view kUnchangedSets[] = {
    "",        "C",          "POSIX",        "ANSIX3.41968",  "ASCII",
    "USASCII", "SJIS",       "SHIFTJIS",     "CP932",         "WINDOWS31J",
    "MSKANJI", "CSSHIFTJIS", "CSWINDOWS31J", "SHIFTJISX0213", "SJISOPEN",
    "SJISWIN", "IBM943",     "IBM932"};

bool passes_unchanged(const char* codeset) {
    std::array<char, 64> name{};
    squeeze(codeset, &name);
    for (std::string_view s : kUnchangedSets) {
        if (s == name.data()) return true;
    }
    return false;
}

// The C and POSIX locales' bytes pass unchanged, most often to a UTF-8 terminal.
TerminalForm g_terminal_form = TerminalForm::kUtf8;

// ASCII's names: their bytes pass unchanged, most often to a UTF-8 terminal.
constexpr std::string_view kAsciiSets[] = {"", "C", "POSIX", "ANSIX3.41968", "ASCII", "USASCII"};

TerminalForm form_of(const char* codeset) {
    std::array<char, 64> name{};
    squeeze(codeset, &name);
    std::string_view set(name.data());
    if (set == "UTF8") return TerminalForm::kUtf8;
    for (std::string_view s : kAsciiSets) {
        if (s == set) return TerminalForm::kUtf8;
    }
    return passes_unchanged(codeset) ? TerminalForm::kShiftJis : TerminalForm::kOther;
}

void close_conversion() {
    if (g_to_dos != kNoConversion) sys::iconv_close(g_to_dos);
    if (g_to_host != kNoConversion) sys::iconv_close(g_to_host);
    g_to_dos = kNoConversion;
    g_to_host = kNoConversion;
}

// glibc knows code page 932 by several names; the first it accepts is used.
void open_conversion(const char* host_set) {
    for (const char* dos_set : {"CP932", "WINDOWS-31J", "SHIFT_JIS"}) {
        g_to_dos = sys::iconv_open(dos_set, host_set);
        g_to_host = sys::iconv_open(host_set, dos_set);
        if (g_to_dos != kNoConversion && g_to_host != kNoConversion) return;
        close_conversion();
    }
}

// The name of the locale that decides the character set, as the C library picks it
// from the environment: LC_ALL, then LC_CTYPE, then LANG; "" when none is set.
const char* ctype_locale_name() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = sys::getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return "";
}

bool is_c_locale(std::string_view name) {
    return name.empty() || name == "C" || name == "POSIX";
}

// The locale's character set into codeset; false when the locale is unknown (the C
// locale then holds). The locale is read and then put back, so that nothing else in
// the process starts to depend on it (the layer's own byte rules stay those of the C
// locale).
bool read_codeset(std::array<char, 64>* codeset) {
    std::array<char, 256> saved{};
    const char* current = sys::setlocale(LC_CTYPE, nullptr);
    copy_text(saved, current != nullptr ? current : "C");
    if (sys::setlocale(LC_CTYPE, "") == nullptr) return false;
    copy_text(*codeset, sys::nl_langinfo(CODESET));
    (void)sys::setlocale(LC_CTYPE, saved.data());
    return true;
}
}  // namespace

// The C and POSIX locales need no look at the locale data: their set is ASCII.
void charset_init() {
    const char* name = ctype_locale_name();
    if (g_chosen && std::string_view(name) == g_chosen_for.data()) return;
    g_chosen = copy_text(g_chosen_for, name);  // a name too long to keep is read each time
    close_conversion();
    g_conversion = Conversion::kNone;
    g_terminal_form = TerminalForm::kUtf8;
    if (is_c_locale(name)) return;
    std::array<char, 64> codeset{};
    if (!read_codeset(&codeset)) return;
    g_terminal_form = form_of(codeset.data());
    if (passes_unchanged(codeset.data())) return;
    g_host_set = codeset;
    g_conversion = Conversion::kPending;
}

TerminalForm host_terminal_form() {
    return g_terminal_form;
}

bool charset_converts() {
    if (g_conversion == Conversion::kPending) {
        open_conversion(g_host_set.data());
        g_conversion = g_to_dos != kNoConversion ? Conversion::kOpen : Conversion::kNone;
    }
    return g_conversion == Conversion::kOpen;
}

// ---- 2. names and words -----------------------------------------------------

namespace {
// The whole text through cd into out (NUL-terminated); false when a character has no
// form on the other side or the result does not fit.
bool convert(iconv_t cd, std::string_view text, char* out, std::size_t size, std::size_t* len) {
    if (size == 0) return false;
    sys::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* at = out;
    std::size_t out_left = size - 1;
    if (sys::iconv(cd, &in, &in_left, &at, &out_left) == static_cast<std::size_t>(-1)) return false;
    if (sys::iconv(cd, nullptr, nullptr, &at, &out_left) == static_cast<std::size_t>(-1))
        return false;
    *at = '\0';
    *len = static_cast<std::size_t>(at - out);
    return true;
}

bool copy_unchanged(std::string_view text, char* out, std::size_t size, std::size_t* len) {
    if (!copy_text(out, size, text)) return false;
    *len = text.size();
    return true;
}
}  // namespace

// A name whose CP932 form reads back to other host bytes has no form of its own: a
// move would rename it, so it counts as having none.
bool text_to_dos(std::string_view host, char* out, std::size_t size, std::size_t* len) {
    if (is_ascii_text(host) || !charset_converts()) return copy_unchanged(host, out, size, len);
    if (!convert(g_to_dos, host, out, size, len)) return false;
    std::array<char, kHostNameSize * 2> back{};
    std::size_t back_len = 0;
    if (host.size() < back.size() &&
        !convert(g_to_host, std::string_view(out, *len), back.data(), back.size(), &back_len)) {
        return false;
    }
    if (host.size() >= back.size()) return true;  // a long word: converting is enough
    return std::string_view(back.data(), back_len) == host;
}

bool text_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len) {
    if (is_ascii_text(dos) || !charset_converts()) return copy_unchanged(dos, out, size, len);
    return convert(g_to_host, dos, out, size, len);
}

// ---- 3. names, by their drive's setting ---------------------------------------

namespace {
NameSet g_names = NameSet::kLocale;

// UTF-8 on the host whatever the locale, for drives that say so; opened at the first
// name that needs it.
iconv_t g_utf8_to_dos = kNoConversion;
iconv_t g_utf8_to_host = kNoConversion;
bool g_utf8_tried = false;

bool utf8_open() {
    if (!g_utf8_tried) {
        g_utf8_tried = true;
        for (const char* dos_set : {"CP932", "WINDOWS-31J", "SHIFT_JIS"}) {
            g_utf8_to_dos = sys::iconv_open(dos_set, "UTF-8");
            g_utf8_to_host = sys::iconv_open("UTF-8", dos_set);
            if (g_utf8_to_dos != kNoConversion && g_utf8_to_host != kNoConversion) break;
            if (g_utf8_to_dos != kNoConversion) sys::iconv_close(g_utf8_to_dos);
            if (g_utf8_to_host != kNoConversion) sys::iconv_close(g_utf8_to_host);
            g_utf8_to_dos = kNoConversion;
            g_utf8_to_host = kNoConversion;
        }
    }
    return g_utf8_to_dos != kNoConversion;
}
}  // namespace

void charset_select(NameSet set) {
    g_names = set;
}

// As text_to_dos, by the chosen drive's setting: a name whose CP932 form reads back
// to other host bytes has no form of its own.
bool name_to_dos(std::string_view host, char* out, std::size_t size, std::size_t* len) {
    if (g_names == NameSet::kLocale) return text_to_dos(host, out, size, len);
    if (g_names == NameSet::kCp932 || is_ascii_text(host)) {
        return copy_unchanged(host, out, size, len);
    }
    if (!utf8_open() || !convert(g_utf8_to_dos, host, out, size, len)) return false;
    std::array<char, kHostNameSize * 2> back{};
    std::size_t back_len = 0;
    if (host.size() >= back.size()) return true;
    return convert(g_utf8_to_host, std::string_view(out, *len), back.data(), back.size(),
                   &back_len) &&
           std::string_view(back.data(), back_len) == host;
}

bool name_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len) {
    if (g_names == NameSet::kLocale) return text_to_host(dos, out, size, len);
    if (g_names == NameSet::kCp932 || is_ascii_text(dos)) {
        return copy_unchanged(dos, out, size, len);
    }
    return utf8_open() && convert(g_utf8_to_host, dos, out, size, len);
}

// For messages only: every character without a CP932 form becomes '?'. In a UTF-8
// text the continuation bytes of such a character go with it.
void text_to_dos_shown(std::string_view host, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < host.size() && used + 1 < size) {
        std::size_t width = 1;
        unsigned char b = static_cast<unsigned char>(host[i]);
        if (b >= 0xC0 && charset_converts()) {
            while (i + width < host.size() && (host[i + width] & 0xC0) == 0x80)
                ++width;
        }
        std::array<char, 16> piece{};
        std::size_t n = 0;
        if (!text_to_dos(host.substr(i, width), piece.data(), piece.size(), &n)) {
            piece[0] = '?';
            n = 1;
        }
        if (used + n + 1 > size) break;
        memcpy(out + used, piece.data(), n);
        used += n;
        i += width;
    }
    out[used] = '\0';
}

}  // namespace tavi
