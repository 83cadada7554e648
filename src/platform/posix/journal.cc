// The append journal: an append is undone even when its run never gets to undo it
// (SIGKILL, a crash, a power cut).
//
// Before the first byte goes out, a journal beside the destination, and one beside the
// source when it lies in another directory, records both files (directory, name,
// device and inode), the destination's length and the hidden name the source is set
// aside under; both reach stable storage, each held locked by the run. The source is
// then renamed aside within its directory, which shows that it can go. Once the
// appended bytes are on stable storage, the source set aside is deleted, its directory
// synced, and the journals go.
//
// A later run that reads either directory finds a journal no live run holds locked and
// replays it as a rollback journal: while the source still stands aside or under its
// own name, the destination (if it is still that file) is cut back to its old length
// and the source put back, with a line on standard error; a source already deleted
// means the append was whole, and only the journals go. A journal that is not whole
// was never acted on. Only the run's own regular files are read: a journal name held by
// another user's file or a link is never followed.
//
//   1. the record
//   2. writing and removing journals
//   3. the append under way
//   4. replaying a journal left behind
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/owned.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {

// ---- 1. the record ------------------------------------------------------------

constexpr std::array<char, 8> kMagic = {'t', 'a', 'v', 'i', 'j', 'n', 'l', '1'};
constexpr std::string_view kJournalSuffix = ".journal";

// One file of the append and the directory that holds it.
struct Place {
    std::uint64_t dir_dev;
    std::uint64_t dir_ino;
    std::uint64_t dev;
    std::uint64_t ino;
    HostPath dir;                          // host path of the directory
    std::array<char, kHostNameSize> name;  // host name of the file in it
    OwnName journal;                       // the journal beside it ("" for none)
    std::array<char, kPathSize> dos;       // its DOS path, for messages
};

struct Record {
    std::array<char, 8> magic;
    std::int64_t old_length;
    std::uint64_t has_source;
    Place dest;
    Place source;
    OwnName held;  // the source's name while it stands aside
    std::uint64_t sum;
};

std::uint64_t checksum(const Record& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < offsetof(Record, sum); ++i) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

bool is_place(const struct stat& st, std::uint64_t dev, std::uint64_t ino) {
    return same_id(id_of(st), id_of(static_cast<dev_t>(dev), static_cast<ino_t>(ino)));
}

int fail_with(int err) {
    set_host_error(err, true);
    return -1;
}

bool is_journal_name(std::string_view name) {
    return name.size() > kJournalSuffix.size() && name.substr(0, 6) == ".tavi-" &&
           name.substr(name.size() - kJournalSuffix.size()) == kJournalSuffix;
}

// Opens the directory r's entry lies in, the very one the lookup went through, under
// a descriptor of its own; its host path into place->dir. -1 when it cannot be had.
int open_directory(const Resolved& r, Place* place) {
    std::size_t dir_len = r.name_at > 0 ? r.name_at - 1 : 0;
    copy_text(place->dir,
              dir_len == 0 ? std::string_view("/") : std::string_view(r.host.data(), dir_len));
    Fd fd(r.dir_fd.fd >= 0 ? sys::fcntl(r.dir_fd.fd, F_DUPFD_CLOEXEC, 0)
                           : sys::open(place->dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return fail_with(errno);
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0 || !same_id(id_of(st), id_of(r.dir_st))) {
        return host_fail(HostError::kNoPath, "The directory changed meanwhile");
    }
    place->dir_dev = static_cast<std::uint64_t>(st.st_dev);
    place->dir_ino = static_cast<std::uint64_t>(st.st_ino);
    return fd.release();
}

// The file path names, which must be the one open under handle, and its directory.
int settle_place(const char* path, int handle, Place* place) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    struct stat st {};
    if (sys::fstat(handle, &st) != 0) return fail_with(errno);
    if (!r.found || r.whole_dir || !S_ISREG(r.st.st_mode) || !same_id(id_of(r.st), id_of(st))) {
        return host_fail(HostError::kDenied,
                         "The file under that name is no longer the one listed");
    }
    place->dev = static_cast<std::uint64_t>(st.st_dev);
    place->ino = static_cast<std::uint64_t>(st.st_ino);
    copy_text(place->name, final_name(r));
    copy_text(place->dos, path);
    return open_directory(r, place);
}

// ---- 2. writing and removing journals -------------------------------------------

int replay_directory(int dir_fd);

// Creates a fresh journal in dir_fd, held locked; its descriptor, or -1. A name taken
// already (another user's file, a link, a run of the same PID long gone) or one that
// another run is looking at is passed for the next.
int create_journal(int dir_fd, OwnName* name) {
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int tries = 0; tries < 100; ++tries) {
        if (!make_own_name(name, "journal")) break;
        Fd fd(sys::openat(dir_fd, name->data(), kFlags, 0600));
        if (!fd.valid() && errno == EEXIST) continue;
        if (!fd.valid()) return fail_with(errno);
        if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd.release();
        int err = errno;
        fd.reset();
        // Another run holds it for a moment and removes it as a journal never written.
        if (err != EWOULDBLOCK) {
            sys::unlinkat(dir_fd, name->data(), 0);
            return fail_with(err);
        }
    }
    return host_fail(HostError::kOther, "No free name for the append's journal");
}

bool write_record(int fd, const Record& r) {
    const char* p = reinterpret_cast<const char*>(&r);
    std::size_t done = 0;
    while (done < sizeof r) {
        ssize_t n = sys::write(fd, p + done, sizeof r - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return sys::fdatasync(fd) == 0;
}

// Removes the journal name in dir_fd if it is still the file open under fd.
bool remove_journal(int dir_fd, const OwnName& name, int fd) {
    struct stat mine {};
    struct stat there {};
    if (sys::fstat(fd, &mine) != 0) return false;
    if (sys::fstatat(dir_fd, name.data(), &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!same_id(id_of(there), id_of(mine))) return true;
    return sys::unlinkat(dir_fd, name.data(), 0) == 0;
}

// ---- 3. the append under way ----------------------------------------------------

struct Live {
    bool live = false;
    int handle = -1;
    long long length = 0;
    bool has_source = false;
    Fd dest_dir;
    Fd source_dir;  // the same directory as dest_dir gets a descriptor of its own
    std::array<Fd, 2> journal;
    std::array<int, 2> journal_dir{{-1, -1}};  // dest_dir's or source_dir's, borrowed
    std::array<OwnName, 2> journal_name{};
    struct stat aside {};  // the source as it stood once set aside
};
Live g_live;
Record g_record;

// Removes the journals and lets everything go; false when a journal stays, its name
// then in the reason.
bool finish_live() {
    bool removed = true;
    std::array<char, 200> why{};
    for (std::size_t i = 0; i < g_live.journal.size(); ++i) {
        if (!g_live.journal[i].valid()) continue;
        if (!remove_journal(g_live.journal_dir[i], g_live.journal_name[i],
                            g_live.journal[i].get())) {
            if (removed) {
                copy_text(why, strerror(errno));
                append_text(why, "; the journal stays as ");
            } else {
                append_text(why, " and ");
            }
            append_text(why, g_live.journal_name[i].data());
            removed = false;
        }
    }
    g_live = Live{};  // every descriptor closed
    if (!removed) set_host_failure(HostError::kOther, why.data());
    return removed;
}

int abandon(int code, const char* reason) {
    std::array<char, 256> kept{};
    copy_text(kept, reason);
    if (!finish_live()) {
        append_text(kept, "; ");
        append_text(kept, dos_reason());
    }
    return dos_fail(code, kept.data());
}

// Writes the record into a journal beside the destination and, in another directory,
// one beside the source; both and their directories on stable storage.
int write_journals() {
    bool same_dir = !g_live.has_source || (g_record.dest.dir_dev == g_record.source.dir_dev &&
                                           g_record.dest.dir_ino == g_record.source.dir_ino);
    std::array<int, 2> dirs{{g_live.dest_dir.get(), same_dir ? -1 : g_live.source_dir.get()}};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i] < 0) continue;
        g_live.journal_dir[i] = dirs[i];
        g_live.journal[i].reset(create_journal(dirs[i], &g_live.journal_name[i]));
        if (!g_live.journal[i].valid()) {
            // A directory that takes no new entry lets none go either.
            int err = errno;
            if (i == 0 || (err != EROFS && err != EACCES && err != EPERM)) return -1;
            std::array<char, 160> why{};
            (void)snprintf(why.data(), why.size(), "The source cannot be deleted (%s)",
                           strerror(err));
            return host_fail(HostError::kDenied, why.data());
        }
    }
    g_record.dest.journal = g_live.journal_name[0];
    if (!same_dir) g_record.source.journal = g_live.journal_name[1];
    g_record.sum = checksum(g_record);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i] < 0) continue;
        if (!write_record(g_live.journal[i].get(), g_record) || sys::fsync(dirs[i]) != 0) {
            return fail_with(errno);
        }
    }
    return 0;
}

// Picks the hidden name the source will stand aside under: one free now.
bool choose_held_name() {
    for (int tries = 0; tries < 100; ++tries) {
        if (!make_own_name(&g_record.held, "held")) return false;
        struct stat st {};
        if (sys::fstatat(g_live.source_dir.get(), g_record.held.data(), &st, AT_SYMLINK_NOFOLLOW) !=
                0 &&
            errno == ENOENT) {
            return true;
        }
    }
    return false;
}

// Renames the source aside: the proof that it can go. 0, or -1 with the reason.
int set_source_aside() {
    int dir = g_live.source_dir.get();
    const char* name = g_record.source.name.data();
    const char* held = g_record.held.data();
    if (sys::renameat2(dir, name, dir, held, RENAME_NOREPLACE) != 0) {
        int err = errno;
        struct stat st {};
        bool free_name = sys::fstatat(dir, held, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        if ((err != EINVAL && err != ENOSYS) || !free_name ||
            sys::renameat2(dir, name, dir, held, 0) != 0) {
            if (err == EINVAL || err == ENOSYS) err = errno;
            std::array<char, 160> why{};
            (void)snprintf(why.data(), why.size(), "The source cannot be deleted (%s)",
                           strerror(err));
            return host_fail(host_error_of(err) == HostError::kMissing ? HostError::kMissing
                                                                       : HostError::kDenied,
                             why.data());
        }
    }
    struct stat st {};
    if (sys::fstatat(dir, held, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_place(st, g_record.source.dev, g_record.source.ino)) {
        g_live.aside = st;
        return 0;
    }
    // Another file took the source's name meanwhile: it goes back and stays.
    sys::renameat2(dir, held, dir, name, RENAME_NOREPLACE);
    return host_fail(HostError::kDenied, "The file under that name is no longer the one listed");
}

void arm_signal_record() {
    g_incomplete.append_live = 0;
    g_incomplete.append_fd = g_live.handle;
    g_incomplete.append_length = static_cast<off_t>(g_live.length);
    g_incomplete.held_dir_fd = g_live.has_source ? g_live.source_dir.get() : -1;
    g_incomplete.held_name = g_record.held;
    copy_text(g_incomplete.source_name, g_record.source.name.data());
    for (std::size_t i = 0; i < g_live.journal.size(); ++i) {
        g_incomplete.journal_dir_fd[i] = g_live.journal[i].valid() ? g_live.journal_dir[i] : -1;
        g_incomplete.journal_name[i] = g_live.journal_name[i];
    }
    g_incomplete.append_live = 1;
}

// Puts the source set aside back under its name; false (the reason naming where it
// stays) when that name has been taken meanwhile or the rename fails.
bool put_source_back() {
    int dir = g_live.source_dir.get();
    if (sys::renameat2(dir, g_record.held.data(), dir, g_record.source.name.data(),
                       RENAME_NOREPLACE) == 0) {
        return true;
    }
    std::array<char, 200> why{};
    (void)snprintf(why.data(), why.size(), "%s; the source stays as %s", strerror(errno),
                   g_record.held.data());
    set_host_failure(HostError::kOther, why.data());
    return false;
}

// Deletes the source set aside, if it is still the file copied, and syncs its
// directory, so that no journal goes while the source could come back after a crash.
bool delete_source_aside() {
    int dir = g_live.source_dir.get();
    struct stat st {};
    if (sys::fstatat(dir, g_record.held.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_place(st, g_record.source.dev, g_record.source.ino)) {
        set_host_failure(HostError::kDenied, "The source set aside is no longer the file copied");
        return false;
    }
    // A writer that still had it open (a live log) has added what the append lacks.
    if (st.st_size != g_live.aside.st_size || st.st_ctim.tv_sec != g_live.aside.st_ctim.tv_sec ||
        st.st_ctim.tv_nsec != g_live.aside.st_ctim.tv_nsec) {
        set_host_failure(HostError::kDenied, "The file has changed since it was copied");
        return false;
    }
    if (sys::unlinkat(dir, g_record.held.data(), 0) != 0) {
        std::array<char, 160> why{};
        (void)snprintf(why.data(), why.size(), "The source cannot be deleted (%s)",
                       strerror(errno));
        set_host_failure(HostError::kDenied, why.data());
        return false;
    }
    sys::fsync(dir);
    return true;
}

// Adds a reason to those already in why, so that every name left hidden is said.
void add_reason(std::array<char, 256>* why, const char* reason) {
    if ((*why)[0] != '\0') append_text(*why, "; ");
    append_text(*why, reason);
}

}  // namespace

long long dos_begin_append(int handle, const char* path, int source_handle,
                           const char* source_path) {
    if (g_live.live) return host_fail(HostError::kOther, "An append is already under way");
    std::memset(&g_record, 0, sizeof g_record);
    g_record.magic = kMagic;
    g_live.handle = handle;
    g_live.has_source = source_path != nullptr;
    g_live.live = true;
    g_live.dest_dir.reset(settle_place(path, handle, &g_record.dest));
    if (!g_live.dest_dir.valid()) return abandon(dos_error(), dos_reason());
    // An append that an earlier run left half done is undone before this one begins.
    replay_directory(g_live.dest_dir.get());
    if (source_path != nullptr) {
        g_live.source_dir.reset(settle_place(source_path, source_handle, &g_record.source));
        if (!g_live.source_dir.valid()) return abandon(dos_error(), dos_reason());
        replay_directory(g_live.source_dir.get());
        if (!choose_held_name()) {
            return abandon(dos_code_of(HostError::kOther),
                           "No free name to set the source aside under");
        }
    }
    struct stat st {};
    if (sys::fstat(handle, &st) != 0)
        return abandon(dos_code_of(host_error_of(errno)), strerror(errno));
    g_live.length = static_cast<long long>(st.st_size);
    g_record.old_length = static_cast<std::int64_t>(st.st_size);
    g_record.has_source = g_live.has_source ? 1 : 0;
    if (write_journals() != 0 || (g_live.has_source && set_source_aside() != 0)) {
        return abandon(dos_error(), dos_reason());
    }
    arm_signal_record();
    return g_live.length;
}

int dos_end_append(int handle, bool keep) {
    if (!g_live.live || handle != g_live.handle) {
        return host_fail(HostError::kOther, "No append under way");
    }
    g_incomplete.append_live = 0;
    g_incomplete.held_dir_fd = -1;
    bool ok = true;
    std::array<char, 256> why{};
    if (keep && g_live.has_source && !delete_source_aside()) {
        add_reason(&why, dos_reason());
        keep = false;
        ok = false;
    }
    if (!keep) {
        if (sys::ftruncate(handle, static_cast<off_t>(g_live.length)) != 0) {
            // The journals stay, and the source aside: the next run that reads the
            // directory cuts it back and puts the source back.
            (void)snprintf(why.data(), why.size(),
                           "%s; the next run undoes it by the journal %s%s%s", strerror(errno),
                           g_live.journal_name[0].data(),
                           g_live.has_source ? ", the source stays as " : "",
                           g_live.has_source ? g_record.held.data() : "");
            for (Fd& journal : g_live.journal)
                journal.reset();
            finish_live();
            return host_fail(HostError::kOther, why.data());
        }
        // Not known to be on the disk; the put back source is.
        sys::fdatasync(handle);
        if (g_live.has_source && !put_source_back()) {
            add_reason(&why, dos_reason());
            ok = false;
        }
    }
    if (!finish_live()) {
        add_reason(&why, dos_reason());
        ok = false;
    }
    if (ok) return 0;
    return host_fail(HostError::kDenied, why.data());
}

// ---- 4. replaying a journal left behind -------------------------------------------

namespace {

bool g_noted = false;

// The directory recorded for place, opened and shown to be the one recorded; -1 when
// it is gone or another stands at its path.
Fd open_recorded_directory(const Place& place) {
    Fd fd(sys::open(place.dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    struct stat st {};
    if (fd.valid() && sys::fstat(fd.get(), &st) == 0 &&
        is_place(st, place.dir_dev, place.dir_ino)) {
        return fd;
    }
    return Fd{};
}

enum class SourceState { kNone, kAside, kAtName, kGone };

SourceState source_state(const Record& r, int dir) {
    if (r.has_source == 0) return SourceState::kNone;
    if (dir < 0) return SourceState::kGone;
    struct stat st {};
    if (sys::fstatat(dir, r.held.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_place(st, r.source.dev, r.source.ino)) {
        return SourceState::kAside;
    }
    if (sys::fstatat(dir, r.source.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_place(st, r.source.dev, r.source.ino)) {
        return SourceState::kAtName;
    }
    return SourceState::kGone;
}

// Cuts the destination back to its old length if it is still the file appended to;
// false when it is not, or cannot be cut.
bool cut_back(const Record& r) {
    Fd fd;
    {
        Fd dir = open_recorded_directory(r.dest);
        if (!dir.valid()) return false;
        fd.reset(sys::openat(dir.get(), r.dest.name.data(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    }
    if (!fd.valid()) return false;
    struct stat st {};
    bool ok = sys::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
              is_place(st, r.dest.dev, r.dest.ino);
    if (ok && st.st_size > r.old_length) {
        ok = sys::ftruncate(fd.get(), static_cast<off_t>(r.old_length)) == 0 &&
             sys::fdatasync(fd.get()) == 0;
    }
    return ok;
}

// Removes the run's own journal name in the directory recorded for place (the copy
// that is not being read).
void remove_other_journal(const Place& place) {
    if (place.journal[0] == '\0') return;
    Fd dir = open_recorded_directory(place);
    if (!dir.valid()) return;
    struct stat st {};
    if (sys::fstatat(dir.get(), place.journal.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == sys::geteuid()) {
        sys::unlinkat(dir.get(), place.journal.data(), 0);
    }
}

void say_undone(const Record& r, bool cut, SourceState state, bool back) {
    dos_err("An append that did not finish is undone: ");
    dos_err(r.dest.dos.data());
    dos_err(cut ? " is cut back to its old length" : " could not be cut back to its old length");
    if (state == SourceState::kAside) {
        if (back) {
            dos_err(" and ");
            dos_err(r.source.dos.data());
            dos_err(" is put back");
        } else {
            dos_err("; ");
            dos_err(r.source.dos.data());
            dos_err(" could not be put back and stays as ");
            dos_err(r.held.data());
        }
    }
    dos_err(".\n");
}

// Acts on a whole record read from a journal no live run holds.
void undo(const Record& r) {
    Fd dir = r.has_source != 0 ? open_recorded_directory(r.source) : Fd{};
    const int source_dir = dir.get();
    SourceState state = source_state(r, source_dir);
    if (state != SourceState::kGone) {
        bool cut = cut_back(r);
        bool back = state != SourceState::kAside ||
                    (cut && sys::renameat2(source_dir, r.held.data(), source_dir,
                                           r.source.name.data(), RENAME_NOREPLACE) == 0);
        if (back && state == SourceState::kAside) sys::fsync(source_dir);
        // Where only a destination that never grew is cut, nothing was lost or doubled.
        if (state == SourceState::kAside || !cut) say_undone(r, cut, state, back);
    }
}

// Replays the journal name in dir_fd unless it is not the run's own regular file or a
// live run holds it. True when it was replayed (and is gone).
bool replay_one(int dir_fd, const char* name) {
    Fd fd(sys::openat(dir_fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd.valid()) return false;
    struct stat st {};
    struct stat there {};
    bool own = sys::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
               st.st_uid == sys::geteuid() && st.st_nlink == 1 &&
               sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
               sys::fstatat(dir_fd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
               same_id(id_of(there), id_of(st));
    if (!own) return false;
    static Record r;
    std::memset(&r, 0, sizeof r);
    std::size_t done = 0;
    auto* p = reinterpret_cast<char*>(&r);
    while (done < sizeof r) {
        ssize_t n = sys::read(fd.get(), p + done, sizeof r - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A journal that is not whole was never acted on: its run stopped before the append.
    bool whole = done == sizeof r && r.magic == kMagic && r.sum == checksum(r) &&
                 static_cast<std::size_t>(st.st_size) == sizeof r;
    if (whole) {
        r.dest.dir.back() = '\0';
        r.source.dir.back() = '\0';
        undo(r);
        remove_other_journal(r.source);
        remove_other_journal(r.dest);
    }
    sys::unlinkat(dir_fd, name, 0);
    sys::fsync(dir_fd);
    return true;
}

// Replays every journal in the directory open under dir_fd; how many.
int replay_directory(int dir_fd) {
    std::array<OwnName, 8> names{};
    std::size_t count = 0;
    {
        Fd fd(sys::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
        if (!fd.valid()) return 0;
        DirStream d(sys::fdopendir(fd.get()));
        if (!d.valid()) return 0;
        fd.release();  // the stream owns it now
        for (struct dirent* e = sys::readdir(d.get()); e != nullptr && count < names.size();
             e = sys::readdir(d.get())) {
            if (is_journal_name(e->d_name)) copy_text(names[count++], e->d_name);
        }
    }
    int replayed = 0;
    for (std::size_t i = 0; i < count; ++i)
        replayed += replay_one(dir_fd, names[i].data()) ? 1 : 0;
    return replayed;
}

}  // namespace

void journal_note_name(const char* host_name) {
    if (host_name[0] == '.' && is_journal_name(host_name)) g_noted = true;
}

bool journal_replay_noted(const char* dir) {
    if (!g_noted || !layer_may_change()) return false;
    g_noted = false;
    Fd fd(sys::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return false;
    int replayed = replay_directory(fd.get());
    if (replayed == 0) return false;
    caches_drop(Drop::kStale);
    return true;
}

}  // namespace tavi
