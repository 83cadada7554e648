// Call budgets: how many host calls the layer spends on a job, counted through the
// table of services. A case here fails when a change makes the layer ask the host
// more often than it needs to (a rescan, a lookup a held listing answers, an owner
// set again); the behaviour itself is tested in the platform suites.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/common.h"
#include "move/move.h"
#include "platform/dos.h"
#include "platform/posix/services.h"
#include "platform/service_table.h"
#include "scratch.h"
#include "select/select.h"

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
// The calls that reach the kernel since the last configuration: every entry of the
// table but the C library's own computations and its memory.
long kernel_calls() {
    constexpr std::string_view kLibrary[] = {
        "malloc",      "realloc",     "free",      "time",    "localtime_r", "mktime",
        "getpid",      "geteuid",     "getenv",    "environ", "iconv",       "iconv_open",
        "iconv_close", "nl_langinfo", "setlocale", "realpath"};
    long total = 0;
    for (int i = 0; i < service_count(); ++i) {
        std::string_view name = g_services[i].name;
        bool library = false;
        for (std::string_view l : kLibrary)
            library = library || name == l;
        if (!library) total += fault_calls(name);
    }
    return total;
}

// Four files listed in C:\S as a run lists its sources, the first two moved into to
// (which the run's first files make ready: the directories held, the listings
// watched, the destination directory seen linked while it holds a name); the calls
// are then counted for the third.
struct RunInTheMiddle {
    std::array<char*, 96> sources{};
    int count = 0;
    ~RunInTheMiddle() {
        for (int i = 0; i < count; ++i)
            dos_free(sources[static_cast<std::size_t>(i)]);
    }
};

void start_a_run(const std::string& c, const char* to, RunInTheMiddle* run) {
    ASSERT_EQ(mkdir((c + "/S").c_str(), 0755), 0);
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(
            write_host_file(c + "/S/F" + std::to_string(i) + ".DAT", std::string(1024, 'x')));
    }
    run->count = expand_source("C:\\S\\*.*", 96, run->sources.data());
    ASSERT_EQ(run->count, 4);
    for (int i = 0; i < 2; ++i) {
        MoveOutcome outcome{};
        ASSERT_EQ(
            move_one_file(run->sources[static_cast<std::size_t>(i)], to, MoveSwitches{}, &outcome),
            0);
    }
}

// In the middle of a run, a file renamed on one filesystem costs the host six
// calls: the change queue read once for all its checks (what the listing learnt of
// the source, its identity and word, serves them), the claim (open, lock, close),
// the claimed file's stat (still the file the listing saw, unchanged) and the rename.
TEST_F(CallBudget, AFileRenamedInTheMiddleOfARunCostsSixHostCalls) {
    ASSERT_EQ(mkdir((c_ + "/T").c_str(), 0755), 0);
    RunInTheMiddle run;
    ASSERT_NO_FATAL_FAILURE(start_a_run(c_, "C:\\T\\", &run));
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    MoveOutcome outcome{};
    ASSERT_EQ(move_one_file(run.sources[2], "C:\\T\\", MoveSwitches{}, &outcome), 0);
    EXPECT_LE(kernel_calls(), 6);
    EXPECT_EQ(fault_calls("read"), 1) << "the change queue, once";
    EXPECT_EQ(fault_calls("fstatat") + fault_calls("getxattrat"), 0) << "the listing's";
    EXPECT_EQ(fault_calls("fstat"), 1) << "the claimed file, once";
    fault_configure(nullptr, nullptr, nullptr);
    EXPECT_TRUE(exists(c_ + "/T/F3.DAT"));
}

// The same file copied to another filesystem: the safe copy's own steps (the claim,
// the temporary beside the destination, the source's end read where the final ^Z rule
// looks and its bytes in one kernel copy, the access list, the stamp and the word, the
// data synced, the rename into place, the directory synced, the source set aside,
// checked and removed) and a read of the change queue before each of the three changes
// that check what they act on.
TEST_F(CallBudget, AFileCopiedInTheMiddleOfARunCostsTwentyEightHostCallsAtMost) {
    ASSERT_EQ(mkdir((d_ + "/T").c_str(), 0755), 0);
    RunInTheMiddle run;
    ASSERT_NO_FATAL_FAILURE(start_a_run(c_, "D:\\T\\", &run));
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    MoveOutcome outcome{};
    ASSERT_EQ(move_one_file(run.sources[2], "D:\\T\\", MoveSwitches{}, &outcome), 0);
    EXPECT_LE(kernel_calls(), 28);
    EXPECT_EQ(fault_calls("write"), 0) << "no byte written by hand";
    EXPECT_EQ(fault_calls("pread"), 1) << "the source's last byte and its end, at once";
    EXPECT_EQ(fault_calls("fstat"), 2) << "the source once, at its opening, and the temporary";
    EXPECT_EQ(fault_calls("fcntl"), 1) << "the temporary's directory; the source stays as opened";
    fault_configure(nullptr, nullptr, nullptr);
    EXPECT_EQ(read(d_ + "/T/F3.DAT"), std::string(1024, 'x'));
}

// A listing whose caller keeps only some names examines only those: of 50 entries,
// the two the test keeps are looked at (their stat and word), the others never.
TEST_F(CallBudget, AListingExaminesOnlyTheEntriesItsTestKeeps) {
    ASSERT_EQ(mkdir((c_ + "/L").c_str(), 0755), 0);
    for (int i = 0; i < 48; ++i) {
        ASSERT_TRUE(write_host_file(c_ + "/L/N" + std::to_string(i) + ".DAT", ""));
    }
    ASSERT_TRUE(write_host_file(c_ + "/L/A1.TXT", ""));
    ASSERT_TRUE(write_host_file(c_ + "/L/A2.TXT", ""));
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    std::array<char*, 96> found{};
    int count = expand_source("C:\\L\\*.TXT", 96, found.data());
    EXPECT_EQ(count, 2);
    EXPECT_LE(fault_calls("fstatat") + fault_calls("lstat"), 3)
        << "the two entries, and L's own lookup on the way";
    EXPECT_LE(fault_calls("getxattrat") + fault_calls("lgetxattr"), 2 + 2)
        << "the two entries' words, and at most the probe of the drive's store";
    fault_configure(nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i)
        dos_free(found[static_cast<std::size_t>(i)]);
}

// The lookups of one step with nothing changed between them read the change queue
// once; outside a step each reads it.
TEST_F(CallBudget, TheLookupsOfAStepReadTheChangeQueueOnce) {
    ASSERT_NO_FATAL_FAILURE(hold_listing_of_d());
    ASSERT_TRUE(seen("C:\\D\\OLD.TXT"));
    // What D's filesystem does with a name, and that D is linked, are learnt once.
    ASSERT_EQ(dos_exists("C:\\D\\OTHER.TXT"), 0);
    ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
    dos_begin_step();
    FileId id;
    unsigned attribute = 0;
    EXPECT_EQ(dos_file_id("C:\\D\\OLD.TXT", &id), 0);
    EXPECT_EQ(dos_exists("C:\\D\\NEW.TXT"), 0);
    EXPECT_EQ(dos_get_attributes("C:\\D\\OLD.TXT", &attribute), 0);
    dos_end_step();
    EXPECT_EQ(fault_calls("read"), 1);
    EXPECT_EQ(fault_calls("fstatat") + fault_calls("getxattrat"), 0)
        << "OLD.TXT's stat and word were learnt before, and nothing named it since";
    fault_configure(nullptr, nullptr, nullptr);
}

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

// Copies set aside in one directory to be committed together share one descriptor of
// it, duplicated once; a writeback is started for each only where the filesystem
// writes back at all (on tmpfs a copy lives in memory alone), which is asked once.
TEST_F(CallBudget, CopiesWaitingInOneDirectoryShareItAndStartWritebackOnlyOnADisk) {
    struct Case {
        const char* drive;
        long writebacks;  // per copy
    };
    for (const Case& k : {Case{"D", 0}, Case{"C", 1}}) {
        SCOPED_TRACE(k.drive);
        ASSERT_TRUE(fault_configure(nullptr, nullptr, nullptr));
        std::array<int, 3> copies{};
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const std::string name = std::string(k.drive) + ":\\W" + std::to_string(i) + ".DAT";
            copies[i] = dos_create_temporary(name.c_str());
            ASSERT_GE(copies[i], 0) << dos_reason();
            ASSERT_EQ(dos_write(copies[i], "bytes", 5), 5);
            ASSERT_EQ(dos_stage_temporary(copies[i]), 0) << dos_reason();
        }
        EXPECT_EQ(fault_calls("fcntl"), 1) << "the directory, duplicated for the first copy alone";
        EXPECT_EQ(fault_calls("sync_file_range"), 3 * k.writebacks);
        EXPECT_LE(fault_calls("fstatfs"), 2)
            << "once what the directory's filesystem does with case, once what it writes back";
        for (int copy : copies)
            EXPECT_EQ(dos_discard_temporary(copy), 0) << dos_reason();
        fault_configure(nullptr, nullptr, nullptr);
    }
    for (const std::string& dir : {c_, d_}) {
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << dir << ": every copy set aside is gone";
    }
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
