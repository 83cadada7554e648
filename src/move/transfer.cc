// The transfer of one file: a rename on one drive, a copy and delete across
// drives, and the copy itself (replace or append) with the final ^Z rule and the
// source's stamp and attributes.
#include <array>
#include <cstddef>

#include "move/move.h"

namespace tavi {

namespace {

constexpr std::size_t kBufferSize = 32768;
constexpr char kControlZ = 0x1A;

// The ^Z rule looks at the last piece of a file read 100 bytes at a time: only a
// last piece shorter than 100 bytes loses a final ^Z.
constexpr long long kChunk = 100;

// Bytes left for the buffer after the bulk copy; at least one, so that the final
// byte is always seen before it is written.
constexpr long long kTail = 100;

// The reason of the last failed service, or its DOS error code when the layer has no text.
void write_layer_reason() {
    const char* reason = dos_reason();
    if (reason != nullptr && reason[0] != '\0') {
        dos_err(reason);
        return;
    }
    std::array<char, 16> code{};
    unsigned error = static_cast<unsigned>(dos_error());
    std::size_t at = code.size() - 1;
    do {
        code[--at] = char('0' + error % 10);
        error /= 10;
    } while (error > 0 && at > 0);
    dos_err("DOS error ");
    dos_err(code.data() + at);
}

// One line that says which transfer failed and why, so that no failure is silent.
// own_reason, when given, is what the program itself found wrong; otherwise the
// layer's reason for the last failed service is shown.
void report_failure(std::string_view verb, const char* source, const char* destination,
                    std::string_view own_reason = {}) {
    dos_err("Can't ");
    dos_err(verb);
    dos_err(" ");
    dos_err(source);
    dos_err(" to ");
    dos_err(destination);
    dos_err(": ");
    if (own_reason.empty()) {
        write_layer_reason();
    } else {
        dos_err(own_reason);
    }
    dos_err("\n");
}

// Two paths that name one file: the same text ignoring case, or one host file
// reached through another spelling, a hard link or a second drive letter.
bool same_file(const char* source, const char* destination) {
    return equal_ignoring_case(source, destination) || dos_same_file(source, destination) != 0;
}

void report_same_files(const char* source, const char* destination) {
    dos_err(source);
    dos_err(" & ");
    dos_err(destination);
    dos_err(" seem same files.\a\n");
}

// The two open files of a copy and what is known of its progress.
struct Copy {
    const char* source = nullptr;
    const char* destination = nullptr;
    int in = -1;
    int out = -1;
    char* buffer = nullptr;
    long long total = 0;  // bytes read from the source so far
};

bool write_all(Copy& c, const char* data, long n) {
    if (n <= 0) return true;
    long written = dos_write(c.out, data, static_cast<std::size_t>(n));
    if (written == n) return true;
    report_failure("copy", c.source, c.destination, written < 0 ? "" : "the disk is full");
    return false;
}

// Copies all but the last kTail bytes of the size seen at the start in large blocks.
// A copy that stops short has either lost bytes of a source that shrank under it or
// met a full disk; the final byte has then gone out unseen, so the copy is given up
// rather than guessed at.
bool copy_bulk(Copy& c) {
    long long size = dos_file_size(c.in);
    if (size < 0) {
        report_failure("copy", c.source, c.destination);
        return false;
    }
    long long bulk = size > kTail ? size - kTail : 0;
    if (bulk == 0) return true;
    long long copied = dos_copy_bytes(c.in, c.out, bulk);
    if (copied < 0) {
        report_failure("copy", c.source, c.destination);
        return false;
    }
    c.total = copied;
    if (copied == bulk) return true;
    bool shrank = dos_file_size(c.in) < bulk;
    report_failure("copy", c.source, c.destination,
                   shrank ? "the source shrank while it was copied" : "the disk is full");
    return false;
}

// Reads the rest through the buffer, holding back the last byte read (in buffer[0])
// until the end of the file shows whether it is the final ^Z of a short last piece.
bool copy_tail(Copy& c) {
    bool held = false;
    for (;;) {
        long n = dos_read(c.in, c.buffer + 1, kBufferSize - 1);
        if (n < 0) {
            report_failure("copy", c.source, c.destination);
            return false;
        }
        if (n == 0) break;
        c.total += n;
        const char* from = held ? c.buffer : c.buffer + 1;
        if (!write_all(c, from, held ? n : n - 1)) return false;
        c.buffer[0] = c.buffer[n];
        held = true;
    }
    if (!held) return true;
    if (c.buffer[0] == kControlZ && c.total % kChunk != 0) return true;
    return write_all(c, c.buffer, 1);
}

// Copies the bytes; true when every byte (but a dropped ^Z) reached the destination.
bool transfer_bytes(Copy& c) {
    return copy_bulk(c) && copy_tail(c);
}

// Gives the destination the source's stamp and attribute word and closes it; a
// close that fails means the data may not be on the disk.
bool finish_destination(Copy& c, const FileStamp& stamp, bool have_stamp, unsigned attribute,
                        bool have_attribute) {
    if (have_stamp) dos_set_stamp(c.out, stamp);
    if (have_attribute) dos_set_attributes(c.destination, attribute);
    int closed = dos_close(c.out);
    c.out = -1;
    if (closed == 0) return true;
    report_failure("copy", c.source, c.destination);
    return false;
}

unsigned open_flags(CopyMode mode, bool fresh) {
    if (mode == CopyMode::kAppend) return kOpenWrite | kOpenCreate | kOpenAppend;
    if (fresh) return kOpenWrite | kOpenCreate | kOpenNew;
    return kOpenWrite | kOpenCreate | kOpenTruncate;
}

// The copy of copy_file; *opened tells whether the destination was opened (created,
// cut to zero or appended to), so that a move knows whether it holds a broken copy.
// fresh: the destination must not exist yet, so nobody else's file is ever cut short.
int copy_opened(const char* source, const char* destination, CopyMode mode, bool fresh,
                bool* opened) {
    *opened = false;
    if (same_file(source, destination)) {
        report_failure("copy", source, destination, "it is the same file");
        return 1;
    }
    Copy c{source, destination};
    // The source is only read: a read-only open can never change it.
    c.in = dos_open(source, kOpenRead);
    if (c.in < 0) {
        report_failure("copy", source, destination);
        return 1;
    }
    // The buffer is taken before the destination is opened, so that a run ended for
    // lack of memory leaves the destination as it was, not emptied.
    c.buffer = static_cast<char*>(dos_alloc(kBufferSize));
    if (c.buffer == nullptr) {
        dos_err("Not enough memory.\n");
        dos_exit(1);
    }
    c.out = dos_open(destination, open_flags(mode, fresh));
    if (c.out < 0) {
        report_failure("copy", source, destination);
        dos_free(c.buffer);
        dos_close(c.in);
        return 1;
    }
    *opened = true;
    // Until it is whole, a replacing copy is a broken one: a signal that ends the run
    // meanwhile removes it.
    if (mode == CopyMode::kReplace) dos_mark_incomplete(c.out);
    bool ok = transfer_bytes(c);
    dos_free(c.buffer);

    FileStamp stamp;
    bool have_stamp = dos_get_stamp(c.in, &stamp) == 0;
    unsigned attribute = 0;
    bool have_attribute = dos_get_attributes(source, &attribute) == 0;
    dos_close(c.in);
    if (!ok) {
        dos_close(c.out);
        return 1;
    }
    if (!finish_destination(c, stamp, have_stamp, attribute, have_attribute)) return 1;
    dos_clear_incomplete();
    return 0;
}

// Removes the broken copy that a failed cross-drive move left behind.
void remove_broken_copy(const char* destination) {
    dos_set_attributes(destination, kAttrArchive);
    dos_delete(destination);
    dos_clear_incomplete();
}

// The destination name is taken: replace it in one step, so that a failure leaves
// it as it was.
int replace_destination(const char* source, const char* destination) {
    if (dos_rename_replace(source, destination) == 0) return 0;
    int error = error_number_from_dos(dos_error());
    report_failure("move", source, destination);
    return error == kErrAccess ? 1 : -1;
}

// Across drives: copy, then delete the source; a failed copy that had opened the
// destination leaves a broken copy there, which goes.
int copy_and_delete(const char* source, const char* destination, bool fresh) {
    bool opened = false;
    if (copy_opened(source, destination, CopyMode::kReplace, fresh, &opened) == 0) {
        dos_delete(source);
        return 0;
    }
    if (opened) remove_broken_copy(destination);
    return -1;
}

int move_to(const char* source, const char* destination, bool may_replace) {
    if (dos_rename(source, destination) == 0) return 0;
    int error = error_number_from_dos(dos_error());
    if (error != kErrAccess && error != kErrNotSameDrive) {
        report_failure("move", source, destination);
        return -1;
    }
    if (same_file(source, destination)) {
        report_same_files(source, destination);
        return -1;
    }
    if (error == kErrAccess) {
        if (may_replace) return replace_destination(source, destination);
        report_failure("move", source, destination, "another file has taken the name meanwhile");
        return -1;
    }
    return copy_and_delete(source, destination, !may_replace);
}

}  // namespace

int move_file(const char* source, const char* destination) {
    return move_to(source, destination, true);
}

int move_file_new(const char* source, const char* destination) {
    return move_to(source, destination, false);
}

// The caller decides about a failed copy's destination (a move removes it): no mark
// outlives the call.
int copy_file(const char* source, const char* destination, CopyMode mode) {
    bool opened = false;
    int result = copy_opened(source, destination, mode, false, &opened);
    dos_clear_incomplete();
    return result;
}

}  // namespace tavi
