// The rules every host's changes obey, judged on what its lookup found: which names
// may be made, which entries replaced, deleted or renamed, where a file may go under
// the caller's consent, and when two paths name one file. A host only looks up and
// changes; the refusals and their reasons are the same everywhere.
#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

int may_make(const Resolved& r) {
    const EntryFacts e = host_facts(r);
    if (e.whole_dir || e.wildcard || !is_dos_name(e.name) || is_device_name(e.name)) {
        return dos_fail(kDosAccessDenied, "Not a DOS file name");
    }
    return 0;
}

int may_replace(const Resolved& r) {
    const EntryFacts e = host_facts(r);
    if (e.whole_dir || e.directory || e.special || host_read_only(r)) {
        return dos_fail(kDosAccessDenied, "The destination cannot be replaced");
    }
    return 0;
}

int may_delete(const Resolved& r) {
    const EntryFacts e = host_facts(r);
    if (!e.found) return dos_fail(kDosFileNotFound, kNotFound);
    if (e.whole_dir || e.directory) return dos_fail(kDosAccessDenied, "Is a directory");
    if (e.special) return dos_fail(kDosAccessDenied, "Not a regular file");
    if (host_read_only(r)) return dos_fail(kDosAccessDenied, "The file is read-only");
    return 0;
}

int may_rename(const Resolved& from) {
    const EntryFacts e = host_facts(from);
    if (e.whole_dir) return dos_fail(kDosAccessDenied, "Cannot rename a root");
    if (!e.found) return dos_fail(kDosFileNotFound, kNotFound);
    return 0;
}

int may_place(const Resolved& to, const FileId* replacing, const FileId* source, bool* over) {
    *over = false;
    const EntryFacts e = host_facts(to);
    if (!e.found) return may_make(to);
    if (replacing == nullptr) return dos_fail(kDosAccessDenied, kNameTaken);
    FileId there;
    if (host_entry_id(to, &there) != 0) return -1;
    if (source != nullptr && same_id(there, *source)) {
        return dos_fail(kDosAccessDenied, "Source and destination are the same file");
    }
    if (!same_id(there, *replacing)) return dos_fail(kDosAccessDenied, kNameTaken);
    if (may_replace(to) != 0) return -1;
    *over = true;
    return 0;
}

int may_open(const Resolved& r, unsigned flags) {
    const EntryFacts e = host_facts(r);
    if (e.whole_dir || (e.found && e.directory)) {
        return dos_fail(kDosAccessDenied, "Is a directory");
    }
    if (!e.found) {
        if ((flags & (kOpenCreate | kOpenNew)) == 0) {
            return dos_fail(kDosFileNotFound, kNotFound);
        }
        return may_make(r);
    }
    if (flags & kOpenNew) return dos_fail(kDosAccessDenied, kNameInUse);
    if (!open_writes(flags)) return 0;
    if (e.special) return dos_fail(kDosAccessDenied, "Not a regular file");
    if (host_read_only(r)) return dos_fail(kDosAccessDenied, "The file is read-only");
    return 0;
}

// ---- one entry -----------------------------------------------------------------------

namespace {
constexpr const char* kChanged = "The file has changed since it was copied";

// A file that still holds what it held when then was taken: nothing written to it or
// cut from it since (a writer appending to a live log changes both).
bool unchanged(const FileId& now, const FileId& then) {
    if (!then.has_state || !now.has_state) return true;
    return now.size == then.size && now.change_sec == then.change_sec &&
           now.change_nsec == then.change_nsec;
}
}  // namespace

int dos_open(const char* path, unsigned flags) {
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0 || may_open(*r, flags) != 0) return -1;
    return host_open(*r, flags);
}

int dos_make_directory(const char* path) {
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0) return -1;
    if (host_facts(*r).found) return dos_fail(kDosAccessDenied, kNameInUse);
    if (may_make(*r) != 0) return -1;
    return host_make_directory(*r);
}

int dos_file_id(const char* path, FileId* id) {
    *id = FileId{};
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0) return -1;
    const EntryFacts e = host_facts(*r);
    if (!e.found || e.whole_dir) return dos_fail(kDosFileNotFound, kNotFound);
    return host_entry_id(*r, id);
}

int dos_delete(const char* path) {
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0 || may_delete(*r) != 0) return -1;
    return host_delete_entry(*r, nullptr);
}

int dos_delete_file(const char* path, const FileId& id) {
    const Resolved* r = nullptr;
    if (host_look_up(path, &r) != 0 || may_delete(*r) != 0) return -1;
    FileId now;
    if (host_entry_state(*r, &now) != 0) return -1;
    if (id.known && !same_id(now, id)) return dos_fail(kDosAccessDenied, kNotListed);
    if (!unchanged(now, id)) return dos_fail(kDosAccessDenied, kChanged);
    return host_delete_entry(*r, &now);
}

int dos_names_handle(const char* path, int handle) {
    FileId a;
    FileId b;
    return dos_file_id(path, &a) == 0 && dos_handle_id(handle, &b) == 0 && same_id(a, b) ? 1 : 0;
}

// ---- renames ------------------------------------------------------------------------

int dos_rename(const char* old_path, const char* new_path) {
    const Resolved* from = nullptr;
    const Resolved* to = nullptr;
    if (host_look_up_pair(old_path, new_path, &from, &to) != 0) return -1;
    // The lookup ignores case: a name that differs only in case is taken, also by the
    // file itself.
    if (host_facts(*to).found) return dos_fail(kDosAccessDenied, kNameInUse);
    if (may_make(*to) != 0) return -1;
    return host_rename_pair(Rename::kToFreeName, nullptr);
}

int dos_rename_replace(const char* old_path, const char* new_path) {
    const Resolved* from = nullptr;
    const Resolved* to = nullptr;
    if (host_look_up_pair(old_path, new_path, &from, &to) != 0) return -1;
    if (!host_facts(*to).found) {
        if (may_make(*to) != 0) return -1;
        return host_rename_pair(Rename::kToFreeName, nullptr);
    }
    if (may_replace(*to) != 0) return -1;
    if (host_facts(*from).directory) {
        return dos_fail(kDosAccessDenied, "A directory cannot replace a file");
    }
    FileId a;
    FileId b;
    if (host_entry_id(*from, &a) != 0 || host_entry_id(*to, &b) != 0) return -1;
    if (same_id(a, b))
        return dos_fail(kDosAccessDenied, "Source and destination are the same file");
    return host_rename_pair(Rename::kOverFound, nullptr);
}

int dos_move_entry(const char* old_path, const char* new_path, const FileId& source,
                   const FileId* replacing) {
    const Resolved* from = nullptr;
    const Resolved* to = nullptr;
    if (host_look_up_pair(old_path, new_path, &from, &to) != 0) return -1;
    const EntryFacts f = host_facts(*from);
    if (f.directory || f.special) {
        return dos_fail(kDosAccessDenied, "The source is not a regular file");
    }
    FileId now;
    if (host_entry_id(*from, &now) != 0) return -1;
    if (source.known && !same_id(now, source)) return dos_fail(kDosAccessDenied, kNotListed);
    bool over = false;
    if (may_place(*to, replacing, &now, &over) != 0) return -1;
    // The rename claims the source as a copy does, so that a file another run is
    // copying is not also moved here.
    return over ? host_rename_pair(Rename::kClaimedOverConsented, replacing)
                : host_rename_pair(Rename::kClaimedToFreeName, nullptr);
}

// ---- same file ----------------------------------------------------------------------

namespace {
Presence presence_of(const char* path, FileId* id) {
    const Presence p = host_path_identity(path, id);
    if (p != Presence::kNotLookedUp) return p;
    const int e = dos_error();
    const bool missing = e == kDosFileNotFound || e == kDosPathNotFound || e == kDosInvalidDrive;
    return missing ? Presence::kMissing : Presence::kInDoubt;
}
}  // namespace

// Two paths name one file when their identities agree. Where the host cannot tell for
// a path that exists, the answer is yes: a caller about to delete or write the other
// name then leaves the file alone.
int dos_same_file(const char* a, const char* b) {
    FileId ia;
    FileId ib;
    const Presence pa = presence_of(a, &ia);
    const Presence pb = presence_of(b, &ib);
    if (pa == Presence::kInDoubt || pb == Presence::kInDoubt) return 1;
    if (pa == Presence::kMissing || pb == Presence::kMissing) return 0;
    return same_id(ia, ib) ? 1 : 0;
}

}  // namespace tavi
