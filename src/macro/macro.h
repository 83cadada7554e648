// Directory macros: "$(NAME)" inside a word, from the terminal program's
// configuration file, the directory of its executable, or the environment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavi {

// The next byte of word's expansion (0-255), or 0 when it is finished. A word is
// recognised by its address: another word, even of equal text, starts afresh.
std::int16_t next_expanded_char(const char* word);

// Text for a special macro name (KRDIR or a configuration key, case ignored) in
// macro_value, or nullptr. Ends the run when the configuration file cannot be read.
const char* lookup_special_macro(const char* name);

// The configuration file's path: KORVA from the environment, else "korva5a.dat".
const char* config_file_path();

// Searches the ';'-separated directories of the environment variable list_name for
// file_name; result (size bytes) holds the directory as written plus a separator.
// Returns result, or nullptr when no element holds the file.
char* search_path_for(const char* file_name, const char* list_name, char* result, std::size_t size);

// With on, a configuration file that cannot be opened is named, with the reason, on
// a line of its own after the fixed message.
void explain_config(bool on);

// Forgets the configuration path and the reader's word (for tests).
void reset_macro_state();

}  // namespace tavi
