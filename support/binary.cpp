#include "binary.h"

#include "child.h"
#include "folder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Made once and never destroyed, so that the thread that takes a signal may use it until the process
// has ended.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

namespace {
int own_pidfd = -1;

// The signals whose default action ends the process, and which the binary takes, to clean up first. Not
// SIGPIPE and SIGXFSZ, which it ignores; not SIGKILL and SIGSTOP, which no process can take; and not the
// signals of a fault, nor SIGABRT: blocked, a fault of the binary's own would end it without the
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

// Kills every recorded child and reaps it, waiting at most `seconds` in all; says what still ran.
std::vector<std::string> end_children(double seconds) {
    std::vector<std::string> left;
    Registry &r = registry();
    for (pid_t pid : r.children)
        if (std::string failed = kill_child(pid); !failed.empty())
            left.push_back(failed);
    const auto end = until(seconds);
    for (pid_t pid : r.children) {
        while (waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            usleep(1000);
        if (waitpid(pid, nullptr, WNOHANG) == 0)
            left.push_back("child " + std::to_string(pid) + " still runs " + std::to_string(seconds) +
                           " s after SIGKILL");
    }
    r.children.clear();
    return left;
}

// The thread that takes the ending signals (SIGINT is Ctrl-C on CTest, SIGQUIT Ctrl-\): it takes the
// lock and keeps it, so that nothing more is started or made; kills and reaps every child; removes every
// fixture folder; and then lets the same signal end the process. Its wait for the lock has a deadline:
// no call made under the lock blocks, but should one, the binary still ends, cleaning up nothing, as at
// SIGKILL (what its children started ends with them, by their parent-death signal).
void take_ending_signals() {
    sigset_t s = ending_signals();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    Registry &r = registry();
    if (r.lock.try_lock_for(std::chrono::seconds(10))) { // kept to the end
        end_children(10);
        for (const auto &f : r.folders)
            remove_folder(f);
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
// FIFO or pipe, its own pidfd, and those of a folder being removed. With fewer, its folders could not
// all be removed.
constexpr rlim_t descriptors_needed = 32;

const struct AtStart {
    AtStart() { start(); }
} at_start;
} // namespace

int binary_pidfd() { return own_pidfd; }

std::string kill_child(pid_t pid) {
    if (kill(-pid, SIGKILL) != 0 && errno != ESRCH)
        return "kill(-" + std::to_string(pid) + ", SIGKILL): " + std::strerror(errno);
    if (kill(pid, SIGKILL) != 0)
        return "kill(" + std::to_string(pid) + ", SIGKILL): " + std::strerror(errno);
    return "";
}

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
        // A parent that ignores SIGCHLD would have the system reap every child, and every wait fail.
        std::signal(SIGCHLD, SIG_DFL);
        // A program under test that ends without reading its pipe or FIFO makes the test's write fail
        // (EPIPE), which fails the test; SIGPIPE would end the test binary with nothing cleaned up.
        std::signal(SIGPIPE, SIG_IGN);
        // Under a file-size limit of its own lower than a file the test writes, that write fails, which
        // fails the test; SIGXFSZ would end the test binary with nothing cleaned up.
        std::signal(SIGXFSZ, SIG_IGN);
        // (The system call itself: glibc 2.36's header of it has no C++ linkage.)
        own_pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
        sigset_t s = ending_signals();
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        std::thread(take_ending_signals).detach();
        return true;
    }();
    (void)started;
}

std::vector<std::string> left_behind() {
    std::vector<std::string> left;
    std::lock_guard<std::timed_mutex> hold(registry().lock);
    for (const auto &f : registry().folders) {
        struct stat st {};
        if (lstat(f.c_str(), &st) == 0 || errno != ENOENT) // there, or not known to be gone
            left.push_back("the fixture folder " + f + " is still there");
    }
    for (pid_t pid : registry().children)
        left.push_back("child " + std::to_string(pid) + " still runs: killed");
    for (const std::string &l : end_children(deadline))
        left.push_back(l);
    return left;
}
