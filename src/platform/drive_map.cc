// Reading a drive map text ("C=/srv/dos/c;D=/media/usb"), entry by entry, as every
// host does before it resolves each directory its own way.
#include <array>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
std::uint32_t g_map_serial = 0;
}  // namespace

void count_new_drive_map() {
    ++g_map_serial;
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
