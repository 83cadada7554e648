// The attribute word from what a host keeps, and back: one conversion for both hosts,
// over one table of the word's bits and where an NT attribute word keeps them; and the
// services that read and set a word, judged here, changed by the host.
//
//   1. the conversion
//   2. reading and setting a word
#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

// ---- 1. the conversion ---------------------------------------------------------------

namespace {
// A bit of the word a store keeps, and the same bit in an NT attribute word (the
// word Windows, ntfs-3g and an SMB server keep: the DOS bits sit where DOS has them).
struct WordBit {
    unsigned dos;
    std::uint32_t nt;
};
constexpr WordBit kKept[] = {
    {kAttrReadOnly, 0x01},
    {kAttrHidden, 0x02},
    {kAttrSystem, 0x04},
    {kAttrArchive, 0x20},
};
constexpr std::uint32_t kNtDirectory = 0x10;
// "Normal": the NT word of a file with no other bit.
constexpr std::uint32_t kNtNormal = 0x80;
// What a FAT entry's byte says of the entry's kind: a directory, a volume label.
constexpr std::uint32_t kFatKind = kAttrDirectory | kAttrVolume;

// The DOS bits of a word kept in either form, as the table places them.
constexpr unsigned dos_bits_of(std::uint32_t nt) {
    unsigned word = 0;
    for (const WordBit& b : kKept) {
        if ((nt & b.nt) != 0) word |= b.dos;
    }
    return word;
}

constexpr std::uint32_t nt_bits_of(unsigned word) {
    std::uint32_t nt = 0;
    for (const WordBit& b : kKept) {
        if ((word & b.dos) != 0) nt |= b.nt;
    }
    return nt;
}

constexpr std::uint32_t kNtKept =
    nt_bits_of(kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
}  // namespace

unsigned word_from_facts(const WordFacts& f) {
    if (f.special) return kAttrReadOnly | kAttrArchive;
    unsigned word = f.directory ? 0 : kAttrArchive;
    if (f.kept) word = word_kept(f.stored, false);
    if (f.directory) return word | kAttrDirectory;
    if (!f.owner_writes) word |= kAttrReadOnly;
    return word;
}

unsigned word_from_nt(std::uint32_t nt) {
    WordFacts f;
    f.directory = (nt & kNtDirectory) != 0;
    f.kept = true;
    f.stored = nt;
    return word_from_facts(f);
}

unsigned word_kept(unsigned word, bool directory) {
    return dos_bits_of(nt_bits_of(word)) | (directory ? kAttrDirectory : 0);
}

std::uint32_t nt_with_word(std::uint32_t old, unsigned word) {
    std::uint32_t next = (old & ~kNtKept) | nt_bits_of(word);
    if ((next & ~kNtNormal) != 0) next &= ~kNtNormal;
    return next;
}

std::uint32_t nt_sent_with_word(std::uint32_t old, unsigned word) {
    const std::uint32_t next = nt_with_word(old, word);
    return next == 0 ? kNtNormal : next;
}

std::uint32_t fat_with_word(std::uint32_t old, unsigned word) {
    return (old & kFatKind) | word_kept(word, false);
}

std::uint32_t with_system_bit_of(std::uint32_t next, std::uint32_t old) {
    return (next & ~std::uint32_t{kAttrSystem}) | (old & kAttrSystem);
}

bool word_read_only(unsigned word) {
    return (word & kAttrReadOnly) != 0;
}

bool word_system(unsigned word) {
    return (word & kAttrSystem) != 0;
}

unsigned word_writable(unsigned word) {
    return word & ~kAttrReadOnly;
}

// ---- 2. reading and setting a word ------------------------------------------------------

bool host_read_only(const Resolved& r) {
    return word_read_only(host_word(r));
}

int may_set_word(const Resolved& r) {
    const EntryFacts e = host_facts(r);
    if (!e.found) return dos_fail(kDosFileNotFound, kNotFound);
    if (e.whole_dir) return dos_fail(kDosAccessDenied, "A drive's root keeps no attribute word");
    if (e.special) return dos_fail(kDosAccessDenied, "Not a regular file");
    return 0;
}

namespace {
// The entry path names, looked up and found: 0, or -1 with the error.
int found_entry(const char* path, const Resolved** r) {
    if (host_look_up(path, r) != 0) return -1;
    return host_facts(**r).found ? 0 : dos_fail(kDosFileNotFound, kNotFound);
}
}  // namespace

int dos_get_attributes(const char* path, unsigned* attribute) {
    const Resolved* r = nullptr;
    if (found_entry(path, &r) != 0) return -1;
    *attribute = host_word(*r);
    return 0;
}

int dos_set_attributes(const char* path, unsigned attribute) {
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0 || may_set_word(*r) != 0) return -1;
    return host_set_word(*r, attribute, nullptr);
}

int dos_get_attribute_state(const char* path, AttributeState* state) {
    *state = AttributeState{};
    const Resolved* r = nullptr;
    if (found_entry(path, &r) != 0) return -1;
    state->attribute = host_word(*r);
    state->has_host = host_word_state(*r, state);
    return 0;
}

int dos_set_attribute_state(const char* path, const AttributeState& state) {
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0 || may_set_word(*r) != 0) return -1;
    return host_set_word(*r, state.attribute, state.has_host ? &state : nullptr);
}

}  // namespace tavi
