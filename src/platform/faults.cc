// Fault injection and hooks (a TAVI_FAULTS build): the plans and hooks read from the
// environment, the call counts, and the decision, at every call of a service, whether
// it fails and what happens on the host just before it.
//
//   1. the plans, the hooks and the counts
//   2. reading the texts
//   3. at every call
#include "common/common.h"
#include "platform/service_table.h"

#ifdef TAVI_FAULTS

#include <array>
#include <cstdio>
#include <cstring>

namespace tavi {

namespace {

// ---- 1. the plans, the hooks and the counts ---------------------------------------

struct Hook {
    int service = -1;  // kAny: the nth call of any service that can fail
    long n = 0;
    HookAction action = HookAction::kCreate;
    std::array<char, 1024> arg{};
};

constexpr int kAny = -2;
constexpr int kMaxHooks = 8;

struct Plan {
    int service = -1;  // kAny for every service
    long n = 0;
    int err = 0;
    bool persist = false;
};

constexpr int kMaxPlans = 4;

struct FaultState {
    bool ready = false;
    std::array<Plan, kMaxPlans> plans{};
    int plan_count = 0;
    long injected = 0;
    std::array<Hook, kMaxHooks> hooks{};
    int hook_count = 0;
    std::array<char, 1024> report{};
    std::array<long, kMaxServices> calls{};
    long any_calls = 0;  // calls of services that can fail
};

FaultState g_fault;

// In the order of HookAction.
constexpr Named<HookAction> kActions[] = {
    {"create", HookAction::kCreate}, {"replace", HookAction::kReplace},
    {"remove", HookAction::kRemove}, {"pause", HookAction::kPause},
    {"kill", HookAction::kKill},     {"move", HookAction::kMove}};

// ---- 2. reading the texts ---------------------------------------------------------

// The next field of text up to sep, moved past it.
std::string_view take_field(std::string_view* text, char sep) {
    std::size_t cut = text->find(sep);
    std::string_view field = text->substr(0, cut);
    *text = cut == text->npos ? std::string_view() : text->substr(cut + 1);
    return field;
}

bool parse_number(std::string_view text, long* out) {
    if (text.empty()) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// A host error by name ("EIO") or by its number.
bool parse_error(std::string_view text, int* out) {
    if (fault_host_error(text, out)) return true;
    long v = 0;
    if (!parse_number(text, &v) || v <= 0) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_plan(std::string_view text) {
    if (g_fault.plan_count == kMaxPlans) return false;
    std::string_view name = take_field(&text, ':');
    long n = 0;
    int err = 0;
    bool named = name == "any" || service_index(name) >= 0;
    if (!named || !parse_number(take_field(&text, ':'), &n) || n < 1 ||
        !parse_error(take_field(&text, ':'), &err)) {
        return false;
    }
    std::string_view mode = take_field(&text, ':');
    if (mode != "once" && mode != "persist") return false;
    Plan& p = g_fault.plans[g_fault.plan_count++];
    p.service = name == "any" ? kAny : service_index(name);
    p.n = n;
    p.err = err;
    p.persist = mode == "persist";
    return true;
}

bool parse_hook(std::string_view text) {
    if (g_fault.hook_count == kMaxHooks) return false;
    Hook& h = g_fault.hooks[g_fault.hook_count];
    std::string_view name = take_field(&text, ':');
    h.service = name == "any" ? kAny : service_index(name);
    if (h.service == -1 || !parse_number(take_field(&text, ':'), &h.n) ||
        !find_named(kActions, take_field(&text, ':'), &h.action) || !copy_text(h.arg, text)) {
        return false;
    }
    ++g_fault.hook_count;
    return true;
}

// Each of the ';'-separated entries of text through parse_one; false at the first
// that does not parse.
bool parse_entries(std::string_view text, bool (*parse_one)(std::string_view)) {
    while (!text.empty()) {
        std::string_view one = take_field(&text, ';');
        if (!one.empty() && !parse_one(one)) return false;
    }
    return true;
}

void configure_from_environment() {
    g_fault.ready = true;
    if (!fault_configure(fault_host_setting("TAVI_FAULT"), fault_host_setting("TAVI_FAULT_HOOK"),
                         fault_host_setting("TAVI_FAULT_REPORT"))) {
        fault_host_stop("TAVI_FAULT or TAVI_FAULT_HOOK does not parse\n", 125);
    }
}

// ---- 3. at every call -------------------------------------------------------------

// A line for the driver of the run.
void report_line(std::string_view what, int service, long n, std::string_view tail) {
    if (g_fault.report[0] == '\0') return;
    std::array<char, 256> line{};
    (void)std::snprintf(line.data(), line.size(), "%.*s %s %ld %.*s\n",
                        static_cast<int>(what.size()), what.data(), g_services[service].name, n,
                        static_cast<int>(tail.size()), tail.data());
    fault_host_append(g_fault.report.data(), line.data());
}

void run_hook(const Hook& h, int service) {
    const char* name = kActions[static_cast<int>(h.action)].name;
    report_line("hook", service, h.n, name);
    long pause_ms = 0;
    if (h.action == HookAction::kPause) parse_number(h.arg.data(), &pause_ms);
    if (fault_host_action(h.action, h.arg.data(), pause_ms) && h.action == HookAction::kCreate) {
        report_line("made", service, h.n, name);
    }
}

// The plan by which this call fails, or nullptr.
const Plan* due(int id, long count) {
    if (!g_services[id].can_fail) return nullptr;
    for (int i = 0; i < g_fault.plan_count; ++i) {
        const Plan& p = g_fault.plans[i];
        if (p.service != kAny && p.service != id) continue;
        long k = p.service == kAny ? g_fault.any_calls : count;
        if (p.persist ? k >= p.n : k == p.n) return &p;
    }
    return nullptr;
}

}  // namespace

bool fault_configure(const char* fault, const char* hooks, const char* report) {
    g_fault = FaultState{};
    g_fault.ready = true;
    if (report != nullptr) copy_text(g_fault.report, report);
    bool ok = (fault == nullptr || parse_entries(fault, parse_plan)) &&
              (hooks == nullptr || parse_entries(hooks, parse_hook));
    if (!ok) {
        g_fault.plan_count = 0;
        g_fault.hook_count = 0;
    }
    return ok;
}

long fault_injected_count() {
    return g_fault.injected;
}

long fault_calls(std::string_view name) {
    int i = service_index(name);
    return i < 0 ? -1 : g_fault.calls[i];
}

bool fault_hit(int id) {
    if (!g_fault.ready) configure_from_environment();
    long count = ++g_fault.calls[id];
    if (g_services[id].can_fail) ++g_fault.any_calls;
    for (int i = 0; i < g_fault.hook_count; ++i) {
        const Hook& h = g_fault.hooks[i];
        bool any_due = h.service == kAny && g_services[id].can_fail && h.n == g_fault.any_calls;
        if ((h.service == id && h.n == count) || any_due) run_hook(h, id);
    }
    const Plan* p = due(id, count);
    if (p == nullptr) return false;
    long counted = p->service == kAny ? g_fault.any_calls : count;
    if (g_fault.injected++ == 0) report_line("fault", id, counted, "");
    fault_set_host_error(p->err);
    return true;
}

}  // namespace tavi

#endif
