// Source selection: the name pattern matcher and the expansion of one source
// pattern into the full names of the matching files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi {

constexpr int kSourceListSlots = 96;

// The names to be moved, copies in dynamic memory kept until the run ends.
struct SourceList {
    char* names[kSourceListSlots] = {};
    int count = 0;
};

// ---- matcher (pure) -----------------------------------------------------------

// Code of the character at *cursor (0 at the end), moving *cursor past it.
std::uint16_t read_char(const char** cursor);

// Matches the one pattern element at pattern against code; the position after the
// element, or nullptr when it does not match.
const char* match_element(const char* pattern, std::uint16_t code);

// Characters from name up to the first '.' or the end (a double-byte one counts once).
int base_length(const char* name);

// The position n characters further on from name, never past the end.
const char* skip_chars(const char* name, int n);

// True when the whole pattern matches the name.
bool match_name(const char* pattern, const char* name);

// ---- expansion ---------------------------------------------------------------

// Writes the directory part of path (up to its last ':', '\' or '/' outside double-byte
// characters) into out (size bytes); returns false when it does not fit.
bool directory_part(char* out, std::size_t size, const char* path);

// Lists the pattern's directory and stores the full names of the matching files in
// slots[0..capacity); the count stored, or -1 when a match found no free slot or a
// copy failed. A listing path that does not fit stores nothing (0).
int expand_source(const char* pattern, int capacity, char** slots);

}  // namespace tavi
