#include "child.h"
#include "project.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// Set once, before the first test: SIGCHLD at its default, so that every child can be waited for
// whatever the binary's parent set; SIGPIPE and SIGXFSZ ignored, so that a write into a pipe whose
// reader has gone, or past a lower file-size limit of the binary's own, fails the test rather than
// ending the binary.
const struct SetUp {
    SetUp() {
        std::signal(SIGCHLD, SIG_DFL);
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
    }
} set_up;

// A limit of `most`, or the test binary's own where that is lower: only a process allowed to raise a hard
// limit could give a child more than it has.
rlimit at_most(int resource, long long most) {
    rlimit own{};
    getrlimit(resource, &own);
    const rlim_t m = static_cast<rlim_t>(most);
    return {std::min(own.rlim_cur, m), std::min(own.rlim_max, m)};
}

// The steps a child takes before exec, by the number it reports when one fails.
const char *const steps[] = {"setsid",        "prctl(PR_SET_PDEATHSIG)", "setrlimit",
                             "oom_score_adj", "its descriptors",         "chdir"};

// SIGKILL to `target`, a pid or, negative, a process group; a group with no process left in it is no
// error.
void kill_or_throw(pid_t target) {
    if (kill(target, SIGKILL) != 0 && !(target < 0 && errno == ESRCH))
        throw std::runtime_error("kill(" + std::to_string(target) + ", SIGKILL): " + std::strerror(errno));
}

// The ASAN_OPTIONS that every child gets: the binary's own, with hard_rss_limit_mb added where they do
// not set it.
std::string asan_options() {
    const char *own = std::getenv("ASAN_OPTIONS");
    std::string options = own ? own : "";
    if (options.find("hard_rss_limit_mb") == std::string::npos)
        options += (options.empty() ? "" : ":") + std::string("hard_rss_limit_mb=") +
                   std::to_string(most_address_space >> 20);
    return options;
}
} // namespace

std::string in_seconds(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str();
}

std::chrono::steady_clock::time_point until(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

std::string unended(double seconds) { return "still running after " + in_seconds(seconds) + " s: killed"; }

namespace {
// Whether a runner (wine) goes before each program under test.
bool under_runner() {
    const char *runner = std::getenv("RUNNER");
    return runner && *runner;
}
} // namespace

bool address_space_limited() { return !asan && !under_runner(); }

Child::Child(const std::vector<std::string> &argv, const std::string &dir, int in) {
    // Everything the child needs is made before the fork: between fork and exec it makes only system
    // calls.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables = {"ASAN_OPTIONS=" + asan_options()};
    for (char **v = environ; *v; v++)
        if (std::strncmp(*v, "ASAN_OPTIONS=", 13) != 0)
            variables.push_back(*v);
    std::vector<char *> env;
    for (const auto &v : variables)
        env.push_back(const_cast<char *>(v.c_str()));
    env.push_back(nullptr);
    const std::string out = logs.path("out"), err = logs.path("err");
    const rlimit fsize = at_most(RLIMIT_FSIZE, most_written), memory = at_most(RLIMIT_AS, most_address_space),
                 data = at_most(RLIMIT_DATA, most_address_space), none{0, 0};
    const bool limit_memory = address_space_limited();
    const bool limit_data = under_runner();
    // The child reports a step that failed before exec through this pipe, which exec closes. Both ends go
    // above 2, so that the program's own three descriptors take 0, 1 and 2 where those are free.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed: " + std::string(std::strerror(errno)));
    for (int &fd : report) {
        const int low = fd;
        fd = fcntl(low, F_DUPFD_CLOEXEC, 3);
        close(low);
        if (fd < 0)
            throw std::runtime_error("fcntl(F_DUPFD_CLOEXEC) failed: " + std::string(std::strerror(errno)));
    }
    const pid_t parent = getpid();

    pid = fork();
    if (pid == 0) {
        const int w = report[1];
        auto fail = [w](int step) {
            const int failed[2] = {step, errno};
            (void)!::write(w, failed, sizeof failed);
            _exit(126);
        };
        if (setsid() < 0)
            fail(0);
        // The signal is set, then the parent checked: it may have ended before.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail(1);
        if (getppid() != parent)
            _exit(126);
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_CORE, &none) != 0 ||
            (limit_memory && setrlimit(RLIMIT_AS, &memory) != 0) ||
            (limit_data && setrlimit(RLIMIT_DATA, &data) != 0))
            fail(2);
        const int oom = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (oom < 0 || ::write(oom, "1000", 4) != 4)
            fail(3);
        close(oom);
        // Each of the program's three is moved above 2 first, whatever number it got, so that dup2 puts
        // it in place without close-on-exec; every other descriptor closes at exec.
        int fds[3] = {in >= 0 ? in : open("/dev/null", O_RDONLY | O_CLOEXEC),
                      open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                      open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        for (int &fd : fds)
            if (fd < 0 || (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)
                fail(4);
        for (int fd = 0; fd < 3; fd++)
            if (dup2(fds[fd], fd) < 0)
                fail(4);
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            fail(4);
        if (chdir(dir.c_str()) != 0)
            fail(5);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // SIGKILL and SIGSTOP refuse, and need no change; so do the two real-time signals the C library
        // keeps for itself, which only a parent that went round it could have left ignored.
        for (int sig = 1; sig < NSIG; sig++)
            sigaction(sig, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &dfl.sa_mask, nullptr);
        execvpe(args[0], args.data(), env.data());
        _exit(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
    }
    const int error = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw std::runtime_error("fork failed: " + std::string(std::strerror(error)));
    }
    int failed[2] = {0, 0};
    ssize_t n = 0;
    while ((n = read(report[0], failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n != 0) {
        // Stopped before exec, or not known to have got there.
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        state = ended;
        throw std::runtime_error("cannot start " + argv[0] + " in " + dir + ": " +
                                 (n == sizeof failed
                                      ? steps[failed[0]] + std::string(": ") + std::strerror(failed[1])
                                      : std::string("its report could not be read")));
    }
}

Child::~Child() {
    try {
        kill();
    } catch (const std::exception &e) {
        // Too late to throw: the test fails here instead.
        ADD_FAILURE() << e.what();
    }
}

// Whether the child has ended, without reaping it: its unreaped pid keeps its number, and that of the
// group it leads, from going to any other process. A wait that fails throws, once.
bool Child::has_ended() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR) {
            state = lost;
            throw std::runtime_error("waitid failed for child " + std::to_string(pid) + ": " +
                                     std::strerror(errno) + "; its end cannot be known");
        }
    return info.si_pid != 0;
}

// Once the child has ended: kills what stayed in its group, then reaps it.
void Child::reap() {
    kill_or_throw(-pid);
    while (waitpid(pid, &wait_status, 0) < 0)
        if (errno != EINTR) {
            state = lost;
            throw std::runtime_error("waitpid failed for child " + std::to_string(pid) + ": " +
                                     std::strerror(errno));
        }
    state = ended;
}

void Child::kill(double seconds) {
    if (!running())
        return;
    kill_or_throw(-pid);
    kill_or_throw(pid);
    if (!wait(seconds))
        throw std::runtime_error("child " + std::to_string(pid) + " still running " + in_seconds(seconds) +
                                 " s after SIGKILL");
}

bool Child::running() {
    if (state != runs)
        return false;
    if (!has_ended())
        return true;
    reap();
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
        throw std::runtime_error("cannot open " + feed.path("in") + ": " + std::strerror(errno));
    Child c(argv, dir, in);
    close(in);
    bool ended = c.wait(seconds);
    return Outcome{ended, c.status(), c.out(), c.err()};
}

Runs::Runs(const std::string &what, int count, double seconds)
    : what(what), count(count), seconds(seconds), start(std::chrono::steady_clock::now()),
      end(until(seconds)) {}

bool Runs::next() {
    if (std::chrono::steady_clock::now() <= end) {
        done++;
        return true;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ADD_FAILURE() << what << " is slow: " << done << " of " << count << " runs took " << in_seconds(took)
                  << " s, " << in_seconds(took / std::max(done, 1))
                  << " s a run, past this test's deadline of " << in_seconds(seconds)
                  << " s (a run takes milliseconds)";
    return false;
}

std::vector<std::string> limited(const std::string &limit, const std::vector<std::string> &argv) {
    std::vector<std::string> wrapped = {"sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

std::vector<std::string> traced(const std::vector<std::string> &argv, const std::vector<std::string> &options,
                                const std::string &trace) {
    const std::string no_leaks = "ASAN_OPTIONS=" + asan_options() + ":detect_leaks=0";
    // strace's first act is to probe the kernel in children of its own, which it ends itself; killed then,
    // it would leave them, one stopped, nobody's to kill. So strace runs without the parent-death signal,
    // and the traced program takes it up again, then starts only if its parent is still this binary:
    // when the binary has gone, strace ends its probes, the program does not start, and strace ends.
    std::vector<std::string> wrapped = {"env", no_leaks, "setpriv", "--pdeathsig", "clear"};
    const std::vector<std::string> strace = {"strace", "-D", "--quiet=all", "-o", trace};
    const std::string check = "[ \"$PPID\" = " + std::to_string(getpid()) +
                              " ] || { echo 'traced: the test binary is not the parent' >&2; exit 125; }; " +
                              "exec \"$0\" \"$@\"";
    const std::vector<std::string> program = {"setpriv", "--pdeathsig", "KILL", "sh", "-c", check};
    for (const auto *part : {&strace, &options, &program, &argv})
        wrapped.insert(wrapped.end(), part->begin(), part->end());
    return wrapped;
}

bool can_trace() { return on_path("strace") && on_path("setpriv"); }
