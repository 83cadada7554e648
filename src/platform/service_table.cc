// Finding and restoring the entries of the host's table of services.
#include "platform/service_table.h"

namespace tavi {

// Scans the entries in order and compares whole names, so the first match wins. The by-name
// functions below test for its -1 before they index the table, which has no slot for an unknown
// name.
int service_index(std::string_view name) {
    for (int i = 0; i < service_count(); ++i) {
        if (name == g_services[i].name) return i;
    }
    return -1;
}

ServiceFn service_current(std::string_view name) {
    int i = service_index(name);
    return i < 0 ? nullptr : g_services[i].current;
}

bool service_restore(std::string_view name) {
    int i = service_index(name);
    if (i < 0) return false;
    g_services[i].current = g_services[i].host;
    return true;
}

void service_restore_all() {
    for (int i = 0; i < service_count(); ++i)
        g_services[i].current = g_services[i].host;
}

}  // namespace tavi
