// The Wine mode of the end-to-end suite, and every case it skips with the reason.
#include "wine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tavi_e2e {

namespace {
// Whole suites ("Suite.*") or single cases ("Suite.Case"), a parameterised suite by
// its class name (without the instance before the '/') and a case by its name before
// the '/', and why each does not apply to tavi.exe.
struct Skip {
    // A pattern in the forms matches() accepts. It needs the '.' between suite and case, and a
    // misspelt entry skips nothing and raises no error.
    const char* test;
    // Handed out as a bare pointer by wine_skip_reason, so it must point to text that lives as
    // long as the program, as string literals do.
    const char* reason;
};

// Shared by the fault walk and the kill walk. It is true only of the scenarios kUnderWine does not
// list, so the two tables have to be changed together.
constexpr const char* kWalkUnderWine =
    "under Wine the walks run over one scenario (kUnderWine): a run of tavi.exe costs about "
    "0.2 s there, and a walk over every scenario would take more than an hour";
// Shared by the cases whose hook replaces the source while a copy is under way.
constexpr const char* kSourceHeldOpen =
    "tavi.exe holds the source open from its claim to its delete, and another process can "
    "neither rename a file over a file that is open (Wine refuses it as Windows does) nor free "
    "its name (a delete only marks it until tavi.exe closes it): the hook that would set the "
    "case up fails";
constexpr const char* kStampsAndModes =
    "checks POSIX mode bits and nanosecond stamps: Windows keeps no mode and a write time in "
    "100 ns steps";

// Searched from the top, and the first matching entry gives the reason, so a narrow entry with its
// own reason must stand above a wider one for the same suite. An entry can cover a single
// instance: "/Append" skips that row of DestinationTaken and leaves its other rows running.
constexpr Skip kSkips[] = {
    // POSIX signals, job control and host limits
    {"SignalEnds.*", "POSIX signals (SIGTERM, SIGHUP, SIGALRM...) are no Windows events"},
    {"CopySafety.SignalsIgnoredAtTheStartStayIgnored",
     "POSIX signal dispositions (SIGHUP, SIGTERM ignored by the caller)"},
    {"CopySafety.ADeclinedMovePutsTheModeBackWithTheWord", "checks a POSIX mode (0666)"},
    {"CopySafety.AFileSizeLimitIsToldAsItself",
     "a file-size limit (RLIMIT_FSIZE) and SIGXFSZ are POSIX's"},
    {"SlowCopy.*", "interrupts a copy by POSIX signals"},
    {"JobControl.*", "Ctrl-Z job control is a POSIX terminal's"},
    {"Interrupted.*", "interrupts the run by POSIX signals"},
    {"Permissions.*", "POSIX permission bits and file owners have no Win32 counterpart"},
    // the walks: each run of tavi.exe costs about 0.1 s more under Wine
    {"FaultWalk.NoFileIsLostWhicheverCallFails/*", kWalkUnderWine},
    {"KillWalk.NothingIsLostWhereverTheRunIsKilled/*", kWalkUnderWine},
    {"Race.DestinationDirectoryRenamedMidRunIsFollowed",
     "tavi.exe reaches a destination directory by its path, not by a handle held on it: a "
     "directory renamed mid-run is not followed, and the moves into it fail with a message"},
    {"NothingLost.MovesCommittedAsAGroupSurviveAPowerCutAtEveryStep",
     "cuts the power at POSIX host calls of a commit tavi.exe makes one copy at a time"},
    {"GroupCommit.*",
     "fails and pauses POSIX host calls of a commit tavi.exe makes one copy at a time"},
    // runs side by side
    {"HeldSource.*",
     "the test holds the source with a POSIX flock, which tavi.exe's LockFileEx claim does not "
     "meet under Wine"},
    {"SideBySide.*",
     "eight runs at once of the Linux program, round after round; under Wine "
     "one shared wine server serialises them"},
    {"OneNameTwoSources.*",
     "eight runs at once of the Linux program, round after round; under "
     "Wine one shared wine server serialises them"},
    {"NothingLost.SourceReplacedDuringTheCopyIsNotDeleted", kSourceHeldOpen},
    {"NothingLost.FileOfAnotherCaseUnderTheSourceNameIsNotDeleted", kSourceHeldOpen},
    {"VanishedSource.*",
     "on Windows another process's delete of a file that is open only marks it for deletion: "
     "tavi.exe holds the source open from its claim on, so it is still there to be moved"},
    {"DestinationTaken.TheOtherFileAndTheSourceStay/Append",
     "tavi.exe holds an append's destination open without sharing its delete, so another "
     "process cannot move its file onto the name and the append completes"},
    {"UnmovedTest.ASkipAfterTheDestinationWasClearedPutsItsWordBack",
     "Wine keeps hidden and system in user.DOSATTRIB but not archive: the word put back reads "
     "0x02 on the Linux side"},
    {"NothingLost.FileSizeLimitIsAnOrdinaryFailedWrite",
     "a file-size limit (RLIMIT_FSIZE) and SIGXFSZ are POSIX's"},
    {"NothingLost.PreMadeTemporaryNamesNeverStopAMove",
     "runs the program as process 1 of a PID namespace, so that the temporary names it takes "
     "are known; unshare cannot start tavi.exe, which names them by its Windows process id"},
    {"Progress.*", "no status line is drawn on Windows yet"},
    {"Careful.DryRunLeavesAnInterruptedAppendForTheNextRun",
     "tavi.exe keeps no journal for an append yet, so a killed append leaves none to keep"},
    {"Clone.TheWholeFileIsClonedSoItsBlocksAreShared",
     "the POSIX layer clones a copy's blocks (FICLONE); tavi.exe copies them through the "
     "buffer"},
    // the stores of the Linux layer
    {"SambaShare.*", "the Samba store of the Linux layer: under Wine, Wine keeps the attributes"},
    {"NtfsMount.*", "the ntfs-3g store of the Linux layer: under Wine, Wine keeps the attributes"},
    {"SambaReadOnly.*", "the Samba store of the Linux layer"},
    // what Windows does not keep
    {"MoveTest.CrossDriveMoveKeepsTimeModeAndAttributes", kStampsAndModes},
    {"AppendMove.*", kStampsAndModes},
    {"SpanningDrive.MoveIntoLinkedDirectoryCopiesAndKeepsStamp", kStampsAndModes},
    {"TransferTest.EmptySourceGivesEmptyDestination", kStampsAndModes},
    // where Wine is not Windows
    {"Terminal.PromptOnTheTerminalItself",
     "Wine's console redraws a terminal with its own escape sequences"},
    {"DriveNames.*",
     "checks host name bytes on the Linux side, which under Wine are Wine's mapping of UTF-16; "
     "a drive's name setting changes nothing on Windows"},
    {"CLocale.*", "names on the Linux side are Wine's mapping of UTF-16, not raw Shift_JIS bytes"},
    {"Utf8Locale.*", "names on the Linux side are Wine's mapping of UTF-16 in its own locale"},
    {"RenameTest.ReplyCharactersStayWholeInUtf8",
     "the terminal's character set is Wine's console's, not the locale tavi reads"},
    // by design on Windows
    {"BadInput.UnsetDrivesMapsCToTheHostRoot",
     "without TAVI_DRIVES the drives are the host's own letters on Windows"},
    {"MacroTest.KrDirFoundAlongPath", "PATH under Wine is Wine's own Windows PATH"},
    {"MacroTest.KrDirPassesOverPathElementsWithoutADosForm",
     "PATH under Wine is Wine's own Windows PATH"},
    {"DirectoryTest.ADirectoryOnAReadOnlyFilesystemGivesTheReason",
     "mounts a read-only tmpfs and checks the POSIX reason text"},
    {"DirectoryTest.NearThePathLimitEveryFailureGivesItsReason",
     "the POSIX host's path limit (PATH_MAX) and its reason texts"},
    {"Terminal.ControlCharactersInNamesNeverReachTheTerminalRaw",
     "a UTF-8 C1 character in a host name has no code page 932 form under Wine, so tavi.exe "
     "never lists the name"},
};

// Cases that run although an entry above skips the rest of their kind.
// The replace of an old destination across filesystems: the copy, its commit over the
// old file and the source's delete.
constexpr const char* kUnderWine[] = {
    "FaultWalk.NoFileIsLostWhicheverCallFails/CrossFsOntoExisting",
    "KillWalk.NothingIsLostWhereverTheRunIsKilled/CrossFsOntoExisting",
};

// "Suite.*", "Suite.Case" (a parameterised case by its name before the '/'),
// "Suite.Case/*" (every instance of it) or "Suite.Case/Instance".
bool matches(std::string_view pattern, std::string_view suite, std::string_view name) {
    std::size_t dot = pattern.find('.');
    // The suite is compared whole, so an entry for one suite never reaches another whose name
    // merely begins the same way.
    if (pattern.substr(0, dot) != suite) return false;
    std::string_view rest = pattern.substr(dot + 1);
    // The star counts only when it is the entire case part or follows a '/'. In a pattern such as
    // "Suite.Part*" it would be compared as an ordinary character.
    if (rest == "*") return true;
    std::size_t slash = rest.find('/');
    // Cutting the running name at '/' makes the pattern "Case" match "Case/0" and "Case/Append"
    // alike. A plain case has no '/', find gives npos, and substr keeps the whole name.
    if (slash == std::string_view::npos) return name.substr(0, name.find('/')) == rest;
    if (rest.substr(slash) == "/*") return name.substr(0, name.find('/')) == rest.substr(0, slash);
    // With an instance named, the full name must agree, which is how one row is picked out of a
    // parameterised case.
    return name == rest;
}
}  // namespace

// Set but empty counts as off. Any other value turns the mode on, "0" included.
bool wine_mode() {
    const char* v = std::getenv("TAVI_E2E_WINE");
    return v != nullptr && *v != '\0';
}

// Wine maps Z: to the host's root by default, so "/tmp/c" becomes "Z:\tmp\c". The path must be
// absolute: "tmp/c" would give "Z:tmp\c", which Windows reads relative to the current directory of
// Z:.
std::string wine_path(const std::string& host) {
    std::string out = "Z:";
    for (char c : host)
        out += c == '/' ? '\\' : c;
    return out;
}

// Rewrites a drive list entry by entry, keeping order and separators: "C=/tmp/c;E=/tmp/d" becomes
// "C=Z:\tmp\c;E=Z:\tmp\d".
std::string wine_drives(const std::string& drives) {
    std::string out;
    std::size_t at = 0;
    // The bound is <= so that an empty entry after a final ';' is still handled. For "C=/a;" the
    // second round starts at 5, the string's size, and puts the ';' back. After the last entry, at
    // is size + 1 and the loop ends.
    while (at <= drives.size()) {
        std::size_t end = drives.find(';', at);
        if (end == std::string::npos) end = drives.size();
        std::string entry = drives.substr(at, end - at);
        // The size test comes first because entry[1] and entry[2] are read after it. Only a
        // one-character name with an absolute host path is translated; anything else, such as a
        // malformed entry a test passes on purpose, goes through unchanged.
        if (entry.size() > 2 && entry[1] == '=' && entry[2] == '/') {
            entry = entry.substr(0, 2) + wine_path(entry.substr(2));
        }
        // Testing at as well as out keeps a leading empty entry: with ";C=/a" out is still empty
        // in the second round, but at is 1, so the ';' is written.
        if (!out.empty() || at > 0) out += ';';
        out += entry;
        at = end + 1;
    }
    return out;
}

// Null means the current test runs. The answer does not look at wine_mode(), so it means something
// only to a caller that knows the run is under Wine.
const char* wine_skip_reason() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // GoogleTest has no current test outside a running one, and then there is nothing to skip.
    if (info == nullptr) return nullptr;
    std::string_view suite = info->test_suite_name();
    // A parameterised suite is reported with its instance in front: "Words/BadSwitch" is cut to
    // "BadSwitch", the form the tables use. A name without '/' is kept from position 0.
    suite = suite.substr(suite.find('/') == std::string_view::npos ? 0 : suite.find('/') + 1);
    for (const char* runs : kUnderWine) {
        if (matches(runs, suite, info->name())) return nullptr;
    }
    for (const Skip& s : kSkips) {
        if (matches(s.test, suite, info->name())) return s.reason;
    }
    return nullptr;
}

// WINEDEBUG=-all silences Wine's own diagnostics, which would otherwise land on the standard error
// that tests compare byte for byte. Wine finds its prefix through WINEPREFIX or, failing that,
// under HOME.
std::vector<std::string> wine_environment() {
    std::vector<std::string> env = {"WINEDEBUG=-all"};
    for (const char* name : {"WINEPREFIX", "HOME"}) {
        const char* v = std::getenv(name);
        // An unset variable is left out instead of being passed as empty, so Wine can still fall
        // back to its default.
        if (v != nullptr) env.push_back(std::string(name) + "=" + v);
    }
    return env;
}

}  // namespace tavi_e2e
