// Find first and find next: the 8.3 filter, the attribute mask, DOS wildcards, and
// the user.DOSATTRIB attribute as the listing and the attribute calls read it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/common.h"
#include "host_attributes.h"
#include "platform/dos.h"
#include "scratch.h"

namespace tavi {
namespace {

using tavi_test::get_xattr;
using tavi_test::host_exists;
using tavi_test::set_xattr;
using tavi_test::write_host_file;

using PlatformListing = tavi_test::ScratchDrives;

// Every name that a whole search reports, in the order reported.
std::vector<std::string> list(const std::string& pattern, unsigned mask) {
    // A failed first search gives an empty list, so an empty result does not tell a missing
    // directory from a pattern without matches. The names keep the order of the search, and the
    // comparisons below check that order too.
    std::vector<std::string> names;
    FindRecord r;
    if (dos_find_first(pattern.c_str(), mask, &r) != 0) return names;
    // dos_find_first has already filled the record with the first match, so the name is taken
    // before dos_find_next overwrites it.
    do {
        names.push_back(r.name.data());
    } while (dos_find_next(&r) == 0);
    return names;
}

TEST_F(PlatformListing, OnlyNamesOfTheDos83FormAreListed) {
    // Lengths are counted in bytes: four pairs of \x81\x40 fill the eight bytes of a base name,
    // while five pairs are in the list that fails. In \x95\x5C the second byte has the code of a
    // backslash, yet it belongs to its pair and does not separate directories.
    const std::vector<std::string> pass = {"A",
                                           "ABCDEFGH.TXT",
                                           "a.b",
                                           "READ_ME.1",
                                           "x~1.c",
                                           "12345678.123",
                                           "\x95\x5C.TXT",
                                           "\xB1\xB2.D",
                                           "!#$%&'()",
                                           "\x81\x40\x81\x40\x81\x40\x81\x40",
                                           "A-B@{}.^`~"};
    // These break the form in different ways: a base over eight bytes or an extension over three,
    // a second or leading dot, a forbidden or control character, or a first byte of a pair with
    // nothing after it, as in "A\x95".
    const std::vector<std::string> fail = {"ABCDEFGHI.TXT",
                                           "A.TEXT",
                                           "A.B.C",
                                           ".hidden",
                                           "A.",
                                           "has space",
                                           "a+b",
                                           "a,b",
                                           "a;b",
                                           "a=b",
                                           "a[b]",
                                           "a|b",
                                           "a\x01z",
                                           "a\nb",
                                           "a\\b",
                                           "a:b",
                                           "a\"b",
                                           "a<b>",
                                           "a\x7f",
                                           "A\x95",
                                           "\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40",
                                           "x.\x81\x40\x81\x40"};
    for (const std::string& n : pass)
        ASSERT_TRUE(write_host_file(c_ + "/" + n, "")) << n;
    for (const std::string& n : fail)
        ASSERT_TRUE(write_host_file(c_ + "/" + n, "")) << n;
    // 0x37 sets the read-only, hidden, system, directory and archive bits together, so no file is
    // left out because of its attributes and only the name filter is at work.
    std::vector<std::string> listed = list("C:\\*.*", 0x37);
    std::vector<std::string> expected = pass;
    // std::string compares chars as unsigned bytes, so names that begin above 0x7f sort after the
    // ASCII ones. The listing itself is not sorted here: it must already come in this order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // A search for the exact name must not find such a file either, so the filter cannot be passed
    // by leaving out wildcards.
    for (const std::string& n : fail) {
        if (n == "A.") continue;  // names "A", as DOS drops the final dot
        FindRecord r;
        EXPECT_NE(dos_find_first(("C:\\" + n).c_str(), 0x37, &r), 0) << n;
    }
}

TEST_F(PlatformListing, NamesTheListingWouldNotShowAreNeverCreated) {
    const char* bad[] = {"C:\\ABCDEFGHI.TXT", "C:\\A.TEXT", "C:\\A.B.C", "C:\\A B",
                         "C:\\A\nB",          "C:\\A+B",    "C:\\.X"};
    ASSERT_TRUE(write_host_file(c_ + "/OLD.TXT", "old"));
    // A name can come into being by opening with create, by making a directory or by renaming, and
    // each way must refuse it. OLD.TXT is the source of every rename, so it has to outlast all
    // seven.
    for (const char* path : bad) {
        EXPECT_EQ(dos_open(path, kOpenWrite | kOpenCreate), -1) << path;
        EXPECT_EQ(dos_error(), kDosAccessDenied) << path;
        EXPECT_EQ(dos_make_directory(path), -1) << path;
        EXPECT_EQ(dos_error(), kDosAccessDenied) << path;
        EXPECT_EQ(dos_rename("C:\\OLD.TXT", path), -1) << path;
        EXPECT_EQ(dos_error(), kDosAccessDenied) << path;
    }
    EXPECT_EQ(list("C:\\*.*", 0x37), std::vector<std::string>{"OLD.TXT"});
}

// A directory the listing does not show is never entered, whatever case is typed.
TEST_F(PlatformListing, DirectoriesOutsideTheViewAreNeverEntered) {
    ASSERT_EQ(mkdir((c_ + "/Long Directory Name").c_str(), 0755), 0);
    // LONGDIRNAME has only legal characters but is eleven long, so it is outside the view because
    // of its length. The name typed below differs from it in case alone and must not reach it by
    // the search that ignores case.
    ASSERT_EQ(mkdir((c_ + "/LONGDIRNAME").c_str(), 0755), 0);
    EXPECT_EQ(dos_make_directory("C:\\Long Directory Name\\SUB"), -1);
    EXPECT_EQ(dos_make_directory("C:\\longdirname\\SUB"), -1);
    // DOS error 3 is path not found: the directory exists on the host but is reported as if it did
    // not.
    EXPECT_EQ(dos_error(), 3);
    EXPECT_FALSE(host_exists(c_ + "/LONGDIRNAME/SUB"));
    EXPECT_EQ(dos_make_directory("C:\\LONGDIRNAME"), -1) << "nor made";
}

// Case variants are listed once, by the first in byte order, even when that one is
// hidden or special and so not listed itself.
TEST_F(PlatformListing, CaseVariantsAreListedOnce) {
    // These three names need a case-sensitive host filesystem; otherwise the writes would all hit
    // one file. Capitals come before small letters in byte order, so README.TXT stands for the
    // group.
    ASSERT_TRUE(write_host_file(c_ + "/readme.txt", "1"));
    ASSERT_TRUE(write_host_file(c_ + "/README.TXT", "2"));
    ASSERT_TRUE(write_host_file(c_ + "/ReadMe.Txt", "3"));
    ASSERT_TRUE(write_host_file(c_ + "/HID.TXT", ""));
    ASSERT_TRUE(set_xattr(c_ + "/HID.TXT", "0x22"));
    ASSERT_TRUE(write_host_file(c_ + "/hid.txt", ""));
    ASSERT_EQ(mkfifo((c_ + "/PIPE.TXT").c_str(), 0644), 0);
    ASSERT_TRUE(write_host_file(c_ + "/pipe.txt", ""));
    // With mask 0, HID.TXT is hidden and still suppresses hid.txt. The FIFO PIPE.TXT does the same
    // to pipe.txt, and as no mask admits a FIFO, that pair stays away from the second search as
    // well.
    EXPECT_EQ(list("C:\\*.TXT", 0), (std::vector<std::string>{"README.TXT"}));
    EXPECT_EQ(list("C:\\*.TXT", 0x02), (std::vector<std::string>{"HID.TXT", "README.TXT"}));
}

TEST_F(PlatformListing, TheMaskAdmitsHiddenSystemAndDirectoriesOnlyWhenAsked) {
    ASSERT_TRUE(write_host_file(c_ + "/PLAIN.TXT", ""));
    ASSERT_TRUE(write_host_file(c_ + "/RO.TXT", ""));
    ASSERT_EQ(chmod((c_ + "/RO.TXT").c_str(), 0444), 0);
    ASSERT_TRUE(write_host_file(c_ + "/HID.TXT", ""));
    ASSERT_TRUE(set_xattr(c_ + "/HID.TXT", "0x22"));
    ASSERT_TRUE(write_host_file(c_ + "/SYS.TXT", ""));
    ASSERT_TRUE(set_xattr(c_ + "/SYS.TXT", "0x24"));
    ASSERT_EQ(mkdir((c_ + "/DIR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((c_ + "/HIDDIR").c_str(), 0755), 0);
    ASSERT_TRUE(set_xattr(c_ + "/HIDDIR", "0x12"));
    struct Case {
        unsigned mask;
        std::vector<std::string> names;
    };
    // Hidden, system and directory entries each need their own bit in the mask, but read-only is
    // no filter: RO.TXT appears under 0x00 as under 0x01. An entry with two such attributes needs
    // both bits, so HIDDIR (0x12) is missing under 0x10 and present under 0x12.
    const Case cases[] = {
        {0x00, {"PLAIN.TXT", "RO.TXT"}},
        {0x01, {"PLAIN.TXT", "RO.TXT"}},
        {0x02, {"HID.TXT", "PLAIN.TXT", "RO.TXT"}},
        {0x04, {"PLAIN.TXT", "RO.TXT", "SYS.TXT"}},
        {0x10, {"DIR", "PLAIN.TXT", "RO.TXT"}},
        {0x11, {"DIR", "PLAIN.TXT", "RO.TXT"}},
        {0x12, {"DIR", "HID.TXT", "HIDDIR", "PLAIN.TXT", "RO.TXT"}},
        {0x37, {"DIR", "HID.TXT", "HIDDIR", "PLAIN.TXT", "RO.TXT", "SYS.TXT"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list("C:\\*.*", c.mask), c.names) << c.mask;
    FindRecord r;
    EXPECT_NE(dos_find_first("C:\\HID.TXT", 0x10, &r), 0) << "path_exists skips hidden files";
    // The mask that admits hidden files finds the same entry, typed in lower case, and the record
    // returns the stored 0x22, hidden plus archive.
    EXPECT_EQ(dos_find_first("C:\\hid.txt", 0x37, &r), 0);
    EXPECT_EQ(r.attribute, 0x22);
}

// The dot entries count as directories, so mask 0x00 leaves them out. A root has none: neither a
// wildcard search nor a search for "." itself finds one there, though the latter works in SUB.
TEST_F(PlatformListing, DotEntriesAppearBelowARootOnlyWithTheDirectoryBit) {
    ASSERT_EQ(mkdir((c_ + "/SUB").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/SUB/F.TXT", ""));
    EXPECT_EQ(list("C:\\SUB\\*.*", 0x10), (std::vector<std::string>{".", "..", "F.TXT"}));
    EXPECT_EQ(list("C:\\SUB\\*.*", 0x00), std::vector<std::string>{"F.TXT"});
    EXPECT_EQ(list("C:\\*.*", 0x10), std::vector<std::string>{"SUB"});
    FindRecord r;
    EXPECT_EQ(dos_find_first("C:\\SUB\\.", 0x10, &r), 0);
    EXPECT_EQ(r.attribute & kAttrDirectory, kAttrDirectory);
    EXPECT_NE(dos_find_first("C:\\.", 0x10, &r), 0);
}

TEST_F(PlatformListing, TheLastComponentHasDosWildcardSemantics) {
    for (const char* n : {"A.TXT", "AB.TXT", "ABC.TXT", "NOEXT", "MiXeD.TxT", "B.DOC", "TXT"}) {
        ASSERT_TRUE(write_host_file(c_ + "/" + n, ""));
    }
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*.*", {"A.TXT", "AB.TXT", "ABC.TXT", "B.DOC", "MiXeD.TxT", "NOEXT", "TXT"}},
        {"*", {"NOEXT", "TXT"}},
        {"*.", {"NOEXT", "TXT"}},
        {"A?.TXT", {"A.TXT", "AB.TXT"}},
        {"*.t?t", {"A.TXT", "AB.TXT", "ABC.TXT", "MiXeD.TxT"}},
        {"?????.*", {"A.TXT", "AB.TXT", "ABC.TXT", "B.DOC", "MiXeD.TxT", "NOEXT", "TXT"}},
        {"A*B.TXT", {"A.TXT", "AB.TXT", "ABC.TXT"}},  // DOS ignores what follows '*'
        {"*.D*", {"B.DOC"}},
        {"mixed.*", {"MiXeD.TxT"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list(std::string("C:\\") + c.pattern, 0), c.names) << c.pattern;
    }
}

TEST_F(PlatformListing, FailuresGiveTheDosErrors) {
    ASSERT_EQ(mkdir((c_ + "/SUB").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/SUB/ONE.TXT", "12345"));
    FindRecord r;
    // Wildcards are allowed only in the last component. S* would match SUB, yet it gives path not
    // found just as a missing directory does.
    EXPECT_NE(dos_find_first("C:\\S*\\*.*", 0x37, &r), 0);
    EXPECT_EQ(dos_error(), kDosPathNotFound);
    EXPECT_NE(dos_find_first("C:\\NONE\\*.*", 0x37, &r), 0);
    EXPECT_EQ(dos_error(), kDosPathNotFound);
    // A search that matches nothing from the start gives file not found. One that runs out after a
    // match gives no more files, as the dos_find_next below shows.
    EXPECT_NE(dos_find_first("C:\\SUB\\*.DOC", 0x37, &r), 0);
    EXPECT_EQ(dos_error(), kDosFileNotFound);
    ASSERT_EQ(dos_find_first("C:\\SUB\\*.TXT", 0x37, &r), 0);
    EXPECT_EQ(r.size, 5u);
    EXPECT_EQ(r.attribute, kAttrArchive);
    EXPECT_NE(dos_find_next(&r), 0);
    EXPECT_EQ(dos_error(), kDosNoMoreFiles);
}

TEST_F(PlatformListing, AbandonedSearchesAreRecycled) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(write_host_file(c_ + "/F" + std::to_string(i) + ".TXT", ""));
    }
    // Each of these searches stops after its first entry and is never finished. The calls must all
    // succeed, so a new search has to take over the place of an abandoned one when no room is
    // left.
    FindRecord abandoned[40];
    for (FindRecord& r : abandoned)
        ASSERT_EQ(dos_find_first("C:\\*.*", 0, &r), 0);
    EXPECT_EQ(list("C:\\*.*", 0).size(), 5u);
    // A recycled search must end, not read another search's entries.
    int steps = 0;
    // The oldest search had four of the five files still to report. Zero steps shows that its
    // place was taken and that the record noticed it. If 41 searches could be open at once, it
    // would go on and count 4, so enlarging that limit means raising the number here.
    while (dos_find_next(&abandoned[0]) == 0)
        ++steps;
    EXPECT_EQ(steps, 0);
}

TEST_F(PlatformListing, SpecialEntriesAreNotListedButReadAsReadOnly) {
    ASSERT_TRUE(write_host_file(c_ + "/REAL.TXT", ""));
    ASSERT_EQ(mkfifo((c_ + "/FIFO").c_str(), 0644), 0);
    ASSERT_EQ(symlink("REAL.TXT", (c_ + "/LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (c_ + "/DANGLE").c_str()), 0);
    EXPECT_EQ(list("C:\\*.*", 0x37), std::vector<std::string>{"REAL.TXT"});
    // The attributes must be those of the entry itself and not of what it points to: DANGLE has no
    // target and still gives an answer, and LINK.TXT reads as read-only although REAL.TXT is a
    // plain writable file.
    for (const char* path : {"C:\\FIFO", "C:\\LINK.TXT", "C:\\DANGLE"}) {
        unsigned attr = 0;
        ASSERT_EQ(dos_get_attributes(path, &attr), 0) << path;
        EXPECT_EQ(attr & kAttrReadOnly, kAttrReadOnly) << path;
    }
}

// ---- the extended attribute -------------------------------------------------

TEST_F(PlatformListing, TheExtendedAttributeIsReadInItsTextFormOnly) {
    struct Case {
        std::string value;
        unsigned attribute;
    };
    // The accepted form is a small "0x" followed by hex digits to the end, with a closing NUL
    // allowed. Anything else reads as 0x20, the plain archive attribute. A valid value is taken as
    // it is, so "0x6" and "0x0" come back without the archive bit. The strings with NUL bytes need
    // their explicit lengths, or they would end at the first one.
    const Case cases[] = {
        {"0x22", 0x22}, {std::string("0x22\0", 5), 0x22},
        {"0x6", 0x06},  {"0x0", 0x00},
        {"0x21", 0x21}, {"0X22", 0x20},
        {"22", 0x20},   {"0x", 0x20},
        {"0x2g", 0x20}, {std::string("\x00\x00\x04\x00\x22\x00", 6), 0x20},
    };
    ASSERT_TRUE(write_host_file(c_ + "/F.TXT", ""));
    for (const Case& c : cases) {
        ASSERT_TRUE(set_xattr(c_ + "/F.TXT", c.value));
        unsigned attr = 0;
        ASSERT_EQ(dos_get_attributes("C:\\F.TXT", &attr), 0);
        EXPECT_EQ(attr, c.attribute) << c.value;
    }
}

TEST_F(PlatformListing, AForeignFormIsLeftAsItIs) {
    const std::string blob("\x00\x00\x04\x00\x22\x00", 6);
    ASSERT_TRUE(write_host_file(c_ + "/F.TXT", ""));
    ASSERT_TRUE(set_xattr(c_ + "/F.TXT", blob));
    // The results of the two calls are not checked. What must hold is that the six bytes stay as
    // they were, even when the requested attribute differs from the plain default.
    dos_set_attributes("C:\\F.TXT", kAttrArchive);
    dos_set_attributes("C:\\F.TXT", kAttrHidden);
    EXPECT_EQ(get_xattr(c_ + "/F.TXT"), blob);
}

// Samba's record (here version 5 after an empty text): hidden and system as Samba
// keeps them leave a file out of a plain listing, and a change rewrites the attribute
// field alone, the creation time that follows it included.
TEST_F(PlatformListing, SambasRecordIsReadAndOnlyItsAttributeFieldChanges) {
    // The record is 24 bytes: eight of header, two four-byte fields with the low byte first, and
    // eight that follow. The last literal is added as a C string, which works because it contains
    // no zero byte; one inside it would cut the record short.
    auto record = [](unsigned char flags, unsigned char attrib) {
        return std::string("\0\0\5\0\5\0\0\0", 8) + std::string(1, char(flags)) +
               std::string(3, '\0') + std::string(1, char(attrib)) + std::string(3, '\0') +
               "\x68\x2a\x52\x0b\x60\x90\xdd\x01";
    };
    ASSERT_TRUE(write_host_file(c_ + "/HID.TXT", ""));
    ASSERT_TRUE(write_host_file(c_ + "/PLAIN.TXT", ""));
    ASSERT_TRUE(set_xattr(c_ + "/HID.TXT", record(0x11, 0x26)));
    // 0x26 is hidden, system and archive, and the mask 0x11 has neither the hidden nor the system
    // bit.
    EXPECT_EQ(list("C:\\*.*", 0x11), std::vector<std::string>{"PLAIN.TXT"});
    unsigned attr = 0;
    ASSERT_EQ(dos_get_attributes("C:\\HID.TXT", &attr), 0);
    EXPECT_EQ(attr, kAttrHidden | kAttrSystem | kAttrArchive);

    ASSERT_EQ(dos_set_attributes("C:\\HID.TXT", kAttrArchive), 0);
    EXPECT_EQ(get_xattr(c_ + "/HID.TXT"), record(0x11, 0x20));
    // This record starts without bit 0x01 in its flags. Setting attributes must turn that bit on
    // and keep 0x10, so the flags go from 0x10 to 0x11 while the attribute field becomes 0x03,
    // read-only plus hidden. The archive bit goes, since the call replaces the whole set.
    ASSERT_TRUE(set_xattr(c_ + "/HID.TXT", record(0x10, 0x20)));
    ASSERT_EQ(dos_set_attributes("C:\\HID.TXT", kAttrReadOnly | kAttrHidden), 0);
    EXPECT_EQ(get_xattr(c_ + "/HID.TXT"), record(0x11, 0x03));
    ASSERT_EQ(dos_get_attributes("C:\\HID.TXT", &attr), 0);
    EXPECT_EQ(attr, kAttrReadOnly | kAttrHidden);
}

TEST_F(PlatformListing, ReadOnlyLivesInTheOwnerWriteBitForFiles) {
    ASSERT_TRUE(write_host_file(c_ + "/F.TXT", ""));
    ASSERT_EQ(chmod((c_ + "/F.TXT").c_str(), 0444), 0);
    unsigned attr = 0;
    ASSERT_EQ(dos_get_attributes("C:\\F.TXT", &attr), 0);
    // There is no extended attribute yet, so archive is the default and read-only comes from the
    // missing write bit.
    EXPECT_EQ(attr, kAttrReadOnly | kAttrArchive);

    ASSERT_EQ(dos_set_attributes("C:\\F.TXT", kAttrArchive), 0);
    struct stat st {};
    ASSERT_EQ(stat((c_ + "/F.TXT").c_str(), &st), 0);
    // Clearing read-only gives back the write bit of the owner alone: 0444 becomes 0644, not 0666.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(get_xattr(c_ + "/F.TXT"), "0x20");

    ASSERT_EQ(dos_set_attributes("C:\\F.TXT", kAttrReadOnly | kAttrArchive), 0);
    ASSERT_EQ(stat((c_ + "/F.TXT").c_str(), &st), 0);
    // Setting read-only takes away every write bit, not just the owner's, and the attribute text
    // records it as well.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(dos_get_attributes("C:\\F.TXT", &attr), 0);
    EXPECT_EQ(attr, kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(get_xattr(c_ + "/F.TXT"), "0x21");

    ASSERT_EQ(dos_set_attributes("C:\\F.TXT", kAttrHidden | kAttrSystem), 0);
    // The text has no leading zeros: hidden plus system is written as 0x6. Reading it back must
    // not add archive, which is a default only for files without a valid value.
    EXPECT_EQ(get_xattr(c_ + "/F.TXT"), "0x6");
    ASSERT_EQ(dos_get_attributes("C:\\F.TXT", &attr), 0);
    EXPECT_EQ(attr, kAttrHidden | kAttrSystem);
    ASSERT_EQ(dos_set_attributes("C:\\F.TXT", kAttrArchive), 0);
    EXPECT_EQ(get_xattr(c_ + "/F.TXT"), "0x20");
}

TEST_F(PlatformListing, ADirectoryIsReadOnlyOnlyByItsAttributeAndNeverChmodded) {
    // A file with mode 0555 would read as read-only, but for a directory the mode is not
    // consulted, so only the directory attribute is reported. The comparison with 0555 below
    // assumes a umask that removes no read or execute bits.
    ASSERT_EQ(mkdir((c_ + "/DIR").c_str(), 0555), 0);
    unsigned attr = 0;
    ASSERT_EQ(dos_get_attributes("C:\\DIR", &attr), 0);
    EXPECT_EQ(attr, kAttrDirectory);
    ASSERT_EQ(dos_set_attributes("C:\\DIR", kAttrReadOnly | kAttrDirectory), 0);
    ASSERT_EQ(dos_get_attributes("C:\\DIR", &attr), 0);
    EXPECT_EQ(attr, kAttrReadOnly | kAttrDirectory);
    struct stat st {};
    ASSERT_EQ(stat((c_ + "/DIR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(dos_set_attributes("C:\\DIR", 0), 0);
    // The caller passed 0, yet 0x10 is stored: the directory bit follows from what the entry is
    // and cannot be taken away.
    EXPECT_EQ(get_xattr(c_ + "/DIR"), "0x10");
}

}  // namespace
}  // namespace tavi
