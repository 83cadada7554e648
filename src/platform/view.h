// What the platform files of every host share, never seen above src/platform: the
// error state, the 8.3 rule and the DOS wildcard match, the Samba attribute record.
// Nothing here asks the host.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavi {

// ---- errors -------------------------------------------------------------------

// DOS codes the layer uses beyond common.h.
constexpr int kDosGeneralFailure = 31;
constexpr int kDosDiskFull = 39;

// Records a failure with a reason text.
void set_dos_error(int code, const char* reason);

// ---- names --------------------------------------------------------------------

// True when name has the 8.3 form the listing shows (Shift_JIS aware).
bool is_dos_name(std::string_view name);

// True when name holds '*' or '?'.
bool has_wildcard(std::string_view name);

// Compares the NUL-terminated CP932 text a with b ignoring ASCII case (the second
// byte of a double-byte character keeps its case); <0, 0 or >0.
int compare_folded(const char* a, std::string_view b);

// The 11-byte blank-padded form of a name or pattern as DOS compares them ('*' fills
// the rest of its part with '?', letters upper-cased); false when a part is too long.
bool to_fcb(std::string_view name, std::array<char, 11>* fcb);

// True when name matches the pattern's 11-byte form.
bool fcb_match(const std::array<char, 11>& pattern, std::string_view name);

// ---- the Samba attribute record ------------------------------------------------

// What a user.DOSATTRIB value holds: the text form, a record of a version this
// layer knows, or something else, which is never rewritten.
enum class DosAttribForm { kText, kRecord, kForeign };

// Where a record keeps what this layer reads and changes (offsets into the value).
struct DosAttribRecord {
    unsigned version = 0;
    long flags_at = -1;  // the validity flags; -1 when the version has none
    long attrib_at = -1;
    unsigned attrib = 0;
};

// Reads size bytes of value: kText with *word, kRecord with *word and *rec, or
// kForeign.
DosAttribForm parse_dosattrib(const unsigned char* value, std::size_t size, unsigned* word,
                              DosAttribRecord* rec);

// Puts the DOS bits of word (0x01 0x02 0x04 0x20, and 0x10 when set) into the
// attribute field of the record that parse_dosattrib read from value, marks the field
// valid and keeps every other byte.
void patch_dosattrib_record(unsigned char* value, std::size_t size, const DosAttribRecord& rec,
                            unsigned word);

}  // namespace tavi
