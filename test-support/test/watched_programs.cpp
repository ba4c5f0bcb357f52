// The programs that the support's tests run: each test here is a test binary's run of its own, started
// by a test of support_test with TMPDIR set to a fixture folder of that test, and doing one thing the
// test then looks at from outside. None is run by CTest itself.

#include "support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string tmpdir() { return std::getenv("TMPDIR"); }

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Holds a fixture folder with a file and a FIFO in it, and a child whose program holds TMPDIR/alive and
// makes TMPDIR/ready, wrapped as WRAPPER says (none, or one of the wrappers the tests use: limit, env,
// strace); then waits, for a signal, or with SIGNAL set sends itself that signal once the program is
// ready.
TEST(Holder, WaitsForASignal) {
    Dir d;
    d.write("data", std::string(1 << 20, 'x'));
    d.fifo("fifo");
    std::vector<std::string> program = {"sh", "-c", "exec 3>../alive; : >../ready; exec sleep 3600"};
    const std::string wrapper = env("WRAPPER");
    if (wrapper == "limit")
        program = limited("-f 2048", program);
    else if (wrapper == "env")
        program.insert(program.begin(), {"env", "WRAPPED=1"});
    else if (wrapper == "strace")
        program = traced(program, {"-f", "-e", "trace=kill"});
    Child c(program, d.path(""));
    if (!env("SIGNAL").empty()) {
        // Until the program is there, or has ended: a wrapper that cannot start it fails the test here.
        while (!std::ifstream(tmpdir() + "/ready") && c.running())
            usleep(2000);
        ASSERT_TRUE(std::ifstream(tmpdir() + "/ready")) << "the program never started: " << c.err();
        kill(getpid(), std::atoi(env("SIGNAL").c_str()));
    }
    c.wait(3600);
    FAIL() << "no signal came";
}

// Makes a fixture folder and a child, and ends normally.
TEST(Holder, EndsNormally) {
    Dir d;
    d.write("data", "x");
    d.fifo("fifo");
    Child c({"sh", "-c", "echo made >made"}, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
}

// Makes three children, one after another: run under strace, which makes its fork fail.
TEST(Holder, MakesChildren) {
    Dir d;
    for (int i = 0; i < 3; i++) {
        Child c({"true"}, d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended();
    }
}

// Leaves a folder that cannot be removed: a file in a folder that may not be written, as a user whose
// permissions count (not root, which drops to nobody).
TEST(Holder, CannotRemoveItsFolder) {
    Dir d;
    ASSERT_EQ(mkdir(d.path("sub").c_str(), 0700), 0);
    d.write("sub/file", "x");
    ASSERT_EQ(chmod(d.path("sub").c_str(), 0500), 0);
    if (geteuid() == 0)
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
}

// Runs the shell command that PROGRAM holds, in a fixture folder, and reads what it left there: its
// standard output and error, and the file `file`, each of which must be empty.
TEST(Holder, RunsAProgram) {
    Dir d;
    Outcome r = run({"sh", "-c", env("PROGRAM")}, d.path(""));
    EXPECT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("file"), "");
}

// Allocates without end, 64 MiB at a time, writing every page, until a bound ends it; at 3 GiB it stops
// and fails, saying so, so that a bound that does not hold fails its test rather than take the machine.
TEST(Holder, AllocatesWithoutEnd) {
    constexpr size_t step = 64 << 20;
    std::vector<std::unique_ptr<char[]>> kept;
    for (size_t total = 0; total < (size_t{3} << 30); total += step) {
        kept.emplace_back(new char[step]);
        std::memset(kept.back().get(), 1, step);
    }
    FAIL() << "allocated 3 GiB: no bound held";
}

// Kills a child, which must end within 1 s of its kill: run under strace with that kill doing nothing.
TEST(Holder, KillsAChildThatEndsLate) {
    Dir d;
    Child c({"sleep", "3600"}, d.path(""));
    c.kill(1);
}

// Kills a child: run under strace with its first kill failing, the kill must fail the test.
TEST(Holder, Kills) {
    Dir d;
    Child c({"sleep", "3600"}, d.path(""));
    c.kill();
}

} // namespace
