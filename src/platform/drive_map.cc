// The drive map: a TAVI_DRIVES text ("C=/srv/dos/c;D=/media/usb") read entry by
// entry, and the table of drives it makes, over roots the host resolves and keeps in
// its own form (host_take_root).
#include <array>

#include "common/common.h"
#include "platform/caches.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
std::uint32_t g_map_serial = 0;

// What the map says of each letter; the host keeps the roots themselves, in the table
// of the same number.
struct DriveSlot {
    bool mapped = false;
    NameSet names = NameSet::kLocale;  // how its host names are written
};
using DriveTable = std::array<DriveSlot, 26>;

// Two tables: a new map is built in the one not in use and then takes over, so that a
// malformed text leaves the old map standing.
std::array<DriveTable, 2> g_tables{};
std::size_t g_active = 0;

const DriveSlot* slot_of(char letter) {
    const char up = ascii_upper(letter);
    if (up < 'A' || up > 'Z' || !g_tables[g_active][up - 'A'].mapped) return nullptr;
    return &g_tables[g_active][up - 'A'];
}

// Maps one entry into table t; false with a message when its directory is of no use.
// A name setting after the directory (":utf8", ":cp932") counts only when the whole
// text names no directory: a directory whose own name ends so keeps its meaning.
bool map_entry(const DriveMapEntry& entry, std::size_t t) {
    DriveSlot& d = g_tables[t][entry.letter - 'A'];
    d.names = NameSet::kLocale;
    RootFound got = host_take_root(t, entry.letter, entry.dir);
    std::string_view dir;
    NameSet set = NameSet::kLocale;
    if (got == RootFound::kNoDirectory && split_name_set(entry.dir, &dir, &set)) {
        got = host_take_root(t, entry.letter, dir);
        d.names = set;
    }
    if (got != RootFound::kDirectory) {
        drive_map_message(
            got == RootFound::kTooLong ? "directory name too long in" : "no such directory in",
            entry.text);
        return false;
    }
    d.mapped = true;
    return true;
}

// Maps every entry of the text into table t: 1 when an entry was mapped, 0 when the
// text holds none, -1 at the first entry that does not read or cannot be mapped.
int map_entries(std::string_view map, std::size_t t) {
    std::uint32_t seen = 0;
    DriveMapEntry entry;
    int got = 0;
    bool any = false;
    while ((got = next_drive_entry(&map, &seen, &entry)) > 0) {
        if (!map_entry(entry, t)) return -1;
        any = true;
    }
    return got < 0 ? -1 : any ? 1 : 0;
}
}  // namespace

int dos_map_drives(std::string_view map) {
    host_drives_changing();
    // Before the first map nothing can be cached, and the drop would only touch every
    // page of the caches' tables: a page fault each, in every run.
    static bool mapped_before = false;
    if (mapped_before) caches_drop(Drop::kDrivesMapped);
    mapped_before = true;
    const std::size_t t = 1 - g_active;
    for (DriveSlot& d : g_tables[t])
        d = DriveSlot{};
    int mapped = map_entries(map, t);
    if (mapped < 0) return -1;
    for (char letter = 'A'; mapped == 0 && letter <= 'Z'; ++letter) {
        // No map: the drives the host has of its own.
        const HostDrive drive = host_default_root(t, letter);
        if (drive == HostDrive::kUnknown) return -1;
        g_tables[t][letter - 'A'].mapped = drive == HostDrive::kDrive;
    }
    g_active = t;
    ++g_map_serial;
    find_current_directory();
    return 0;
}

std::size_t drive_table() {
    return g_active;
}

bool drive_mapped(char letter) {
    return slot_of(letter) != nullptr;
}

void names_for_drive(char letter) {
    const DriveSlot* d = slot_of(letter != 0 ? letter : dos_current_drive());
    charset_select(d != nullptr ? d->names : NameSet::kLocale);
}

bool dos_drive_root_shown(char letter, char* out, std::size_t size) {
    if (!drive_mapped(letter) || size == 0) return false;
    host_root_shown(g_active, ascii_upper(letter), out, size);
    return true;
}

std::uint32_t dos_map_serial() {
    return g_map_serial;
}

void drive_map_message(std::string_view what, std::string_view entry) {
    std::array<char, 512> text{};
    copy_text(text, "TAVI_DRIVES: ");
    append_text(text, what);
    append_text(text, " \"");
    if (!append_text(text, entry)) append_text(text, "...");
    append_text(text, "\"; expected LETTER=HOSTDIR entries separated by ';', for example ");
    append_text(text, kDriveMapExample);
    append_text(text, " (HOSTDIR:utf8 or HOSTDIR:cp932 fixes how a drive's names are written)");
    set_dos_error(kDosInvalidDrive, text.data());
}

bool split_name_set(std::string_view dir, std::string_view* path, NameSet* set) {
    struct Word {
        std::string_view word;
        NameSet set;
    };
    constexpr Word kWords[] = {{"UTF8", NameSet::kUtf8},
                               {"UTF-8", NameSet::kUtf8},
                               {"CP932", NameSet::kCp932},
                               {"SJIS", NameSet::kCp932},
                               {"SHIFT_JIS", NameSet::kCp932}};
    const std::size_t colon = dir.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view suffix = dir.substr(colon + 1);
    for (const Word& w : kWords) {
        if (equal_ignoring_case(suffix, w.word)) {
            *path = dir.substr(0, colon);
            *set = w.set;
            return true;
        }
    }
    return false;
}

int next_drive_entry(std::string_view* map, std::uint32_t* seen, DriveMapEntry* out) {
    std::string_view entry;
    while (entry.empty()) {  // "C=/a;" and ";;" carry nothing to map
        if (map->empty()) return 0;
        std::size_t cut = map->find(';');
        entry = map->substr(0, cut);
        *map = cut == std::string_view::npos ? std::string_view() : map->substr(cut + 1);
    }
    if (entry.size() < 3 || !is_ascii_letter(entry[0]) || entry[1] != '=') {
        drive_map_message("malformed entry", entry);
        return -1;
    }
    const char letter = ascii_upper(entry[0]);
    const std::uint32_t bit = 1u << (letter - 'A');
    if ((*seen & bit) != 0) {
        drive_map_message("drive letter given twice in", entry);
        return -1;
    }
    *seen |= bit;
    *out = DriveMapEntry{letter, entry.substr(2), entry};
    return 1;
}

}  // namespace tavi
