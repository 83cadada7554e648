// What the host holds beside DOS files, in both builds: device names are never made,
// links and FIFOs are never sources, a directory that is no DOS name holds no source,
// and TAVI_DRIVES maps a host folder of any name and a whole drive.
#include <cctype>

#include "harness.h"
#include "rows.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

TAVI_PRINT_ROWS_BY(name)

struct DeviceCase {
    const char* name;
};

class DeviceName : public TwoDrives, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceName, IsNoDestinationName) {
    ASSERT_TRUE(make_dir(c + "/OUT") && write_file(c + "/A.TXT", "a"));
    const std::string dest = std::string("C:\\OUT\\") + GetParam().name;
    RunResult r = run({"-v2", "C:\\A.TXT", dest});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\A.TXT: the destination name is a DOS device name.  skip...\n"))
        << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_TRUE(list_dir(c + "/OUT").empty()) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceName,
                         ::testing::Values(DeviceCase{"CON"}, DeviceCase{"nul"},
                                           DeviceCase{"AUX.TXT"}, DeviceCase{"Prn.Log"},
                                           DeviceCase{"COM1"}, DeviceCase{"com9.dat"},
                                           DeviceCase{"LPT1"}, DeviceCase{"CLOCK$"},
                                           DeviceCase{"NUL.TXT"}),
                         [](const auto& info) {
                             std::string id = info.param.name;
                             for (char& ch : id)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return id;
                         });

using HostNames = TwoDrives;

TEST_F(HostNames, ADeviceNameIsNoDestinationDirectory) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"C:\\A.TXT", "D:\\CON\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\A.TXT: the destination directory is not a DOS name.  skip...\n"));
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_TRUE(list_dir(d).empty());
}

// Neither a link nor a FIFO is listed as a source: the link's target stays where it is.
TEST_F(HostNames, LinksAndFifosAreNoSources) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/KEEP"));
    ASSERT_TRUE(write_file(c + "/KEEP/PRECIOUS.TXT", "precious"));
    ASSERT_TRUE(make_symlink("../KEEP/PRECIOUS.TXT", c + "/IN/LINK.TXT"));
    ASSERT_TRUE(make_symlink(c + "/KEEP/PRECIOUS.TXT", c + "/IN/KEEP.TXT"));
    ASSERT_TRUE(make_fifo(c + "/IN/FIFO.TXT"));
    ASSERT_TRUE(write_file(c + "/IN/F.TXT", "f"));
    RunResult r = run({"-v2", "C:\\IN\\*.*", "D:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\IN\\F.TXT ---> D:\\OUT\\F.TXT\n")) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/KEEP/PRECIOUS.TXT"), "precious");
    EXPECT_EQ(list_dir(d + "/OUT"), std::vector<std::string>{"F.TXT"});
    EXPECT_EQ(list_dir(c + "/IN"), (std::vector<std::string>{"FIFO.TXT", "KEEP.TXT", "LINK.TXT"}));
    for (const char* source : {"C:\\IN\\LINK.TXT", "C:\\IN\\FIFO.TXT"}) {
        RunResult one = run({"-v2", source, "D:\\OUT\\"});
        EXPECT_EXIT_STATUS(one, 0);
        EXPECT_EQ(one.out, "") << source << "\n" << describe(one);
    }
    EXPECT_EQ(read_file(c + "/KEEP/PRECIOUS.TXT"), "precious");
}

// A directory that is no DOS name is outside the view: nothing in it is a source.
TEST_F(HostNames, ADirectoryThatIsNoDosNameHoldsNoSource) {
    ASSERT_TRUE(make_dir(c + "/LONGDIRNAME") && write_file(c + "/LONGDIRNAME/Q.TXT", "q"));
    for (const char* source :
         {"C:\\LONGDIRNAME\\Q.TXT", "C:\\LONGDIRNAME\\*.*", "C:\\longdirname\\q.txt"}) {
        RunResult r = run({"-v2", source, "D:\\OUT\\"});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.out, "") << source << "\n" << describe(r);
        EXPECT_EQ(r.err, "") << source;
    }
    EXPECT_EQ(read_file(c + "/LONGDIRNAME/Q.TXT"), "q");
    EXPECT_FALSE(exists(d + "/OUT"));
}

// Only the DOS side is bound to code page 932: a host folder may hold any character.
TEST_F(HostNames, ADriveMapsAFolderOfAnyName) {
    const std::string folder = tmp + "/Jos\xC3\xA9-\xE2\x82\xAC";
    ASSERT_TRUE(make_dir(folder + "/IN") && write_file(folder + "/IN/A.TXT", "a"));
    drives = "C=" + folder + ";D=" + d;
    cwd = folder;
    extra_env.push_back("LC_ALL=C.UTF-8");
    RunResult r = run({"-v2", "C:\\IN\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\IN\\A.TXT ---> D:\\A.TXT\n")) << describe(r);
    EXPECT_EQ(read_file(d + "/A.TXT"), "a");
    EXPECT_FALSE(exists(folder + "/IN/A.TXT"));
}

// DOS folds ASCII letters only: я.TXT and Я.TXT are two names. Where the host holds
// both (Linux), the rename renames; where it folds them onto one file (Windows, and
// Wine on any tree), the new name reaches the old file, and the move is refused with
// a line on standard error rather than said to be done.
TEST_F(HostNames, ARenameBeyondAsciiCase) {
    const std::string small = "\xD1\x8F.TXT";
    const std::string capital = "\xD0\xAF.TXT";
    ASSERT_TRUE(write_file(c + "/" + small, "ya"));
    extra_env.push_back("LC_ALL=C.UTF-8");
    RunResult r = run({"-v2", "C:\\" + small, "C:\\" + capital});
    EXPECT_EXIT_STATUS(r, 0);
    if (wine_mode()) {
        // Refused either before the move (the name reaches the old file outside the
        // listing) or by the rename itself (the name is taken): never said to be done.
        EXPECT_TRUE(r.err.find("not the DOS entry of its name") != std::string::npos ||
                    r.err.find("The name is taken") != std::string::npos)
            << describe(r);
        EXPECT_EQ(list_dir(c), std::vector<std::string>{small}) << describe(r);
        EXPECT_EQ(read_file(c + "/" + small), "ya");
    } else {
        EXPECT_EQ(r.err, "") << describe(r);
        EXPECT_EQ(list_dir(c), std::vector<std::string>{capital}) << describe(r);
        EXPECT_EQ(read_file(c + "/" + capital), "ya");
    }
}

// A malformed TAVI_DRIVES is explained with an example in this host's own paths.
TEST_F(HostNames, TheDriveMapMessageShowsThisHostsExample) {
    drives = "C";
    RunResult r = run({"C:\\A.TXT", "C:\\B.TXT"});
    EXPECT_EXIT_STATUS(r, 1);
    const char* example = wine_mode() ? "for example C=D:\\dos\\c;E=\\\\server\\share\\dos"
                                      : "for example C=/srv/dos/c;D=/media/usb";
    EXPECT_NE(r.err.find(example), std::string::npos) << describe(r);
}

// A letter on a whole drive (the host's root): the run starts.
TEST_F(HostNames, ALetterMapsAWholeDrive) {
    drives = wine_mode() ? "C=Z:\\;D=" + d : "C=/;D=" + d;
    RunResult r = run({"-v2", "C:\\NO-SUCH\\*.*", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "") << describe(r);
}

}  // namespace
}  // namespace tavi_e2e
