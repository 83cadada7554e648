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
#include <bitset>
#include <cstdio>
#include <cstring>

namespace tavi {

namespace {

// ---- 1. the plans, the hooks and the counts ---------------------------------------

// The services a plan or hook counts the calls of: one service, the services of one
// primitive, or every service that can fail ("any").
struct Target {
    std::bitset<kMaxServices> services;
    std::array<char, 32> name{};  // as the plan named it
    bool any = false;
    long seen = 0;  // calls of these services so far
};

struct Hook {
    Target target;
    long n = 0;
    HookAction action = HookAction::kCreate;
    std::array<char, 1024> arg{};
};

constexpr int kMaxHooks = 8;

struct Plan {
    Target target;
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
};

FaultState g_fault;

// In the order of HookAction.
constexpr Named<HookAction> kActions[] = {
    {"create", HookAction::kCreate}, {"replace", HookAction::kReplace},
    {"remove", HookAction::kRemove}, {"pause", HookAction::kPause},
    {"kill", HookAction::kKill},     {"move", HookAction::kMove}};

constexpr Named<FaultError> kErrors[] = {{"io", FaultError::kIo},
                                         {"full", FaultError::kFull},
                                         {"memory", FaultError::kMemory},
                                         {"denied", FaultError::kDenied},
                                         {"exists", FaultError::kExists},
                                         {"missing", FaultError::kMissing},
                                         {"cross-device", FaultError::kCrossDevice},
                                         {"invalid", FaultError::kInvalid}};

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

// An error by its shared name ("io"), the host's name ("EIO") or its number.
bool parse_error(std::string_view text, int* out) {
    FaultError shared = FaultError::kIo;
    if (find_named(kErrors, text, &shared)) {
        *out = fault_host_shared_error(shared);
        return true;
    }
    if (fault_host_error(text, out)) return true;
    long v = 0;
    if (!parse_number(text, &v) || v <= 0) return false;
    *out = static_cast<int>(v);
    return true;
}

// "any", a primitive or a service of the host's list; false for another name. A name
// that is both (POSIX's open, write, rename) names the primitive, so that it means
// the same on both hosts.
bool parse_target(std::string_view name, Target* out) {
    if (!copy_text(out->name, name)) return false;
    if (name == "any") {
        out->any = true;
        for (int i = 0; i < service_count(); ++i)
            out->services[i] = g_services[i].can_fail;
        return true;
    }
    ServicePrimitives map = fault_host_primitives();
    for (int r = 0; r < map.count; ++r) {
        if (name != map.rows[r].primitive) continue;
        int served = service_index(map.rows[r].service);
        if (served >= 0) out->services[served] = true;
    }
    int i = service_index(name);
    if (out->services.none() && i >= 0) out->services[i] = true;
    return out->services.any();
}

bool parse_plan(std::string_view text) {
    if (g_fault.plan_count == kMaxPlans) return false;
    Plan p;
    if (!parse_target(take_field(&text, ':'), &p.target) ||
        !parse_number(take_field(&text, ':'), &p.n) || p.n < 1 ||
        !parse_error(take_field(&text, ':'), &p.err)) {
        return false;
    }
    std::string_view mode = take_field(&text, ':');
    if (mode != "once" && mode != "persist") return false;
    p.persist = mode == "persist";
    g_fault.plans[g_fault.plan_count++] = p;
    return true;
}

bool parse_hook(std::string_view text) {
    if (g_fault.hook_count == kMaxHooks) return false;
    Hook& h = g_fault.hooks[g_fault.hook_count];
    if (!parse_target(take_field(&text, ':'), &h.target) ||
        !parse_number(take_field(&text, ':'), &h.n) ||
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

// A line for the driver of the run: the target as it was named ("any" by the service
// called), the count, what happened and the service called.
void report_line(std::string_view what, const Target& t, int service, long n,
                 std::string_view tail) {
    if (g_fault.report[0] == '\0') return;
    const char* name = t.any ? g_services[service].name : t.name.data();
    std::array<char, 256> line{};
    (void)std::snprintf(line.data(), line.size(), "%.*s %s %ld %.*s%s%s\n",
                        static_cast<int>(what.size()), what.data(), name, n,
                        static_cast<int>(tail.size()), tail.data(), tail.empty() ? "" : " ",
                        g_services[service].name);
    fault_host_append(g_fault.report.data(), line.data());
}

void run_hook(const Hook& h, int service) {
    const char* name = kActions[static_cast<int>(h.action)].name;
    report_line("hook", h.target, service, h.n, name);
    long pause_ms = 0;
    if (h.action == HookAction::kPause) parse_number(h.arg.data(), &pause_ms);
    if (fault_host_action(h.action, h.arg.data(), pause_ms) && h.action == HookAction::kCreate) {
        report_line("made", h.target, service, h.n, name);
    }
}

// Counts the call of service id against t; true when t counts it.
bool count(Target* t, int id) {
    if (!t->services[id]) return false;
    ++t->seen;
    return true;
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
    ++g_fault.calls[id];
    for (int i = 0; i < g_fault.hook_count; ++i) {
        Hook& h = g_fault.hooks[i];
        if (count(&h.target, id) && h.target.seen == h.n) run_hook(h, id);
    }
    const Plan* failing = nullptr;
    for (int i = 0; i < g_fault.plan_count; ++i) {
        Plan& p = g_fault.plans[i];
        bool due =
            count(&p.target, id) && (p.persist ? p.target.seen >= p.n : p.target.seen == p.n);
        if (due && failing == nullptr && g_services[id].can_fail) failing = &p;
    }
    if (failing == nullptr) return false;
    if (g_fault.injected++ == 0)
        report_line("fault", failing->target, id, failing->target.seen, "");
    fault_set_host_error(failing->err);
    return true;
}

}  // namespace tavi

#endif
