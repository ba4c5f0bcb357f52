#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// What the test binary cleans up when a signal ends it: the process groups of the children still
// running, and the fixture folders still there. The lock is held while either changes, from a child's
// fork until its group is recorded and from its reaping until its group is forgotten, and by the thread
// that cleans up: so no child can be between fork and its record, and no folder between mkdtemp and its
// record, when that thread looks. Made once and never destroyed, so that the thread may use it until
// the process has ended.
namespace {
struct Registry {
    std::mutex lock;
    std::set<pid_t> groups;
    std::set<std::string> folders;
};
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

sigset_t ending_signals() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&s, sig);
    return s;
}

// Whether a process of the group still runs. A killed member that its own parent had started is left to
// init to reap, which may take a while, so a zombie counts as gone.
bool group_runs(pid_t group) {
    for (const Process &p : processes())
        if (p.pgrp == group && p.state != 'Z' && p.state != 'X')
            return true;
    return false;
}

// Kills a child's whole group and reaps the child, whose group is then forgotten; then waits, up to the
// deadline, until no process of the group runs, so that none can still write into a folder about to be
// removed. The registry's lock is held. Returns what waitpid gave for the child, -1 when it failed.
int end_group(pid_t group) {
    ::kill(-group, SIGKILL);
    int st = 0;
    pid_t r;
    while ((r = waitpid(group, &st, 0)) < 0 && errno == EINTR) {
    }
    registry().groups.erase(group);
    for (auto end = until(); group_runs(group) && std::chrono::steady_clock::now() < end;)
        usleep(2000);
    return r < 0 ? -1 : st;
}

// The thread that takes SIGINT (Ctrl-C on CTest), SIGTERM and SIGHUP: it kills every group the test
// binary started and removes every fixture folder, holding the lock to the end so that nothing more
// is started, and then lets the same signal end the process.
void take_ending_signals() {
    sigset_t s = ending_signals();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    Registry &r = registry();
    r.lock.lock();
    for (pid_t g : r.groups)
        ::kill(-g, SIGKILL);
    for (pid_t g : std::set<pid_t>(r.groups))
        end_group(g);
    // The test's own thread goes on meanwhile, and makes files in its folders without the lock (a write,
    // mkdir, mkfifo): one made while its folder is being removed fails the removal, so each folder is
    // removed again until it has gone. That thread stops at its next use of the lock.
    auto end = until();
    for (const auto &f : r.folders) {
        std::error_code ec;
        fs::remove_all(f, ec);
        while (fs::exists(fs::symlink_status(f, ec)) && std::chrono::steady_clock::now() < end) {
            usleep(1000);
            fs::remove_all(f, ec);
        }
    }
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig); // not reached: the signal ends the process
}

// Before the first folder or child, at the start of the test binary: SIGCHLD back to its default (a
// parent that ignores it would have the children reaped by the system, and every wait fail), and the
// ending signals blocked in every thread but the one that takes them.
void start() {
    static const bool started = [] {
        std::signal(SIGCHLD, SIG_DFL);
        // A program under test that ends without reading its pipe or FIFO makes the test's write fail
        // (EPIPE), which fails the test; SIGPIPE would end the test binary with nothing cleaned up.
        std::signal(SIGPIPE, SIG_IGN);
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
} // namespace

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
    std::lock_guard<std::mutex> hold(registry().lock);
    std::error_code ec;
    fs::remove_all(root, ec);
    registry().folders.erase(root);
}

std::string Dir::path(const std::string &name) const { return root + "/" + name; }

void Dir::write(const std::string &name, const std::string &bytes) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f.flush())
        throw std::runtime_error("cannot write " + path(name));
}

// The whole of a file; empty when it cannot be read.
static std::string slurp(const fs::path &file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Dir::read(const std::string &name) const { return slurp(path(name)); }

void Dir::fifo(const std::string &name) const {
    if (mkfifo(path(name).c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

std::vector<std::string> Dir::names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(root))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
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

std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder) {
    std::vector<std::pair<std::string, std::string>> all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        all.emplace_back(e.path().filename().string(), slurp(e.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<Process> processes() {
    std::vector<Process> all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (command) state ppid pgrp ...: the command, in parentheses, may hold anything.
        size_t end = line.rfind(')');
        Process p{};
        long pid = 0, ppid = 0, pgrp = 0;
        if (end != std::string::npos && std::sscanf(line.c_str(), "%ld", &pid) == 1 &&
            std::sscanf(line.c_str() + end + 1, " %c %ld %ld", &p.state, &ppid, &pgrp) == 3) {
            p.pid = static_cast<pid_t>(pid);
            p.ppid = static_cast<pid_t>(ppid);
            p.pgrp = static_cast<pid_t>(pgrp);
            all.push_back(p);
        }
    }
    return all;
}

Child::Child(const std::vector<std::string> &argv, const std::string &dir, int in) {
    start();
    // Everything the child needs is made before fork: between fork and exec it makes only
    // async-signal-safe calls, and execvp, whose search of PATH glibc makes without allocating.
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
        if (setpgid(0, 0) != 0 || fin < 0 || fout < 0 || ferr < 0 || dup2(fin, 0) < 0 || dup2(fout, 1) < 0 ||
            dup2(ferr, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        // dup2 onto the same number keeps close-on-exec, which 0, 1 and 2 must not have; every other
        // descriptor, the test's own and any the test binary inherited, closes here or at exec.
        for (int fd = 0; fd < 3; fd++)
            fcntl(fd, F_SETFD, 0);
        close_range(3, ~0U, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Set on both sides, so that the group exists before either goes on.
    setpgid(pid, pid);
    registry().groups.insert(pid);
}

Child::~Child() {
    try {
        kill();
    } catch (const std::exception &) {
        // A wait that failed has failed the test already, where it was asked for; here it is too late.
    }
}

// The status waitpid gave, as a shell gives it: the exit status, or 128 + the signal.
static int decoded(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

static std::runtime_error lost(pid_t pid) {
    return std::runtime_error("waitpid failed for child " + std::to_string(pid) + ": " +
                              std::strerror(errno) + "; its end cannot be known");
}

// The group is killed only while its leader has not been reaped, so that its number cannot have been
// taken by another process.
void Child::kill() {
    if (!running())
        return;
    std::lock_guard<std::mutex> hold(registry().lock);
    int st = end_group(pid);
    if (st < 0) {
        code = -2;
        throw lost(pid);
    }
    code = decoded(st);
}

bool Child::running() {
    if (code != -1)
        return false;
    std::lock_guard<std::mutex> hold(registry().lock);
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0)
        return true;
    registry().groups.erase(pid);
    if (r < 0) {
        code = -2;
        throw lost(pid);
    }
    code = decoded(st);
    return false;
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
std::string Child::out() const { return logs.read("out"); }
std::string Child::err() const { return logs.read("err"); }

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

std::string unended(double seconds) {
    std::ostringstream s;
    s << "still running after " << seconds << " s: killed";
    return s.str();
}
