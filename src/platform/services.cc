// The table of host services, memory for the program, and (in a TAVI_FAULTS build)
// the fault injection and hooks that tests drive from the environment.
//
//   1. the table
//   2. swapping entries
//   3. memory
//   4. fault injection and hooks
#include "platform/services.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>

#include <array>

#include "common/common.h"
#include "platform/dos.h"

namespace tavi {

// ---- 1. the table -----------------------------------------------------------

long call_getxattrat(int dir_fd, const char* name, int flags, const char* attr, void* args,
                     std::size_t size) {
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr long kGetxattrat = 464;
    // Goes through the raw system call by number. A kernel that lacks the call also answers -1
    // with ENOSYS, so callers handle that case and the fallback branch below alike.
    return syscall(kGetxattrat, dir_fd, name, flags, attr, args, size);
#else
    (void)dir_fd, (void)name, (void)flags, (void)attr, (void)args, (void)size;
    errno = ENOSYS;
    return -1;
#endif
}

// Gives the variadic ioctl a fixed signature, which a table entry needs because it is called
// through one exact function type.
int call_tcgetwinsize(int fd, struct winsize* size) {
    return ::ioctl(fd, TIOCGWINSZ, size);
}

namespace {
// The host's own functions with the exact types of the table (some host functions
// take optional or variadic arguments).
#define TAVI_SERVICE_DEFAULT(name, can_fail, host, R, P, A, F) \
    R host_##name P {                                          \
        return host A;                                         \
    }
TAVI_HOST_SERVICES(TAVI_SERVICE_DEFAULT)
#undef TAVI_SERVICE_DEFAULT
}  // namespace

// Each entry starts with current equal to host. fault_hit indexes this table with the numeric
// value of a Service, so the order here must stay that of the enum.
ServiceEntry g_services[kServiceCount] = {
#define TAVI_SERVICE_ENTRY(name, can_fail, host, R, P, A, F)                                      \
    {#name, reinterpret_cast<ServiceFn>(&host_##name), reinterpret_cast<ServiceFn>(&host_##name), \
     can_fail},
    TAVI_HOST_SERVICES(TAVI_SERVICE_ENTRY)
#undef TAVI_SERVICE_ENTRY
};

// ---- 2. swapping entries ----------------------------------------------------

int service_index(std::string_view name) {
    for (int i = 0; i < kServiceCount; ++i) {
        if (name == g_services[i].name) return i;
    }
    return -1;
}

// A null fn puts the host's own function back. ServiceFn has lost the real signature, so the
// compiler cannot check fn: it must have the exact type of the entry it replaces, or calling it is
// undefined.
bool service_swap(std::string_view name, ServiceFn fn) {
    int i = service_index(name);
    if (i < 0) return false;
    g_services[i].current = fn != nullptr ? fn : g_services[i].host;
    return true;
}

ServiceFn service_current(std::string_view name) {
    int i = service_index(name);
    return i < 0 ? nullptr : g_services[i].current;
}

void service_restore_all() {
    for (ServiceEntry& e : g_services)
        e.current = e.host;
}

// ---- 3. memory --------------------------------------------------------------

void* dos_alloc(std::size_t size) {
    // malloc(0) may return null even when memory is left. Asking for at least one byte keeps null
    // meaning failure alone, and gives an empty request a block of its own to free.
    return sys::malloc(size > 0 ? size : 1);
}

void dos_free(void* block) {
    sys::free(block);
}

// ---- 4. fault injection and hooks -------------------------------------------

#ifdef TAVI_FAULTS
namespace {
// The order matters: run_hook uses the numeric value as an index into its list of action names for
// the report.
enum class Action { kCreate, kReplace, kRemove, kPause, kKill, kMove };

struct Hook {
    int service = -1;  // kAny: the nth call of any service that can fail
    long n = 0;
    Action action = Action::kCreate;
    std::array<char, 1024> arg{};
};

// Differs from the -1 that service_index gives for an unknown name, so parse_hook can refuse a
// misspelt service and still accept "any".
constexpr int kAny = -2;
constexpr int kMaxHooks = 8;

struct Plan {
    int service = -1;  // kAny for every service
    long n = 0;
    int err = 0;
    bool persist = false;
};

constexpr int kMaxPlans = 4;

// Everything the fault machinery remembers. fault_configure replaces it whole, so plans, hooks and
// counts restart together; calls is indexed by service id and also counts services that cannot
// fail.
struct FaultState {
    bool ready = false;
    std::array<Plan, kMaxPlans> plans{};
    int plan_count = 0;
    long injected = 0;
    std::array<Hook, kMaxHooks> hooks{};
    int hook_count = 0;
    std::array<char, 1024> report{};
    std::array<long, kServiceCount> calls{};
    long any_calls = 0;  // calls of services that can fail
};

FaultState g_fault;

struct ErrnoName {
    const char* name;
    int value;
};

constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EACCES", EACCES},   {"EPERM", EPERM},
    {"ENOENT", ENOENT}, {"EEXIST", EEXIST},   {"EXDEV", EXDEV},     {"ENOMEM", ENOMEM},
    {"EINTR", EINTR},   {"EDQUOT", EDQUOT},   {"EROFS", EROFS},     {"EBUSY", EBUSY},
    {"EINVAL", EINVAL}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},   {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"ELOOP", ELOOP},     {"EAGAIN", EAGAIN},   {"EBADF", EBADF},
    {"ENOSYS", ENOSYS}, {"EFBIG", EFBIG},     {"ENOTSUP", ENOTSUP}, {"ENAMETOOLONG", ENAMETOOLONG},
};

// The next field of text up to sep, moved past it.
std::string_view take_field(std::string_view* text, char sep) {
    // Without sep, cut is npos: the field is the whole text and the rest becomes empty, which ends
    // the callers' loops. With ':' as sep, "any:3:EIO:once" gives "any" and leaves "3:EIO:once".
    std::size_t cut = text->find(sep);
    std::string_view field = text->substr(0, cut);
    *text = cut == text->npos ? std::string_view() : text->substr(cut + 1);
    return field;
}

// Takes decimal digits only, so a sign, a space or an empty field is refused. out is written only
// on success.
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

bool parse_errno(std::string_view text, int* out) {
    for (const ErrnoName& e : kErrnoNames) {
        if (text == e.name) {
            *out = e.value;
            return true;
        }
    }
    long v = 0;
    // A name missing from the table may still be given as a number. Zero is refused, since errno 0
    // means no error.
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
    // Each take_field moves text on, so these tests must stay in the order of the fields: service,
    // count, error. The count starts at 1 because fault_hit increments before it compares.
    if (!named || !parse_number(take_field(&text, ':'), &n) || n < 1 ||
        !parse_errno(take_field(&text, ':'), &err)) {
        return false;
    }
    std::string_view mode = take_field(&text, ':');
    if (mode != "once" && mode != "persist") return false;
    // A slot is claimed only once every field has parsed, so a refused entry leaves no half-filled
    // plan behind.
    Plan& p = g_fault.plans[g_fault.plan_count++];
    p.service = name == "any" ? kAny : service_index(name);
    p.n = n;
    p.err = err;
    p.persist = mode == "persist";
    return true;
}

bool parse_faults(std::string_view text) {
    while (!text.empty()) {
        std::string_view one = take_field(&text, ';');
        // Empty entries are skipped, so a trailing or doubled ';' does no harm.
        if (!one.empty() && !parse_plan(one)) return false;
    }
    return true;
}

bool parse_action(std::string_view text, Action* out) {
    constexpr std::pair<const char*, Action> kActions[] = {
        {"create", Action::kCreate}, {"replace", Action::kReplace}, {"remove", Action::kRemove},
        {"pause", Action::kPause},   {"kill", Action::kKill},       {"move", Action::kMove}};
    for (const auto& a : kActions) {
        if (text == a.first) {
            *out = a.second;
            return true;
        }
    }
    return false;
}

bool parse_hook(std::string_view text) {
    if (g_fault.hook_count == kMaxHooks) return false;
    // Filled in place but counted only at the end: a failed parse leaves the slot outside
    // hook_count, where fault_hit does not look.
    Hook& h = g_fault.hooks[g_fault.hook_count];
    std::string_view name = take_field(&text, ':');
    h.service = name == "any" ? kAny : service_index(name);
    // The argument is all that remains after the third ':', so a path may itself contain colons.
    // It cannot contain ';', which parse_hooks has already split on.
    if (h.service == -1 || !parse_number(take_field(&text, ':'), &h.n) ||
        !parse_action(take_field(&text, ':'), &h.action) || !copy_text(h.arg, text)) {
        return false;
    }
    ++g_fault.hook_count;
    return true;
}

bool parse_hooks(std::string_view text) {
    while (!text.empty()) {
        std::string_view one = take_field(&text, ';');
        if (!one.empty() && !parse_hook(one)) return false;
    }
    return true;
}

// A line for the driver; written with the host's own calls, straight away, so that
// it survives however the run ends.
void report_line(std::string_view what, int service, long n, std::string_view tail) {
    // An empty path means no report was asked for.
    if (g_fault.report[0] == '\0') return;
    std::array<char, 256> line{};
    (void)snprintf(line.data(), line.size(), "%.*s %s %ld %.*s\n", static_cast<int>(what.size()),
                   what.data(), g_services[service].name, n, static_cast<int>(tail.size()),
                   tail.data());
    int fd = ::open(g_fault.report.data(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), strlen(line.data()));
    (void)ignored;
    ::close(fd);
}

void write_whole(const char* path, std::string_view bytes) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
    (void)ignored;
    ::close(fd);
}

// What another process does at that moment.
void run_hook(const Hook& h, int service) {
    constexpr const char* kNames[] = {"create", "replace", "remove", "pause", "kill", "move"};
    // Reported before the action is done, because after a kill nothing more could be written.
    report_line("hook", service, h.n, kNames[static_cast<int>(h.action)]);
    const char* arg = h.arg.data();
    switch (h.action) {
        case Action::kCreate: {
            // Another process creating a file under a free name: a name already
            // taken (by the program's own copy, say) is left alone.
            int fd = ::open(arg, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // O_EXCL makes the open fail when the name exists. The "made" line is then left out,
            // so the report tells a hook that ran from one that created its file.
            if (fd < 0) break;
            constexpr std::string_view kText = "made by another process\n";
            ssize_t ignored = ::write(fd, kText.data(), kText.size());
            (void)ignored;
            ::close(fd);
            report_line("made", service, h.n, "create");
            break;
        }
        case Action::kReplace: {
            // Room for the longest argument, 1023 characters, plus the suffix and the terminator.
            // The new bytes are written beside the target and renamed over it, so the name
            // switches to a new file in one step.
            std::array<char, 1100> tmp{};
            (void)snprintf(tmp.data(), tmp.size(), "%s.hook-tmp", arg);
            write_whole(tmp.data(), "replaced by another process\n");
            (void)::rename(tmp.data(), arg);
            break;
        }
        case Action::kRemove:
            // unlink refuses a directory, so rmdir is the second try; it removes only an empty
            // one.
            if (::unlink(arg) != 0) ::rmdir(arg);
            break;
        case Action::kMove: {
            // "FROM>TO": another process renaming an entry (over whatever TO holds).
            std::string_view both(arg);
            std::size_t cut = both.find('>');
            if (cut == both.npos) break;
            // FROM needs a copy to get its own terminator. TO is the tail of arg and already ends
            // with one.
            std::array<char, 1024> from{};
            copy_text(from, both.substr(0, cut));
            (void)::rename(from.data(), arg + cut + 1);
            break;
        }
        case Action::kKill:
            // The run killed outright, as by SIGKILL or a power cut: no handler runs.
            ::kill(::getpid(), SIGKILL);
            break;
        case Action::kPause: {
            long ms = 0;
            // Text that is not a number leaves ms at 0. For 1500 the time below is 1 second and
            // 500000000 nanoseconds.
            parse_number(arg, &ms);
            struct timespec ts {
                ms / 1000, (ms % 1000) * 1000000L
            };
            ::nanosleep(&ts, nullptr);
            break;
        }
    }
}

void configure_from_environment() {
    g_fault.ready = true;
    const char* fault = ::getenv("TAVI_FAULT");
    const char* hooks = ::getenv("TAVI_FAULT_HOOK");
    const char* report = ::getenv("TAVI_FAULT_REPORT");
    // A plan that does not parse stops the run here, so that a test cannot pass with no fault
    // armed. _exit runs no exit handlers.
    if (!fault_configure(fault, hooks, report)) {
        static const char kBad[] = "TAVI_FAULT or TAVI_FAULT_HOOK does not parse\n";
        ssize_t ignored = ::write(2, kBad, sizeof kBad - 1);
        (void)ignored;
        ::_exit(125);
    }
}

// The plan by which this call fails, or nullptr.
const Plan* due(int id, long count) {
    // A service that cannot fail is passed over even when a plan names it.
    if (!g_services[id].can_fail) return nullptr;
    for (int i = 0; i < g_fault.plan_count; ++i) {
        const Plan& p = g_fault.plans[i];
        if (p.service != kAny && p.service != id) continue;
        long k = p.service == kAny ? g_fault.any_calls : count;
        // With n at 3, "once" fails the third call alone and "persist" the third and all later
        // ones. When several plans are due, the first listed decides the error.
        if (p.persist ? k >= p.n : k == p.n) return &p;
    }
    return nullptr;
}
}  // namespace

bool fault_configure(const char* fault, const char* hooks, const char* report) {
    // Clears ready too, so it is set again at once; otherwise the next service call would read the
    // environment and overwrite this configuration.
    g_fault = FaultState{};
    g_fault.ready = true;
    if (report != nullptr) copy_text(g_fault.report, report);
    bool ok = (fault == nullptr || parse_faults(fault)) && (hooks == nullptr || parse_hooks(hooks));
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
    // "any" is not a table name, so it gives -1 as well.
    int i = service_index(name);
    return i < 0 ? -1 : g_fault.calls[i];
}

bool fault_hit(Service service) {
    // The environment is read at the first counted call, unless fault_configure has run before it.
    if (!g_fault.ready) configure_from_environment();
    int id = static_cast<int>(service);
    long count = ++g_fault.calls[id];
    if (g_services[id].can_fail) ++g_fault.any_calls;
    // Hooks run before the plans are consulted, so one call can be both hooked and failed. They
    // call the host directly, not through the table, so their own calls neither count nor trigger
    // hooks.
    for (int i = 0; i < g_fault.hook_count; ++i) {
        const Hook& h = g_fault.hooks[i];
        bool any_due = h.service == kAny && g_services[id].can_fail && h.n == g_fault.any_calls;
        if ((h.service == id && h.n == count) || any_due) run_hook(h, id);
    }
    const Plan* p = due(id, count);
    if (p == nullptr) return false;
    long counted = p->service == kAny ? g_fault.any_calls : count;
    // Only the first injection is reported, though all are counted; a persistent plan would
    // otherwise add a line for each failed call.
    if (g_fault.injected++ == 0) report_line("fault", id, counted, "");
    // Set last, because the host calls made for hooks and the report may change errno themselves.
    errno = p->err;
    return true;
}
#endif

}  // namespace tavi
