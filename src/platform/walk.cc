// Walking a DOS path as every host does before it asks the host anything: the drive
// letter, the components under the Shift_JIS rule, and whether every name on the way
// is one the view can show.
#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

bool has_drive_letter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0]);
}

bool next_component(std::string_view text, std::size_t* pos, PathComponent* c) {
    std::size_t i = *pos;
    while (i < text.size() && is_separator(text[i]))
        ++i;
    if (i >= text.size()) return false;
    c->at = i;
    while (i < text.size() && !is_separator(text[i]))
        i += char_width(text, i);
    c->size = i - c->at;
    std::size_t j = i;
    while (j < text.size() && is_separator(text[j]))
        ++j;
    c->last = j >= text.size();
    c->trailing_separator = c->last && j > i;
    *pos = i;
    return true;
}

bool only_dots(std::string_view name) {
    return name.find_first_not_of('.') == name.npos;
}

Step judge_step(std::string_view* name) {
    if (*name == ".") return Step::kHere;
    if (*name == "..") return Step::kUp;
    std::string_view n = *name;
    if (!n.empty() && n.back() == '.') n.remove_suffix(1);
    if (only_dots(n) || n.size() > kLongestComponent) return Step::kNoName;
    *name = n;
    if (has_wildcard(n)) return Step::kWildcard;
    return is_dos_name(n) ? Step::kName : Step::kOutsideView;
}

int dos_is_view_path(const char* path) {
    std::string_view text(path);
    names_for_drive(has_drive_letter(text) ? text[0] : '\0');
    if (text.size() >= 2 && text[1] == ':') text.remove_prefix(2);
    std::size_t pos = 0;
    PathComponent c;
    while (next_component(text, &pos, &c)) {
        std::string_view name = text.substr(c.at, c.size);
        Step step = judge_step(&name);
        if (step == Step::kHere || step == Step::kUp) continue;
        // An 8.3 name has at most 12 bytes; its host form fits three times over.
        std::array<char, 64> host{};
        std::size_t len = 0;
        if (step != Step::kName || is_device_name(name) ||
            !name_to_host(name, host.data(), host.size(), &len))
            return 0;
    }
    return 1;
}

}  // namespace tavi
