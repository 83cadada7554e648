// Which entries find first shows, for every host: of the raw entries a host lists
// (host_list_directory, host_look_up_entry), only DOS entries, 8.3 names that are the
// first in byte order among the names equal to them ignoring ASCII case, and only
// files and directories (a link, a device or a FIFO holds its name but is never
// listed); the attribute mask admits hidden, system and directory entries; "." and
// ".." stand first below a drive's root.
//
//   1. entries
//   2. find first
//   3. existence
#include <algorithm>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {

// ---- 1. entries -------------------------------------------------------------

bool admitted(unsigned attribute, unsigned mask) {
    unsigned guarded = kAttrHidden | kAttrSystem | kAttrDirectory;
    return (attribute & guarded & ~mask) == 0;
}

// Fills e from the raw entry under name; false when the listing does not show it.
bool make_entry(const RawEntry& raw, std::string_view name, unsigned mask, SearchEntry* e) {
    if (raw.kind == EntryKind::kOther) return false;
    if (!is_dot_entry(name) && !is_dos_name(name)) return false;
    if (!admitted(raw.attribute, mask)) return false;
    e->attribute = static_cast<std::uint8_t>(raw.attribute);
    e->date = raw.date;
    e->time = raw.time;
    e->size = raw.kind == EntryKind::kDirectory ? 0 : raw.size;
    return copy_text(e->name, name);
}

// Whether the caller's test of the pattern keeps the name (kept when there is none).
bool test_keeps(const FindPattern& p, std::string_view name) {
    return p.test.keep == nullptr || p.test.keep(name, p.test.context);
}

// The names a pattern listing asks the host for: 8.3 names the pattern matches (its
// blank-padded form; the pattern the context).
bool wanted_by_pattern(std::string_view name, const void* context) {
    const auto* p = static_cast<const FindPattern*>(context);
    return is_dos_name(name) && fcb_match(p->fcb, name);
}

// Puts the DOS entry of each name first, the others out of the way: only the DOS
// entries the caller's test keeps are examined, whatever the mask then admits.
std::size_t keep_dos_entries(RawEntry* entries, std::size_t count, const void* context) {
    const auto* p = static_cast<const FindPattern*>(context);
    std::sort(entries, entries + count, [](const RawEntry& a, const RawEntry& b) {
        return dos_entry_before(a.name.data(), b.name.data());
    });
    std::size_t kept = 0;
    const char* last = nullptr;  // the DOS entry of the name group last seen
    for (std::size_t i = 0; i < count; ++i) {
        if (last != nullptr && compare_folded(last, entries[i].name.data()) == 0) continue;
        last = entries[i].name.data();
        if (!test_keeps(*p, entries[i].name.data())) continue;
        std::swap(entries[kept++], entries[i]);
        last = entries[kept - 1].name.data();
    }
    return kept;
}

// "." and ".." below a drive root, as DOS lists them first; a root has neither.
void add_dot_entries(Search* s, bool below_root, const FindPattern& p, unsigned mask) {
    if (!below_root || !(mask & kAttrDirectory)) return;
    RawEntry self{};
    bool known = false;
    for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
        if (!fcb_match(p.fcb, dots) || !test_keeps(p, dots)) continue;
        if (!known) host_directory_entry(&self);
        known = true;
        SearchEntry e{};
        if (make_entry(self, dots, mask, &e)) search_add(s, e);
    }
}

// "." or ".." as the last component: the entry of that name below a drive root.
int find_dots(const FindPattern& p, unsigned mask, FindRecord* record) {
    bool below_root = false;
    if (host_open_directory(p.dir_part, &below_root) != 0) return -1;
    bool shown = below_root && (mask & kAttrDirectory) != 0;
    RawEntry self{};
    if (shown) host_directory_entry(&self);
    SearchEntry e{};
    if (!shown || !make_entry(self, p.last, mask, &e)) {
        return dos_fail(kDosFileNotFound, kNotFound);
    }
    fill_record(e, record);
    return 0;
}

}  // namespace

// ---- 2. find first ----------------------------------------------------------

int find_one(const char* pattern, unsigned mask, FindRecord* record) {
    RawEntry raw{};
    int found = host_look_up_entry(pattern, &raw);
    if (found < 0) return -1;
    SearchEntry e{};
    if (found == 0 || !make_entry(raw, raw.name.data(), mask, &e)) {
        return dos_fail(kDosFileNotFound, kNotFound);
    }
    fill_record(e, record);
    return 0;
}

int find_listed(const FindPattern& p, unsigned mask, FindRecord* record) {
    if (p.dots) return find_dots(p, mask, record);
    bool below_root = false;
    RawListing l;
    ListChoice choice;
    choice.wanted = wanted_by_pattern;
    choice.choose = keep_dos_entries;
    choice.context = &p;
    if (host_open_directory(p.dir_part, &below_root) != 0 || host_list_directory(choice, &l) != 0) {
        return -1;
    }
    int slot = -1;
    Search* s = search_take(&slot);
    add_dot_entries(s, below_root, p, mask);
    std::size_t first = s->count;
    for (std::size_t i = 0; i < l.count; ++i) {
        SearchEntry e{};
        // A listing cut short would pass files over in silence: it fails as a whole.
        if (make_entry(l.entries[i], l.entries[i].name.data(), mask, &e) && !search_add(s, e)) {
            search_release(s);
            return dos_fail(kDosGeneralFailure, "Not enough memory");
        }
    }
    search_sort_from(s, first);
    return search_finish(s, slot, record, kNotFound);
}

// ---- 3. existence -----------------------------------------------------------

// A special entry is never listed, but it holds its name all the same; so does an
// entry the host reaches outside the listing.
int dos_exists(const char* path) {
    int searched = exists_by_search(path);
    if (searched >= 0) return searched;
    NameHolder holder = host_name_holder(path);
    return holder == NameHolder::kEntry || holder == NameHolder::kUnlisted ? 1 : 0;
}

}  // namespace tavi
