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
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// What the test binary cleans up when a signal ends it: the children not yet reaped (each leads a
// process group of the same number), and the fixture folders still there. The lock is held while either
// changes, from a child's fork until its record and from its reaping until it is forgotten, and by the
// thread that cleans up, which keeps it to the end: so no child can be between fork and its record, and
// no folder between mkdtemp and its record, when that thread looks. No other thread waits with the lock
// held. Made once and never destroyed, so that the thread may use it until the process has ended.
namespace {
struct Registry {
    // Recursive: the thread that takes signals keeps it, and its sweeps take it again.
    std::recursive_mutex lock;
    std::set<pid_t> groups;
    std::set<std::string> folders;
    std::vector<std::string> made; // every folder made in this run, for the check at its end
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

// Whether a process is still running: a zombie has ended (a killed member that its own parent had
// started is left to init to reap, which may take a while).
bool runs(const Process &p) { return p.state != 'Z' && p.state != 'X'; }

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

// Sends SIGKILL to a child, and to its group at once, which no process of the group can escape by
// forking; the error of a kill that failed, or nothing. The group may be empty, when the child has moved
// itself out of it: there is nothing of it to kill then. The child's unreaped pid keeps the group's
// number from being taken by another process.
std::string kill_child(pid_t pid) {
    if (::kill(pid, SIGKILL) != 0)
        return "kill(" + std::to_string(pid) + ", SIGKILL): " + std::strerror(errno);
    if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH)
        return "kill(-" + std::to_string(pid) + ", SIGKILL): " + std::strerror(errno);
    return "";
}

// One look at what the given children left running, killing it as it goes: each member of their groups
// that still runs, and every other child of the test binary (a process left behind that has come back to
// it, the subreaper) but those of the groups in `spare`, which belong to children still at work. Left
// children that have ended are reaped. Puts the error of a kill that failed in `failed`, unless that holds
// one already; returns whether it found anything: a process that still ran, or a left child that it
// reaped. A look lists /proc and then reads each process in turn, so a process found ended may have
// forked, in between, a child that the list does not hold; reaped, it has handed that child on to the
// test binary, and the next look finds it.
bool sweep(const std::set<pid_t> &ending, const std::set<pid_t> &spare, std::string &failed) {
    // Held, so that no left child reaped here can have its pid taken by another process while the
    // thread that takes signals is about to kill it. No test can show it: the pid would have to be
    // taken again in the microseconds between the two threads' looks.
    std::lock_guard<std::recursive_mutex> hold(registry().lock);
    const pid_t self = getpid();
    bool any = false;
    for (const Process &p : processes()) {
        bool member = ending.count(p.pgrp) != 0;
        bool left = p.ppid == self && registry().groups.count(p.pid) == 0 && spare.count(p.pgrp) == 0;
        if (!member && !left)
            continue;
        if (left && !runs(p)) {
            // An ended main thread shows the whole process as a zombie while its other threads run on;
            // killed, they end, and the process can then be reaped, at this look or the next.
            ::kill(p.pid, SIGKILL);
            waitpid(p.pid, nullptr, WNOHANG);
            any = true;
            continue;
        }
        if (!runs(p) || ending.count(p.pid) != 0)
            continue; // a child that ends is reaped by its owner
        any = true;
        if (::kill(p.pid, SIGKILL) != 0 && errno != ESRCH && failed.empty())
            failed = "kill(" + std::to_string(p.pid) + ", SIGKILL): " + std::strerror(errno);
    }
    return any;
}

// Seconds as a person writes them: 5, 0.5.
std::string in_seconds(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str();
}

// Ends the given children and everything they left: kills each child, each member of its group, and every
// process left behind that has come back to the test binary, again and again until the children have ended
// and nothing of theirs runs, or the deadline has passed. Reaps nothing of the children themselves. Returns
// what went wrong, or nothing.
std::string end_all(const std::set<pid_t> &children, const std::set<pid_t> &spare) {
    std::string failed; // the first error, kept though a later try succeeds
    // The pause between looks spares the machine while a killed process takes its time to end; no test
    // can show it, since looking without one ends the same processes, only at a greater cost.
    for (auto end = until();; usleep(1000)) {
        bool any = false;
        for (pid_t c : children) {
            // On every pass: an earlier kill may have failed, or the group have a new member.
            if (std::string f = kill_child(c); !f.empty() && failed.empty())
                failed = f;
            if (!ended(c))
                any = true;
        }
        if (sweep(children, spare, failed))
            any = true;
        if (!any)
            return failed;
        if (std::chrono::steady_clock::now() > end)
            return failed.empty() ? "still running " + in_seconds(deadline) + " s after SIGKILL" : failed;
    }
}

// Removes a folder and everything in it; returns why it could not, or nothing. The folder is first moved
// aside, to a name of its own beside it, so that nothing can make a file in it meanwhile by its path: the
// test's own thread goes on while the thread that takes signals removes its folders, and names each file
// it makes by the folder's path. A folder that cannot be removed is put back, to be found at the end.
std::string remove_folder(const std::string &f) {
    const std::string aside = f + ".removed";
    bool moved = std::rename(f.c_str(), aside.c_str()) == 0;
    std::error_code ec;
    fs::remove_all(moved ? aside : f, ec);
    if (!ec)
        return "";
    if (moved)
        std::rename(aside.c_str(), f.c_str());
    return ec.message();
}

// The thread that takes SIGINT (Ctrl-C on CTest), SIGTERM and SIGHUP: it kills every child, its group
// and whatever it left, removes every fixture folder, holding the lock to the end so that nothing more
// is started, and then lets the same signal end the process. Each of its waits has the deadline.
void take_ending_signals() {
    sigset_t s = ending_signals();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    Registry &r = registry();
    r.lock.lock();
    try {
        end_all(r.groups, {});
    } catch (const std::exception &) {
        // A child whose end cannot be known: the folders are still to be removed.
    }
    // The test's own thread goes on meanwhile, and makes files in its folders without the lock (a write,
    // mkdir, mkfifo), until its next use of the lock.
    for (const auto &f : r.folders)
        remove_folder(f);
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    std::abort(); // not reached: the signal ends the process
}

// The descriptors a test binary needs at most at once: its own three, a child's log files and input, a
// FIFO or pipe, and those of a folder being removed. With fewer, its folders could not all be removed.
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
} // namespace

Dir::Dir() {
    start();
    std::string tmpl = (fs::temp_directory_path() / "checkXXXXXX").string();
    // Held from mkdtemp to the record, so that the thread that takes signals finds every folder. No
    // test can show it: a signal would have to come between two calls a few microseconds apart.
    std::lock_guard<std::recursive_mutex> hold(registry().lock);
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    root = tmpl;
    registry().folders.insert(root);
    registry().made.push_back(root);
}

Dir::~Dir() {
    std::string why = remove_folder(root);
    {
        std::lock_guard<std::recursive_mutex> hold(registry().lock);
        registry().folders.erase(root);
    }
    if (!why.empty())
        ADD_FAILURE() << "cannot remove the fixture folder " << root << ": " << why;
}

std::string Dir::path(const std::string &name) const { return root + "/" + name; }

void Dir::write(const std::string &name, const std::string &bytes) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f.flush())
        throw std::runtime_error("cannot write " + path(name));
}

// The file-size limit every child starts with: `most_written`, or the test binary's own where that is
// lower, since only a process allowed to raise a hard limit could give a child more than it has.
static rlimit child_file_limit() {
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    const rlim_t most = static_cast<rlim_t>(most_written);
    return {std::min(own.rlim_cur, most), std::min(own.rlim_max, most)};
}

// Fails the test when the file `file`, named by `what`, has reached the most that a program under test
// may write into one, or takes twice that on the disk: a program may reserve space past a file's end
// (fallocate) without writing. A file system's own allocation ahead of the writes stays below that.
static void check_size(const std::string &what, const std::string &file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        return;
    const long long most = static_cast<long long>(child_file_limit().rlim_cur);
    const long long taken = static_cast<long long>(st.st_blocks) * 512;
    if (st.st_size >= most)
        ADD_FAILURE() << what << " holds " << st.st_size << " bytes, the most a program under test may write "
                      << "into a file: the program that wrote it did not stop";
    else if (taken >= 2 * most)
        ADD_FAILURE() << what << " takes " << taken << " bytes of the disk, reserved past its end; a program "
                      << "under test may write at most " << most << " bytes into a file";
}

std::string read_bounded(const std::string &file) {
    // Opened without waiting, and then looked at: a FIFO may have taken the file's place.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return "";
    if (fd < 0)
        throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw std::runtime_error(file + " is not a regular file: a test reads only regular files");
    }
    std::string bytes(static_cast<size_t>(most_read) + 1, '\0');
    size_t got = 0;
    for (ssize_t n = 1; n != 0 && got < bytes.size();) {
        n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) {
            std::string why = std::strerror(errno);
            close(fd);
            throw std::runtime_error("cannot read " + file + ": " + why);
        }
    }
    fstat(fd, &st);
    close(fd);
    if (got <= static_cast<size_t>(most_read)) {
        bytes.resize(got);
        return bytes;
    }
    std::ostringstream s;
    s << bytes.substr(0, 1024) << "\n[... " << file << " holds " << st.st_size
      << " bytes; a test reads a file whole up to " << most_read << " bytes]";
    return s.str();
}

std::string Dir::read(const std::string &name) const {
    check_size(path(name), path(name));
    return read_bounded(path(name));
}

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
        all.emplace_back(e.path().filename().string(), read_bounded(e.path().string()));
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<Process> processes() {
    std::vector<Process> all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue; // not a process: /proc/net/stat is a folder
        // pid (command) state ppid pgrp ...: the command, in parentheses, may hold anything, a line
        // feed too, so the file is read whole, in one read (a few hundred bytes); a process that has
        // gone meanwhile fails it.
        int fd = open((e.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0)
            continue;
        const std::string line(buf, static_cast<size_t>(n));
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
    const rlimit fsize = child_file_limit();

    // Held from the fork to the record, so that the thread that takes signals finds the child among
    // the groups. No test shows it failing: without it, that thread's sweep still finds the child as a
    // child of the test binary outside every recorded group, and kills it as one left behind.
    std::lock_guard<std::recursive_mutex> hold(registry().lock);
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
        if (setpgid(0, 0) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0 || fin < 0 || fout < 0 || ferr < 0 ||
            dup2(fin, 0) < 0 || dup2(fout, 1) < 0 || dup2(ferr, 2) < 0 || chdir(dir.c_str()) != 0)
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
    registry().groups.insert(pid);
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

// A child that has ended, or has just been sent SIGKILL, is reaped only once its group and whatever it
// left have ended: until then its pid keeps the group's number. A kill that failed, or a child or group
// still running at the deadline, throws and keeps the child recorded, so that its destructor and the
// end of the run try again.
void Child::finish() {
    std::set<pid_t> spare;
    {
        std::lock_guard<std::recursive_mutex> hold(registry().lock);
        spare = registry().groups;
    }
    spare.erase(pid);
    std::string failed = end_all({pid}, spare);
    if (!failed.empty())
        throw std::runtime_error("child " + std::to_string(pid) + " and its group: " + failed);
    std::lock_guard<std::recursive_mutex> hold(registry().lock);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0)
        throw Lost(pid);
    registry().groups.erase(pid);
    code = decoded(info);
    sig = info.si_code == CLD_EXITED ? 0 : info.si_status;
    // A child that wrote without end has met its file-size limit.
    const std::pair<const char *, const char *> logged[] = {{"out", "standard output"},
                                                            {"err", "standard error"}};
    for (const auto &[log, stream] : logged)
        check_size("the " + std::string(stream) + " of child " + std::to_string(pid) + " (" + logs.path(log) +
                       ")",
                   logs.path(log));
}

// A wait that failed is reported once: the child is forgotten, and nothing more is asked of it.
template <class Step> auto reported(pid_t pid, int &code, Step step) {
    try {
        return step();
    } catch (const Lost &) {
        code = -2;
        std::lock_guard<std::recursive_mutex> hold(registry().lock);
        registry().groups.erase(pid);
        throw;
    }
}

void Child::kill() {
    if (code != -1)
        return;
    reported(pid, code, [&] {
        finish();
    });
}

bool Child::running() {
    if (code != -1)
        return false;
    return reported(pid, code, [&] {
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
// The logs' sizes are checked once, when the child has ended.
std::string Child::out() const { return read_bounded(logs.path("out")); }
std::string Child::err() const { return read_bounded(logs.path("err")); }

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
    std::lock_guard<std::recursive_mutex> hold(registry().lock);
    for (const auto &f : registry().made) {
        struct stat st {};
        if (lstat(f.c_str(), &st) == 0 || errno != ENOENT) // there, or not known to be gone
            left.push_back("the fixture folder " + f + " is still there");
    }
    for (const Process &p : processes())
        if (p.ppid == getpid() && runs(p))
            left.push_back("process " + std::to_string(p.pid) + " still runs");
    std::set<pid_t> all = registry().groups;
    if (std::string failed = end_all(all, {}); !failed.empty())
        left.push_back(failed);
    return left;
}
