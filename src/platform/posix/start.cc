// Start-up: the standard descriptors, the character set, the environment copy, the
// signal handling, the command words in code page 932 and the drive map.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/owned.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {
bool holds_blank(const char* word) {
    return strchr(word, ' ') != nullptr || strchr(word, '\t');
}

// The reason for refusing a word, with the word quoted (cut with "..." when long).
void word_message(std::string_view why, const char* word) {
    std::array<char, 512> text{};
    copy_text(text, why);
    std::array<char, 300> shown{};
    text_to_dos_shown(word, shown.data(), shown.size());
    if (!append_text(text, shown.data()) || strlen(word) >= shown.size() - 1) {
        append_text(text, "...");
    }
    append_text(text, "\"");
    set_host_failure(HostError::kOther, text.data());
}

void blank_message(const char* word) {
    word_message("An argument holds a blank or a tab, which DOS cannot pass as one word: \"", word);
}

void unwritable_message(const char* word) {
    word_message(
        "An argument holds a character that code page 932 cannot write, "
        "so DOS could not pass it (shown as '?'): \"",
        word);
}

// The word in CP932, in memory of its own; nullptr when it has no CP932 form (or
// memory ran out, *unwritable false).
char* dos_word(const char* word, bool* unwritable) {
    std::size_t size = 2 * strlen(word) + 1;
    char* copy = static_cast<char*>(sys::malloc(size));
    std::size_t len = 0;
    *unwritable = copy != nullptr && !text_to_dos(word, copy, size, &len);
    if (*unwritable) {
        sys::free(copy);
        return nullptr;
    }
    return copy;
}

char g_no_word[] = "";

// The program path is only shown, never looked up: it may not fail.
char* dos_program_path(const char* path) {
    std::size_t size = 2 * strlen(path) + 1;
    char* copy = static_cast<char*>(sys::malloc(size));
    if (copy != nullptr) text_to_dos_shown(path, copy, size);
    return copy;
}

// Fills list with the DOS words; on a refusal list still holds (and ends after) the
// words taken so far.
StartResult words_from_argv(int argc, char** argv, char** list, int* count) {
    int n = 0;
    char* program = argc > 0 ? dos_program_path(argv[0]) : nullptr;
    list[n++] = program != nullptr ? program : g_no_word;
    list[n] = nullptr;
    *count = n;
    for (int i = 1; i < argc; ++i) {
        // A command tail never carries an empty word; dropping one would silently
        // make another word the destination.
        if (argv[i][0] == '\0') {
            set_host_failure(HostError::kOther,
                             "An argument is empty, which DOS cannot pass as a word (an empty "
                             "variable?)");
            return StartResult::kBlankInWord;
        }
        if (holds_blank(argv[i])) {
            blank_message(argv[i]);
            return StartResult::kBlankInWord;
        }
        bool unwritable = false;
        char* word = dos_word(argv[i], &unwritable);
        if (unwritable) {
            unwritable_message(argv[i]);
            return StartResult::kUnwritableWord;
        }
        if (word == nullptr) {
            set_host_failure(HostError::kOther, "Not enough memory.");
            return StartResult::kNoMemory;
        }
        list[n++] = word;
        list[n] = nullptr;
        *count = n;
    }
    return StartResult::kOk;
}

void free_words(char** list) {
    for (char** w = list; *w != nullptr; ++w) {
        if (*w != g_no_word) sys::free(*w);
    }
    sys::free(list);
}
}  // namespace

namespace {
// A standard descriptor left closed would be taken by the next file opened, and a
// message meant for standard error would land inside that file.
void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys::fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        Fd null_fd(sys::open("/dev/null", O_RDWR, 0));
        if (null_fd.get() == fd) null_fd.release();  // it is the standard descriptor now
    }
}
}  // namespace

// The words and the environment are taken in CP932; TAVI_DRIVES names host
// directories and is read as the host gave it.
StartResult dos_start(int argc, char** argv, int* word_count, char*** words) {
    open_closed_standard_descriptors();
    charset_init();
    environment_copy();
    console_install_signals();
    char** list = static_cast<char**>(sys::malloc((argc + 1) * sizeof(char*)));
    if (list == nullptr) {
        set_host_failure(HostError::kOther, "Not enough memory.");
        return StartResult::kNoMemory;
    }
    StartResult made = words_from_argv(argc, argv, list, word_count);
    if (made != StartResult::kOk) {
        free_words(list);
        return made;
    }
    *words = list;
    const char* drives = sys::getenv("TAVI_DRIVES");
    if (dos_map_drives(drives == nullptr ? "" : drives) != 0) return StartResult::kBadDrives;
    return StartResult::kOk;
}

}  // namespace tavi
