// The main sequence: switch words, expansion of every word, then the moves.
#pragma once

namespace tavi {

// The exit status of --strict when a listed file was not moved as asked (skipped at a
// question, passed over, failed) or files were left unlisted past the 96th.
constexpr int kStrictStatus = 3;

// Runs the whole program on the DOS words (words[0] is the program path); returns the
// exit status (0, or kStrictStatus), or ends the run itself on a fatal error.
int main_sequence(int word_count, char** words);

// Writes text on standard error and ends the run with status 1.
[[noreturn]] void usage_exit(const char* text);

// The usage screen, exactly as the program prints it.
extern const char* const kUsageText;

// The answer to "--version": the program's name and version, one line.
extern const char* const kVersionText;

}  // namespace tavi
