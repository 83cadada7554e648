// The file rules as both hosts must apply them, run through the DOS services alone on
// a drive C: the test has mapped on an empty scratch folder: each refusal with its
// error and its reason, the same words on Linux and on Windows. Both platform test
// binaries call these from a case of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/common.h"
#include "platform/dos.h"

namespace file_rules_cases {

// A file made through the layer itself, holding bytes.
inline void make_dos_file(const char* path, const char* bytes) {
    int h = tavi::dos_open(path, tavi::kOpenWrite | tavi::kOpenCreate);
    ASSERT_GE(h, 0) << path << ": " << tavi::dos_reason();
    ASSERT_EQ(tavi::dos_write(h, bytes, std::char_traits<char>::length(bytes)),
              static_cast<long>(std::char_traits<char>::length(bytes)));
    ASSERT_EQ(tavi::dos_close(h), 0);
}

inline tavi::FileId id_of(const char* path) {
    tavi::FileId id;
    EXPECT_EQ(tavi::dos_file_id(path, &id), 0) << path << ": " << tavi::dos_reason();
    return id;
}

struct Refusal {
    const char* what;
    int (*call)();
    int error;
    const char* reason;
};

// C:\A.TXT, C:\B.TXT and C:\C.TXT are plain files, C:\RO.TXT a read-only one.
inline int delete_missing() {
    return tavi::dos_delete("C:\\NONE.TXT");
}
inline int read_word_missing() {
    unsigned word = 0;
    return tavi::dos_get_attributes("C:\\NONE.TXT", &word);
}
inline int set_word_missing() {
    return tavi::dos_set_attributes("C:\\NONE.TXT", tavi::kAttrHidden);
}
inline int put_state_back_missing() {
    tavi::AttributeState state;
    state.attribute = tavi::kAttrArchive;
    return tavi::dos_set_attribute_state("C:\\NONE.TXT", state);
}
inline int set_word_of_a_root() {
    return tavi::dos_set_attributes("C:\\", tavi::kAttrHidden);
}
inline int open_missing() {
    return tavi::dos_open("C:\\NONE.TXT", tavi::kOpenRead);
}
inline int identity_missing() {
    tavi::FileId id;
    return tavi::dos_file_id("C:\\NONE.TXT", &id);
}
inline int rename_onto_a_file() {
    return tavi::dos_rename("C:\\A.TXT", "C:\\B.TXT");
}
inline int make_directory_onto_a_file() {
    return tavi::dos_make_directory("C:\\B.TXT");
}
inline int move_onto_a_file_without_consent() {
    return tavi::dos_move_entry("C:\\A.TXT", "C:\\B.TXT", id_of("C:\\A.TXT"), nullptr);
}
inline int move_over_another_than_consented() {
    const tavi::FileId consented = id_of("C:\\C.TXT");
    return tavi::dos_move_entry("C:\\A.TXT", "C:\\B.TXT", id_of("C:\\A.TXT"), &consented);
}
inline int move_over_a_read_only_file() {
    const tavi::FileId consented = id_of("C:\\RO.TXT");
    return tavi::dos_move_entry("C:\\A.TXT", "C:\\RO.TXT", id_of("C:\\A.TXT"), &consented);
}
inline int replace_a_read_only_file() {
    return tavi::dos_rename_replace("C:\\A.TXT", "C:\\RO.TXT");
}
inline int delete_a_read_only_file() {
    return tavi::dos_delete("C:\\RO.TXT");
}
inline int write_a_read_only_file() {
    return tavi::dos_open("C:\\RO.TXT", tavi::kOpenWrite);
}
inline int make_a_long_name() {
    return tavi::dos_make_directory("C:\\LONGNAMES.TEXT");
}
inline int make_a_device_name() {
    return tavi::dos_open("C:\\NUL.TXT", tavi::kOpenWrite | tavi::kOpenCreate);
}
inline int open_new_onto_a_file() {
    return tavi::dos_open("C:\\B.TXT", tavi::kOpenWrite | tavi::kOpenCreate | tavi::kOpenNew);
}
inline int commit_what_is_no_temporary() {
    int h = tavi::dos_open("C:\\B.TXT", tavi::kOpenRead);
    const bool refused =
        tavi::dos_commit_temporary(h, "C:\\D.TXT", nullptr) == tavi::Commit::kNotInPlace;
    tavi::dos_close(h);  // a service that succeeds leaves the last failure as it was
    return refused ? -1 : 0;
}

// Every refusal the rules make, with the same error and reason on every host; nothing
// changes on the way.
inline void check_refusals() {
    make_dos_file("C:\\A.TXT", "a");
    make_dos_file("C:\\B.TXT", "b");
    make_dos_file("C:\\C.TXT", "c");
    make_dos_file("C:\\RO.TXT", "ro");
    ASSERT_EQ(tavi::dos_set_attributes("C:\\RO.TXT", tavi::kAttrReadOnly), 0);
    constexpr const char* kNotFound = "File not found";
    constexpr const char* kInUse = "The name is taken by another file";
    constexpr const char* kTaken = "Another file has taken the name meanwhile";
    constexpr const char* kNotReplaced = "The destination cannot be replaced";
    constexpr const char* kReadOnly = "The file is read-only";
    constexpr const char* kNotDos = "Not a DOS file name";
    const Refusal kCases[] = {
        {"delete a missing file", delete_missing, tavi::kDosFileNotFound, kNotFound},
        {"read the word of a missing file", read_word_missing, tavi::kDosFileNotFound, kNotFound},
        {"set the word of a missing file", set_word_missing, tavi::kDosFileNotFound, kNotFound},
        {"put a state back on a missing file", put_state_back_missing, tavi::kDosFileNotFound,
         kNotFound},
        {"set the word of a drive's root", set_word_of_a_root, tavi::kDosAccessDenied,
         "A drive's root keeps no attribute word"},
        {"open a missing file", open_missing, tavi::kDosFileNotFound, kNotFound},
        {"the identity of a missing file", identity_missing, tavi::kDosFileNotFound, kNotFound},
        {"rename onto a file", rename_onto_a_file, tavi::kDosAccessDenied, kInUse},
        {"make a directory onto a file", make_directory_onto_a_file, tavi::kDosAccessDenied,
         kInUse},
        {"open as new onto a file", open_new_onto_a_file, tavi::kDosAccessDenied, kInUse},
        {"move onto a file without consent", move_onto_a_file_without_consent,
         tavi::kDosAccessDenied, kTaken},
        {"move over another file than the one consented to", move_over_another_than_consented,
         tavi::kDosAccessDenied, kTaken},
        {"move over a read-only file", move_over_a_read_only_file, tavi::kDosAccessDenied,
         kNotReplaced},
        {"replace a read-only file", replace_a_read_only_file, tavi::kDosAccessDenied,
         kNotReplaced},
        {"delete a read-only file", delete_a_read_only_file, tavi::kDosAccessDenied, kReadOnly},
        {"write a read-only file", write_a_read_only_file, tavi::kDosAccessDenied, kReadOnly},
        {"make a long name", make_a_long_name, tavi::kDosAccessDenied, kNotDos},
        {"make a device name", make_a_device_name, tavi::kDosAccessDenied, kNotDos},
        {"commit what is no temporary copy", commit_what_is_no_temporary, tavi::kDosAccessDenied,
         "Not a temporary copy"},
    };
    for (const Refusal& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.call(), 0);
        EXPECT_EQ(tavi::dos_error(), c.error);
        EXPECT_STREQ(tavi::dos_reason(), c.reason);
    }
    for (const char* name : {"C:\\A.TXT", "C:\\B.TXT", "C:\\C.TXT", "C:\\RO.TXT"}) {
        EXPECT_EQ(tavi::dos_exists(name), 1) << name;
    }
    EXPECT_EQ(tavi::dos_exists("C:\\LONGNAMES.TEXT"), 0);
}

// One temporary copy at a time: a second is refused and the first stays whole, still
// the caller's to write and commit.
inline void check_one_temporary_at_a_time() {
    int first = tavi::dos_create_temporary("C:\\ONE.TXT");
    ASSERT_GE(first, 0) << tavi::dos_reason();
    EXPECT_EQ(tavi::dos_create_temporary("C:\\TWO.TXT"), -1);
    EXPECT_EQ(tavi::dos_error(), 31);  // general failure
    EXPECT_STREQ(tavi::dos_reason(), "A temporary copy is already open");
    EXPECT_EQ(tavi::dos_write(first, "one", 3), 3) << tavi::dos_reason();
    EXPECT_EQ(tavi::dos_commit_temporary(first, "C:\\ONE.TXT", nullptr), tavi::Commit::kDurable)
        << tavi::dos_reason();
    int h = tavi::dos_open("C:\\ONE.TXT", tavi::kOpenRead);
    ASSERT_GE(h, 0);
    char bytes[8] = {};
    EXPECT_EQ(tavi::dos_read(h, bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(bytes, 3), "one");
    tavi::dos_close(h);
    EXPECT_EQ(tavi::dos_exists("C:\\TWO.TXT"), 0);
}

// A file deleted after its copy goes only while it holds what was copied: one written
// to meanwhile (a live log) stays, with the reason; an untouched one goes.
inline void check_a_changed_file_stays() {
    make_dos_file("C:\\LOG.TXT", "first line\n");
    make_dos_file("C:\\DONE.TXT", "done\n");
    tavi::FileId log;
    tavi::FileId done;
    for (auto [path, id] : {std::pair{"C:\\LOG.TXT", &log}, std::pair{"C:\\DONE.TXT", &done}}) {
        int h = tavi::dos_open(path, tavi::kOpenRead);
        ASSERT_GE(h, 0) << path;
        ASSERT_EQ(tavi::dos_handle_id(h, id), 0) << tavi::dos_reason();
        tavi::dos_close(h);
    }
    int w = tavi::dos_open("C:\\LOG.TXT", tavi::kOpenWrite | tavi::kOpenAppend);
    ASSERT_GE(w, 0) << tavi::dos_reason();
    ASSERT_EQ(tavi::dos_write(w, "second line\n", 12), 12);
    ASSERT_EQ(tavi::dos_close(w), 0);
    EXPECT_EQ(tavi::dos_delete_file("C:\\LOG.TXT", log), -1);
    EXPECT_EQ(tavi::dos_error(), tavi::kDosAccessDenied);
    EXPECT_STREQ(tavi::dos_reason(), "The file has changed since it was copied");
    EXPECT_EQ(tavi::dos_exists("C:\\LOG.TXT"), 1);
    EXPECT_EQ(tavi::dos_delete_file("C:\\DONE.TXT", done), 0) << tavi::dos_reason();
    EXPECT_EQ(tavi::dos_exists("C:\\DONE.TXT"), 0);
}

}  // namespace file_rules_cases
