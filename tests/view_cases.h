// Names outside the view as both hosts must treat them, run through the DOS services
// alone: a name of dots alone is none (DOS drops a final dot, so "...." asks for
// "...", which a host may hold), a long name is outside the view, and neither reaches,
// changes or deletes the host entry it spells; a word naming the long name is told so.
// The test makes, under drive C:, a file "...", a directory "...." holding X.TXT and a
// file "longer-name.text"; both platform test binaries call this from a case of their
// own and then check those are untouched.
#pragma once

#include <gtest/gtest.h>

#include "platform/dos.h"

namespace view_cases {

inline void expect_no_entry_reached() {
    for (const char* path : {"C:\\....", "C:\\.....", "C:\\.....\\X.TXT", "C:\\longer-name.text",
                             "C:\\LONGER-NAME.TEXT"}) {
        EXPECT_EQ(tavi::dos_exists(path), 0) << path;
        unsigned attribute = 0;
        EXPECT_EQ(tavi::dos_get_attributes(path, &attribute), -1) << path;
        tavi::FileId id;
        EXPECT_EQ(tavi::dos_file_id(path, &id), -1) << path;
        EXPECT_EQ(tavi::dos_delete(path), -1) << path;
        EXPECT_EQ(tavi::dos_rename(path, "C:\\NEW.TXT"), -1) << path;
    }
    EXPECT_EQ(tavi::dos_exists("C:\\NEW.TXT"), 0);
    // A word naming the long name is told that it lies outside the view; a long name no
    // entry holds, and an 8.3 name, are not.
    struct Told {
        const char* path;
        int outside;
    };
    for (const Told& t : {Told{"C:\\longer-name.text", 1}, Told{"C:\\other-long-name.text", 0},
                          Told{"C:\\NEW.TXT", 0}, Told{"C:\\*.text", 0}}) {
        EXPECT_EQ(tavi::dos_outside_view(t.path), t.outside) << t.path;
    }
}

}  // namespace view_cases
