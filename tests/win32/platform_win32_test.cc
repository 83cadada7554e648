// The Win32 DOS layer on a scratch folder mapped as drive C: (and D: beside it):
// names judged by the program's own rules, not the host's lookup; the checked renames
// and deletes; attributes; identities; held listings that see every change; code page
// 932 without best-fit stand-ins; and fault injection through the table of named
// services.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "common/common.h"
#include "file_rules_cases.h"
#include "platform/dos.h"
#include "platform/win32/win32.h"
#include "view_cases.h"

namespace tavi {
namespace {

class Win32Drives : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<wchar_t, MAX_PATH> temp{};
        ASSERT_GT(::GetTempPathW(DWORD(temp.size()), temp.data()), 0u);
        std::array<wchar_t, MAX_PATH> dir{};
        ASSERT_NE(::GetTempFileNameW(temp.data(), L"tav", 0, dir.data()), 0u);
        root_ = dir.data();
        ASSERT_TRUE(::DeleteFileW(root_.c_str()));
        ASSERT_TRUE(::CreateDirectoryW(root_.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\c").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\d").c_str(), nullptr));
        std::string map = "C=" + narrow(root_) + "\\c;D=" + narrow(root_) + "\\d";
        ASSERT_EQ(dos_map_drives(map), 0) << dos_reason();
    }
    void TearDown() override {
        service_restore_all();
        caches_drop(Drop::kChangedHere);  // the next case's folders are new ones
#ifdef TAVI_FAULTS
        fault_configure(nullptr, nullptr, nullptr);
#endif
        remove_tree(root_);
    }

    static std::string narrow(const std::wstring& w) {
        std::string s;
        for (wchar_t c : w)
            s += char(c);
        return s;
    }
    static void remove_tree(const std::wstring& dir) {
        WIN32_FIND_DATAW data{};
        HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring path = dir + L"\\" + name;
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(path);
                } else {
                    ::DeleteFileW(path.c_str());
                }
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(dir.c_str());
    }
    // A host file under drive C: with these bytes (name as the host spells it).
    void make(const std::wstring& name, const std::string& bytes = "x") const {
        HANDLE h = ::CreateFileW((root_ + L"\\c\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ASSERT_TRUE(::WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr));
        ::CloseHandle(h);
    }
    std::string read(const std::wstring& rel) const {
        // The "\\?\\" form: NUL.TXT is a file here, not the device.
        HANDLE h = ::CreateFileW((L"\\\\?\\" + root_ + L"\\" + rel).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::array<char, 256> buf{};
        DWORD got = 0;
        ::ReadFile(h, buf.data(), DWORD(buf.size()), &got, nullptr);
        ::CloseHandle(h);
        return std::string(buf.data(), got);
    }
    std::vector<std::string> listing(const char* pattern, unsigned mask = 0x11) const {
        std::vector<std::string> names;
        FindRecord r;
        for (int rc = dos_find_first(pattern, mask, &r); rc == 0; rc = dos_find_next(&r))
            names.emplace_back(r.name.data());
        return names;
    }

    std::wstring root_;
};

TEST_F(Win32Drives, ListsOnlyEightThreeNamesAndOneEntryPerName) {
    make(L"ONE.TXT");
    make(L"longer-name.text");
    make(L"two.txt");  // (a folder holding TWO.TXT beside it is an end-to-end case)
    auto names = listing("C:\\*.*");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "ONE.TXT");
    EXPECT_EQ(std::count(names.begin(), names.end(), "longer-name.text"), 0);
    EXPECT_EQ(names.back(), "two.txt") << "listed in its host case";
}

// The host folds beyond ASCII and knows short names and device names; the program's
// lookup reaches none of them.
TEST_F(Win32Drives, LookupFoldsOnlyAsciiAndReachesNoShortOrDeviceName) {
    make(L"\u00e4.TXT");         // a-umlaut
    make(L"LONGNAMEFILE.TEXT");  // a host short name would be LONGNA~1.TEX
    EXPECT_EQ(dos_exists("C:\\\x84\x80.TXT"), 0) << "CP932 A-umlaut is not a-umlaut";
    EXPECT_EQ(dos_exists("C:\\LONGNA~1.TEX"), 0);
    EXPECT_EQ(dos_exists("C:\\NUL.TXT"), 0);
    EXPECT_EQ(dos_exists("C:\\CON"), 0);
    // A device name is never made: Windows tools could neither read nor delete it.
    for (const char* device : {"C:\\NUL.TXT", "C:\\con", "C:\\COM1.LOG", "C:\\CLOCK$"}) {
        EXPECT_EQ(dos_open(device, kOpenWrite | kOpenCreate), -1) << device;
        EXPECT_EQ(dos_error(), kDosAccessDenied) << device;
        EXPECT_EQ(dos_make_directory(device), -1) << device;
    }
    EXPECT_EQ(dos_exists("C:\\NUL.TXT"), 0);
}

// The short name Windows made for a long name reaches that entry, which the listing
// does not hold under it: a destination written so is passed over, as on Linux, also
// when it names a directory on the way.
TEST_F(Win32Drives, AShortNameOfALongOneIsNoDosEntry) {
    make(L"longer-name.text");
    ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\c\\long-directory").c_str(), nullptr));
    std::array<wchar_t, MAX_PATH> file{};
    std::array<wchar_t, MAX_PATH> dir{};
    ASSERT_GT(::GetShortPathNameW((root_ + L"\\c\\longer-name.text").c_str(), file.data(),
                                  DWORD(file.size())),
              0u);
    ASSERT_GT(::GetShortPathNameW((root_ + L"\\c\\long-directory").c_str(), dir.data(),
                                  DWORD(dir.size())),
              0u);
    const std::wstring short_file(std::wcsrchr(file.data(), L'\\') + 1);
    const std::wstring short_dir(std::wcsrchr(dir.data(), L'\\') + 1);
    ASSERT_NE(short_file, L"longer-name.text") << "the host made no short names";
    make(L"ONE.TXT");
    struct Case {
        std::string path;
        int unlisted;
    };
    for (const Case& c :
         {Case{"C:\\" + narrow(short_file), 1}, Case{"C:\\" + narrow(short_dir) + "\\NEW.TXT", 1},
          Case{"C:\\ONE.TXT", 0}, Case{"C:\\one.txt", 0}, Case{"C:\\FREE.TXT", 0},
          Case{"C:\\NONE\\FREE.TXT", 0}}) {
        EXPECT_EQ(dos_is_unlisted(c.path.c_str()), c.unlisted) << c.path;
    }
}

// An append whose source another program holds without FILE_SHARE_DELETE is never
// begun: the source could not go after its bytes were appended. A source free to go
// is held for its delete until the append ends.
// A name of dots alone or a long name reaches no host entry (view_cases.h): a Unix
// name under Wine may well be "...".
TEST_F(Win32Drives, ANameOfDotsAloneOrALongNameReachesNoHostEntry) {
    // The "\\?\\" form keeps the host from dropping the dots.
    const std::wstring c = L"\\\\?\\" + root_ + L"\\c\\";
    ASSERT_TRUE(::CreateDirectoryW((c + L"....").c_str(), nullptr));
    for (const wchar_t* file : {L"...", L"....\\X.TXT"}) {
        HANDLE h = ::CreateFileW((c + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ::CloseHandle(h);
    }
    make(L"longer-name.text");
    view_cases::expect_no_entry_reached();
    EXPECT_EQ(read(L"c\\..."), "") << "the host file stays";
    EXPECT_EQ(read(L"c\\longer-name.text"), "x");
    EXPECT_EQ(read(L"c\\....\\X.TXT"), "");
}

TEST_F(Win32Drives, AnAppendWhoseSourceCannotGoIsNeverBegun) {
    make(L"SRC.TXT", "src");
    make(L"LOG.TXT", "log");
    HANDLE other = ::CreateFileW((root_ + L"\\c\\SRC.TXT").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    int dst = dos_open("C:\\LOG.TXT", kOpenReadWrite | kOpenAppend);
    int src = dos_open("C:\\SRC.TXT", kOpenRead);
    ASSERT_GE(dst, 0) << dos_reason();
    ASSERT_GE(src, 0) << dos_reason();
    EXPECT_EQ(dos_begin_append(dst, "C:\\LOG.TXT", src, "C:\\SRC.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied) << dos_reason();
    ::CloseHandle(other);
    EXPECT_EQ(dos_begin_append(dst, "C:\\LOG.TXT", src, "C:\\SRC.TXT"), 3) << dos_reason();
    HANDLE late = ::CreateFileW((root_ + L"\\c\\SRC.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(late, INVALID_HANDLE_VALUE) << "a program opened later could refuse the delete";
    if (late != INVALID_HANDLE_VALUE) ::CloseHandle(late);
    EXPECT_EQ(dos_write(dst, "+", 1), 1);
    EXPECT_EQ(dos_close(src), 0);
    EXPECT_EQ(dos_end_append(dst, true), 0) << dos_reason();
    EXPECT_EQ(dos_close(dst), 0);
    EXPECT_EQ(read(L"c\\LOG.TXT"), "log+");
    EXPECT_EQ(dos_exists("C:\\SRC.TXT"), 0);
}

TEST_F(Win32Drives, RenameNeverReplacesAndCrossDriveIsRefused) {
    make(L"A.TXT", "a");
    make(L"B.TXT", "b");
    EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\B.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    EXPECT_EQ(read(L"c\\B.TXT"), "b");
    EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\a.txt"), -1) << "a case-only rename is the same name";
    EXPECT_EQ(dos_rename("C:\\A.TXT", "D:\\A.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosNotSameDevice);
    EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\C.TXT"), 0) << dos_reason();
    EXPECT_EQ(read(L"c\\C.TXT"), "a");
}

TEST_F(Win32Drives, MoveEntryReplacesOnlyTheConsentedFile) {
    make(L"SRC.TXT", "new");
    make(L"DST.TXT", "old");
    make(L"OTHER.TXT", "other");
    FileId src{};
    FileId dst{};
    FileId other{};
    ASSERT_EQ(dos_file_id("C:\\SRC.TXT", &src), 0);
    ASSERT_EQ(dos_file_id("C:\\DST.TXT", &dst), 0);
    ASSERT_EQ(dos_file_id("C:\\OTHER.TXT", &other), 0);
    EXPECT_EQ(dos_move_entry("C:\\SRC.TXT", "C:\\DST.TXT", src, &other), -1);
    EXPECT_EQ(read(L"c\\DST.TXT"), "old");
    EXPECT_EQ(dos_move_entry("C:\\SRC.TXT", "C:\\DST.TXT", src, &dst), 0) << dos_reason();
    EXPECT_EQ(read(L"c\\DST.TXT"), "new");
}

// A claim holds while its handle is open: another claim (another run's) and a rename
// are refused with a sharing violation, a plain read of the bytes is not, and once the
// handle is closed the source can be claimed and moved.
TEST_F(Win32Drives, AClaimedSourceIsPassedOverUntilItsHandleCloses) {
    make(L"SRC.TXT", "bytes");
    int first = dos_open("C:\\SRC.TXT", kOpenRead | kOpenClaim);
    ASSERT_GE(first, 0) << dos_reason();
    EXPECT_EQ(dos_open("C:\\SRC.TXT", kOpenRead | kOpenClaim), -1);
    EXPECT_EQ(dos_error(), kDosSharingViolation);
    int plain = dos_open("C:\\SRC.TXT", kOpenRead);
    ASSERT_GE(plain, 0) << dos_reason();
    std::array<char, 8> buf{};
    EXPECT_EQ(dos_read(plain, buf.data(), buf.size()), 5);
    dos_close(plain);
    FileId src{};
    ASSERT_EQ(dos_file_id("C:\\SRC.TXT", &src), 0);
    EXPECT_EQ(dos_move_entry("C:\\SRC.TXT", "C:\\DST.TXT", src, nullptr), -1);
    EXPECT_EQ(dos_error(), kDosSharingViolation);
    dos_close(first);
    int again = dos_open("C:\\SRC.TXT", kOpenRead | kOpenClaim);
    EXPECT_GE(again, 0) << dos_reason();
    dos_close(again);
    EXPECT_EQ(dos_move_entry("C:\\SRC.TXT", "C:\\DST.TXT", src, nullptr), 0) << dos_reason();
    EXPECT_EQ(read(L"c\\DST.TXT"), "bytes");
}

TEST_F(Win32Drives, AttributesAreTheFilesOwnAndReadOnlyRefusesDelete) {
    make(L"RO.TXT");
    ASSERT_EQ(dos_set_attributes("C:\\RO.TXT", kAttrReadOnly | kAttrHidden), 0) << dos_reason();
    DWORD host = ::GetFileAttributesW((root_ + L"\\c\\RO.TXT").c_str());
    EXPECT_TRUE(host & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(host & FILE_ATTRIBUTE_HIDDEN);
    unsigned word = 0;
    ASSERT_EQ(dos_get_attributes("C:\\RO.TXT", &word), 0);
    EXPECT_EQ(word & 0x07u, kAttrReadOnly | kAttrHidden);
    EXPECT_TRUE(listing("C:\\*.*").empty()) << "a hidden file is not listed with mask 0x11";
    EXPECT_EQ(dos_delete("C:\\RO.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    ASSERT_EQ(dos_set_attributes("C:\\RO.TXT", kAttrArchive), 0);
    EXPECT_EQ(dos_delete("C:\\RO.TXT"), 0) << dos_reason();
    EXPECT_EQ(dos_exists("C:\\RO.TXT"), 0);
}

TEST_F(Win32Drives, SameFileByVolumeAndIndex) {
    make(L"ONE.TXT");
    make(L"TWO.TXT");
    ASSERT_TRUE(::CreateHardLinkW((root_ + L"\\c\\LINK.TXT").c_str(),
                                  (root_ + L"\\c\\ONE.TXT").c_str(), nullptr));
    EXPECT_EQ(dos_same_file("C:\\ONE.TXT", "C:\\LINK.TXT"), 1);
    EXPECT_EQ(dos_same_file("C:\\ONE.TXT", "c:\\one.txt"), 1);
    EXPECT_EQ(dos_same_file("C:\\ONE.TXT", "C:\\TWO.TXT"), 0);
    EXPECT_EQ(dos_same_file("C:\\ONE.TXT", "C:\\NONE.TXT"), 0);
}

// The refusals of the file rules, word for word as the Linux layer gives them.
TEST_F(Win32Drives, TheFileRulesRefuseAsOnEveryHost) {
    file_rules_cases::check_refusals();
}

TEST_F(Win32Drives, OneTemporaryCopyAtATime) {
    file_rules_cases::check_one_temporary_at_a_time();
}

TEST_F(Win32Drives, AFileWrittenToSinceItsCopyIsNotDeleted) {
    file_rules_cases::check_a_changed_file_stays();
}

#ifdef TAVI_FAULTS
// A path the host cannot look up (a folder on the way refused) may name the other file:
// the answer is yes, so that nothing is deleted or written over on the strength of a no.
TEST_F(Win32Drives, ALookupThatFailsCountsAsTheSameFile) {
    make(L"ONE.TXT");
    ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\c\\SUB").c_str(), nullptr));
    make(L"SUB\\TWO.TXT");
    caches_drop(Drop::kChangedHere);
    ASSERT_TRUE(
        fault_configure("FindFirstFileExW:1:ERROR_ACCESS_DENIED:persist", nullptr, nullptr));
    EXPECT_EQ(dos_same_file("C:\\SUB\\TWO.TXT", "C:\\ONE.TXT"), 1);
    EXPECT_GE(fault_injected_count(), 1);
}

// A copy in place whose folder could not be put on stable storage is in place but not
// durable: its source must stay.
TEST_F(Win32Drives, ACommitWhoseFolderIsNotSyncedIsInPlaceButNotDurable) {
    int h = dos_create_temporary("C:\\NEW.TXT");
    ASSERT_GE(h, 0) << dos_reason();
    ASSERT_EQ(dos_write(h, "data", 4), 4);
    // The data are flushed first, the folder second.
    ASSERT_TRUE(fault_configure("FlushFileBuffers:2:ERROR_IO_DEVICE:once", nullptr, nullptr));
    EXPECT_EQ(dos_commit_temporary(h, "C:\\NEW.TXT", nullptr), Commit::kInPlace);
    EXPECT_EQ(fault_injected_count(), 1);
    EXPECT_EQ(read(L"c\\NEW.TXT"), "data");
    EXPECT_EQ(listing("C:\\*.*", 0x37).size(), 1u) << "no temporary entry is left";
}
#endif

TEST_F(Win32Drives, TemporaryCopyIsPutInPlaceWithItsAttributesAndStamp) {
    int h = dos_create_temporary("C:\\NEW.TXT");
    ASSERT_GE(h, 0) << dos_reason();
    EXPECT_TRUE(listing("C:\\*.*", 0x37).empty()) << "the temporary name is never listed";
    EXPECT_EQ(dos_write(h, "data", 4), 4);
    // 2001-09-09 01:46:40.1234567 UTC: a time to the 100 ns.
    FILETIME exact{};
    exact.dwLowDateTime = 0x9ed84b87;
    exact.dwHighDateTime = 0x01c138c4;
    FileStamp stamp;
    stamp.has_host = true;
    std::memcpy(stamp.host.data(), &exact, sizeof exact);
    ASSERT_EQ(dos_set_stamp(h, stamp), 0);
    ASSERT_EQ(dos_set_temporary_attributes(h, kAttrReadOnly | kAttrArchive), 0);
    ASSERT_EQ(dos_commit_temporary(h, "C:\\NEW.TXT", nullptr), Commit::kDurable) << dos_reason();
    EXPECT_EQ(read(L"c\\NEW.TXT"), "data");
    int r = dos_open("C:\\NEW.TXT", kOpenRead);
    ASSERT_GE(r, 0);
    FileStamp back;
    ASSERT_EQ(dos_get_stamp(r, &back), 0);
    FILETIME got{};
    std::memcpy(&got, back.host.data(), sizeof got);
    EXPECT_EQ(got.dwLowDateTime, exact.dwLowDateTime);
    EXPECT_EQ(got.dwHighDateTime, exact.dwHighDateTime);
    dos_close(r);
    unsigned word = 0;
    ASSERT_EQ(dos_get_attributes("C:\\NEW.TXT", &word), 0);
    EXPECT_TRUE(word & kAttrReadOnly);
}

TEST_F(Win32Drives, TemporaryCopyNeverTakesAFreshlyTakenName) {
    int h = dos_create_temporary("C:\\NEW.TXT");
    ASSERT_GE(h, 0);
    make(L"NEW.TXT", "someone else's");
    EXPECT_EQ(dos_commit_temporary(h, "C:\\NEW.TXT", nullptr), Commit::kNotInPlace);
    EXPECT_EQ(read(L"c\\NEW.TXT"), "someone else's");
    EXPECT_EQ(dos_discard_temporary(h), 0);
    EXPECT_EQ(listing("C:\\*.*", 0x37).size(), 1u);
}

struct CodePageCase {
    const wchar_t* wide;
    bool has_form;
};

TEST(Win32CodePage, NoBestFitStandIns) {
    constexpr CodePageCase kCases[] = {
        {L"ABC", true},     {L"\u30c6\u30b9\u30c8", true},  // katakana
        {L"\u00e9", false},                                 // e-acute would become 'e'
        {L"\u00a5", false},  // the yen sign would become 0x5C, a separator
        {L"\u00e4", false},
    };
    for (const CodePageCase& c : kCases) {
        std::array<char, 32> out{};
        std::size_t len = 0;
        EXPECT_EQ(wide_to_cp932(c.wide, out.data(), out.size(), &len), c.has_form)
            << static_cast<unsigned>(c.wide[0]);
    }
    std::array<wchar_t, 8> back{};
    std::size_t len = 0;
    EXPECT_FALSE(cp932_to_wide("\x81", back.data(), back.size(), &len)) << "a lone lead byte";
}

#ifdef TAVI_FAULTS
TEST_F(Win32Drives, FaultInjectionFailsTheNamedServiceOnce) {
    ASSERT_TRUE(fault_configure("CreateFileW:1:ERROR_ACCESS_DENIED:once", nullptr, nullptr));
    EXPECT_EQ(dos_open("C:\\F.TXT", kOpenWrite | kOpenCreate), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    EXPECT_EQ(fault_injected_count(), 1);
    int h = dos_open("C:\\F.TXT", kOpenWrite | kOpenCreate);
    EXPECT_GE(h, 0) << dos_reason();
    dos_close(h);
    EXPECT_FALSE(fault_configure("NoSuchService:1:5:once", nullptr, nullptr));
}

// The primitive both hosts name, with an error both hosts raise.
TEST_F(Win32Drives, FaultInjectionFailsAPrimitiveWithASharedError) {
    ASSERT_TRUE(fault_configure("open:1:denied:once", nullptr, nullptr));
    EXPECT_EQ(dos_open("C:\\F.TXT", kOpenWrite | kOpenCreate), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    ServicePrimitives map = fault_host_primitives();
    for (int i = 0; i < map.count; ++i)
        EXPECT_GE(service_index(map.rows[i].service), 0) << map.rows[i].service;
}
#endif

BOOL WINAPI refuse_delete(HANDLE) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(Win32Drives, ASwappedServiceIsUsedByName) {
    make(L"KEEP.TXT");
    swap_service::MarkForDeletion(&refuse_delete);
    EXPECT_EQ(dos_delete("C:\\KEEP.TXT"), -1);
    EXPECT_EQ(read(L"c\\KEEP.TXT"), "x");
    service_restore_all();
    EXPECT_EQ(dos_delete("C:\\KEEP.TXT"), 0) << dos_reason();
}

#ifdef TAVI_FAULTS
// ---- start-up through the table ------------------------------------------------

wchar_t g_command_line[] = L"tavi.exe A B";
LPWSTR WINAPI fixed_command_line() {
    return g_command_line;
}

// Each host call of start-up goes through the table: one that fails meets the
// program's own message and outcome, and a drive map that cannot be read leaves the
// map in use standing instead of running on the host's own letters.
TEST_F(Win32Drives, AStartUpCallThatFailsEndsWithTheProgramsOwnMessage) {
    struct Case {
        const char* fault;
        bool map_set;  // TAVI_DRIVES names the case's drives; else it is unset
        StartResult result;
        const char* reason;  // how dos_reason() begins
    };
    const Case cases[] = {
        {"GetEnvironmentVariableW:1:ERROR_ACCESS_DENIED:once", true, StartResult::kBadDrives,
         "TAVI_DRIVES cannot be read: "},
        {"GetEnvironmentVariableW:2:io:once", true, StartResult::kBadDrives,
         "TAVI_DRIVES cannot be read: "},
        {"command-line:1:memory:once", true, StartResult::kNoMemory, "Not enough memory."},
        {"drives:1:io:once", false, StartResult::kBadDrives,
         "The drives of Windows cannot be read: "},
    };
    make(L"HERE.TXT");
    const std::string map = "C=" + narrow(root_) + "\\c;D=" + narrow(root_) + "\\d";
    swap_service::GetCommandLineW(&fixed_command_line);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(::SetEnvironmentVariableA("TAVI_DRIVES", c.map_set ? map.c_str() : nullptr));
        ASSERT_TRUE(fault_configure(c.fault, nullptr, nullptr));
        int count = 0;
        char** words = nullptr;
        EXPECT_EQ(dos_start(0, nullptr, &count, &words), c.result);
        EXPECT_EQ(std::string(dos_reason()).rfind(c.reason, 0), 0u) << dos_reason();
        EXPECT_EQ(fault_injected_count(), 1);
        fault_configure(nullptr, nullptr, nullptr);
        EXPECT_EQ(listing("C:\\*.*"), std::vector<std::string>{"HERE.TXT"}) << "the map stands";
    }
    ::SetEnvironmentVariableA("TAVI_DRIVES", nullptr);
}

// An environment that cannot be copied at start-up is read as it stands at each
// lookup, as before start-up. (Last of the cases that start: the copy not taken, later
// cases read the environment as it stands.)
TEST_F(Win32Drives, AnEnvironmentNotCopiedAtStartUpIsReadAsItStands) {
    const std::string map = "C=" + narrow(root_) + "\\c;D=" + narrow(root_) + "\\d";
    ASSERT_TRUE(::SetEnvironmentVariableA("TAVI_DRIVES", map.c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableA("TAVI_W32_KEPT", "kept"));
    swap_service::GetCommandLineW(&fixed_command_line);
    ASSERT_TRUE(fault_configure("environment:1:memory:once", nullptr, nullptr));
    int count = 0;
    char** words = nullptr;
    EXPECT_EQ(dos_start(0, nullptr, &count, &words), StartResult::kOk) << dos_reason();
    EXPECT_EQ(fault_injected_count(), 1);
    const char* kept = dos_getenv("TAVI_W32_KEPT");
    EXPECT_STREQ(kept != nullptr ? kept : "<none>", "kept");
    ::SetEnvironmentVariableA("TAVI_W32_KEPT", nullptr);
    ::SetEnvironmentVariableA("TAVI_DRIVES", nullptr);
}
#endif

// ---- held listings -------------------------------------------------------------

int g_reads = 0;

HANDLE WINAPI counting_find_first(LPCWSTR p, FINDEX_INFO_LEVELS l, LPVOID d, FINDEX_SEARCH_OPS o,
                                  LPVOID f, DWORD x) {
    ++g_reads;
    return ::FindFirstFileExW(p, l, d, o, f, x);
}

// Wine hands a change made by another program to the watching process through its
// server, some time after the change: a lookup right after it may still answer from
// the held listing, as it may on Windows in the moment before the notification. What
// must hold is that the change is seen, so this waits for it, bounded.
bool seen_within_5s(const std::function<bool()>& seen) {
    for (int waited = 0; waited < 5000; waited += 20) {
        if (seen()) return true;
        ::Sleep(20);
    }
    return seen();
}

TEST_F(Win32Drives, HeldListingAnswersAgainWithoutReadingTheDirectory) {
    make(L"ONE.TXT");
    g_reads = 0;
    swap_service::FindFirstFileExW(&counting_find_first);
    ASSERT_EQ(dos_exists("C:\\ONE.TXT"), 1);
    int first = g_reads;
    EXPECT_EQ(dos_exists("C:\\TWO.TXT"), 0);
    EXPECT_EQ(dos_exists("C:\\one.txt"), 1);
    EXPECT_EQ(listing("C:\\*.TXT").size(), 1u);
    EXPECT_EQ(g_reads, first) << "a directory read once answers while nothing changed";
}

struct OwnChange {
    const char* what;
    int (*change)();
    const char* path;
    int exists_after;
};

int own_create() {
    int h = dos_open("C:\\SUB\\NEW.TXT", kOpenWrite | kOpenCreate);
    return h < 0 ? -1 : dos_close(h);
}
int own_rename() {
    return dos_rename("C:\\SUB\\OLD.TXT", "C:\\SUB\\NEW.TXT");
}
int own_delete() {
    return dos_delete("C:\\SUB\\OLD.TXT");
}
int own_make_directory() {
    return dos_make_directory("C:\\SUB\\NEW.TXT");
}
int own_temporary() {
    int h = dos_create_temporary("C:\\SUB\\NEW.TXT");
    if (h < 0 || dos_write(h, "t", 1) != 1) return -1;
    return dos_commit_temporary(h, "C:\\SUB\\NEW.TXT", nullptr) == Commit::kDurable ? 0 : -1;
}
int own_move_across_folders() {
    return dos_rename("C:\\OLD.TXT", "C:\\SUB\\NEW.TXT");
}

// Each change right after a lookup that holds the folder's listing: the next lookup
// sees it at once, without waiting for the host's notification.
TEST_F(Win32Drives, TheProgramsOwnChangesAreSeenAtOnce) {
    constexpr OwnChange kCases[] = {
        {"create", own_create, "C:\\SUB\\NEW.TXT", 1},
        {"rename (new name)", own_rename, "C:\\SUB\\NEW.TXT", 1},
        {"rename (old name)", own_rename, "C:\\SUB\\OLD.TXT", 0},
        {"delete", own_delete, "C:\\SUB\\OLD.TXT", 0},
        {"make directory", own_make_directory, "C:\\SUB\\NEW.TXT", 1},
        {"temporary copy put in place", own_temporary, "C:\\SUB\\NEW.TXT", 1},
        {"move from another folder", own_move_across_folders, "C:\\SUB\\NEW.TXT", 1},
        {"move from another folder (source)", own_move_across_folders, "C:\\OLD.TXT", 0},
    };
    for (const OwnChange& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\c\\SUB").c_str(), nullptr));
        make(L"SUB\\OLD.TXT");
        make(L"OLD.TXT");
        EXPECT_EQ(dos_exists(c.path), 1 - c.exists_after) << "held before the change";
        EXPECT_EQ(dos_exists("C:\\OLD.TXT"), 1);
        ASSERT_EQ(c.change(), 0) << dos_reason();
        EXPECT_EQ(dos_exists(c.path), c.exists_after);
        // A watched folder that is removed goes when its last handle closes, so the
        // next case's SUB could not be made while the listing is held.
        caches_drop(Drop::kChangedHere);
        remove_tree(root_ + L"\\c\\SUB");
        ::DeleteFileW((root_ + L"\\c\\OLD.TXT").c_str());
    }
}

TEST_F(Win32Drives, TheProgramsOwnAttributeChangeIsSeenAtOnce) {
    make(L"RO.TXT");
    unsigned word = 0;
    ASSERT_EQ(dos_get_attributes("C:\\RO.TXT", &word), 0);
    EXPECT_EQ(word & kAttrReadOnly, 0u);
    ASSERT_EQ(dos_set_attributes("C:\\RO.TXT", kAttrReadOnly), 0) << dos_reason();
    ASSERT_EQ(dos_get_attributes("C:\\RO.TXT", &word), 0);
    EXPECT_EQ(word & kAttrReadOnly, kAttrReadOnly);
    EXPECT_EQ(dos_open("C:\\RO.TXT", kOpenWrite), -1) << "read-only as soon as it is set";
    EXPECT_EQ(dos_delete("C:\\RO.TXT"), -1);
    EXPECT_EQ(dos_set_attributes("C:\\RO.TXT", 0), 0);
    EXPECT_EQ(dos_delete("C:\\RO.TXT"), 0) << dos_reason();
}

unsigned attributes_of(const char* path) {
    unsigned word = 0;
    return dos_get_attributes(path, &word) == 0 ? word : 0xFFFFu;
}

// Changes by plain host calls, as another program makes them, after the listing is
// held: each is seen by a later lookup.
TEST_F(Win32Drives, ChangesFromOutsideAreSeenByALaterLookup) {
    const std::wstring c = root_ + L"\\c\\";
    make(L"GONE.TXT");
    make(L"OLD.TXT");
    make(L"RO.TXT");
    ASSERT_EQ(dos_exists("C:\\NEW.TXT"), 0);
    ASSERT_EQ(attributes_of("C:\\RO.TXT") & kAttrReadOnly, 0u);
    make(L"NEW.TXT");
    ASSERT_TRUE(::DeleteFileW((c + L"GONE.TXT").c_str()));
    ASSERT_TRUE(::MoveFileW((c + L"OLD.TXT").c_str(), (c + L"MOVED.TXT").c_str()));
    ASSERT_TRUE(::SetFileAttributesW((c + L"RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(seen_within_5s([] { return dos_exists("C:\\NEW.TXT") == 1; }));
    EXPECT_TRUE(seen_within_5s([] { return dos_exists("C:\\GONE.TXT") == 0; }));
    EXPECT_TRUE(seen_within_5s(
        [] { return dos_exists("C:\\OLD.TXT") == 0 && dos_exists("C:\\MOVED.TXT") == 1; }));
    EXPECT_TRUE(seen_within_5s([] { return attributes_of("C:\\RO.TXT") & kAttrReadOnly; }));
    EXPECT_EQ(dos_open("C:\\RO.TXT", kOpenWrite), -1);
}

// A folder renamed away and another made under its name: the held listing of the old
// one must not answer for the new, neither below the drive's root nor for the root.
TEST_F(Win32Drives, AFolderReplacedUnderItsNameIsReadAnew) {
    const std::wstring c = root_ + L"\\c";
    ASSERT_TRUE(::CreateDirectoryW((c + L"\\SUB").c_str(), nullptr));
    ASSERT_EQ(dos_exists("C:\\SUB\\F.TXT"), 0);
    ASSERT_TRUE(::MoveFileW((c + L"\\SUB").c_str(), (c + L"\\AWAY").c_str()));
    ASSERT_TRUE(::CreateDirectoryW((c + L"\\SUB").c_str(), nullptr));
    make(L"SUB\\F.TXT");
    EXPECT_TRUE(seen_within_5s([] { return dos_exists("C:\\SUB\\F.TXT") == 1; }));

    ASSERT_EQ(dos_exists("C:\\G.TXT"), 0);
    ASSERT_TRUE(::MoveFileW(c.c_str(), (root_ + L"\\old-c").c_str()));
    ASSERT_TRUE(::CreateDirectoryW(c.c_str(), nullptr));
    make(L"G.TXT");
    EXPECT_TRUE(seen_within_5s([] { return dos_exists("C:\\G.TXT") == 1; }));
}

// More folders than the listings held at once: every slot taken over again still
// answers for its new folder only, and each change is seen.
TEST_F(Win32Drives, HeldSlotsAreReusedAcrossManyFolders) {
    constexpr int kFolders = 20;
    for (int i = 0; i < kFolders; ++i) {
        std::wstring name = L"D" + std::to_wstring(i);
        ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\c\\" + name).c_str(), nullptr));
        make(name + L"\\F" + std::to_wstring(i) + L".TXT");
    }
    auto path = [](int dir, int file) {
        return "C:\\D" + std::to_string(dir) + "\\F" + std::to_string(file) + ".TXT";
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kFolders; ++i) {
            EXPECT_EQ(dos_exists(path(i, i).c_str()), 1) << i;
            EXPECT_EQ(dos_exists(path(i, (i + 1) % kFolders).c_str()), 0) << i;
        }
    }
    for (int i = 0; i < kFolders; i += 2) {
        ASSERT_EQ(dos_rename(path(i, i).c_str(), path(i, 100 + i).c_str()), 0) << dos_reason();
        EXPECT_EQ(dos_exists(path(i, i).c_str()), 0) << i;
    }
    for (int i = 1; i < kFolders; i += 2)
        make(L"D" + std::to_wstring(i) + L"\\F" + std::to_wstring(100 + i) + L".TXT");
    for (int i = 0; i < kFolders; ++i) {
        EXPECT_TRUE(seen_within_5s([&] { return dos_exists(path(i, 100 + i).c_str()) == 1; })) << i;
    }
}

// A series asks the held listing, not the host, for each of its names.
TEST_F(Win32Drives, ASeriesOfQuestionsReadsTheFolderOnce) {
    for (int i = 0; i < 50; ++i)
        make(L"N" + std::to_wstring(i) + L".TXT");
    g_reads = 0;
    swap_service::FindFirstFileExW(&counting_find_first);
    dos_begin_series();
    int free_at = -1;
    for (int i = 0; i < 100 && free_at < 0; ++i) {
        std::string name = "C:\\N" + std::to_string(i) + ".TXT";
        if (dos_exists(name.c_str()) == 0) free_at = i;
    }
    dos_end_series();
    EXPECT_EQ(free_at, 50);
    EXPECT_LE(g_reads, 1);
}

}  // namespace
}  // namespace tavi
