// The host primitives: what each host gives the shared part of the platform layer.
// The DOS rules (which entries a listing shows, what may be replaced or deleted, how a
// temporary copy is committed, how the drive map and the environment are read) belong
// to the shared part, written once over these; a host only turns its own calls into
// answers (raw entries, identities, success or the host's reason) for the shared part
// to judge. A host file that decides a DOS rule is a rule to move up behind a
// primitive declared here.
//
//   1. memory
//   2. finding entries
//   3. names
//   4. the environment
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace tavi {

struct FindPattern;

// ---- 1. memory ----------------------------------------------------------------------

// Block grown or shrunk to size bytes (nullptr: a new block), or nullptr when memory
// runs out (block then unchanged).
void* host_grow(void* block, std::size_t size);

// ---- 2. finding entries -------------------------------------------------------------

// What each host's listing gives dos_find_first. host_find_one: the entry a plain
// name (no wildcard, no dots) names, by one lookup. host_find_listed: the entries of
// the pattern's directory that match it (for dots, the entry of that name). Each
// fills record as dos_find_first does; 0 or -1 with the error.
int host_find_one(const char* pattern, unsigned mask, FindRecord* record);
int host_find_listed(const FindPattern& pattern, unsigned mask, FindRecord* record);

// ---- 3. names -----------------------------------------------------------------------

// The names of the drive of letter (0: the current drive) are converted by its
// setting from now on, until another drive is chosen.
void names_for_drive(char letter);

// A CP932 name to its host form by the chosen drive's setting, as text_to_host does
// for words and messages.
bool name_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len);

// ---- 4. the environment -------------------------------------------------------------

// Reads the host's environment as it stands: how many entries it holds (0 when it
// cannot be read), and in *bytes the most their code page 932 forms take together,
// each with its NUL (twice the host text and a byte). The entries stay as read until
// the next call.
std::size_t host_environment_read(std::size_t* bytes);

// Where host_environment_piece leaves *at after an entry's last piece.
constexpr std::size_t kEndOfEntry = SIZE_MAX;

// A piece of entry index of what host_environment_read read: from *at (0: the entry's
// start) up to the next cut (an ASCII character) or the entry's end, in code page 932
// in out (NUL-terminated, *len bytes). 1, 0 when the piece has no code page 932 form
// or does not fit, -1 when *at is kEndOfEntry; *at moves past the piece and its cut,
// to kEndOfEntry when no cut followed.
int host_environment_piece(std::size_t index, char cut, std::size_t* at, char* out,
                           std::size_t size, std::size_t* len);

}  // namespace tavi
