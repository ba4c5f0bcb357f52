// Tests of the test support itself, tried from outside: a wait that fails must fail the test, a program
// under test must see only its three standard descriptors, and a test binary ended by a signal must
// leave no process and no folder behind, even when the signal comes between a fork and its record.

#include "process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// With SIGCHLD ignored the system reaps each child itself, and waitpid fails: the wait must throw,
// never report a status.
TEST(Child, FailedWaitIsNoStatus) {
    std::signal(SIGCHLD, SIG_IGN);
    Dir d;
    Child c({"true"}, d.path(""));
    EXPECT_THROW(c.wait(deadline), std::runtime_error);
    std::signal(SIGCHLD, SIG_DFL);
}

// The child starts with 0, 1 and 2 only, though the test holds descriptors of its own (a pipe whose read
// end is the child's standard input, the child's log files) and the test binary may have inherited some.
TEST(Child, StartsWithTheStandardDescriptorsOnly) {
    Dir d;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Child c({"sh", "-c", "ls /proc/$$/fd; true"}, d.path(""), p[0]);
    bool ended = c.wait(deadline);
    close(p[0]);
    close(p[1]);
    ASSERT_TRUE(ended) << unended();
    EXPECT_EQ(c.status(), 0) << c.err();
    EXPECT_EQ(c.out(), "0\n1\n2\n");
}

// The child starts with no signal blocked or ignored, though the test binary blocks SIGINT, SIGTERM and
// SIGHUP, and here also ignores SIGUSR1 and blocks SIGUSR2.
TEST(Child, StartsWithDefaultSignals) {
    Dir d;
    sigset_t usr2, before;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
    auto old = std::signal(SIGUSR1, SIG_IGN);
    Child c({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, d.path(""));
    std::signal(SIGUSR1, old);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.out(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << c.err();
}

// Run only by the tests below, as a test binary of its own in a temporary folder of its own (TMPDIR):
// holds a fixture folder with a file and a FIFO in it, and a child that writes its pid into TMPDIR/ready
// and sleeps, and then waits to be ended by a signal.
TEST(Holder, DISABLED_WaitsForASignal) {
    Dir d;
    d.write("data", std::string(1 << 20, 'x'));
    d.fifo("fifo");
    Child c({"sh", "-c", "echo $$ >../ready.new && mv ../ready.new ../ready && exec sleep 60"}, d.path(""));
    c.wait(60);
    FAIL() << "no signal came";
}

// The path of this test binary.
std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// This test binary, as the command that runs its holder test with `tmp` as its temporary folder.
std::vector<std::string> holder(const Dir &tmp) {
    return {"env", "TMPDIR=" + tmp.path(""), self(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=Holder.*"};
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const Process &p : processes())
        if (p.ppid == parent)
            found.push_back(p.pid);
    return found;
}

// Whether a process has gone: it no longer exists, or it is a zombie that only its parent can reap.
bool gone(pid_t pid) {
    for (const Process &p : processes())
        if (p.pid == pid)
            return p.state == 'Z';
    return true;
}

// Polls `done` every 2 ms until it holds, or fails the test when the deadline passes first.
template <class Done>::testing::AssertionResult within_deadline(const char *what, Done done) {
    for (auto end = until(); !done(); usleep(2000))
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure() << "waited " << deadline << " s for " << what;
    return ::testing::AssertionSuccess();
}

// Killed, the child takes with it what it started: here a sleep in the background, whose pid it writes.
TEST(Child, KillEndsWhatTheChildStarted) {
    Dir d;
    Child c({"sh", "-c", "sleep 60 & echo $! >pid.new && mv pid.new pid && wait"}, d.path(""));
    ASSERT_TRUE(within_deadline("the child to start its own", [&] {
        return !d.read("pid").empty();
    }));
    pid_t started = std::stoi(d.read("pid"));
    c.kill();
    EXPECT_TRUE(within_deadline("what the child started to end", [&] {
        return gone(started);
    }));
}

// Started by a parent that ignores SIGCHLD, a test binary still waits for its children: here this test
// binary, run by a shell that ignores it (bash: dash keeps SIGCHLD for itself), runs the test above.
TEST(Child, WaitsUnderAParentIgnoringSigchld) {
    Dir d;
    Child c({"bash", "-c", "trap '' CHLD && exec \"$0\" \"$@\"", self(),
             "--gtest_filter=Child.StartsWithTheStandardDescriptorsOnly"},
            d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.out();
}

// Sent SIGINT, SIGTERM or SIGHUP while its child runs, a test binary kills the child and removes its
// fixture folders, then dies of the same signal.
TEST(Ended, BySignalWhileAChildRuns) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Dir tmp;
        Child c(holder(tmp), tmp.path(""));
        ASSERT_TRUE(within_deadline("the holder's child to start", [&] {
            return !tmp.read("ready").empty();
        })) << c.err();
        pid_t held = std::stoi(tmp.read("ready"));
        ASSERT_EQ(kill(c.id(), sig), 0);
        ASSERT_TRUE(c.wait(deadline)) << unended();
        EXPECT_EQ(c.status(), 128 + sig);
        EXPECT_TRUE(within_deadline("the holder's child to end", [&] {
            return gone(held);
        })) << sig;
        EXPECT_EQ(tmp.names(), std::vector<std::string>{"ready"}) << sig;
    }
}

// The signal comes while the test binary is between fork and the record of its child: strace, tracing
// the test binary's main thread alone, holds its setpgid after the fork for a second, while the thread
// that takes the signal and the child itself run on. The child must still be killed, and no fixture
// folder be left; the child may have written its pid into TMPDIR by then.
TEST(Ended, BySignalBetweenForkAndRecord) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    std::vector<std::string> argv = {"strace", "-qq",           "-o", "/dev/null",
                                     "-e",     "trace=setpgid", "-e", "inject=setpgid:delay_exit=1000000"};
    for (const auto &a : holder(tmp))
        argv.push_back(a);
    Child c(argv, tmp.path(""));
    // The test binary is the child of strace that has a child: strace starts short-lived children of
    // its own to try what ptrace can do.
    pid_t binary = 0, held = 0;
    ASSERT_TRUE(within_deadline("the holder's fork",
                                [&] {
                                    for (pid_t b : children_of(c.id()))
                                        if (auto found = children_of(b); !found.empty()) {
                                            binary = b;
                                            held = found.front();
                                            return true;
                                        }
                                    return false;
                                }))
        << "the test binary under strace wrote:\n"
        << c.out() << c.err();
    ASSERT_EQ(kill(binary, SIGTERM), 0);
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 128 + SIGTERM);
    EXPECT_TRUE(within_deadline("the holder's child to end", [&] {
        return gone(held);
    }));
    for (const auto &name : tmp.names())
        EXPECT_NE(name.rfind("check", 0), 0u) << name << " was left behind";
}

} // namespace
