// The switch store: one signed 16-bit value per letter, defined once at start,
// changed by the switch words and then only queried.
#pragma once

#include <cstdint>

#include "move/move.h"

namespace tavi {

struct OptionEntry {
    char letter;
    std::int16_t value;
};

struct OptionStore {
    OptionEntry* entries = nullptr;
    std::int16_t count = 0;
};

// "=..." defines the store (0); "-..." or "/..." reads a switch word (the number of
// unknown letters); "+x" queries letter x (its value, or -1 with a message).
std::int16_t option_request(const char* text);

// The move engine's switches as the store holds them now.
MoveSwitches move_switches();

// Drops the store so that a test can define it again.
void reset_options();

}  // namespace tavi
