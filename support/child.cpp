#include "child.h"

#include "binary.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// What the init of a child's namespace hands the binary, in memory that both share: the program's wait
// status, once the program has ended. The init's own end cannot carry it: the first process of a
// namespace ignores the signals it sends itself, so it could not die of the program's.
struct Handed {
    int known;
    int status;
};

namespace {
// Whether this binary was built with AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool asan = true;
#else
constexpr bool asan = false;
#endif
#else
constexpr bool asan = false;
#endif

bool under_runner() {
    const char *runner = std::getenv("RUNNER");
    return runner && *runner;
}

// A new process, as fork makes one, with the namespaces that `flags` asks for. glibc's fork takes no
// flags, and its clone wants a stack of its own: with none given, the child goes on on a copy of the
// caller's, as after fork. Between this and exec a child makes only plain system calls, which are safe
// whatever another thread of the binary held at that moment; no handler of the C library runs.
pid_t clone_process(unsigned long flags) {
    return static_cast<pid_t>(syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// How each child is made: the namespaces it gets, or why it gets none.
struct Isolation {
    unsigned long flags = 0;
    std::string refused; // why there is no namespace, or nothing
};

// The error of a child made with `flags` that ends at once, or nothing when it could be made.
std::string refusal(unsigned long flags) {
    const pid_t p = clone_process(flags);
    if (p == 0)
        _exit(0);
    if (p < 0)
        return std::strerror(errno);
    while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
    }
    return "";
}

// Found once, at the first child: a PID namespace alone where the binary may make one (as root), else
// with a user namespace that maps the user's own uid and gid; else none, which the binary says once.
const Isolation &isolation() {
    static const Isolation found = [] {
        Isolation i;
        if (under_runner()) {
            i.refused = "RUNNER is set: wine's server, outside the namespace, would address its programs by "
                        "the pids they see there";
            return i;
        }
        const std::string pid = refusal(CLONE_NEWPID);
        if (pid.empty()) {
            i.flags = CLONE_NEWPID;
            return i;
        }
        const std::string user = refusal(CLONE_NEWUSER | CLONE_NEWPID);
        if (user.empty()) {
            i.flags = CLONE_NEWUSER | CLONE_NEWPID;
            return i;
        }
        i.refused = "clone(CLONE_NEWPID): " + pid + "; clone(CLONE_NEWUSER | CLONE_NEWPID): " + user;
        std::fprintf(stderr,
                     "test support: no PID namespace for the programs under test (%s). Run as root, or allow "
                     "unprivileged user namespaces (sysctl user.max_user_namespaces=10000, and "
                     "kernel.apparmor_restrict_unprivileged_userns=0 where AppArmor restricts them). Each "
                     "program now leads a process group of its own, and what leaves that group may outlive "
                     "it.\n",
                     i.refused.c_str());
        return i;
    }();
    return found;
}

// Everything a new child needs, made before it is: between clone and exec it allocates nothing.
struct Start {
    std::vector<char *> argv;
    const char *dir, *out, *err;
    int in;
    rlimit fsize, memory, no_core;
    bool limit_memory;
    bool user; // in a user namespace of its own, whose maps it writes
    char uid_map[64], gid_map[64];
    Handed *handed;
};

// Writes `text` into a file of /proc/self, whole; false when it cannot.
bool written(const char *file, const char *text) {
    const int fd = open(file, O_WRONLY | O_CLOEXEC);
    const ssize_t n = static_cast<ssize_t>(std::strlen(text));
    const bool ok = fd >= 0 && ::write(fd, text, static_cast<size_t>(n)) == n;
    if (fd >= 0)
        close(fd);
    return ok;
}

// What both the init and, without one, the program set up as they start: a session of their own, which
// leads a process group of its own and has no controlling terminal (a program under test must not write
// to the operator's terminal, nor type into it); descriptors 0, 1 and 2 and no other; the limits; and the
// folder. False when any of it fails.
bool prepared(const Start &s) {
    const int fin = s.in >= 0 ? s.in : open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fout = open(s.out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int ferr = open(s.err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (setsid() < 0 || setrlimit(RLIMIT_FSIZE, &s.fsize) != 0 || setrlimit(RLIMIT_CORE, &s.no_core) != 0 ||
        (s.limit_memory && setrlimit(RLIMIT_AS, &s.memory) != 0) ||
        !written("/proc/self/oom_score_adj", "1000") || fin < 0 || fout < 0 || ferr < 0 || dup2(fin, 0) < 0 ||
        dup2(fout, 1) < 0 || dup2(ferr, 2) < 0 || chdir(s.dir) != 0)
        return false;
    // dup2 onto the same number keeps close-on-exec, which 0, 1 and 2 must not have; every other
    // descriptor, the test's own and any the test binary inherited, closes here.
    for (int fd = 0; fd < 3; fd++)
        fcntl(fd, F_SETFD, 0);
    close_range(3, ~0U, 0);
    return true;
}

// The program itself: every signal at its default and none blocked, then exec.
[[noreturn]] void start_program(const Start &s) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // SIGKILL and SIGSTOP refuse, and need no change; so do the two real-time signals the C library keeps
    // for itself, which only a parent that went round it could have left ignored.
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, NSIG / 8);
    execvp(s.argv[0], s.argv.data());
    _exit(127);
}

// The first process of the child's namespace. It dies with the binary, starts the program, passes on
// every signal sent to it, reaps whatever comes to it, and once the program has ended hands over its
// status and ends, which ends everything else in the namespace.
[[noreturn]] void be_init(const Start &s) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The binary may have ended before that: its pidfd is then readable.
    pollfd binary{binary_pidfd(), POLLIN, 0};
    if (binary.fd >= 0 && poll(&binary, 1, 0) != 0)
        _exit(126);
    if (s.user && (!written("/proc/self/setgroups", "deny") || !written("/proc/self/uid_map", s.uid_map) ||
                   !written("/proc/self/gid_map", s.gid_map)))
        _exit(126);
    if (!prepared(s))
        _exit(126);
    // SIGCHLD at its default, whatever the binary's parent set: ignored, the system would reap the program
    // itself, and the init never learn of its end.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    // Every signal blocked, so that it waits to be passed on (SIGKILL and SIGSTOP come from the binary
    // alone, and are never blocked). The system call itself: the C library keeps two signals unblocked.
    sigset_t all;
    sigfillset(&all);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, NSIG / 8);
    const pid_t program = clone_process(0);
    if (program < 0)
        _exit(126);
    if (program == 0)
        start_program(s);
    for (int fd = 0; fd < 3; fd++)
        close(fd); // the program's own, which the init does not hold open
    for (;;) {
        siginfo_t info{};
        const int sig = static_cast<int>(syscall(SYS_rt_sigtimedwait, &all, &info, nullptr, NSIG / 8));
        if (sig > 0 && sig != SIGCHLD)
            kill(program, sig);
        int status = 0;
        for (pid_t p; sig == SIGCHLD && (p = waitpid(-1, &status, WNOHANG)) > 0;)
            if (p == program) {
                s.handed->status = status;
                s.handed->known = 1;
                _exit(0);
            }
    }
}

// A limit of `most`, or the test binary's own where that is lower: only a process allowed to raise a hard
// limit could give a child more than it has.
rlimit at_most(int resource, long long most) {
    rlimit own{};
    getrlimit(resource, &own);
    const rlim_t m = static_cast<rlim_t>(most);
    return {std::min(own.rlim_cur, m), std::min(own.rlim_max, m)};
}

// A wait that failed: the child's end can no longer be known.
struct Lost : std::runtime_error {
    explicit Lost(pid_t pid)
        : std::runtime_error("waitid failed for child " + std::to_string(pid) + ": " + std::strerror(errno) +
                             "; its end cannot be known") {}
};

// Whether a child has ended, without reaping it: its unreaped pid keeps its number, and that of the
// group it leads, from going to any other process. Throws Lost when its end can no longer be known.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR)
            throw Lost(pid);
    return info.si_pid != 0;
}

// Seconds as a person writes them: 60, 0.5.
std::string in_seconds(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str();
}
} // namespace

std::chrono::steady_clock::time_point until(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

std::string unended(double seconds) { return "still running after " + in_seconds(seconds) + " s: killed"; }

bool address_space_limited() { return !asan && !under_runner(); }

bool isolated() { return isolation().refused.empty(); }

std::string why_not_isolated() { return isolation().refused; }

Child::Child(const std::vector<std::string> &argv, const std::string &dir, int in) {
    start();
    const Isolation &iso = isolation();
    Start s{};
    for (const auto &a : argv)
        s.argv.push_back(const_cast<char *>(a.c_str()));
    s.argv.push_back(nullptr);
    const std::string out = logs.path("out"), err = logs.path("err");
    s.dir = dir.c_str();
    s.out = out.c_str();
    s.err = err.c_str();
    s.in = in;
    s.fsize = at_most(RLIMIT_FSIZE, most_written);
    s.no_core = {0, 0};
    s.limit_memory = address_space_limited();
    s.memory = at_most(RLIMIT_AS, most_address_space);
    s.user = (iso.flags & CLONE_NEWUSER) != 0;
    std::snprintf(s.uid_map, sizeof s.uid_map, "%u %u 1\n", getuid(), getuid());
    std::snprintf(s.gid_map, sizeof s.gid_map, "%u %u 1\n", getgid(), getgid());
    void *shared = mmap(nullptr, sizeof(Handed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw std::runtime_error("mmap failed: " + std::string(std::strerror(errno)));
    handed = s.handed = static_cast<Handed *>(shared);

    // Held from the start to the record, so that the thread that takes a signal finds every child.
    std::lock_guard<std::timed_mutex> hold(registry().lock);
    pid = clone_process(iso.flags);
    if (pid < 0) {
        const int error = errno;
        munmap(handed, sizeof(Handed));
        throw std::runtime_error("fork failed: " + std::string(std::strerror(error)));
    }
    if (pid == 0) {
        if (iso.flags)
            be_init(s);
        if (!prepared(s))
            _exit(126);
        start_program(s);
    }
    registry().children.insert(pid);
}

Child::~Child() {
    try {
        kill();
    } catch (const std::exception &e) {
        // Too late to throw: the test fails here instead.
        ADD_FAILURE() << e.what();
    }
    munmap(handed, sizeof(Handed));
}

// A wait that failed is reported once: the child is forgotten, and nothing more is asked of it.
template <class Step> auto Child::forgotten_if_lost(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const Lost &) {
        state = lost;
        std::lock_guard<std::timed_mutex> hold(registry().lock);
        registry().children.erase(pid);
        throw;
    }
}

void Child::reap() {
    siginfo_t info{};
    {
        // Under the lock, so that the thread that takes a signal never kills the number that the reaping
        // frees, nor this thread one that that thread has reaped.
        std::lock_guard<std::timed_mutex> hold(registry().lock);
        // What stayed in the child's group, where the child is the program itself. (In a namespace, the
        // kernel has ended all of it before the init could end.)
        if (registry().children.count(pid) && ::kill(-pid, SIGKILL) != 0 && errno != ESRCH)
            throw std::runtime_error("kill(-" + std::to_string(pid) + ", SIGKILL): " + std::strerror(errno));
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0)
            throw Lost(pid);
        registry().children.erase(pid);
    }
    state = ended;
    if (handed->known)
        wait_status = handed->status;
    else if (info.si_code == CLD_EXITED)
        wait_status = info.si_status << 8; // as waitpid gives it: W_EXITCODE(status, 0)
    else
        wait_status = info.si_status;
}

void Child::kill() {
    if (state != runs)
        return;
    forgotten_if_lost([&] {
        if (!has_ended(pid)) {
            std::string failed;
            {
                std::lock_guard<std::timed_mutex> hold(registry().lock); // as in reap
                if (registry().children.count(pid))
                    failed = kill_child(pid);
            }
            if (!failed.empty())
                throw std::runtime_error(failed);
            const auto end = until();
            while (!has_ended(pid)) {
                if (std::chrono::steady_clock::now() > end)
                    throw std::runtime_error("child " + std::to_string(pid) + " still running " +
                                             in_seconds(deadline) + " s after SIGKILL");
                usleep(1000);
            }
        }
        reap();
    });
}

bool Child::running() {
    return state == runs && forgotten_if_lost([&] {
               if (!has_ended(pid))
                   return true;
               reap();
               return false;
           });
}

bool Child::wait(double seconds) {
    auto end = until(seconds);
    // Short sleeps first: most children end within a millisecond or two.
    for (auto nap = std::chrono::microseconds(50); running();
         nap = std::min(nap * 2, std::chrono::microseconds(5000))) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(nap);
    }
    return true;
}

int Child::status() const {
    if (state != ended)
        return -1;
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

int Child::signal() const { return state == ended && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

std::string Child::out(size_t most) const { return read_bounded(logs.path("out"), most); }
std::string Child::err(size_t most) const { return read_bounded(logs.path("err"), most); }

Outcome run(const std::vector<std::string> &argv, const std::string &dir, const std::string &input,
            double seconds) {
    Dir feed;
    feed.write("in", input);
    int in = open(feed.path("in").c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw std::runtime_error("cannot open " + feed.path("in"));
    Child c(argv, dir, in);
    close(in);
    bool ended = c.wait(seconds);
    return Outcome{ended, c.status(), c.out(), c.err()};
}
