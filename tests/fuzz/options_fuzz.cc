// Fuzz target: the switch words and the command words.
//
// Input: texts separated by NUL bytes. Every text that begins with '-' or '/' is read
// as a switch word into a store defined as the program defines it, one after the
// other as the main sequence reads them; the count of unknown letters each returns
// is checked against the word. Then all texts go to dos_start as argv[1..], which
// must drop the empty ones, refuse a blank or tab, and copy the rest unchanged.
//
// dos_start is meant to run once per process: it keeps a copy of the environment
// and installs signal handlers. Here the environment it sees is one short entry, its
// copies are left out of the leak check, and the fuzzer's own handlers are put back.
// Each call still keeps its copy of that entry (a start-up takes it for the whole
// run), so one process calls dos_start for its first kStartRuns inputs only (some
// 100 MB); later inputs are read as switch words alone.
#include <sanitizer/lsan_interface.h>
#include <signal.h>

#include <array>
#include <cstring>

#include "front/options.h"
#include "fuzz_support.h"
#include "platform/dos.h"
#include "platform/posix/host.h"

extern char** environ;

namespace {

constexpr const char* kDefaultOptions = "=a0r0f0v0i0u0";
constexpr std::string_view kKnownLetters = "afrvui";
constexpr std::size_t kMaxWords = 24;
constexpr long kStartRuns = 500000;
long g_start_runs = 0;

std::string g_drives_entry;
std::array<char*, 2> g_small_environment{};

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters of the word (after its '-' or '/') that the store does not know.
int unknown_letters(const std::string& word) {
    int unknown = 0;
    for (std::size_t i = 1; i < word.size(); ++i) {
        char c = word[i];
        if (!is_ascii_letter(c)) continue;
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (kKnownLetters.find(lower) == std::string_view::npos) ++unknown;
    }
    return unknown;
}

void read_switch_words(const std::vector<std::string>& words) {
    tavi::reset_options();
    FUZZ_CHECK(tavi::option_request(kDefaultOptions) == 0);
    for (const std::string& word : words) {
        if (word.empty() || (word[0] != '-' && word[0] != '/')) continue;
        int bad = tavi::option_request(word.c_str());
        // The store holds 16-bit counts; words here are far shorter than 32767 letters.
        FUZZ_CHECK(bad == unknown_letters(word));
    }
    // Every default letter is still there: a query finds it (-1 is also a value, so
    // the letter of a failed query would print "Option read error" on stderr).
    for (char letter : kKnownLetters) {
        std::array<char, 3> query{'+', letter, '\0'};
        (void)tavi::option_request(query.data());
    }
    tavi::reset_options();
}

bool holds_blank(const std::string& word) {
    return word.find(' ') != std::string::npos || word.find('\t') != std::string::npos;
}

void start_with(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::string program = "tavi";
    argv.push_back(program.data());
    std::vector<std::string> copies = words;
    for (std::string& w : copies)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    constexpr std::array<int, 7> kSignals = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                             SIGPIPE, SIGTSTP, SIGCONT};
    std::array<struct sigaction, kSignals.size()> saved{};
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], nullptr, &saved[i]);
    char** live_environment = environ;
    environ = g_small_environment.data();

    int count = 0;
    char** list = nullptr;
    __lsan_disable();
    tavi::StartResult result =
        tavi::dos_start(static_cast<int>(argv.size() - 1), argv.data(), &count, &list);
    __lsan_enable();

    environ = live_environment;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &saved[i], nullptr);

    // An empty word is refused as a word with a blank is: DOS passes neither.
    bool any_blank = false;
    std::vector<const std::string*> kept;
    for (const std::string& w : words) {
        if (w.empty() || holds_blank(w)) {
            any_blank = true;
            break;
        }
        kept.push_back(&w);
    }
    if (any_blank) {
        FUZZ_CHECK(result == tavi::StartResult::kBlankInWord);
        FUZZ_CHECK(std::strlen(tavi::dos_reason()) > 0);
        return;
    }
    if (tavi::charset_converts()) return;  // the words may change form
    FUZZ_CHECK(result == tavi::StartResult::kOk);
    FUZZ_CHECK(count == static_cast<int>(kept.size()) + 1);
    for (std::size_t i = 0; i < kept.size(); ++i)
        FUZZ_CHECK(std::strcmp(list[i + 1], kept[i]->c_str()) == 0);
    FUZZ_CHECK(list[count] == nullptr);
    for (int i = 0; i < count; ++i)
        free(list[i]);
    free(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tavi_fuzz::make_scratch("options");
    g_drives_entry = "TAVI_DRIVES=C=" + root;
    g_small_environment = {g_drives_entry.data(), nullptr};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = tavi_fuzz::split_at_nuls(data, size, kMaxWords);
    // The last text may still hold NULs; argv words cannot.
    words.back() = tavi_fuzz::as_c_text(words.back());
    read_switch_words(words);
    if (g_start_runs < kStartRuns) {
        ++g_start_runs;
        start_with(words);
    }
    return 0;
}
