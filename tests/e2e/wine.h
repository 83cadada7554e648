// The Wine mode of the end-to-end suite: with TAVI_E2E_WINE set, every run is
// "wine tavi.exe" (TAVI_E2E_BINARY names the .exe), the drives map onto Wine's Z:
// (the host root), and the cases that cannot apply to a Windows program skip, each
// with its reason, all listed in wine.cc.
#pragma once

#include <string>
#include <vector>

namespace tavi_e2e {

// True when the suite runs tavi.exe under Wine.
bool wine_mode();

// Z:\tmp\x for the host path /tmp/x; a TAVI_DRIVES text with each host directory so.
std::string wine_path(const std::string& host);
std::string wine_drives(const std::string& drives);

// The reason the current test does not apply under Wine, or nullptr.
const char* wine_skip_reason();

// The environment entries a Wine run needs besides the test's own.
std::vector<std::string> wine_environment();

}  // namespace tavi_e2e
