// Find first as every host judges its pattern before it asks the host (the volume
// label, a missing name, a plain name looked up, a pattern listed), and the pool of
// search states that find first fills and find next walks: a few slots, each holding
// the entries one search listed, handed out one at a time. A search abandoned midway
// keeps its slot only until the pool needs it again.
#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
constexpr int kSearchSlots = 8;
std::array<Search, kSearchSlots> g_searches{};
std::uint32_t g_serial = 0;
}  // namespace

Search* search_take(int* index) {
    int pick = 0;
    for (int i = 0; i < kSearchSlots; ++i) {
        if (!g_searches[i].used) {
            pick = i;
            break;
        }
        if (g_searches[i].serial < g_searches[pick].serial) pick = i;
    }
    Search& s = g_searches[pick];
    s.used = true;
    s.serial = ++g_serial;
    s.count = 0;
    s.next = 0;
    *index = pick;
    return &s;
}

void search_release(Search* s) {
    s->used = false;
}

bool search_add(Search* s, const SearchEntry& e) {
    if (!reserve_items(&s->entries, &s->cap, s->count + 1, 64)) return false;
    s->entries[s->count++] = e;
    return true;
}

void search_sort_from(Search* s, std::size_t first) {
    std::sort(s->entries + first, s->entries + s->count,
              [](const SearchEntry& a, const SearchEntry& b) {
                  return std::strcmp(a.name.data(), b.name.data()) < 0;
              });
}

void fill_record(const SearchEntry& e, FindRecord* record) {
    record->attribute = e.attribute;
    record->time = e.time;
    record->date = e.date;
    record->size = e.size;
    record->name = e.name;
}

void search_hand_out(Search* s, int index, FindRecord* record) {
    fill_record(s->entries[0], record);
    s->next = 1;
    if (s->count == 1) {
        search_release(s);
        return;
    }
    record->search_slot = index;
    record->search_serial = s->serial;
}

// A pattern without a name fails with 3, a search for the volume label alone with 2;
// a plain name is looked up, not listed (existence tests may probe thousands); a last
// component with no blank-padded form matches nothing.
int dos_find_first(const char* pattern, unsigned mask, FindRecord* record) {
    return dos_find_first_kept(pattern, mask, NameTest{}, record);
}

int dos_find_first_kept(const char* pattern, unsigned mask, NameTest test, FindRecord* record) {
    record->search_slot = -1;
    const std::size_t cut = file_name_part(pattern);
    const std::string_view last = std::string_view(pattern).substr(cut);
    if (last.empty()) return dos_fail(kDosPathNotFound, "No file name");
    if (mask == kAttrVolume) return dos_fail(kDosFileNotFound, "No volume label");
    const bool dots = is_dot_entry(last);
    if (!dots && !has_wildcard(last)) return find_one(pattern, mask, record);
    FindPattern p{std::string_view(pattern).substr(0, cut), last, FcbName{}, dots, test};
    if (!to_fcb(last, &p.fcb)) return dos_fail(kDosFileNotFound, "Not a DOS file name");
    return find_listed(p, mask, record);
}

int search_finish(Search* s, int index, FindRecord* record, const char* none_reason) {
    if (s->count == 0) {
        search_release(s);
        return dos_fail(kDosFileNotFound, none_reason);
    }
    search_hand_out(s, index, record);
    return 0;
}

// With every guarded kind admitted the attribute decides nothing, so a plain name is
// judged by its lookup alone; a wildcard or dot name takes the full search.
int exists_by_search(const char* path) {
    constexpr unsigned kAll = kAttrDirectory | kAttrHidden | kAttrSystem;
    std::string_view text(path);
    std::string_view last = text.substr(file_name_part(path));
    if (!last.empty() && !is_dot_entry(last) && !has_wildcard(last)) return -1;
    FindRecord record;
    return dos_find_first(path, kAll, &record) == 0 ? 1 : 0;
}

int dos_find_next(FindRecord* record) {
    int slot = record->search_slot;
    if (slot < 0 || slot >= kSearchSlots || !g_searches[slot].used ||
        g_searches[slot].serial != record->search_serial) {
        record->search_slot = -1;
        return dos_fail(kDosNoMoreFiles, "No more files");
    }
    Search* s = &g_searches[slot];
    fill_record(s->entries[s->next++], record);
    if (s->next >= s->count) {
        search_release(s);
        record->search_slot = -1;
    }
    return 0;
}

}  // namespace tavi
