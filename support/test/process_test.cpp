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

// This test binary, as the command that runs its holder test with `tmp` as its temporary folder.
std::vector<std::string> holder(const Dir &tmp) {
    return {"env", "TMPDIR=" + tmp.path(""), std::filesystem::read_symlink("/proc/self/exe").string(),
            "--gtest_also_run_disabled_tests", "--gtest_filter=Holder.*"};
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
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline);
    for (; !done(); usleep(2000))
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure() << "waited " << deadline << " s for " << what;
    return ::testing::AssertionSuccess();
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

// The signal comes while the test binary is between fork and the record of its child: strace holds
// every setpgid, which both sides of a fork call, for a second. The child must still be killed, and
// never get as far as its command.
TEST(Ended, BySignalBetweenForkAndRecord) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    std::vector<std::string> argv = {"strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-e",
                                     "trace=setpgid",
                                     "-e",
                                     "inject=setpgid:delay_exit=1000000"};
    for (const auto &a : holder(tmp))
        argv.push_back(a);
    Child c(argv, tmp.path(""));
    pid_t binary = 0, held = 0;
    ASSERT_TRUE(within_deadline("the test binary to start under strace", [&] {
        auto found = children_of(c.id());
        binary = found.empty() ? 0 : found.front();
        return binary != 0;
    })) << c.err();
    ASSERT_TRUE(within_deadline("the holder's fork",
                                [&] {
                                    auto found = children_of(binary);
                                    held = found.empty() ? 0 : found.front();
                                    return held != 0;
                                }))
        << "the test binary under strace wrote:\n"
        << c.out() << c.err();
    ASSERT_EQ(kill(binary, SIGTERM), 0);
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 128 + SIGTERM);
    EXPECT_TRUE(within_deadline("the holder's child to end", [&] {
        return gone(held);
    }));
    EXPECT_EQ(tmp.names(), std::vector<std::string>{});
}

} // namespace
