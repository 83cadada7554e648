// State shared by the two halves of the macro subsystem (reader and configuration
// lookup), so that one reset clears both.
#pragma once

namespace tavi {

// Forgets the configuration file's path fixed by the first configuration macro.
void reset_config_path();

}  // namespace tavi
