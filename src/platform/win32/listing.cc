// The host's listing primitives on Win32: a directory's listing (held.cc) given as
// raw entries, and the entry one DOS path names; which of them find first shows is
// decided in the shared part (listing.cc). Also the questions whether a name is taken
// or outside the view.
//
//   1. raw entries
//   2. listing a directory
//   3. existence
#include <cwchar>

#include "common/common.h"
#include "platform/win32/win32.h"

namespace tavi {

namespace {

// ---- 1. raw entries ---------------------------------------------------------

// A link, a junction or a device is no file of the view.
bool is_special(DWORD host) {
    return (host & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

// The raw entry of what the host found; the name is left to the caller.
void fill_raw(const WIN32_FIND_DATAW& data, RawEntry* e) {
    DWORD host = data.dwFileAttributes;
    e->kind = is_special(host)                         ? EntryKind::kOther
              : (host & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
                                                       : EntryKind::kFile;
    e->attribute = word_from_nt(host);
    dos_words_of(data.ftLastWriteTime, &e->date, &e->time);
    // A file of 4 GB or more shows the largest size the record can hold.
    e->size = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
}

// ---- 2. listing a directory -------------------------------------------------

RawEntry* g_raw = nullptr;
std::size_t g_raw_cap = 0;

// The directory host_open_directory found.
Resolved g_dir;

// The names of the listing that the choice wants into g_raw (host_index the entry's
// place in the listing); count set, false when memory runs out.
bool read_names(const DirListing& l, const ListChoice& choice, std::size_t* count) {
    *count = 0;
    for (long i = 0; i < l.count; ++i) {
        std::string_view dos = l.names + l.entries[i].name_at;
        RawEntry e{};
        if (!choice.wanted(dos, choice.context) || !copy_text(e.name, dos)) continue;
        if (!reserve_items(&g_raw, &g_raw_cap, *count + 1, 64)) return false;
        e.host_index = std::size_t(i);
        g_raw[(*count)++] = e;
    }
    return true;
}

// Fills the raw entry from what the listing says of it.
void examine(const DirListing& l, RawEntry* e) {
    const WIN32_FIND_DATAW& data = l.entries[e->host_index].data;
    fill_raw(data, e);
    // Wine shows a Unix link to a file as the file and a FIFO as an empty file.
    if (e->kind == EntryKind::kFile && hides_special(g_dir.host.data(), g_dir.len, data.cFileName))
        e->kind = EntryKind::kOther;
}

// The directory part as a path that names the directory itself.
int resolve_directory(std::string_view dir_part, Resolved* dir) {
    std::array<char, 3 * kPathSize> text{};
    if (!copy_text(text, dir_part)) return host_fail(HostError::kNoPath, "the path is too long");
    if (dir_part.empty() || dir_part.back() == ':') append_text(text, ".");
    if (resolve_path(text.data(), dir) != 0) return -1;
    // A linked directory is listed through its link, as on the way to it.
    bool is_dir = dir->found && (dir->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A directory whose name is no DOS name is outside the view (resolve_path finds no
    // entry of it), as its files are.
    if (!is_dir) return host_fail(HostError::kNoPath, "no such directory");
    if (!dir->whole_dir) dir->name_at = dir->len;
    return 0;
}

}  // namespace

int host_open_directory(std::string_view dir_part, bool* below_root) {
    if (resolve_directory(dir_part, &g_dir) != 0) return -1;
    *below_root = g_dir.depth > 0;
    return 0;
}

void host_directory_entry(RawEntry* self) {
    fill_raw(g_dir.data, self);
}

int host_list_directory(const ListChoice& choice, RawListing* out) {
    *out = RawListing{};
    DirListing l;
    if (!list_directory(g_dir, &l)) return -1;
    std::size_t count = 0;
    if (!read_names(l, choice, &count)) return host_fail(HostError::kOther, "Not enough memory");
    std::size_t chosen = choice.choose(g_raw, count, choice.context);
    for (std::size_t i = 0; i < chosen; ++i)
        examine(l, &g_raw[i]);
    out->entries = g_raw;
    out->count = chosen;
    return 0;
}

int host_look_up_entry(const char* path, RawEntry* entry) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (!r.found || r.whole_dir || !copy_text(entry->name, r.final_dos.data())) return 0;
    fill_raw(r.data, entry);
    return 1;
}

// ---- 3. existence -----------------------------------------------------------

// The typed name's host form, looked up by the host itself: the very name the view
// cannot show.
bool host_directory_holds(std::string_view dir_part, std::string_view name) {
    Resolved dir;
    if (resolve_directory(dir_part, &dir) != 0) return false;
    WidePath path{};
    std::size_t n = 0;
    if (dir.len + 2 > path.size()) return false;
    std::wmemcpy(path.data(), dir.host.data(), dir.len);
    path[dir.len] = L'\\';
    if (!cp932_to_wide(name, path.data() + dir.len + 1, path.size() - dir.len - 1, &n))
        return false;
    return sys::GetFileAttributesW(path.data()) != INVALID_FILE_ATTRIBUTES;
}

NameHolder host_name_holder(const char* path) {
    // A link or a FIFO holds its name as a file does: Wine's disguise need not be seen
    // through here, which costs host calls for every name of a search for a free one.
    Resolved r;
    r.existence_only = true;
    if (resolve_path(path, &r) != 0) return NameHolder::kUnknown;
    if (r.found && !r.whole_dir) return NameHolder::kEntry;
    // The host reaches an entry under the final name that the listing does not hold
    // (the short name Windows made for a long one): the name is taken, by another entry.
    bool reaches = !r.whole_dir && !r.wildcard && host_walk_reaches(&r);
    return reaches ? NameHolder::kUnlisted : NameHolder::kNothing;
}

}  // namespace tavi
