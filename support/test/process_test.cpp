// Tests of the test support itself, tried from outside: a wait or a fork that fails must fail the test; a
// program under test must see only its three standard descriptors, start under its limits, and lead a
// group of its own from the start; whatever it starts must end with it, however it ends and however deep
// it hides; and a test binary must leave no process and no folder behind, whether it ends normally or by
// a signal, even when the signal comes between a fork and its record or its first kill fails. Several
// run this test binary itself as a program, with a holder test (below) that only such runs ask for. A
// loop over cases stops at its first failing case, so that a failure stays short.

#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What a test reads of a holder's output (below): GoogleTest's own lines, and a failure's message.
constexpr size_t held = 8 << 10;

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
// end is the child's standard input, the child's log files, and one that is not close-on-exec, as one
// the test binary inherited would be).
TEST(Child, StartsWithTheStandardDescriptorsOnly) {
    Dir d;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int inherited = fcntl(p[1], F_DUPFD, 3); // not close-on-exec
    ASSERT_GE(inherited, 3);
    Child c({"sh", "-c", "ls /proc/$$/fd; true"}, d.path(""), p[0]);
    bool ended = c.wait(deadline);
    close(p[0]);
    close(p[1]);
    close(inherited);
    ASSERT_TRUE(ended) << unended();
    EXPECT_EQ(c.status(), 0) << c.err();
    EXPECT_EQ(c.out(), "0\n1\n2\n");
}

// With no input given and nothing else open, the child opens its own standard input and log files; in a
// test binary started with 0, 1 and 2 closed (below) they take the numbers 0, 1 and 2 themselves, which
// the child must then keep open across exec.
TEST(Child, StartsWithTheStandardDescriptorsGivenNoInput) {
    Dir d;
    Child c({"sh", "-c", "ls /proc/$$/fd; true"}, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.err();
    EXPECT_EQ(c.out(), "0\n1\n2\n");
}

// The child starts with no signal blocked or ignored, though the test binary blocks the signals it takes
// itself, and here also ignores SIGUSR1 and blocks SIGUSR2; also in a binary started with signals
// ignored (below), as nohup starts a program with SIGHUP.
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

// The holder tests are run only by the tests below, each as a test binary of its own in a temporary
// folder of its own (TMPDIR), into which a holder writes the file `ready` once it holds what it is to
// hold.
std::string tmpdir() { return std::getenv("TMPDIR"); }

// Writes `text` into TMPDIR/ready at once, whole.
void ready(const std::string &text) {
    std::ofstream(tmpdir() + "/ready.new") << text;
    std::rename((tmpdir() + "/ready.new").c_str(), (tmpdir() + "/ready").c_str());
}

// Holds a fixture folder with a file and a FIFO in it, and a child that writes its pid into
// TMPDIR/ready and sleeps, and then waits to be ended by a signal.
TEST(Holder, DISABLED_WaitsForASignal) {
    Dir d;
    d.write("data", std::string(1 << 20, 'x'));
    d.fifo("fifo");
    Child c({"sh", "-c", "echo $$ >../ready.new && mv ../ready.new ../ready && exec sleep 60"}, d.path(""));
    c.wait(60);
    FAIL() << "no signal came";
}

// Makes a fixture folder and a child, and ends normally.
TEST(Holder, DISABLED_EndsNormally) {
    Dir d;
    d.write("data", "x");
    d.fifo("fifo");
    Child c({"sh", "-c", "echo made >made"}, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
}

// Leaves a fixture folder and a running child behind, as a test whose cleanup is broken would.
// Kept where they stay reachable, so that LeakSanitizer does not take them for leaks.
Dir *left_folder;
Child *left_child;
TEST(Holder, DISABLED_LeavesAFolderAndAChild) {
    left_folder = new Dir;
    left_child = new Child({"sleep", "60"}, tmpdir());
    ready(std::to_string(left_child->id()));
}

// Makes children, each of which must lead its own group as soon as it has been made, whether it has run
// yet or not, so that a kill of the group at once reaches it.
void children_lead_their_groups(int tries) {
    Dir d;
    for (int i = 0; i < tries && !::testing::Test::HasFailure(); i++) {
        Child c({"true"}, d.path(""));
        EXPECT_EQ(getpgid(c.id()), c.id()) << "try " << i;
    }
}

// Run under strace, which holds this binary's own setpgid of each child until the child has started its
// program, or makes its fork fail.
TEST(Holder, DISABLED_MakesChildren) { children_lead_their_groups(3); }

// Makes files in a fixture folder, one after another, until a signal ends it: the folder must be
// removed even so.
TEST(Holder, DISABLED_MakesFilesUntilASignal) {
    Dir d;
    ready(std::to_string(getpid()));
    for (long i = 0;; i++)
        d.write(std::to_string(i), "x");
}

// Leaves a folder that cannot be removed: a file in a folder that may not be written, as a user whose
// permissions count (not root, which drops to nobody).
TEST(Holder, DISABLED_CannotRemoveItsFolder) {
    Dir d;
    ASSERT_EQ(mkdir(d.path("sub").c_str(), 0700), 0);
    d.write("sub/file", "x");
    ASSERT_EQ(chmod(d.path("sub").c_str(), 0500), 0);
    if (geteuid() == 0)
        ASSERT_EQ(setresuid(65534, 65534, 65534), 0);
}

// Runs the shell command that PROGRAM holds, in a fixture folder, and reads what it left there: its
// standard output and error, and the file `file`, each of which must be empty.
TEST(Holder, DISABLED_RunsAProgram) {
    Dir d;
    Outcome r = run({"sh", "-c", std::getenv("PROGRAM")}, d.path(""));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("file"), "");
}

// The FIFO `alive` in a folder, open to read: a process that opens it to write, and all it forks,
// holds the write end, and the read end sees the last of them go.
class Alive {
  public:
    explicit Alive(const Dir &d) {
        d.fifo("alive");
        fd = open(d.path("alive").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open the FIFO alive");
    }
    ~Alive() { close(fd); }
    Alive(const Alive &) = delete;
    Alive &operator=(const Alive &) = delete;
    // Whether every process that held the write end has gone, now.
    bool gone() const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

  private:
    int fd = -1;
};

// Kill a child that ends by itself shortly after the deadline of its kill, or 2 s into it: run under
// strace with every kill doing nothing, the kill must fail the test at its deadline, and the child is
// left to end; or wait for the child to end.
TEST(Holder, DISABLED_KillsAChildThatEndsLate) {
    Dir d;
    Child c({"sleep", std::to_string(deadline + 2)}, d.path(""));
    c.kill();
}
TEST(Holder, DISABLED_KillsAChildThatEndsInTime) {
    Dir d;
    Child c({"sleep", "2"}, d.path(""));
    c.kill();
}

// Skipped; and failed, though its output holds the words with which GoogleTest reports a skip.
TEST(Holder, DISABLED_Skips) { GTEST_SKIP() << "nothing to run"; }
TEST(Holder, DISABLED_FailsQuotingASkip) { FAIL() << "[  SKIPPED ] 1 test"; }

// Kills a child: run under strace with its first kill failing, the kill must fail the test.
TEST(Holder, DISABLED_Kills) {
    Dir d;
    Child c({"sleep", "60"}, d.path(""));
    c.kill();
}

// The path of this test binary.
std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// This test binary, as the command that runs the holder test `name` with `tmp` as its temporary folder.
std::vector<std::string> holder(const std::string &tmp, const std::string &name = "WaitsForASignal") {
    return {"env", "TMPDIR=" + tmp, self(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=Holder.DISABLED_" + name};
}
std::vector<std::string> holder(const Dir &tmp, const std::string &name = "WaitsForASignal") {
    return holder(tmp.path(""), name);
}

// `command` started by a shell that first runs `first` (a trap, a ulimit).
std::vector<std::string> after(const std::string &first, std::vector<std::string> command) {
    command.insert(command.begin(), {"sh", "-c", first + " && exec \"$0\" \"$@\""});
    return command;
}

// The holder that runs the shell command `program`.
std::vector<std::string> holder_running(const Dir &tmp, const std::string &program) {
    std::vector<std::string> argv = holder(tmp, "RunsAProgram");
    argv.insert(argv.begin() + 1, "PROGRAM=" + program);
    return argv;
}

// A holder run under strace with the options given (they end with the trace and the fault to make),
// quietly, its trace written into `trace` or thrown away. LeakSanitizer cannot work under ptrace: a
// sanitizer build runs without it there.
std::vector<std::string> traced(std::vector<std::string> h, std::vector<std::string> options,
                                const std::string &trace = "/dev/null") {
    std::vector<std::string> argv = {"strace", "-qq", "-o", trace};
    argv.insert(argv.end(), options.begin(), options.end());
    const char *asan = std::getenv("ASAN_OPTIONS");
    h.insert(h.begin() + 1, std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    argv.insert(argv.end(), h.begin(), h.end());
    return argv;
}

// Holds the holder that waits for a signal: a test binary like itself, in the same temporary folder.
// Killed, that holder leaves its folders and its child behind.
TEST(Holder, DISABLED_HoldsAHolder) {
    Child c(holder(tmpdir()), tmpdir());
    c.wait(60);
    FAIL() << "no signal came";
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
// Read from the process's own status file, so as not to depend on the support's look at the system.
bool gone(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:\t", 0) == 0)
            return line.size() > 7 && (line[7] == 'Z' || line[7] == 'X');
    return true;
}

// Polls `done` every 2 ms until it holds, or fails the test when the deadline passes first.
template <class Done>::testing::AssertionResult within_deadline(const char *what, Done done) {
    for (auto end = until(); !done(); usleep(2000))
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure() << "waited " << deadline << " s for " << what;
    return ::testing::AssertionSuccess();
}

// Waits until the child has ended, without reaping it. Reaped, it would have what it left ended by this
// test binary, a subreaper too, and so hide whether the child had ended that itself.
::testing::AssertionResult ends_unreaped(const Child &c) {
    return within_deadline("the child to end", [&] {
        return gone(c.id());
    });
}

// The pid a holder or a child wrote into a file, once it is there.
pid_t written(const Dir &d, const std::string &name) {
    pid_t pid = 0;
    EXPECT_TRUE(within_deadline("a pid to be written", [&] {
        return !d.read(name).empty();
    }));
    if (!d.read(name).empty())
        pid = std::stoi(d.read(name));
    return pid;
}

// What a step threw, or "nothing thrown".
template <class Step> std::string thrown(Step step) {
    try {
        step();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "nothing thrown";
}

// The test binary sets each child's group itself, in case the child has not run yet.
TEST(Child, LeadsItsGroupFromTheStart) { children_lead_their_groups(50); }

// Killed, the child is killed at once, and with it what it started, which has ended by the time the kill
// returns: here a sleep in the background, whose pid it writes.
TEST(Child, KillEndsWhatTheChildStarted) {
    Dir d;
    Child c({"sh", "-c", "sleep 60 & echo $! >pid.new && mv pid.new pid && wait"}, d.path(""));
    pid_t started = written(d, "pid");
    ASSERT_NE(started, 0) << c.err();
    c.kill();
    EXPECT_EQ(c.status(), 128 + SIGKILL);
    EXPECT_TRUE(gone(started)) << "what the child started still runs";
}

// Ending by itself, the child takes with it what it left running, however far from it: a sleep in its
// group (a), and a shell in a session of its own with a sleep of its own (b), and a sleep whose name looks
// like the end of a name and the fields after it, and holds a line feed, in a session of its own (c). All
// ignore SIGTERM, so that only SIGKILL ends them. What came back is reaped too: no child of the test
// binary is left, not even a zombie.
TEST(Child, EndingLeavesNothingRunning) {
    Dir d;
    Child c({"sh", "-c",
             "trap '' TERM; sleep 60 & echo $! >a.new && mv a.new a; "
             "setsid sh -c 'sleep 60 & echo $! >b.new && mv b.new b && wait' & "
             "n=$(printf 's) R 1 1\\nz') && cp \"$(command -v sleep)\" \"$n\" && "
             "{ setsid \"./$n\" 60 & echo $! >c.new && mv c.new c; } && "
             "while ! [ -e b ]; do sleep 0.01; done"},
            d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.err();
    pid_t in_group = written(d, "a"), farther = written(d, "b"), named = written(d, "c");
    EXPECT_TRUE(gone(in_group)) << "the sleep in the child's group still runs";
    EXPECT_TRUE(gone(farther)) << "the sleep of the shell in a session of its own still runs";
    EXPECT_TRUE(gone(named)) << "the sleep with the odd name still runs";
    EXPECT_EQ(children_of(getpid()), std::vector<pid_t>{}) << "left unreaped";
}

// Runs a child that starts perl in its own group, with `script`, which makes the file `started` once it
// runs, and ends as soon as it has: nothing of the group may run once the child has ended.
void expect_group_gone_with_child(const std::string &script) {
    Dir d;
    Child c({"sh", "-c", "perl -e '" + script + "' & while ! [ -e started ]; do sleep 0.01; done"},
            d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.err();
    for (const Process &p : processes())
        EXPECT_FALSE(p.pgrp == c.id() && p.state != 'Z') << "process " << p.pid << " of the group still runs";
}

// Ending by itself, the child takes with it a process of its group that forks and lets its parent end,
// 5000 times, so that it is seldom at the pid that a look at the system saw, and then sleeps: the group
// is killed at once, which no fork of its members escapes.
TEST(Child, EndingLeavesNothingOfAForkingGroup) {
    expect_group_gone_with_child(
        "open(F, \">started\"); close(F); for (1 .. 5000) { exit 0 if fork() } sleep 3");
}

// Ending by itself, the child takes with it a process in a session of its own whose main thread has
// ended while another runs on: the process shows as a zombie, which a kill still ends. It ignores the
// signals that end a process by default, so that only SIGKILL ends it, and holds the write end of a
// FIFO, whose read end sees it go.
TEST(Child, EndingLeavesNothingOfAProcessWhoseMainThreadEnded) {
    Dir d;
    Alive alive(d);
    Child c({"sh", "-c",
             "exec 3>alive; setsid perl -Mthreads -e 'require \"syscall.ph\"; "
             "$SIG{$_} = \"IGNORE\" for qw(HUP INT QUIT TERM USR1 USR2 ALRM); "
             "threads->create(sub { sleep 60 })->detach; syscall(&SYS_exit, 0)' & "
             "while ! grep -q '^[0-9]* (.*) Z' /proc/$!/stat; do sleep 0.01; done"},
            d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended() << c.err();
    EXPECT_TRUE(alive.gone()) << "the process whose main thread ended still runs";
}

// The child starts under its limits: a file size of 16 MiB and an address space of 1 GiB, soft and hard,
// or the test binary's own where that is lower (tried below in a binary started under lower ones), no
// core file, and first in line when memory runs out. A child that reaches its file-size limit fails the
// test when the test reads what it wrote, saying so.
TEST(Child, StartsUnderItsLimits) {
    auto shown = [](int resource, long long most, bool applies) {
        rlimit own{};
        getrlimit(resource, &own);
        auto one = [&](rlim_t l) {
            l = applies ? std::min<rlim_t>(l, static_cast<rlim_t>(most)) : l;
            return l == RLIM_INFINITY ? std::string("unlimited") : std::to_string(l);
        };
        return " +" + one(own.rlim_cur) + " +" + one(own.rlim_max) + " +bytes *\n";
    };
    Dir d;
    Child c({"sh", "-c",
             "grep -E '^Max (file size|core file size|address space)' /proc/self/limits; "
             "cat /proc/self/oom_score_adj"},
            d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_TRUE(std::regex_match(
        c.out(), std::regex("Max file size" + shown(RLIMIT_FSIZE, most_written, true) +
                            "Max core file size +0 +0 +bytes *\n"
                            "Max address space" +
                            shown(RLIMIT_AS, most_address_space, address_space_limited()) + "1000\n")))
        << c.out();
    Child yes({"yes"}, d.path(""));
    ASSERT_TRUE(yes.wait(deadline)) << unended();
    EXPECT_EQ(yes.signal(), SIGXFSZ);
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    EXPECT_NE(thrown([&] {
                  yes.out();
              })
                  .find(" holds " + std::to_string(std::min<rlim_t>(own.rlim_cur, most_written)) +
                        " bytes, the most a program under test may write"),
              std::string::npos);
}

// A child that asks for more memory than its address space allows fails at once, whatever the machine
// has: here a single string of 2 GiB.
TEST(Child, FailsAllocatingPastItsAddressSpace) {
    if (!address_space_limited())
        GTEST_SKIP() << "no address-space limit applies in a sanitizer build or under RUNNER";
    Dir d;
    Child c({"perl", "-e", "my $n = shift; my $x = \"x\" x $n; print length $x", "2147483648"}, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1);
    EXPECT_EQ(c.out(), "");
    EXPECT_EQ(c.err(), "Out of memory!\n");
}

// Ended, the child is reaped only once the killed members of its group have ended too, though one
// takes its time: here a process that holds 256 MiB, which its end gives back.
TEST(Child, EndingWaitsForItsGroupToEnd) {
    expect_group_gone_with_child("$x = \"x\" x (1 << 28); open(F, \">started\"); close(F); sleep 30");
}

// A file is read whole up to its bound, and a longer one as its first bytes and its size.
TEST(Dir, ReadsAFileWholeUpToItsBound) {
    Dir d;
    d.write("whole", std::string(most_read, 'x'));
    EXPECT_EQ(d.read("whole"), std::string(most_read, 'x'));
    d.write("cut", std::string(most_read + 1, 'x'));
    EXPECT_EQ(d.read("cut"), std::string(most_read, 'x') + "\n[... " + d.path("cut") + " holds " +
                                 std::to_string(most_read + 1) + " bytes; a test reads at most " +
                                 std::to_string(most_read) + "]");
    EXPECT_EQ(read_bounded(d.path("cut"), most_read + 1), std::string(most_read + 1, 'x'));
}

// A file that does not exist reads as empty, also when a folder in its path is a file.
TEST(Dir, ReadsAMissingFileAsEmpty) {
    Dir d;
    d.write("file", "x");
    EXPECT_EQ(d.read("none"), "");
    EXPECT_EQ(d.read("file/none"), "");
}

// A folder that a program fills with files lists as its first 8 names, each cut to 32 bytes, and their
// number.
TEST(Dir, ListsAtMostEightNames) {
    Dir d;
    const std::string long_name(33, 'h'), cut = std::string(32, 'h') + "[...]";
    for (const std::string n : {"a", "b", "c", "d", "e", "f", "g", long_name.c_str()})
        d.write(n, "");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", cut}));
    d.write("i", "");
    EXPECT_EQ(d.names(),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", cut, "[... 9 names in all]"}));
}

// A wait for a child that does not end returns, at its deadline, false.
TEST(Child, WaitEndsAtItsDeadline) {
    Dir d;
    Child c({"sleep", "60"}, d.path(""));
    EXPECT_FALSE(c.wait(0.05));
    c.kill();
}

// Ending, a child leaves what another child, still at work, left in its own group alone: here the
// second child's sleep, whose parent (a subshell) has ended, and which has come back to the test binary.
TEST(Child, EndingLeavesOtherChildrenAlone) {
    Dir d;
    Child other({"sh", "-c", "(sleep 60 & echo $! >pid.new && mv pid.new pid) && exec sleep 60"}, d.path(""));
    pid_t kept = written(d, "pid");
    ASSERT_NE(kept, 0) << other.err();
    Child one({"true"}, d.path(""));
    ASSERT_TRUE(one.wait(deadline)) << unended();
    EXPECT_FALSE(gone(kept)) << "the other child's sleep was killed";
    other.kill();
    EXPECT_TRUE(gone(kept));
}

// Its own setpgid, in the child, makes the child lead its group even when the test binary's is late:
// strace holds the test binary's second and third setpgid for 0.2 s each (each process counts its own
// calls, so a child's own first one is not held), by which time the child has started its program, and
// the binary's setpgid fails. Only setpgid stops the traced processes (seccomp-bpf), so that a look at
// the system takes no longer than it would untraced.
TEST(Child, LeadsItsGroupThoughTheBinaryIsLate) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    Child c(traced(holder(tmp, "MakesChildren"), {"--seccomp-bpf", "-f", "-e", "trace=setpgid", "-e",
                                                  "inject=setpgid:delay_enter=200000:when=2+"}),
            tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.out(held) << c.err(held);
}

// A child that moves itself out of its group, into the test binary's, is still killed at once.
TEST(Child, KillEndsAChildThatLeftItsGroup) {
    Dir d;
    Child c({"perl", "-e", "setpgrp(0, getpgrp(getppid())) or die $!; open(F, '>moved'); close(F); sleep 60"},
            d.path(""));
    ASSERT_TRUE(within_deadline("the child to move", [&] {
        return std::filesystem::exists(d.path("moved"));
    })) << c.err();
    EXPECT_EQ(getpgid(c.id()), getpgrp());
    c.kill();
    EXPECT_EQ(c.status(), 128 + SIGKILL);
}

// A child that ended without reading its pipe makes the test's write fail, and only that: the test
// binary ignores SIGPIPE, which would otherwise end it with nothing cleaned up.
TEST(Child, WriteToAnEndedChildFails) {
    Dir d;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Child c({"true"}, d.path(""), p[0]);
    close(p[0]);
    ASSERT_TRUE(c.wait(deadline)) << unended();
    errno = 0;
    EXPECT_EQ(write(p[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(p[1]);
}

// The tests of the descriptors, signals and limits above, in a test binary started as a careless parent
// might start it: with SIGCHLD ignored, a setting that passes on across exec (bash passes it on, where
// dash keeps SIGCHLD for itself), so that the system would reap every child and every wait fail; with 0,
// 1 and 2 closed, so that the binary's own descriptors (the pipe, the log files) take those numbers; with
// the signals it takes ignored, as nohup starts a program with SIGHUP; and under lower limits of its own.
// Its child must still be waited for, start with 0, 1 and 2 open and every signal at its default, and
// under the lower limits. (A sanitizer build cannot start under an address-space limit.)
TEST(Child, StartsRightInABinaryStartedOddly) {
    std::vector<std::string> starts = {
        "trap '' CHLD && exec \"$0\" \"$@\"", "exec \"$0\" \"$@\" <&- >&- 2>&-",
        "trap '' HUP INT QUIT TERM USR1 34 64 && exec \"$0\" \"$@\"", "ulimit -f 2048 && exec \"$0\" \"$@\""};
    if (address_space_limited())
        starts.push_back("ulimit -v 524288 && exec \"$0\" \"$@\"");
    for (const auto &start : starts) {
        Dir d; // the inner binary's folders go in it, so that they go with it should this binary be ended
        Child c({"env", "TMPDIR=" + d.path(""), "bash", "-c", start, self(),
                 "--gtest_filter=Child.StartsWith*:Child.StartsUnderItsLimits"},
                d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << start;
        EXPECT_EQ(c.status(), 0) << start << "\n" << c.out(held);
        if (HasFailure())
            break;
    }
}

// Whether a signal ends a test binary that takes it: every signal whose default action ends a process,
// but SIGKILL and SIGSTOP, which no process can take, SIGPIPE and SIGXFSZ, which the binary ignores, the
// signals of a fault and SIGABRT, which it leaves to their default, and the two signals that the C
// library keeps for itself and lets no program take: 33, which its own handler takes, and 32, which ends
// the binary as it comes (a limit its header states).
bool taken(int sig) {
    for (int not_ending : {SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
        if (sig == not_ending)
            return false;
    for (int left :
         {SIGKILL, SIGSTOP, SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT})
        if (sig == left)
            return false;
    return sig < 32 || sig >= SIGRTMIN;
}

// Sent any signal that it takes while its child runs, a test binary kills the child and removes its
// fixture folders, then dies of the same signal; also when it was started with the signal ignored, as
// nohup starts a program with SIGHUP.
TEST(Ended, BySignalWhileAChildRuns) {
    std::vector<std::pair<int, bool>> cases; // a signal, and whether the binary starts with it ignored
    for (int sig = 1; sig <= SIGRTMAX; sig++)
        if (taken(sig))
            cases.push_back({sig, false});
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        cases.push_back({sig, true});
    for (auto [sig, ignored] : cases) {
        Dir tmp;
        Child c(after(ignored ? "trap '' INT TERM HUP" : "true", holder(tmp)), tmp.path(""));
        pid_t held_child = written(tmp, "ready");
        ASSERT_NE(held_child, 0) << c.err(held);
        ASSERT_EQ(kill(c.id(), sig), 0);
        ASSERT_TRUE(ends_unreaped(c)) << sig;
        EXPECT_TRUE(gone(held_child)) << "the holder's child still runs after " << sig;
        ASSERT_TRUE(c.wait(deadline)) << unended();
        EXPECT_EQ(c.signal(), sig) << (ignored ? "ignored at start" : "");
        EXPECT_EQ(tmp.names(), std::vector<std::string>{"ready"}) << sig;
        if (HasFailure())
            break;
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
    Child c(traced(holder(tmp, "WaitsForASignal"),
                   {"-e", "trace=setpgid", "-e", "inject=setpgid:delay_exit=1000000"}),
            tmp.path(""));
    // The test binary is the child of strace that has a child: strace starts short-lived children of
    // its own to try what ptrace can do.
    pid_t binary = 0, held_child = 0;
    ASSERT_TRUE(within_deadline("the holder's fork",
                                [&] {
                                    for (pid_t b : children_of(c.id()))
                                        if (auto found = children_of(b); !found.empty()) {
                                            binary = b;
                                            held_child = found.front();
                                            return true;
                                        }
                                    return false;
                                }))
        << "the test binary under strace wrote:\n"
        << c.out(held) << c.err(held);
    ASSERT_EQ(kill(binary, SIGTERM), 0);
    ASSERT_TRUE(ends_unreaped(c));
    EXPECT_TRUE(gone(held_child)) << "the holder's child still runs";
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.signal(), SIGTERM);
    for (const auto &name : tmp.names())
        EXPECT_NE(name.rfind("check", 0), 0u) << name << " was left behind";
}

// Ending normally, a test binary leaves its temporary folder as it found it.
TEST(Ended, NormallyLeavingTheTemporaryFolderAsItWas) {
    Dir tmp;
    Child c(holder(tmp, "EndsNormally"), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.out(held) << c.err(held);
    EXPECT_EQ(tmp.names(), std::vector<std::string>{});
}

// A run that leaves a fixture folder or a running child behind fails, saying so, and kills the child.
// The holder's child is looked at before the holder is reaped: reaped, it would have that child killed
// by this test binary, a subreaper too, which would hide whether the holder had killed it itself.
TEST(Ended, FailingWhenItLeavesAFolderOrAChild) {
    Dir tmp;
    Child c(holder(tmp, "LeavesAFolderAndAChild"), tmp.path(""));
    pid_t left = written(tmp, "ready");
    ASSERT_NE(left, 0) << c.err(held);
    ASSERT_TRUE(ends_unreaped(c));
    EXPECT_TRUE(gone(left)) << "the holder's child still runs after the holder has ended";
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.err(held).find("left behind: the fixture folder " + tmp.path("check")), std::string::npos)
        << c.err(held);
    EXPECT_NE(c.err(held).find("left behind: process "), std::string::npos) << c.err(held);
    for (const Process &p : processes())
        EXPECT_NE(p.ppid, c.id()) << "process " << p.pid << " of the holder still runs";
}

// Run under strace, which makes the first kill of the test binary fail (EPERM): a kill of a child that
// fails must fail the test, and one by the thread that takes a signal must not stop it from ending the
// child and then the binary. Either way nothing is left.
TEST(Ended, ThoughTheFirstKillFails) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    for (const std::string name : {"Kills", "WaitsForASignal"}) {
        Dir tmp;
        // Every thread and child is followed, but only kill stops them (seccomp-bpf): a holder that stopped
        // at every system call would take seconds over each look at /proc.
        Child c(traced(holder(tmp, name),
                       {"--seccomp-bpf", "-f", "-e", "trace=kill", "-e", "inject=kill:error=EPERM:when=1"}),
                tmp.path(""));
        pid_t held_child = 0;
        if (name == "WaitsForASignal") {
            held_child = written(tmp, "ready");
            pid_t binary = 0;
            for (const Process &p : processes())
                if (p.pid == held_child)
                    binary = p.ppid;
            ASSERT_NE(binary, 0) << name;
            ASSERT_EQ(kill(binary, SIGTERM), 0);
        }
        ASSERT_TRUE(ends_unreaped(c)) << name;
        EXPECT_TRUE(held_child == 0 || gone(held_child)) << name;
        ASSERT_TRUE(c.wait(deadline)) << unended() << name;
        EXPECT_EQ(c.status(), name == "Kills" ? 1 : 128 + SIGTERM) << name << c.out(held) << c.err(held);
        EXPECT_EQ(c.signal(), name == "Kills" ? 0 : SIGTERM) << name;
        for (const auto &n : tmp.names())
            EXPECT_NE(n.rfind("check", 0), 0u) << n << " was left behind by " << name;
        if (HasFailure())
            break;
    }
}

// Run under strace, which makes the first call of the pidfd system calls with which the holder signals a
// process farther below it fail: here a sleep below a shell in a session of its own. A failed call fails
// the test, saying so; one that finds the process gone (ESRCH) does not. Either way the sleep is ended.
TEST(Ended, WhenASignalToAProcessBelowFails) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    const struct {
        const char *fault;
        int status;
        const char *says;
    } cases[] = {
        {"pidfd_send_signal:error=EPERM", 1, ", SIGSTOP): Operation not permitted"},
        {"pidfd_open:error=EMFILE", 1, "): Too many open files"},
        {"pidfd_send_signal:error=ESRCH", 0, ""},
    };
    for (const auto &t : cases) {
        Dir tmp;
        Child c(traced(holder_running(tmp, "setsid sh -c 'sleep 10 & : >started; wait' & "
                                           "while ! [ -e started ]; do sleep 0.01; done"),
                       {"--seccomp-bpf", "-f", "-e", "trace=pidfd_open,pidfd_send_signal", "-e",
                        std::string("inject=") + t.fault + ":when=1"}),
                tmp.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << t.fault;
        EXPECT_EQ(c.status(), t.status) << t.fault << "\n" << c.out(held) << c.err(held);
        EXPECT_NE(c.out(held).find(t.says), std::string::npos) << t.fault << "\n" << c.out(held);
        if (HasFailure())
            break;
    }
}

// Run under strace, which makes every kill do nothing and succeed, a kill of a child that has not ended
// by the kill's deadline fails the test, saying so, at that deadline, and the child ends by itself soon
// after; a child that ends by itself 2 s into its kill, well within the deadline, fails nothing.
TEST(Ended, WhenAKillHasNotEndedTheChildByItsDeadline) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    const std::string late =
        "and its group: still running " + ::testing::PrintToString(deadline) + " s after SIGKILL";
    const std::pair<const char *, int> cases[] = {{"KillsAChildThatEndsLate", 1},
                                                  {"KillsAChildThatEndsInTime", 0}};
    for (const auto &[name, status] : cases) {
        Dir tmp;
        Child c(traced(holder(tmp, name),
                       {"--seccomp-bpf", "-f", "-e", "trace=kill", "-e", "inject=kill:retval=0"}),
                tmp.path(""));
        ASSERT_TRUE(c.wait(3 * deadline)) << unended(3 * deadline) << name;
        EXPECT_EQ(c.status(), status) << name << "\n" << c.out(held) << c.err(held);
        EXPECT_EQ(c.out(held).find(late) != std::string::npos, status == 1) << name << "\n" << c.out(held);
        if (HasFailure())
            break;
    }
}

// A fork that fails fails its test, and no kill is sent at all: run under strace, which makes the
// holder's first fork fail (EAGAIN) and every kill do nothing, writing each into the trace. (A kill of
// the -1 that a failed fork returns would reach every process the binary may signal: as root, all.)
TEST(Ended, FailingWhenAForkFails) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    Child c(traced(holder(tmp, "MakesChildren"),
                   {"--seccomp-bpf", "-f", "-e", "trace=clone,kill", "-e", "inject=clone:error=EAGAIN:when=1",
                    "-e", "inject=kill:retval=0"},
                   tmp.path("trace")),
            tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("fork failed: Resource temporarily unavailable"), std::string::npos)
        << c.out(held);
    const std::string trace = read_bounded(tmp.path("trace"), held);
    EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("kill("), std::string::npos) << trace;
}

// Ending by itself, the child takes with it every process it started, each in a session of its own, which
// a look finds all at once and stops before it kills any. Each row's program writes a line into `file` if
// that fails, and its processes hold the write end of the FIFO `alive` and end by themselves within 10 s:
// - a chain of 100 processes, each the parent of the next, each of which asks for SIGUSR1 when its
//   parent ends (PR_SET_PDEATHSIG) and writes when it comes: a chain ended one level a look, as each
//   parent's end hands its child on to the test binary, writes at once;
// - a process that waits for another to end (its pipe's end of file) and then writes, with 100 others
//   between the two in the order of their pids: killed one by one in that order, it has the time of 100
//   kills to write; stopped first, it never runs again, since a signal pending when a process wakes is
//   taken before it returns to its own code;
// - a process that forks into a new session of its own and lets its parent end, again and again for
//   0.3 s, each new one coming back to the test binary, and then sleeps: whatever a look finds of it,
//   the next one looks again, until it finds it running. (That a look that finds only ended processes
//   must look again cannot be shown without a race against the machine: what such a process forked is
//   missed only when it takes a pid below those the look has listed already, after the machine's pids
//   have wrapped round.)
TEST(Child, EndingLeavesNothingOfWhatItStarted) {
    const char *cases[] = {
        "perl -MPOSIX -e 'require \"syscall.ph\"; open(A, \">alive\"); "
        "$SIG{USR1} = sub { open(M, \">>file\"); print M \"$$ outlived its parent\\n\"; close(M) }; "
        "for (1 .. 100) { my $p = fork // die; if ($p) { sleep 10; exit 0 } POSIX::setsid(); "
        "syscall(&SYS_prctl, 1, 10) } open(F, \">started\"); close(F); sleep 10'",
        "perl -MPOSIX -e 'open(A, \">alive\"); pipe(my $r, my $w) or die; "
        "if (!fork) { POSIX::setsid(); close $r; sleep 10; exit 0 } "
        "for (1 .. 100) { if (!fork) { POSIX::setsid(); close $r; close $w; sleep 10; exit 0 } } "
        "if (!fork) { POSIX::setsid(); close $w; <$r>; open(F, \">file\"); print F \"saw another end\\n\"; "
        "exit 0 } "
        "close $r; close $w; open(F, \">started\"); close(F); sleep 10'",
        "perl -MPOSIX -MTime::HiRes=time -e 'open(A, \">alive\"); open(F, \">started\"); close(F); "
        "my $end = time + 0.3; while (time < $end) { exit 0 if fork(); POSIX::setsid() } sleep 3'",
    };
    for (const std::string program : cases) {
        Dir d;
        Alive alive(d);
        Child c({"sh", "-c", "setsid " + program + " & while ! [ -e started ]; do sleep 0.01; done"},
                d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << c.err();
        EXPECT_EQ(c.status(), 0) << c.err();
        EXPECT_EQ(d.read("file"), "") << program;
        EXPECT_TRUE(alive.gone()) << "a process still runs: " << program;
        if (HasFailure())
            break;
    }
}

// Ending, a child takes with it a process that joined its group from elsewhere, which is not below the
// test binary: only the group's kill reaches it. The holder's program writes its pid into TMPDIR/pid and
// ends once TMPDIR/joined is there; a process of this test binary, in the same session, joins that
// program's group and makes the file.
TEST(Child, EndingKillsWhatJoinedItsGroupFromElsewhere) {
    Dir tmp;
    Child h(holder_running(tmp, "echo $$ >../pid.new && mv ../pid.new ../pid && "
                                "while ! [ -e ../joined ]; do sleep 0.01; done"),
            tmp.path(""));
    pid_t program = written(tmp, "pid");
    ASSERT_NE(program, 0) << h.out(held);
    Child joiner({"perl", "-e", "setpgrp(0, $ARGV[0]) or die $!; open(F, \">joined\"); close(F); sleep 10",
                  std::to_string(program)},
                 tmp.path(""));
    ASSERT_TRUE(h.wait(deadline)) << unended();
    EXPECT_EQ(h.status(), 0) << h.out(held) << h.err(held);
    ASSERT_TRUE(joiner.wait(deadline)) << "what joined the group still runs";
    EXPECT_EQ(joiner.signal(), SIGKILL) << joiner.err();
}

// A test binary whose child is itself a test binary holding a child of its own, and is ended by a
// signal: the child binary, killed, cannot end its own child, which comes back to the binary (a
// subreaper) and is ended by it.
TEST(Ended, BySignalWithWhatItsChildLeft) {
    Dir tmp;
    Child c(holder(tmp, "HoldsAHolder"), tmp.path(""));
    pid_t held_child = written(tmp, "ready");
    ASSERT_NE(held_child, 0) << c.err(held);
    ASSERT_EQ(kill(c.id(), SIGTERM), 0);
    ASSERT_TRUE(ends_unreaped(c));
    EXPECT_TRUE(gone(held_child)) << "the held child still runs";
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.signal(), SIGTERM) << c.err(held);
}

// A program that writes without end, or leaves something other than a regular file where the test reads,
// fails its test at once, saying so; the test binary's own output stays short, whatever the program
// wrote. Each row runs the holder that runs a program, which expects nothing of it.
TEST(Ended, FailingAtOnceWhenAProgramWritesWithoutEnd) {
    const std::string most = std::to_string(most_written) + " bytes, the most a program under test may write";
    const std::pair<const char *, std::string> cases[] = {
        {"yes", "/out holds " + most},                       // lines
        {"tr '\\0' x </dev/zero >&2", "/err holds " + most}, // one line
        {"yes >file", "/file holds " + most},                // a file the test reads
        {"yes | head -c 4000000", " holds 4000000 bytes; a test reads at most 256]"},
        {"mkfifo file", "/file is not a regular file"},
        {"ln -s /dev/zero file", "/file is not a regular file"},
        {"ln -s file file", "/file: Too many levels of symbolic links"},
        {"perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => \"file\", Listen => 1) or die'",
         "/file: No such device or address"}, // a socket
        {": >file && fallocate -n -l 32MiB file",
         "/file takes 33554432 bytes of the disk, reserved past its end"},
        {"f=$(readlink /proc/$$/fd/1) && rm \"$f\" && mkfifo \"$f\"", "/out is not a regular file"},
    };
    for (const auto &t : cases) {
        Dir tmp;
        Child c(holder_running(tmp, t.first), tmp.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << t.first;
        EXPECT_EQ(c.status(), 1) << t.first;
        EXPECT_NE(c.out(held).find(t.second), std::string::npos) << t.first << "\n" << c.out(held);
        EXPECT_LT(c.out(held).size(), 4u << 10) << t.first;
        if (HasFailure())
            break;
    }
}

// Started under a file-size limit lower than a file that its test writes, a test binary fails that
// test, and removes the test's folder: the write fails, where SIGXFSZ would end the binary with nothing
// cleaned up. The holder writes 1 MiB.
TEST(Ended, FailingWhenItCannotWriteAFileWhole) {
    Dir tmp;
    Child c(after("ulimit -f 128", holder(tmp)), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("cannot write " + tmp.path("check")), std::string::npos) << c.out(held);
    EXPECT_EQ(tmp.names(), std::vector<std::string>{});
}

// A test binary says a test was skipped by its status alone: 77 when every test it ran was skipped,
// whatever the output of a failing test quotes.
TEST(Ended, SkippedOnlyByItsStatus) {
    const std::pair<const char *, int> cases[] = {
        {"Skips", skipped_status},
        {"Skips:Holder.DISABLED_EndsNormally", 0},
        {"Skips:Holder.DISABLED_FailsQuotingASkip", 1},
        {"FailsQuotingASkip", 1},
        {"NoSuchTest", 0}, // no test ran: nothing was skipped
    };
    for (const auto &t : cases) {
        Dir tmp;
        Child c(holder(tmp, t.first), tmp.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << t.first;
        EXPECT_EQ(c.status(), t.second) << t.first;
        if (HasFailure())
            break;
    }
}

// Started with too few descriptors to clean up after itself, fewer than 32, a test binary refuses to
// run, saying why, and makes nothing; with 32 it runs.
TEST(Ended, RefusingToRunWithTooFewDescriptors) {
    for (int n : {8, 31, 32}) {
        Dir tmp;
        Child c(after("ulimit -n " + std::to_string(n), holder(tmp, "EndsNormally")), tmp.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << n;
        EXPECT_EQ(c.status(), n < 32 ? 1 : 0) << n << "\n" << c.err(held);
        if (n < 32)
            EXPECT_EQ(c.err(), "test support: " + std::to_string(n) +
                                   " descriptors (ulimit -n) are too few; a test binary needs 32\n");
        EXPECT_EQ(tmp.names(), std::vector<std::string>{}) << n;
        if (HasFailure())
            break;
    }
}

// Sent a signal while its test makes file after file in a fixture folder, a test binary still removes
// the folder at once, though the test's own thread goes on to its next file.
TEST(Ended, BySignalWhileTheTestMakesFiles) {
    for (int t = 0; t < 3; t++) {
        Dir tmp;
        Child c(holder(tmp, "MakesFilesUntilASignal"), tmp.path(""));
        ASSERT_NE(written(tmp, "ready"), 0) << c.err(held);
        usleep(20000);
        ASSERT_EQ(kill(c.id(), SIGTERM), 0);
        ASSERT_TRUE(c.wait(deadline)) << unended();
        EXPECT_EQ(c.signal(), SIGTERM) << c.err(held);
        EXPECT_EQ(tmp.names(), std::vector<std::string>{"ready"}) << "try " << t;
        if (HasFailure())
            break;
    }
}

// A fixture folder that cannot be removed fails the test that made it, and the run, which names it.
TEST(Ended, FailingWhenAFolderCannotBeRemoved) {
    Dir tmp;
    Child c(holder(tmp, "CannotRemoveItsFolder"), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1);
    EXPECT_NE(c.out(held).find("cannot remove the fixture folder " + tmp.path("check")), std::string::npos)
        << c.out(held);
    EXPECT_NE(c.err(held).find("left behind: the fixture folder " + tmp.path("check")), std::string::npos)
        << c.err(held);
    for (const auto &name : tmp.names()) // so that this test can remove its own folder
        chmod(tmp.path(name + "/sub").c_str(), 0700);
}

} // namespace
