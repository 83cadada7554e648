// Several users on one machine: a copy gives nobody more than the source gave, the
// temporary copy is closed to others while its bytes go in, and another user's moves
// in a shared folder never reach a file the runner did not name. The users are made
// for each test (root only; the unprivileged run skips these cases).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace tavi_e2e {
namespace {

using SharedMachine = Users;

// A private folder of one user: the other user's tavi reaches nothing in it, on one
// drive or across, and the file stays whole where it was.
TEST_F(SharedMachine, AnotherUsersPrivateFolderStaysOutOfReach) {
    const std::string priv = c + "/PRIV";
    ASSERT_TRUE(make_dir(priv) && write_file(priv + "/A.TXT", "private\n"));
    ASSERT_TRUE(give(priv, a()) && give(priv + "/A.TXT", a()));
    ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
    ASSERT_TRUE(make_dir(d + "/B") && give(d + "/B", b()));
    for (const char* dest : {"C:\\", "D:\\B\\"}) {
        RunResult r = run_as(b(), {"C:\\PRIV\\A.TXT", dest});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(read_file(priv + "/A.TXT"), "private\n") << dest << describe(r);
    }
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_TRUE(list_dir(d + "/B").empty());
}

}  // namespace
}  // namespace tavi_e2e
