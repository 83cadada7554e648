// Find first on Win32: the directory's listing (held.cc), each entry judged by the 8.3
// rule and the DOS wildcard match on its CP932 name and by the attribute mask, into the
// shared pool of search states (search.cc, which also walks find next).
//
//   2. entries
//   3. find first, existence
#include "common/common.h"
#include "platform/win32/win32.h"

namespace tavi {

namespace {

int fail(int code, const char* reason) {
    return dos_fail(code, reason);
}

// ---- 2. entries -------------------------------------------------------------

bool admitted(unsigned attribute, unsigned mask) {
    unsigned guarded = kAttrHidden | kAttrSystem | kAttrDirectory;
    return (attribute & guarded & ~mask) == 0;
}

// A link, a junction or a device is no file of the DOS view.
bool is_special(DWORD host) {
    return (host & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

bool make_entry(const WIN32_FIND_DATAW& data, std::string_view name, unsigned mask,
                SearchEntry* e) {
    if (is_special(data.dwFileAttributes)) return false;
    if (!is_dot_entry(name) && !is_dos_name(name)) return false;
    unsigned attribute = dos_attributes_of(data.dwFileAttributes);
    if (!admitted(attribute, mask)) return false;
    e->attribute = std::uint8_t(attribute);
    dos_words_of(data.ftLastWriteTime, &e->date, &e->time);
    bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file of 4 GB or more shows the largest size the record can hold.
    std::uint32_t size = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
    e->size = dir ? 0 : size;
    return copy_text(e->name, name);
}

struct Listing {
    const Resolved* dir;
    Search* search;
    FcbName pattern;
    unsigned mask;
    bool ok;
};

bool list_one(const WIN32_FIND_DATAW& data, std::string_view dos, void* context) {
    auto* l = static_cast<Listing*>(context);
    SearchEntry e{};
    if (fcb_match(l->pattern, dos) && make_entry(data, dos, l->mask, &e) &&
        ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
         !hides_special(l->dir->host.data(), l->dir->len, data.cFileName))) {
        l->ok = search_add(l->search, e);
    }
    return l->ok;
}

// "." and ".." below a drive root, as DOS lists them first.
void add_dot_entries(Listing* l, const Resolved& dir) {
    if (dir.depth == 0 || !(l->mask & kAttrDirectory)) return;
    for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
        SearchEntry e{};
        if (fcb_match(l->pattern, dots) && make_entry(dir.data, dots, l->mask, &e)) {
            search_add(l->search, e);
        }
    }
}

}  // namespace

// ---- 3. find first and find next --------------------------------------------

int host_find_one(const char* pattern, unsigned mask, FindRecord* record) {
    Resolved r;
    if (resolve_path(pattern, &r) != 0) return -1;
    SearchEntry e{};
    if (!r.found || r.whole_dir || !make_entry(r.data, r.final_dos.data(), mask, &e)) {
        return fail(kDosFileNotFound, "File not found");
    }
    fill_record(e, record);
    return 0;
}

namespace {
// The directory part as a path that names the directory itself.
int resolve_directory(std::string_view dir_part, Resolved* dir) {
    std::array<char, 3 * kPathSize> text{};
    if (!copy_text(text, dir_part)) return fail(kDosPathNotFound, "the path is too long");
    if (dir_part.empty() || dir_part.back() == ':') append_text(text, ".");
    if (resolve_path(text.data(), dir) != 0) return -1;
    // A linked directory is listed through its link, as on the way to it.
    bool is_dir = dir->found && (dir->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A directory whose name is no DOS name is outside the view, as its files are.
    if (!is_dir || (!dir->whole_dir && !is_dos_name(dir->final_dos.data())))
        return fail(kDosPathNotFound, "no such directory");
    if (!dir->whole_dir) dir->name_at = dir->len;
    return 0;
}
}  // namespace

int host_find_listed(const FindPattern& p, unsigned mask, FindRecord* record) {
    Resolved dir;
    if (resolve_directory(p.dir_part, &dir) != 0) return -1;
    int slot = -1;
    Listing l{&dir, search_take(&slot), p.fcb, mask, true};
    add_dot_entries(&l, dir);
    std::size_t first = l.search->count;
    // A listing cut short would pass files over in silence: it fails as a whole.
    if (!p.dots && (!for_each_entry(dir, list_one, &l) || !l.ok)) {
        if (!l.ok) set_dos_error(kDosGeneralFailure, "Not enough memory");
        search_release(l.search);
        return -1;
    }
    search_sort_from(l.search, first);
    return search_finish(l.search, slot, record, "File not found");
}

// Not asked of the host here yet: a word naming a long name selects nothing in silence.
int dos_outside_view(const char* path) {
    (void)path;
    return 0;
}

namespace {
// The host reaches an entry under the final name that the listing does not hold
// (the short name Windows made for a long one): the name is taken, by another entry.
bool reaches_unlisted(const Resolved& r) {
    return !r.found && !r.whole_dir && !r.wildcard &&
           sys::GetFileAttributesW(r.host.data()) != INVALID_FILE_ATTRIBUTES;
}
}  // namespace

int dos_exists(const char* path) {
    int searched = exists_by_search(path);
    if (searched >= 0) return searched;
    // A link or a FIFO holds its name as a file does: Wine's disguise need not be seen
    // through here, which costs host calls for every name of a search for a free one.
    Resolved r;
    r.existence_only = true;
    if (resolve_path(path, &r) != 0) return 0;
    return (r.found && !r.whole_dir) || reaches_unlisted(r) ? 1 : 0;
}

// Windows itself refuses to make a name it reaches (CREATE_NEW, MoveFileExW without
// the replace flag), so nothing is ever written through a short name there; and a
// name its case folding beyond ASCII reaches may be the very file moved, whose rename
// then only changes the case of its name. So no destination is passed over here.
int dos_is_unlisted(const char* path) {
    (void)path;
    return 0;
}

}  // namespace tavi
