// Call budgets: how many host calls the layer spends on a job, counted through the
// table of services. A case here fails when a change makes the layer ask the host
// more often than it needs to (a rescan, a lookup a held listing answers, an owner
// set again); the behaviour itself is tested in the platform suites.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/services.h"
#include "platform/service_table.h"
#include "scratch.h"

namespace tavi {
namespace {

using tavi_test::read_host_file;
using tavi_test::write_host_file;

bool seen(const char* path) {
    unsigned attribute = 0;
    return dos_get_attributes(path, &attribute) == 0;
}

class CallBudget : public tavi_test::ScratchDrives {
protected:
    // C:\D with OLD.TXT, its listing held, as after a first miss in another case in a
    // directory just made (its time too recent to be trusted by the clock alone).
    void hold_listing_of_d() {
        ASSERT_EQ(mkdir((c_ + "/D").c_str(), 0755), 0);
        ASSERT_TRUE(write_host_file(c_ + "/D/OLD.TXT", "old"));
        ASSERT_TRUE(write_host_file(c_ + "/SRC.TXT", "src"));
        ASSERT_FALSE(seen("C:\\D\\missing.txt"));
    }
};

long g_readdir_calls = 0;

struct dirent* counting_readdir(DIR* d) {
    ++g_readdir_calls;
    return ::readdir(d);
}

TEST_F(CallBudget, ProbingManyMissingNamesDoesNotRescanTheDirectory) {
    ASSERT_EQ(mkdir((c_ + "/BIG").c_str(), 0755), 0);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(write_host_file(c_ + "/BIG/F" + std::to_string(i) + ".DAT", ""));
    }
    // The directory's last change long past, so that the cached listing is trusted.
    ASSERT_TRUE(tavi_test::set_time_long_ago(c_ + "/BIG"));
    g_readdir_calls = 0;
    swap_service::readdir(&counting_readdir);
    FindRecord record;
    for (int i = 0; i < 10000; ++i) {
        std::string name = "C:\\BIG\\n" + std::to_string(i) + ".dat";
        ASSERT_NE(dos_find_first(name.c_str(), kAttrDirectory, &record), 0);
    }
    service_restore_all();
    // One scan reads 5000 names, ".", ".." and the end, and one of the drive root
    // finds BIG there (BIG, ".", ".." and the end); a scan per probe would read fifty
    // million.
    EXPECT_LE(g_readdir_calls, 5003 + 4);
    EXPECT_EQ(dos_find_first("C:\\big\\f4999.dat", kAttrDirectory, &record), 0);
    EXPECT_STREQ(record.name.data(), "F4999.DAT");
}

#ifdef TAVI_FAULTS
// The cache's behaviour is tested through the held listing only if it answers at all.
TEST_F(CallBudget, ANameAHeldListingShowsAbsentCostsNoLookupOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(hold_listing_of_d());
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    EXPECT_FALSE(seen("C:\\D\\absent.txt"));
    EXPECT_EQ(fault_calls("lstat") + fault_calls("fstatat"), 0)
        << "D is held since the listing was read: no lookup at all";
    EXPECT_TRUE(seen("C:\\D\\old.txt"));
    EXPECT_EQ(fault_calls("lstat") + fault_calls("fstatat"), 1) << "only the entry found, in D";
    fault_configure(nullptr, nullptr, nullptr);
}

// A search for a fresh name asks about its candidates as one series: one read of the
// change queue brings the held listing up to date (names made by another process
// just before included), and it answers every candidate; only the one it shows free
// is asked of the host once, since a short alias the listing cannot show would take it.
TEST_F(CallBudget, ASeriesAnswersItsCandidatesFromOneReadOfTheQueue) {
    ASSERT_NO_FATAL_FAILURE(hold_listing_of_d());
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(write_host_file(c_ + "/D/R" + std::to_string(n) + ".TXT", "x"));
    }
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    dos_begin_series();
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(dos_exists(("C:\\D\\r" + std::to_string(n) + ".txt").c_str()), 1) << n;
    }
    EXPECT_EQ(dos_exists("C:\\D\\R50.TXT"), 0);
    dos_end_series();
    EXPECT_EQ(fault_calls("lstat") + fault_calls("fstatat"), 1) << "R50.TXT, found free";
    EXPECT_EQ(fault_calls("read"), 1) << "the change queue, once";
    fault_configure(nullptr, nullptr, nullptr);
}

// Two filesystems whose kernel copy refused once are not asked again in the run:
// the second copy between them goes straight to the next method. The refusal is
// injected, so the case runs on a kernel that would copy between these two as well.
TEST_F(CallBudget, AKernelCopyRefusedBetweenTwoFilesystemsIsNotTriedAgain) {
    const std::string bytes(5000, 'k');
    ASSERT_TRUE(write_host_file(c_ + "/ONE.DAT", bytes));
    ASSERT_TRUE(write_host_file(c_ + "/TWO.DAT", bytes));
    ASSERT_TRUE(fault_configure("copy_file_range:1:EXDEV:once", nullptr, nullptr));
    for (const char* name : {"ONE.DAT", "TWO.DAT"}) {
        int in = dos_open((std::string("C:\\") + name).c_str(), kOpenRead);
        int out =
            dos_open((std::string("D:\\") + name).c_str(), kOpenWrite | kOpenCreate | kOpenNew);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        EXPECT_EQ(dos_copy_bytes(in, out, 5000), 5000);
        dos_close(in);
        dos_close(out);
    }
    // Once at most: an earlier copy of the run may already have learnt the pair.
    EXPECT_LE(fault_calls("copy_file_range"), 1);
    EXPECT_GE(fault_calls("sendfile"), 2) << "both copies went by the next method";
    EXPECT_EQ(read_host_file(d_ + "/ONE.DAT"), bytes);
    EXPECT_EQ(read_host_file(d_ + "/TWO.DAT"), bytes);
    fault_configure(nullptr, nullptr, nullptr);
}

// A temporary copy gets the source's owner, mode and word through its own handle:
// what it already has is not set again, and no path is looked up for the word.
TEST_F(CallBudget, ATemporaryCopyGetsItsStampAndWordThroughItsHandle) {
    ASSERT_TRUE(write_host_file(c_ + "/SRC.DAT", "bytes"));
    int in = dos_open("C:\\SRC.DAT", kOpenRead);
    ASSERT_GE(in, 0);
    int out = dos_create_temporary("D:\\NEW.DAT");
    ASSERT_GE(out, 0);
    EXPECT_EQ(dos_copy_bytes(in, out, 5), 5);
    FileStamp stamp;
    ASSERT_EQ(dos_get_stamp(in, &stamp), 0);
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    ASSERT_EQ(dos_set_stamp(out, stamp), 0);
    ASSERT_EQ(dos_set_temporary_attributes(out, kAttrReadOnly | kAttrArchive), 0);
    EXPECT_EQ(fault_calls("fchown"), 0) << "the copy already has the source's owner";
    // Made 0600, the copy gets the source's mode once its bytes are in, then the
    // read-only bit.
    EXPECT_EQ(fault_calls("fchmod"), 2) << "the source's mode and the read-only bit";
    EXPECT_EQ(fault_calls("lsetxattr") + fault_calls("open"), 0);
    EXPECT_LE(fault_calls("lgetxattr"), 1) << "at most the probe of D's store, once a run";
    EXPECT_EQ(fault_calls("fsetxattr"), 1);
    fault_configure(nullptr, nullptr, nullptr);
    ASSERT_EQ(dos_commit_temporary(out, "D:\\NEW.DAT", nullptr), Commit::kDurable) << dos_reason();
    dos_close(in);
    unsigned attribute = 0;
    ASSERT_EQ(dos_get_attributes("D:\\NEW.DAT", &attribute), 0);
    EXPECT_EQ(attribute, kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(read_host_file(d_ + "/NEW.DAT"), "bytes");
    struct stat st {};
    ASSERT_EQ(stat((d_ + "/NEW.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}
#endif

}  // namespace
}  // namespace tavi
