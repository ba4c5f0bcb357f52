#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// What the test binary cleans up when a signal ends it: the children not yet reaped (each leads a
// process group of the same number), and the fixture folders still there. One lock covers every change
// to them and to what they name: a child's fork until its record, its reaping until it is forgotten,
// the reaping of what a child left, and a folder's making, writing and removal. The thread that takes a
// signal takes the lock and keeps it to the end, so that it finds every child and every folder, kills
// no number that another thread has just freed by reaping it, and removes no folder that is still being
// written. No thread waits for another process with the lock held. Made once and never destroyed, so
// that the thread may use it until the process has ended.
namespace {
struct Registry {
    std::mutex lock;
    std::set<pid_t> children;
    std::set<std::string> folders;
};
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// The signals whose default action ends the process, and which the binary takes, to clean up first. Not
// SIGPIPE and SIGXFSZ, which it ignores (below); not SIGKILL and SIGSTOP, which no process can take; and
// not the signals of a fault, nor SIGABRT: blocked, a fault of the binary's own would end it without the
// sanitizers' report, since the system then puts the default action back.
sigset_t ending_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                    SIGVTALRM, SIGPROF, SIGIO, SIGPWR})
        sigaddset(&s, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&s, sig);
    return s;
}

// Whether a process is still running: a zombie has ended.
bool runs(const Process &p) { return p.state != 'Z' && p.state != 'X'; }

// Reads one process's line of /proc: pid (command) state ppid pgrp, 16 more fields, then its start. The
// command, in parentheses, may hold anything, a line feed or a ')' too, so the line is read whole, in
// one read (a few hundred bytes), and the fields are taken after its last ')'. False when the process
// has gone.
bool read_process(const std::string &pid, Process &p) {
    int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *end = std::strrchr(buf, ')');
    long id = 0, ppid = 0, pgrp = 0;
    if (!end || std::sscanf(buf, "%ld", &id) != 1 ||
        std::sscanf(end + 1,
                    " %c %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &p.state, &ppid, &pgrp, &p.start) != 4)
        return false;
    p.pid = static_cast<pid_t>(id);
    p.ppid = static_cast<pid_t>(ppid);
    p.pgrp = static_cast<pid_t>(pgrp);
    return true;
}

// A wait that failed: the child's end can no longer be known.
struct Lost : std::runtime_error {
    explicit Lost(pid_t pid)
        : std::runtime_error("waitid failed for child " + std::to_string(pid) + ": " + std::strerror(errno) +
                             "; its end cannot be known") {}
};

// Whether a child has ended, without reaping it: its unreaped pid keeps its group's number from being
// taken by any other process. Throws Lost when the child's end can no longer be known.
bool ended(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR)
            throw Lost(pid);
    return info.si_pid != 0;
}

// Keeps the first error of several.
void note(std::string &failed, const std::string &f) {
    if (failed.empty())
        failed = f;
}

// `sig` (SIGKILL, or SIGSTOP) to what the binary may name by its number: a child of its own, not yet
// reaped, which cannot have gone, or with `group` the group that such a child leads, whose number it
// holds. Never to a number below 2: 0 names the binary's own group, and -1, or the group 1, every process
// it may signal (no test reaches that refusal: a failed fork throws before its -1 could be recorded). The
// error of a kill that failed, or nothing; a group that has no process left is no error.
std::string send(pid_t pid, bool group, int sig = SIGKILL) {
    const std::string target = (group ? "-" : "") + std::to_string(pid);
    if (pid < 2)
        return "no signal sent to " + target + ", which is no process of the test binary's";
    if (::kill(group ? -pid : pid, sig) == 0 || (group && errno == ESRCH))
        return "";
    return "kill(" + target + ", SIG" + sigabbrev_np(sig) + "): " + std::strerror(errno);
}

// `sig` to a process farther below the binary, which is not its child: since the look saw it, its
// parent may have reaped it and its pid gone to another process. A pidfd names the process that holds
// the pid when it is opened, and a start time the same as the look saw shows that it is that one. (No test
// can show that check: the pid would have to go to another process in the microseconds between the look
// and the kill. The system calls themselves: glibc 2.36's header of them has no C++ linkage.)
std::string send_below(const Process &p, int sig) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
    if (fd < 0)
        return errno == ESRCH ? "" : "pidfd_open(" + std::to_string(p.pid) + "): " + std::strerror(errno);
    std::string failed;
    Process now{};
    if (read_process(std::to_string(p.pid), now) && now.start == p.start &&
        syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) != 0 && errno != ESRCH)
        failed = "pidfd_send_signal(" + std::to_string(p.pid) + ", SIG" + sigabbrev_np(sig) +
                 "): " + std::strerror(errno);
    close(fd);
    return failed;
}

// One look at the system, under the lock: kills every process below the binary but the `ending`
// children themselves (whose owners wait for them) and what belongs to the binary's other children, still
// at work: such a child, what is below it, and what is in its group (a process it left, whose parent
// ended, comes back to the binary in that group). It stops them all before it kills any, so that none
// can fork into a place that a kill has just freed, as processes under a limit of their number (ulimit
// -u) do at once, or make anew one that has just been killed. It reaps what came back to the binary
// and has ended only once nothing it found still runs: until then what it killed keeps its place under
// such a limit, which a process it missed would fill at once (no test shows it: that takes a fork bomb
// under a limit of processes, which a test must not start, and which was measured by hand instead). It
// says whether it found anything, ended or not, and whether anything it found still ran: a process seen
// ended may have forked, just before, a process that the look missed, which has come back to the binary
// and which the next look finds. (A look lists /proc in the order of the pids, and reads each process as
// it goes: it misses a process made meanwhile only when that one takes a pid below those it has listed,
// after the machine's pids have wrapped round.)
struct Seen {
    bool any = false, running = false;
};
Seen look(const std::set<pid_t> &ending, std::string &failed) {
    const std::set<pid_t> &children = registry().children;
    const pid_t self = getpid();
    const std::vector<Process> all = processes();
    std::map<pid_t, std::vector<const Process *>> below; // each process's children, as this look saw them
    for (const Process &p : all)
        below[p.ppid].push_back(&p);
    auto working = [&](pid_t child) {
        return children.count(child) != 0 && ending.count(child) == 0;
    };
    // Down from the binary, through each process's children. (Each process has one parent, so no way
    // down comes round again.)
    std::vector<const Process *> found;
    for (std::vector<pid_t> parents = {self}; !parents.empty();) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const Process *p : below[parent]) {
            if (working(p->pid) || working(p->pgrp))
                continue; // another child at work, with all below it, or what it left
            if (ending.count(p->pid) == 0)
                found.push_back(p);
            parents.push_back(p->pid);
        }
    }
    Seen seen;
    for (const Process *p : found) {
        seen.any = true;
        seen.running = seen.running || runs(*p);
    }
    for (int sig : {SIGSTOP, SIGKILL})
        for (const Process *p : found)
            note(failed, p->ppid == self ? send(p->pid, false, sig) : send_below(*p, sig));
    for (const Process *p : found)
        if (p->ppid == self && !seen.running)
            waitpid(p->pid, nullptr, WNOHANG);
    return seen;
}

// Seconds as a person writes them: 5, 0.5.
std::string in_seconds(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str();
}

// Ends the given children and everything below them or left by them: kills each child and its group,
// and looks at the system, again and again until the children have ended and a look finds nothing, or
// something still runs after the deadline. Reaps none of the children themselves. `held`: the caller
// holds the lock, which each look needs. Returns what went wrong, or nothing.
std::string end_all(const std::set<pid_t> &children, bool held) {
    std::string failed; // the first error, kept though a later try succeeds
    // The pause between looks spares the machine while a killed process takes its time to end; no test
    // can show it, since looking without one ends the same processes, only at a greater cost.
    // A pass fails at the deadline only when it finds something still running and the pass before it
    // began after the deadline too: a fork bomb in sessions of its own takes the machine's processors, so
    // that one look may last seconds (15 s for 2000 processes), after which the next sees what it killed
    // still ending, and the one after that sees it gone. After the deadline, passes go on only while what
    // they find has ended, which they reap. (No test shows the extra pass: only a program that takes the
    // machine's processors makes one look outlast the deadline.)
    bool was_late = false;
    for (auto end = until();; usleep(1000)) {
        const bool late = was_late;
        was_late = std::chrono::steady_clock::now() > end;
        Seen seen;
        for (pid_t c : children) {
            // On every pass: an earlier kill may have failed, or the group have a new member. The group's
            // kill reaches every member at once, which none escapes by forking.
            note(failed, send(c, false));
            note(failed, send(c, true));
            if (!ended(c))
                seen.any = seen.running = true;
        }
        {
            std::unique_lock<std::mutex> hold(registry().lock, std::defer_lock);
            if (!held)
                hold.lock();
            const Seen found = look(children, failed);
            seen.any = seen.any || found.any;
            seen.running = seen.running || found.running;
        }
        if (!seen.any)
            return failed;
        if (late && seen.running)
            return failed.empty() ? "still running " + in_seconds(deadline) + " s after SIGKILL" : failed;
    }
}

// The thread that takes the ending signals (SIGINT is Ctrl-C on CTest, SIGQUIT Ctrl-\): it takes the
// lock and keeps it, so that nothing more is started or made; kills every child and all that it started;
// removes every fixture folder; and then lets the same signal end the process. Each of its waits has the
// deadline.
void take_ending_signals() {
    sigset_t s = ending_signals();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    Registry &r = registry();
    // Kept to the end. (No test can show it: the test's own thread would have to fork, reap or make a
    // file in the microseconds between giving it up and the signal ending the process.)
    r.lock.lock();
    try {
        end_all(r.children, true);
    } catch (const std::exception &) {
        // A child whose end cannot be known: the folders are still to be removed.
    }
    for (const auto &f : r.folders) {
        std::error_code ec;
        fs::remove_all(f, ec);
    }
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    std::abort(); // not reached: the signal ends the process
}

// The descriptors a test binary needs at most at once: its own three, a child's log files and input, a
// FIFO or pipe, a pidfd, and those of a folder being removed. With fewer, its folders could not all be
// removed.
constexpr rlim_t descriptors_needed = 32;

// Before the first folder or child, at the start of the test binary: SIGCHLD back to its default (a
// parent that ignores it would have the children reaped by the system, and every wait fail), the
// binary made a subreaper, and the ending signals blocked in every thread but the one that takes them.
void start() {
    static const bool started = [] {
        rlimit fds{};
        if (getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < descriptors_needed) {
            std::fprintf(stderr,
                         "test support: %llu descriptors (ulimit -n) are too few; a test binary needs %llu\n",
                         static_cast<unsigned long long>(fds.rlim_cur),
                         static_cast<unsigned long long>(descriptors_needed));
            std::_Exit(1);
        }
        std::signal(SIGCHLD, SIG_DFL);
        // A program under test that ends without reading its pipe or FIFO makes the test's write fail
        // (EPIPE), which fails the test; SIGPIPE would end the test binary with nothing cleaned up.
        std::signal(SIGPIPE, SIG_IGN);
        // Under a file-size limit of its own lower than a file the test writes, that write fails, which
        // fails the test; SIGXFSZ would end the test binary with nothing cleaned up.
        std::signal(SIGXFSZ, SIG_IGN);
        // A process that a child leaves behind outside its group, and whose parent ends, comes back to
        // the test binary rather than to init, where the binary finds it and kills it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        sigset_t s = ending_signals();
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        std::thread(take_ending_signals).detach();
        return true;
    }();
    (void)started;
}
const struct AtStart {
    AtStart() { start(); }
} at_start;

// A limit of `most`, or the test binary's own where that is lower: only a process allowed to raise a hard
// limit could give a child more than it has.
rlimit at_most(int resource, long long most) {
    rlimit own{};
    getrlimit(resource, &own);
    const rlim_t m = static_cast<rlim_t>(most);
    return {std::min(own.rlim_cur, m), std::min(own.rlim_max, m)};
}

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
} // namespace

bool address_space_limited() {
    const char *runner = std::getenv("RUNNER");
    return !asan && !(runner && *runner);
}

Dir::Dir() {
    start();
    std::string tmpl = (fs::temp_directory_path() / "checkXXXXXX").string();
    std::lock_guard<std::mutex> hold(registry().lock);
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    root = tmpl;
    registry().folders.insert(root);
}

Dir::~Dir() {
    std::error_code ec;
    {
        std::lock_guard<std::mutex> hold(registry().lock);
        fs::remove_all(root, ec);
        if (!ec)
            registry().folders.erase(root);
    }
    if (ec)
        ADD_FAILURE() << "cannot remove the fixture folder " << root << ": " << ec.message();
}

std::string Dir::path(const std::string &name) const { return root + "/" + name; }

void Dir::write(const std::string &name, const std::string &bytes) const {
    std::lock_guard<std::mutex> hold(registry().lock);
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f.flush())
        throw std::runtime_error("cannot write " + path(name));
}

std::string read_bounded(const std::string &file, size_t most) {
    // Opened without waiting, and then looked at: a FIFO may have taken the file's place.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return "";
    if (fd < 0)
        throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    std::string fault;
    const long long limit = static_cast<long long>(at_most(RLIMIT_FSIZE, most_written).rlim_cur);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fault = file + " is not a regular file: a test reads only regular files";
    else if (st.st_size >= limit)
        fault = file + " holds " + std::to_string(st.st_size) +
                " bytes, the most a program under test may write into a file: the program that wrote it did "
                "not stop";
    else if (static_cast<long long>(st.st_blocks) * 512 >=
             2 * limit) // a file system's own allocation stays below
        fault = file + " takes " + std::to_string(static_cast<long long>(st.st_blocks) * 512) +
                " bytes of the disk, reserved past its end; a program under test may write at most " +
                std::to_string(limit) + " bytes into a file";
    std::string bytes(fault.empty() ? most + 1 : 0, '\0');
    size_t got = 0;
    for (ssize_t n = 1; n != 0 && got < bytes.size();) {
        n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) {
            fault = "cannot read " + file + ": " + std::strerror(errno);
            break;
        }
    }
    close(fd);
    if (!fault.empty())
        throw std::runtime_error(fault);
    if (got <= most)
        return bytes.substr(0, got);
    return bytes.substr(0, most) + "\n[... " + file + " holds " + std::to_string(st.st_size) +
           " bytes; a test reads at most " + std::to_string(most) + "]";
}

std::string Dir::read(const std::string &name) const { return read_bounded(path(name)); }

void Dir::fifo(const std::string &name) const {
    std::lock_guard<std::mutex> hold(registry().lock);
    if (mkfifo(path(name).c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

std::vector<std::string> Dir::names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(root))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    for (std::string &name : all)
        if (name.size() > 32)
            name = name.substr(0, 32) + "[...]";
    const size_t most = 8;
    if (all.size() > most) {
        const size_t n = all.size();
        all.resize(most);
        all.push_back("[... " + std::to_string(n) + " names in all]");
    }
    return all;
}

std::chrono::steady_clock::time_point until(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

std::vector<std::string> command(const char *var) {
    std::vector<std::string> argv;
    if (const char *runner = std::getenv("RUNNER"); runner && *runner)
        argv.push_back(runner);
    const char *program = std::getenv(var);
    if (!program || !*program)
        throw std::runtime_error(std::string(var) + " does not name the program under test");
    argv.push_back(program);
    return argv;
}

bool on_windows() {
    const char *p = std::getenv("PLATFORM");
    return p && std::string(p) == "windows";
}

std::string line_end() { return on_windows() ? "\r\n" : "\n"; }

bool on_path(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

void keep_seed(const std::string &name, const std::string &bytes) {
    if (const char *seeds = std::getenv("SEEDS"); seeds && *seeds) {
        std::ofstream f(std::string(seeds) + "/" + name, std::ios::binary);
        f << bytes;
    }
}

std::string project_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(f), {}};
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder) {
    std::vector<std::pair<std::string, std::string>> all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        if (e.file_size() > (1u << 20))
            throw std::runtime_error(e.path().string() +
                                     " holds more than 1 MiB, more than the fuzzer keeps");
        all.emplace_back(e.path().filename().string(), project_file(e.path().string()));
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<Process> processes() {
    std::vector<Process> all;
    DIR *d = opendir("/proc");
    if (!d)
        throw std::runtime_error("cannot list /proc: " + std::string(std::strerror(errno)));
    while (const dirent *e = readdir(d)) {
        Process p{};
        // Not a process, such as /proc/net, or one that has gone meanwhile.
        if (std::strspn(e->d_name, "0123456789") == std::strlen(e->d_name) && read_process(e->d_name, p))
            all.push_back(p);
    }
    closedir(d);
    return all;
}

Child::Child(const std::vector<std::string> &argv, const std::string &dir, int in) {
    start();
    // Everything the child needs is made before fork: between fork and exec it makes only
    // async-signal-safe calls, setrlimit (a bare system call in glibc), and execvp, whose search of PATH
    // glibc makes without allocating.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::string out = logs.path("out"), err = logs.path("err");
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigset_t none;
    sigemptyset(&none);
    const rlimit fsize = at_most(RLIMIT_FSIZE, most_written), no_core{0, 0};
    const bool limit_memory = address_space_limited();
    const rlimit memory = at_most(RLIMIT_AS, most_address_space);

    // Held from the fork to the record, so that the thread that takes signals finds the child among
    // the children. No test shows it failing: without it, that thread's look still finds the child as a
    // process below the test binary, and kills it as one left behind.
    std::lock_guard<std::mutex> hold(registry().lock);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // SIGKILL and SIGSTOP refuse, and need no change. The C library refuses too the two real-time
        // signals it keeps for itself; only a parent that went round it could have left them ignored.
        for (int sig = 1; sig < NSIG; sig++)
            sigaction(sig, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int fin = in >= 0 ? in : open("/dev/null", O_RDONLY | O_CLOEXEC);
        int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int oom = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (setpgid(0, 0) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0 ||
            setrlimit(RLIMIT_CORE, &no_core) != 0 || (limit_memory && setrlimit(RLIMIT_AS, &memory) != 0) ||
            oom < 0 || ::write(oom, "1000", 4) != 4 || fin < 0 || fout < 0 || ferr < 0 || dup2(fin, 0) < 0 ||
            dup2(fout, 1) < 0 || dup2(ferr, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        // dup2 onto the same number keeps close-on-exec, which 0, 1 and 2 must not have; every other
        // descriptor, the test's own and any the test binary inherited, closes here or at exec.
        for (int fd = 0; fd < 3; fd++)
            fcntl(fd, F_SETFD, 0);
        close_range(3, ~0U, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Set on both sides, so that the group exists before either goes on: a kill of the group right
    // after the constructor reaches the child whether it has run yet or not.
    setpgid(pid, pid);
    registry().children.insert(pid);
}

Child::~Child() {
    try {
        kill();
    } catch (const std::exception &e) {
        // Too late to throw: the test fails here instead.
        ADD_FAILURE() << e.what();
    }
}

// The status waitid gave, as a shell gives it: the exit status, or 128 + the signal.
static int decoded(const siginfo_t &info) {
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// A wait that failed is reported once: the child is forgotten, and nothing more is asked of it.
template <class Step> auto Child::forgotten_if_lost(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const Lost &) {
        code = -2;
        std::lock_guard<std::mutex> hold(registry().lock);
        registry().children.erase(pid);
        throw;
    }
}

// A child that has ended, or has just been sent SIGKILL, is reaped only once all that it started has
// ended: until then its pid keeps its group's number. A kill that failed, or a child or process still
// running at the deadline, throws and keeps the child recorded, so that its destructor and the end of the
// run try again.
void Child::finish() {
    if (std::string failed = end_all({pid}, false); !failed.empty())
        throw std::runtime_error("child " + std::to_string(pid) + " and its group: " + failed);
    siginfo_t info{};
    {
        // Reaped and forgotten under the lock, so that the thread that takes a signal never kills the
        // number that the reaping frees. (No test can show it: another process would have to be given that
        // number in the microseconds between the two.)
        std::lock_guard<std::mutex> hold(registry().lock);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0)
            throw Lost(pid);
        registry().children.erase(pid);
    }
    code = decoded(info);
    sig = info.si_code == CLD_EXITED ? 0 : info.si_status;
}

void Child::kill() {
    if (code == -1)
        forgotten_if_lost([&] {
            finish();
        });
}

bool Child::running() {
    return code == -1 && forgotten_if_lost([&] {
               if (!ended(pid))
                   return true;
               finish();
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

int Child::status() const { return code; }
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

std::string unended(double seconds) { return "still running after " + in_seconds(seconds) + " s: killed"; }

std::vector<std::string> left_behind() {
    std::vector<std::string> left;
    std::lock_guard<std::mutex> hold(registry().lock);
    for (const auto &f : registry().folders) {
        struct stat st {};
        if (lstat(f.c_str(), &st) == 0 || errno != ENOENT) // there, or not known to be gone
            left.push_back("the fixture folder " + f + " is still there");
    }
    for (const Process &p : processes())
        if (p.ppid == getpid() && runs(p))
            left.push_back("process " + std::to_string(p.pid) + " still runs");
    try {
        if (std::string failed = end_all(registry().children, true); !failed.empty())
            left.push_back(failed);
    } catch (const std::exception &e) {
        left.push_back(e.what());
    }
    return left;
}
