// A case that needs a real system (a Samba server, ntfs-3g, a loop device, a second
// user, the virtual machine) skips on a developer's machine that lacks it, with one
// line saying what to install; where TAVI_REQUIRE_REAL=1 (CI sets it) the same case
// fails instead, so a check that did not run is never counted as passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool real_system_required() {
    const char* value = std::getenv("TAVI_REQUIRE_REAL");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

inline ::testing::TestPartResult::Type real_system_outcome() {
    return real_system_required() ? ::testing::TestPartResult::kFatalFailure
                                  : ::testing::TestPartResult::kSkip;
}

inline const char* real_system_prefix() {
    return real_system_required() ? "a required real-system case cannot run: " : "";
}

// Use as a statement, with the reason streamed after it:
//   if (!have_smbd()) TAVI_SKIP_REAL() << "Samba is not installed (apt-get install -y samba)";
#define TAVI_SKIP_REAL() \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, real_system_prefix(), real_system_outcome())
