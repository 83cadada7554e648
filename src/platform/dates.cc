// DOS date and time words from a calendar time, as every host packs them: years
// before 1980 become 1980-01-01 00:00:00, years after 2107 the last stamp DOS can
// write, and a time keeps its seconds in steps of two.
#include "platform/shared.h"

namespace tavi {

void dos_words_from_calendar(const CalendarTime& t, std::uint16_t* date, std::uint16_t* time) {
    if (!t.known || t.year < 1980) {
        *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        *time = 0;
        return;
    }
    if (t.year > 2107) {
        *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    int seconds = t.second > 59 ? 59 : t.second;  // a leap second
    *time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (seconds / 2));
}

}  // namespace tavi
