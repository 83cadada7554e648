// The value of user.DOSATTRIB in the forms other systems leave in it, with no host
// call: the text form ("0x" and hex digits, a final NUL or none) that Wine and DOSBox
// write, and the binary record that Samba and the kernel's SMB server write.
//
//   1. the text form
//   2. the record: its layout and reading it
//   3. changing a record's attribute field
//
// The record is little-endian throughout: a NUL-terminated text, padding to an even
// offset, the version (16 bits) and the same number again, padding to a multiple of
// four, then the body of that version. Samba reads the attribute field whether or
// not its validity flag (0x01, in the versions that have flags) is set, and so does
// this layer; a change sets the flag.
#include <cstddef>
#include <cstdint>

#include "platform/shared.h"

namespace tavi {

// ---- 1. the text form -------------------------------------------------------

namespace {
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and one to eight hex digits, the whole value but for one final NUL.
bool parse_text(const unsigned char* value, std::size_t size, unsigned* word) {
    if (size > 0 && value[size - 1] == '\0') --size;
    if (size < 3 || size > 10 || value[0] != '0' || value[1] != 'x') return false;
    unsigned v = 0;
    for (std::size_t i = 2; i < size; ++i) {
        int d = hex_digit(value[i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *word = v;
    return true;
}
}  // namespace

// ---- 2. the record: its layout and reading it -------------------------------

namespace {
// Where each version keeps its flags and attribute field, and the size of its body
// before any text it ends with. Versions 1 and 2 have no validity flags (the flags of
// version 2 say something else and are left alone).
struct RecordLayout {
    unsigned version;
    int flags_at;  // -1: none
    int attrib_at;
    unsigned body;
    bool ends_with_text;
};
constexpr RecordLayout kLayouts[] = {
    {1, -1, 0, 40, false},  // attrib, EA size, size, allocation, creation, change
    {2, -1, 4, 52, true},   // flags, attrib, EA size, sizes, three times, a name
    {3, 0, 4, 44, false},   // valid flags, attrib, EA size, sizes, creation, change
    {4, 0, 4, 24, false},   // valid flags, attrib, a time, creation
    {5, 0, 4, 16, false},   // valid flags, attrib, creation
};
constexpr unsigned kAttribValid = 0x01;

std::uint32_t get16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t get32(const unsigned char* p) {
    return get16(p) | get16(p + 2) << 16;
}

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

const RecordLayout* layout_of(std::uint32_t version) {
    for (const RecordLayout& l : kLayouts)
        if (l.version == version) return &l;
    return nullptr;
}

// True when a NUL ends the bytes from at on before size.
bool nul_before(const unsigned char* value, std::size_t at, std::size_t size) {
    for (std::size_t i = at; i < size; ++i)
        if (value[i] == '\0') return true;
    return false;
}

bool parse_record(const unsigned char* value, std::size_t size, DosAttribRecord* rec) {
    std::size_t text_end = 0;
    while (text_end < size && value[text_end] != '\0')
        ++text_end;
    if (text_end == size) return false;
    std::size_t version_at = (text_end + 2) & ~std::size_t(1);
    if (version_at + 4 > size) return false;
    std::uint32_t version = get16(value + version_at);
    if (get16(value + version_at + 2) != version) return false;
    const RecordLayout* l = layout_of(version);
    if (l == nullptr) return false;
    std::size_t body_at = (version_at + 4 + 3) & ~std::size_t(3);
    if (body_at + l->body > size) return false;
    if (l->ends_with_text && !nul_before(value, body_at + l->body, size)) return false;
    rec->version = l->version;
    rec->flags_at = l->flags_at < 0 ? -1 : static_cast<long>(body_at) + l->flags_at;
    rec->attrib_at = static_cast<long>(body_at) + l->attrib_at;
    rec->attrib = get32(value + rec->attrib_at);
    return true;
}
}  // namespace

DosAttribForm parse_dosattrib(const unsigned char* value, std::size_t size, unsigned* word,
                              DosAttribRecord* rec) {
    if (parse_text(value, size, word)) return DosAttribForm::kText;
    if (!parse_record(value, size, rec)) return DosAttribForm::kForeign;
    *word = rec->attrib;
    return DosAttribForm::kRecord;
}

// ---- 3. changing a record's attribute field ---------------------------------

// Only the bits of the DOS word change (and the directory bit is given when the word
// has it); the NT bits beyond them stay, except "normal", which means that no other
// bit is set.
void patch_dosattrib_record(unsigned char* value, std::size_t size, const DosAttribRecord& rec,
                            unsigned word) {
    constexpr unsigned kNormal = 0x80;
    constexpr unsigned kDosBits = 0x01 | 0x02 | 0x04 | 0x20;
    if (rec.attrib_at < 0 || static_cast<std::size_t>(rec.attrib_at) + 4 > size) return;
    unsigned next = (rec.attrib & ~kDosBits) | (word & (kDosBits | 0x10));
    if ((next & ~kNormal) != 0) next &= ~kNormal;
    put32(value + rec.attrib_at, next);
    if (rec.flags_at >= 0 && static_cast<std::size_t>(rec.flags_at) + 4 <= size) {
        put32(value + rec.flags_at, get32(value + rec.flags_at) | kAttribValid);
    }
}

}  // namespace tavi
