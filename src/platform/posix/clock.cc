// The system date, and (a build with TAVI_TEST_HOOKS) a date fixed for tests.

#include <time.h>

#include <cstdio>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {
#ifdef TAVI_TEST_HOOKS
// TAVI_TEST_DATE=YYYY-MM-DD fixes the date for tests.
bool test_date(DosDate* out) {
    const char* text = dos_getenv("TAVI_TEST_DATE");
    int y = 0;
    int m = 0;
    int d = 0;
    // A test hook: a malformed date simply leaves the clock alone.
    // NOLINTNEXTLINE(cert-err34-c)
    if (text == nullptr || sscanf(text, "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    if (sys::mktime(&t) == -1) return false;
    *out = DosDate{t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_wday};
    return true;
}
#endif
}  // namespace

DosDate dos_get_date() {
    DosDate date;
#ifdef TAVI_TEST_HOOKS
    if (test_date(&date)) return date;
#endif
    time_t now = sys::time(nullptr);
    struct tm t {};
    sys::localtime_r(&now, &t);
    date.day = t.tm_mday;
    date.month = t.tm_mon + 1;
    date.year = t.tm_year + 1900;
    date.weekday = t.tm_wday;
    return date;
}

}  // namespace tavi
