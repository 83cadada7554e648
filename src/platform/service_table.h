// The table of host services, never seen above src/platform: every call a host's
// files make into the host goes through one table of named entries, each holding the
// function in use and the host's own. The entries themselves are the host's list
// (src/platform/posix/services.h); this header is what every host shares: finding an
// entry by name, putting the host's own back, and (in a TAVI_FAULTS build) counting
// the calls so that the Nth call of one service, or of any, fails with a chosen host
// error, once or from then on, and so that a test can act on the host just before a
// given call, as another process would.
//
//   1. the table
//   2. a host's list made into its table
//   3. restoring entries
//   4. fault injection and hooks (TAVI_FAULTS)
//   5. what a host gives the fault machinery
#pragma once

#include <cstddef>
#include <string_view>

namespace tavi {

// ---- 1. the table -----------------------------------------------------------

using ServiceFn = void (*)();

// One entry: its name, the function in use and the host's own (which restores it).
// can_fail is false for computations that do not fail on the host (the clock, the
// zone conversions, free): they can be swapped but are never failed by injection.
struct ServiceEntry {
    const char* name;
    ServiceFn current;
    ServiceFn host;
    bool can_fail;
};

// The can_fail of a service that lets go of the handle it is given even when it
// fails, as a close does: a failure injected there lets go of it too, so that a run
// leaves what a real failure leaves. (A handle left open by a failed close outlives
// a Wine process for a moment, and with it a delete that waits for that close.)
constexpr int kFailsReleasing = 2;

// The host's table: its entries in the order of its list, and how many there are.
extern ServiceEntry g_services[];
int service_count();

// No host lists more services than this (the fault counts are sized by it).
constexpr int kMaxServices = 96;

// ---- 2. a host's list made into its table ----------------------------------
// A host lists its services as LIST(X), each entry X(name, can fail, host function,
// result type, parameters, arguments, failure result), called in the convention
// TAVI_SERVICE_CONV (which the host defines: empty, or WINAPI). In its header,
// TAVI_SERVICE_CALLS(LIST) declares the ids (Service::k_NAME, kServiceCount), the
// calls through the table (sys::NAME(...), each first asked whether injection fails
// it) and the typed swaps (swap_service::NAME(fn): fn of the entry's exact type, or
// nullptr for the host's own). In one source file, TAVI_SERVICE_TABLE(LIST) defines
// the table, each entry starting with the host's own function.

#ifndef TAVI_FAULTS
constexpr bool fault_hit(int) {
    return false;
}
#endif

// What a host does before each call it makes, given the call's id: nothing, unless it
// defines this before TAVI_SERVICE_CALLS (tavi.exe stops there once Ctrl-C has been
// pressed; the POSIX host counts the calls that may change what a lookup answers).
#ifndef TAVI_SERVICE_BEFORE_CALL
#define TAVI_SERVICE_BEFORE_CALL(id)
#endif

// P and A are whole parameter and argument lists, so they take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses,performance-no-int-to-ptr)
#define TAVI_SERVICE_ID_(name, can_fail, own, R, P, A, F) k_##name,
#define TAVI_SERVICE_CALL_(name, can_fail, own, R, P, A, F)                               \
    inline R name P {                                                                     \
        using Fn = R(TAVI_SERVICE_CONV*) P;                                               \
        if (fault_hit(static_cast<int>(Service::k_##name))) {                             \
            if (static_cast<int>(can_fail) == kFailsReleasing)                            \
                (void)reinterpret_cast<Fn>(g_services[int(Service::k_##name)].current) A; \
            return F;                                                                     \
        }                                                                                 \
        TAVI_SERVICE_BEFORE_CALL(Service::k_##name);                                      \
        return reinterpret_cast<Fn>(g_services[int(Service::k_##name)].current) A;        \
    }
#define TAVI_SERVICE_SWAP_(name, can_fail, own, R, P, A, F)                   \
    inline void name(R(TAVI_SERVICE_CONV* fn) P) {                            \
        ServiceEntry& e = g_services[int(Service::k_##name)];                 \
        e.current = fn != nullptr ? reinterpret_cast<ServiceFn>(fn) : e.host; \
    }
#define TAVI_SERVICE_CALLS(LIST)                                                                \
    enum class Service : int { LIST(TAVI_SERVICE_ID_) kCount };                                 \
    constexpr int kServiceCount = static_cast<int>(Service::kCount);                            \
    static_assert(kServiceCount <= kMaxServices, "the fault counts are sized by kMaxServices"); \
    namespace sys {                                                                             \
    LIST(TAVI_SERVICE_CALL_)                                                                    \
    }                                                                                           \
    namespace swap_service {                                                                    \
    LIST(TAVI_SERVICE_SWAP_)                                                                    \
    }

// The host's own functions with the exact types of the table (some host functions
// take optional or variadic arguments), then the table.
#define TAVI_SERVICE_OWN_(name, can_fail, own, R, P, A, F) \
    R TAVI_SERVICE_CONV host_##name P {                    \
        return own A;                                      \
    }
#define TAVI_SERVICE_ENTRY_(name, can_fail, own, R, P, A, F)                                      \
    {#name, reinterpret_cast<ServiceFn>(&host_##name), reinterpret_cast<ServiceFn>(&host_##name), \
     static_cast<int>(can_fail) != 0},
#define TAVI_SERVICE_TABLE(LIST)                                          \
    namespace {                                                           \
    LIST(TAVI_SERVICE_OWN_)                                               \
    }                                                                     \
    ServiceEntry g_services[kServiceCount] = {LIST(TAVI_SERVICE_ENTRY_)}; \
    int service_count() {                                                 \
        return kServiceCount;                                             \
    }
// NOLINTEND(bugprone-macro-parentheses,performance-no-int-to-ptr)

// ---- 3. restoring entries ---------------------------------------------------

// The entry's index, or -1 for an unknown name.
int service_index(std::string_view name);

// The function of the named entry now in use, or nullptr.
ServiceFn service_current(std::string_view name);

// Puts the host's own function back in the named entry; false for an unknown name.
// An entry is swapped through its typed swap function of the host's list, so that a
// function of the wrong type does not build.
bool service_restore(std::string_view name);

// Puts the host's own function back in every entry.
void service_restore_all();

// ---- 4. fault injection and hooks (TAVI_FAULTS) -----------------------------

#ifdef TAVI_FAULTS
// Counts a call of entry id; runs the hooks due before it; true (the host's error
// set) when it is to fail.
bool fault_hit(int id);

// Configures the faults as the environment would (TAVI_FAULT, TAVI_FAULT_HOOK,
// TAVI_FAULT_REPORT; nullptr or "" for none) and restarts every count. false when a
// text does not parse; nothing is then armed.
//   TAVI_FAULT       "service:N:error:once|persist", up to four, separated by ';'.
//                    service: "any" (every service that can fail), a service of this
//                    host's list (renameat2, MoveFileExW) or the primitive it serves,
//                    named alike on both hosts (rename: see fault_host_primitives);
//                    a primitive counts the calls of all the services that serve it.
//                    error: a shared name (fault_error_name: io, full, memory...),
//                    a host error name (EIO, ERROR_DISK_FULL) or its number
//   TAVI_FAULT_HOOK  "service:N:action:arg" entries separated by ';', service named
//                    as above, action one of create (a file at host path arg),
//                    replace (new bytes under arg, put in place by a rename), remove
//                    (unlink, or rmdir for a directory), pause (arg milliseconds),
//                    move (arg "FROM>TO", a rename over whatever TO holds), kill (the
//                    run killed outright, no handler runs)
//   TAVI_FAULT_REPORT host path to which "fault NAME N SERVICE" (the first
//                    injection), "hook NAME N ACTION SERVICE" and "made NAME N ..."
//                    lines are appended as they happen: NAME as the entry named it
//                    ("any" gives the service), SERVICE the host's entry called
bool fault_configure(const char* fault, const char* hooks, const char* report);

// Number of calls that failed by injection since the last configuration.
long fault_injected_count();

// Calls of the named service counted since the last configuration (-1: unknown).
long fault_calls(std::string_view name);

// ---- 5. what a host gives the fault machinery -------------------------------
// Each of these calls the host directly, never through the table: the machinery may
// not depend on an entry a test has swapped.

enum class HookAction { kCreate, kReplace, kRemove, kPause, kKill, kMove };

// A row of a table of names (host errors, hook actions).
template <typename T>
struct Named {
    const char* name;
    T value;
};

// The value of the row named name; false when no row has that name.
template <typename T, std::size_t N>
bool find_named(const Named<T> (&table)[N], std::string_view name, T* out) {
    for (const Named<T>& row : table) {
        if (name == row.name) {
            *out = row.value;
            return true;
        }
    }
    return false;
}

// Errors both hosts can raise, by the names a plan gives them ("io").
enum class FaultError { kIo, kFull, kMemory, kDenied, kExists, kMissing, kCrossDevice, kInvalid };

// The host error of this name ("EIO"); false for a name the host does not know.
bool fault_host_error(std::string_view name, int* error);

// The host's error for a shared one (EIO, ERROR_IO_DEVICE).
int fault_host_shared_error(FaultError error);

// A host service by the primitive it serves, named alike on both hosts: POSIX's
// renameat2 and Win32's MoveFileExW are both "rename". A service serves at most one
// primitive; several services may serve one.
struct ServicePrimitive {
    const char* primitive;
    const char* service;
};
struct ServicePrimitives {
    const ServicePrimitive* rows;
    int count;
};

// The host's services by primitive (a constexpr table of the host).
ServicePrimitives fault_host_primitives();

// Makes error the host's error of the failed call.
void fault_set_host_error(int error);

// Does what another process would do at this moment (arg as the hook gave it, a pause
// of pause_ms); true when it made what it set out to (a create that found the name
// taken did not).
bool fault_host_action(HookAction action, const char* arg, long pause_ms);

// Appends line to the file at host path, straight away, so that it survives however
// the run ends.
void fault_host_append(const char* path, std::string_view line);

// The value of a host environment variable, read before the environment is copied.
const char* fault_host_setting(const char* name);

// Ends the run at once with status after writing text on standard error.
[[noreturn]] void fault_host_stop(std::string_view text, int status);
#endif

}  // namespace tavi
