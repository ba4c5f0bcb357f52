// Tests of the test support itself, tried from outside: a wait or a start that fails must fail the test;
// a program under test must see only its three standard descriptors, start under its limits, lead a group
// of its own from the start, get the signals sent to its child, and hand back its own status; whatever it
// starts must end with it, however it ends and however deep it hides, also when the test binary is killed;
// where the kernel refuses a namespace, what stayed in its group must end with it; fixture folders are
// written without blocking and removed without crossing a mount; and a test binary must leave no child and
// no folder behind, whether it ends normally or by a signal. Several run this test binary itself as a
// program, with a holder test (below) that only such runs ask for. A loop over cases stops at its first
// failing case, so that a failure stays short.
//
// What a program started shows is watched through the FIFO `alive`: each of its processes holds the write
// end, and the test sees the last of them go. The program opens it first, before it starts anything: a
// process killed before it opened the FIFO would never show as gone. A pid that a program writes is the one
// it sees in its own namespace, which names nothing for the test.

#include "support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

// Polls `done` every 2 ms until it holds, or fails when the deadline passes first.
template <class Done>::testing::AssertionResult within_deadline(const char *what, Done done) {
    for (auto end = until(); !done(); usleep(2000))
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure() << "waited " << deadline << " s for " << what;
    return ::testing::AssertionSuccess();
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
    // Whether they go within the deadline: a process that is sent SIGKILL takes a moment to end.
    ::testing::AssertionResult goes() const {
        return within_deadline("the processes holding alive to end", [&] {
            return gone();
        });
    }

  private:
    int fd = -1;
};

// Whether a file exists, once it does.
::testing::AssertionResult appears(const Dir &d, const std::string &name) {
    return within_deadline(name.c_str(), [&] {
        return std::filesystem::exists(d.path(name));
    });
}

// With SIGCHLD ignored the system reaps each child itself, and waitid fails: the wait must throw,
// never report a status.
TEST(Child, FailedWaitIsNoStatus) {
    std::signal(SIGCHLD, SIG_IGN);
    Dir d;
    Child c({"true"}, d.path(""));
    EXPECT_THROW(c.wait(deadline), std::runtime_error);
    std::signal(SIGCHLD, SIG_DFL);
}

// A shell that lists its own open descriptors, 0 to 1023, with no program of its own that would open one.
const std::vector<std::string> lists_descriptors = {
    "sh", "-c",
    "i=0; while [ $i -lt 1024 ]; do [ -e /proc/self/fd/$i ] && echo $i; i=$((i + 1)); done; true"};

// The child starts with 0, 1 and 2 only, though the test holds descriptors of its own (a pipe whose read
// end is the child's standard input, the child's log files, and one that is not close-on-exec, as one
// the test binary inherited would be).
TEST(Child, StartsWithTheStandardDescriptorsOnly) {
    Dir d;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int inherited = fcntl(p[1], F_DUPFD, 3); // not close-on-exec
    ASSERT_GE(inherited, 3);
    Child c(lists_descriptors, d.path(""), p[0]);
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
    Child c(lists_descriptors, d.path(""));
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

// The program starts in a session of its own, not the test binary's, whose group its own group leads:
// the init's, or its own where there is no init. Read from the shell's own line of /proc, in its own
// builtin: its group and session are the 3rd and 4th fields after the command.
TEST(Child, StartsInASessionOfItsOwn) {
    Dir d;
    Child c({"sh", "-c", "read -r line </proc/self/stat; set -- ${line##*) }; echo \"$3 $4\""}, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    const std::string out = c.out();
    const size_t space = out.find(' ');
    ASSERT_NE(space, std::string::npos) << out << c.err();
    const std::string group = out.substr(0, space), session = out.substr(space + 1);
    EXPECT_EQ(group + "\n", session) << out;
    EXPECT_NE(session, std::to_string(getsid(0)) + "\n") << "the program is in the test binary's session";
}

// The child's status is the program's own: its exit status, a signal it sent itself (which the first
// process of a namespace would ignore), a fault or an abort; 126 when it cannot start in its folder, 127
// when there is no such program.
TEST(Child, StatusIsTheProgramsOwn) {
    const struct {
        std::vector<std::string> argv;
        int status, signal;
    } cases[] = {
        {{"sh", "-c", "exit 3"}, 3, 0},
        {{"sh", "-c", "kill -s SEGV $$"}, 128 + SIGSEGV, SIGSEGV},
        {{"sh", "-c", "kill -s TERM $$"}, 128 + SIGTERM, SIGTERM},
        {{"perl", "-MPOSIX", "-e", "POSIX::abort()"}, 128 + SIGABRT, SIGABRT},
        {{"no-such-program-here"}, 127, 0},
    };
    for (const auto &t : cases) {
        Dir d;
        Child c(t.argv, d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << t.argv.back();
        EXPECT_EQ(c.status(), t.status) << t.argv.back() << "\n" << c.err();
        EXPECT_EQ(c.signal(), t.signal) << t.argv.back();
        if (HasFailure())
            break;
    }
    Child nowhere({"true"}, "/no/such/folder");
    ASSERT_TRUE(nowhere.wait(deadline)) << unended();
    EXPECT_EQ(nowhere.status(), 126);
}

// A signal sent to the child reaches the program: a program that takes SIGTERM and exits 5 does so, and
// one that does not take it dies of it.
TEST(Child, SignalReachesTheProgram) {
    const std::pair<const char *, int> cases[] = {
        {"trap 'exit 5' TERM; : >started; while :; do sleep 0.01; done", 5},
        {": >started; exec sleep 3600", 128 + SIGTERM},
    };
    for (const auto &[program, status] : cases) {
        Dir d;
        Child c({"sh", "-c", program}, d.path(""));
        ASSERT_TRUE(appears(d, "started")) << c.err();
        ASSERT_EQ(kill(c.id(), SIGTERM), 0);
        ASSERT_TRUE(c.wait(deadline)) << unended() << program;
        EXPECT_EQ(c.status(), status) << program;
        if (HasFailure())
            break;
    }
}

// Killed, the child is killed at once, and with it what it started: here a sleep in the background.
// In a namespace of its own it has all ended by the time the kill returns.
TEST(Child, KillEndsWhatTheChildStarted) {
    Dir d;
    Alive alive(d);
    Child c({"sh", "-c", "exec 3>alive; sleep 3600 & : >started; wait"}, d.path(""));
    ASSERT_TRUE(appears(d, "started")) << c.err();
    c.kill();
    EXPECT_EQ(c.status(), 128 + SIGKILL);
    EXPECT_TRUE(isolated() ? alive.gone() : alive.goes()) << "what the child started still runs";
}

// Ending by itself, the child takes with it everything it started, however far from it, each process
// holding `alive`: the child has ended only once they all have. Each row starts in the background, makes
// the file `started` once it runs, and would go on long after; the child ends once `started` is there.
// Only a namespace can end what left the child's group.
TEST(Child, EndingLeavesNothingOfWhatItStarted) {
    if (!isolated())
        GTEST_SKIP() << "needs a PID namespace for each child: " << why_not_isolated();
    const char *cases[] = {
        // in its group, ignoring SIGTERM
        "trap '' TERM; sleep 3600 & : >started",
        // a shell in a session of its own, with a sleep of its own
        "setsid sh -c 'sleep 3600 & : >started; wait' &",
        // a chain of 100 processes, each in a session of its own and the parent of the next
        "perl -MPOSIX -e 'for (1 .. 100) { my $p = fork // die; if ($p) { sleep 3600; exit 0 } "
        "POSIX::setsid() } open(F, \">started\"); close(F); sleep 3600' &",
        // a process that forks into a new session and lets its parent end, again and again for 0.3 s
        "perl -MPOSIX -MTime::HiRes=time -e 'open(F, \">started\"); close(F); my $end = time + 0.3; "
        "while (time < $end) { exit 0 if fork(); POSIX::setsid() } sleep 3600' &",
        // a process of the group that forks and lets its parent end, 5000 times
        "perl -e 'open(F, \">started\"); close(F); for (1 .. 5000) { exit 0 if fork() } sleep 3600' &",
        // in a session of its own, a process whose main thread has ended while another runs on, ignoring
        // the signals that end a process by default
        "setsid perl -Mthreads -e 'require \"syscall.ph\"; "
        "$SIG{$_} = \"IGNORE\" for qw(HUP INT QUIT TERM USR1 USR2 ALRM); open(F, \">started\"); close(F); "
        "threads->create(sub { sleep 3600 })->detach; syscall(&SYS_exit, 0)' &",
        // a process that holds 256 MiB, which takes its time to give back
        "perl -e '$x = \"x\" x (1 << 28); open(F, \">started\"); close(F); sleep 3600' &",
    };
    for (const std::string program : cases) {
        Dir d;
        Alive alive(d);
        Child c({"sh", "-c", "exec 3>alive; " + program + "\nwhile ! [ -e started ]; do sleep 0.01; done"},
                d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << program;
        EXPECT_EQ(c.status(), 0) << program << "\n" << c.err();
        EXPECT_TRUE(alive.gone()) << "a process still runs: " << program;
        if (HasFailure())
            break;
    }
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
    try {
        yes.out();
        ADD_FAILURE() << "a file at the write limit was read";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find(" holds " +
                                             std::to_string(std::min<rlim_t>(own.rlim_cur, most_written)) +
                                             " bytes, the most a program under test may write"),
                  std::string::npos)
            << e.what();
    }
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

// A wait for a child that does not end returns, at its deadline, false.
TEST(Child, WaitEndsAtItsDeadline) {
    Dir d;
    Child c({"sleep", "3600"}, d.path(""));
    EXPECT_FALSE(c.wait(0.05));
    c.kill();
}

// Ending, a child leaves another child, still at work, and what that one started, alone.
TEST(Child, EndingLeavesOtherChildrenAlone) {
    Dir d;
    Alive alive(d);
    Child other({"sh", "-c", "exec 3>alive; sleep 3600 & : >started; exec sleep 3600"}, d.path(""));
    ASSERT_TRUE(appears(d, "started")) << other.err();
    Child one({"true"}, d.path(""));
    ASSERT_TRUE(one.wait(deadline)) << unended();
    EXPECT_FALSE(alive.gone()) << "the other child was killed";
    other.kill();
    EXPECT_TRUE(alive.goes());
}

// A child that moves itself into a group of its own is still killed at once. (Where it is the program
// itself, without a namespace, it leads its session, and may not.)
TEST(Child, KillEndsAChildThatLeftItsGroup) {
    Dir d;
    Child c({"perl", "-e", "setpgrp(0, 0) or $!{EPERM} or die $!; open(F, '>moved'); close(F); sleep 3600"},
            d.path(""));
    ASSERT_TRUE(appears(d, "moved")) << c.err();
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

// The holder tests are run only by the tests below, each as a test binary of its own in a temporary
// folder of its own (TMPDIR), the outer test's fixture folder.
std::string tmpdir() { return std::getenv("TMPDIR"); }

// Holds a fixture folder with a file and a FIFO in it, and a child whose processes hold TMPDIR/alive (one
// in a session of its own where the child has a namespace), which makes TMPDIR/ready once they run; then
// waits, for a signal, or with SIGNAL set sends itself that signal.
TEST(Holder, DISABLED_WaitsForASignal) {
    Dir d;
    d.write("data", std::string(1 << 20, 'x'));
    d.fifo("fifo");
    // Without a namespace, what leaves the child's group runs on after it: the second sleep stays in it.
    Child c({"sh", "-c",
             std::string("exec 3>../alive; ") + (isolated() ? "setsid " : "") +
                 "sleep 3600 & : >../ready; exec sleep 3600"},
            d.path(""));
    if (const char *sig = std::getenv("SIGNAL")) {
        while (!std::filesystem::exists(tmpdir() + "/ready"))
            usleep(2000);
        kill(getpid(), std::atoi(sig));
    }
    c.wait(3600);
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
    left_child = new Child({"sh", "-c", "exec 3>alive; : >ready; exec sleep 3600"}, tmpdir());
    while (!std::filesystem::exists(tmpdir() + "/ready"))
        usleep(2000);
}

// Makes three children, one after another: run under strace, which makes its fork fail.
TEST(Holder, DISABLED_MakesChildren) {
    Dir d;
    for (int i = 0; i < 3; i++) {
        Child c({"true"}, d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended();
    }
}

// Makes files in a fixture folder, one after another, until a signal ends it: the folder must be
// removed even so.
TEST(Holder, DISABLED_MakesFilesUntilASignal) {
    Dir d;
    std::ofstream(tmpdir() + "/ready");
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
    EXPECT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("file"), "");
}

// Kills a child that ends by itself 2 s after the deadline of its kill: run under strace with every kill
// doing nothing, the kill must fail the test at that deadline.
TEST(Holder, DISABLED_KillsAChildThatEndsLate) {
    Dir d;
    Child c({"sleep", std::to_string(deadline + 2)}, d.path(""));
    c.kill();
}

// Skipped; and failed, though its output holds the words with which GoogleTest reports a skip.
TEST(Holder, DISABLED_Skips) { GTEST_SKIP() << "nothing to run"; }
TEST(Holder, DISABLED_FailsQuotingASkip) { FAIL() << "[  SKIPPED ] 1 test"; }

// Kills a child: run under strace with its first kill failing, the kill must fail the test.
TEST(Holder, DISABLED_Kills) {
    Dir d;
    Child c({"sleep", "3600"}, d.path(""));
    c.kill();
}

// Writes a file where a FIFO with a reader stands, where one with none stands, and where a symbolic link
// to TMPDIR/target stands: no write may wait, nor follow the link.
TEST(Holder, DISABLED_WritesWhereAFifoStands) {
    Dir d;
    d.fifo("read");
    d.fifo("unread");
    ASSERT_EQ(symlink((tmpdir() + "/target").c_str(), d.path("link").c_str()), 0);
    int reader = open(d.path("read").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const char *name : {"read", "unread", "link"})
        try {
            d.write(name, "x");
            ADD_FAILURE() << "wrote into the FIFO " << name;
        } catch (const std::exception &e) {
            std::ofstream(tmpdir() + "/" + name) << e.what();
        }
    close(reader);
}

// Removes a fixture folder into which a program has bind-mounted another folder, whose file `keep` must
// stay: run in a user and mount namespace of its own, where it may mount.
TEST(Holder, DISABLED_RemovesAFolderWithAMountInside) {
    const std::string other = tmpdir() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    std::ofstream(other + "/keep") << "kept";
    {
        Dir d;
        Outcome r = run({"sh", "-c", "mkdir sub && mount --bind \"$0\" sub", other}, d.path(""));
        ASSERT_EQ(r.status, 0) << r.err;
    }
}

// The path of this test binary.
std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// This test binary, as the command that runs the holder test `name` with `tmp` as its temporary folder.
std::vector<std::string> holder(const Dir &tmp, const std::string &name = "WaitsForASignal") {
    return {"env", "TMPDIR=" + tmp.path(""), self(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=Holder.DISABLED_" + name};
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

// A program under test has no controlling terminal, though the test binary has one (script gives it a
// terminal of its own): it can neither write to the operator's terminal nor type into it.
TEST(Child, StartsWithNoTerminal) {
    if (!on_path("script"))
        GTEST_SKIP() << "needs script (Debian bsdutils)";
    Dir tmp;
    std::vector<std::string> h =
        holder_running(tmp, "if { : >/dev/tty; } 2>/dev/null; then echo reached the terminal >file; fi");
    std::string command;
    for (size_t i = 3; i < h.size(); i++) // the binary and its arguments, after env, PROGRAM and TMPDIR
        command += (command.empty() ? "" : " ") + h[i];
    Child c({h[0], h[1], h[2], "script", "-qec", command + " --gtest_color=no", "/dev/null"}, tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.out(held);
    EXPECT_NE(c.out(held).find("[  PASSED  ] 1 test"), std::string::npos) << c.out(held);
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
// the binary as it comes (below).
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

// Sent any signal that it takes while its child runs, a test binary kills the child with what it started,
// removes its fixture folders, then dies of the same signal; also when it was started with the signal
// ignored, as nohup starts a program with SIGHUP.
TEST(Ended, BySignalWhileAChildRuns) {
    std::vector<std::pair<int, bool>> cases; // a signal, and whether the binary starts with it ignored
    for (int sig = 1; sig <= SIGRTMAX; sig++)
        if (taken(sig))
            cases.push_back({sig, false});
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        cases.push_back({sig, true});
    for (auto [sig, ignored] : cases) {
        Dir tmp;
        Alive alive(tmp);
        Child c(after(ignored ? "trap '' INT TERM HUP" : "true", holder(tmp)), tmp.path(""));
        ASSERT_TRUE(appears(tmp, "ready")) << c.err(held);
        ASSERT_EQ(kill(c.id(), sig), 0);
        ASSERT_TRUE(c.wait(deadline)) << unended();
        EXPECT_EQ(c.signal(), sig) << (ignored ? "ignored at start" : "");
        EXPECT_TRUE(alive.gone()) << "the holder's child still runs after " << sig;
        EXPECT_EQ(tmp.names(), (std::vector<std::string>{"alive", "ready"})) << sig;
        if (HasFailure())
            break;
    }
}

// `command`, run by a shell that then writes its status into the file `status` and stays, so that
// nothing of what the command left is ended with the test's own child (which in a namespace of its own
// would end it all).
std::vector<std::string> staying(const std::vector<std::string> &command) {
    std::vector<std::string> argv = {
        "sh", "-c", "\"$@\"; echo $? >status.new && mv status.new status; exec sleep 3600", "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Ended by what it cannot take (SIGKILL, as CTest's timeout sends it; signal 32; a fault; an abort), a
// test binary cleans up nothing, but what its child started still ends at once: the init of the child's
// namespace dies with the binary. The holder sends itself the signal.
TEST(Ended, ByWhatItCannotTakeLeavingNothingRunning) {
    if (!isolated())
        GTEST_SKIP() << "needs a PID namespace for each child: " << why_not_isolated();
    for (int sig : {SIGKILL, 32, SIGSEGV, SIGABRT}) {
        Dir tmp;
        Alive alive(tmp);
        std::vector<std::string> h = holder(tmp);
        h.insert(h.begin() + 1, "SIGNAL=" + std::to_string(sig));
        Child c(staying(h), tmp.path(""));
        ASSERT_TRUE(appears(tmp, "status")) << sig << "\n" << c.err(held);
        EXPECT_NE(tmp.read("status"), "0\n") << sig;
        EXPECT_TRUE(alive.goes()) << "the holder's child still runs after signal " << sig;
        if (HasFailure())
            break;
    }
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
TEST(Ended, FailingWhenItLeavesAFolderOrAChild) {
    Dir tmp;
    Alive alive(tmp);
    Child c(holder(tmp, "LeavesAFolderAndAChild"), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.err(held).find("left behind: the fixture folder " + tmp.path("check")), std::string::npos)
        << c.err(held);
    EXPECT_TRUE(std::regex_search(c.err(held), std::regex("left behind: child [0-9]+ still runs: killed")))
        << c.err(held);
    EXPECT_TRUE(alive.gone());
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
        {"exec 3>&1; f=$(readlink /proc/self/fd/3) && rm \"$f\" && mkfifo \"$f\"",
         "/out is not a regular file"},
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

// A file written where a program has put a FIFO fails the test at once, whether the FIFO has a reader or
// not: the write never waits, holding the lock that the thread taking a signal needs. Nor does it follow
// a symbolic link that a program put in its place.
TEST(Ended, FailingAtOnceWritingWhereAFifoStands) {
    Dir tmp;
    tmp.write("target", "kept");
    Child c(holder(tmp, "WritesWhereAFifoStands"), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.out(held) << c.err(held);
    for (const char *name : {"read", "unread", "link"})
        EXPECT_NE(tmp.read(name).find("cannot write "), std::string::npos) << name << ": " << tmp.read(name);
    EXPECT_EQ(tmp.read("target"), "kept");
}

// A removal never crosses into another mount: the folder that a program bind-mounted inside a fixture
// folder keeps its file, and the test fails naming the mount, which it unmounts, as it may there, so that
// no removal of the folder by other means can cross into it either. Run in a user and a mount namespace
// of the holder's own, where it may mount.
TEST(Ended, FailingWhenAFolderHoldsAMount) {
    Dir probe;
    if (run({"unshare", "--user", "--map-root-user", "--mount", "true"}, probe.path("")).status != 0)
        GTEST_SKIP() << "needs unshare to make a user and mount namespace, which the system refuses here";
    Dir tmp;
    std::vector<std::string> argv = holder(tmp, "RemovesAFolderWithAMountInside");
    argv.insert(argv.begin(), {"unshare", "--user", "--map-root-user", "--mount"});
    Child c(argv, tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_TRUE(
        std::regex_search(c.out(held), std::regex("cannot remove the fixture folder .*/sub was another "
                                                  "mount: unmounted, nothing on it removed")))
        << c.out(held);
    EXPECT_EQ(tmp.read("other/keep"), "kept");
    EXPECT_EQ(tmp.names(), std::vector<std::string>{"other"}) << "the fixture folder was left";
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
// the folder, though the test's own thread goes on to its next file.
TEST(Ended, BySignalWhileTheTestMakesFiles) {
    for (int t = 0; t < 3; t++) {
        Dir tmp;
        Child c(holder(tmp, "MakesFilesUntilASignal"), tmp.path(""));
        ASSERT_TRUE(appears(tmp, "ready")) << c.err(held);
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

// Run under strace, which makes the first kill of the test binary fail (EPERM): a kill of a child that
// fails must fail the test, and the child still ends.
TEST(Ended, FailingWhenAKillFails) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    Child c(traced(holder(tmp, "Kills"),
                   {"--seccomp-bpf", "-f", "-e", "trace=kill", "-e", "inject=kill:error=EPERM:when=1"}),
            tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("SIGKILL): Operation not permitted"), std::string::npos) << c.out(held);
}

// Run under strace, which makes every kill do nothing and succeed, a kill of a child that has not ended
// by the kill's deadline fails the test, saying so, at that deadline; the child ends by itself soon after.
TEST(Ended, FailingWhenAKillHasNotEndedTheChildByItsDeadline) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    Child c(traced(holder(tmp, "KillsAChildThatEndsLate"),
                   {"--seccomp-bpf", "-f", "-e", "trace=kill", "-e", "inject=kill:retval=0"}),
            tmp.path(""));
    ASSERT_TRUE(c.wait(3 * deadline)) << unended(3 * deadline);
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("still running " + ::testing::PrintToString(deadline) + " s after SIGKILL"),
              std::string::npos)
        << c.out(held);
}

// A fork that fails fails its test, and no kill is sent at all: run under strace, which makes every clone
// of the holder fail (EAGAIN), and every kill do nothing, writing each into the trace. (A kill of the -1
// that a failed fork returns would reach every process the binary may signal: as root, all.)
TEST(Ended, FailingWhenAForkFails) {
    if (!on_path("strace"))
        GTEST_SKIP() << "needs strace";
    Dir tmp;
    Child c(traced(holder(tmp, "MakesChildren"),
                   {"--seccomp-bpf", "-f", "-e", "trace=clone,kill", "-e", "inject=clone:error=EAGAIN", "-e",
                    "inject=kill:retval=0"},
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

// `command` run where the kernel refuses this test binary a PID namespace, as it does in a container
// without CAP_SYS_ADMIN, or with unprivileged user namespaces turned off: in a user namespace whose
// max_user_namespaces is 0, with every capability dropped. Empty where that cannot be made here, or
// where the kernel refuses a namespace to this binary already.
std::vector<std::string> refused(const std::vector<std::string> &command) {
    if (!isolated())
        return command;
    Dir probe;
    if (run({"unshare", "--user", "--map-root-user", "true"}, probe.path("")).status != 0)
        return {};
    std::vector<std::string> argv = {
        "unshare",
        "--user",
        "--map-root-user",
        "sh",
        "-c",
        "echo 0 >/proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all --inh-caps=-all "
        "\"$0\" \"$@\""};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Where the kernel refuses a namespace, a test binary says once, on standard error, which calls failed
// and how to allow them; each child then leads a process group of its own, and its end kills what stayed
// in that group (here a sleep that holds `alive`, which the holder's program leaves running); and a test
// that only a namespace can pass skips, saying why.
TEST(Refused, KillingWhatStayedInTheGroupAndSkippingWhatNeedsANamespace) {
    Dir tmp;
    const std::vector<std::string> argv = refused(holder_running(tmp, "exec 3>../alive; sleep 3600 &"));
    if (argv.empty())
        GTEST_SKIP() << "needs unshare to make a user namespace, which the system refuses here";
    Alive alive(tmp);
    Child c(staying(argv), tmp.path(""));
    ASSERT_TRUE(appears(tmp, "status")) << c.err(held);
    EXPECT_EQ(tmp.read("status"), "0\n") << c.out(held) << c.err(held);
    EXPECT_TRUE(alive.goes()) << "what stayed in the group still runs";
    const std::string err = c.err(held);
    EXPECT_NE(err.find("test support: no PID namespace for the programs under test (clone(CLONE_NEWPID): "),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("test support:"), err.rfind("test support:")) << "said more than once:\n" << err;

    // Ended by a signal it takes, the binary kills its child with what stayed in its group.
    Dir signalled;
    Alive held_alive(signalled);
    std::vector<std::string> h = refused(holder(signalled));
    h.insert(h.end() - 3, "SIGNAL=" + std::to_string(SIGTERM));
    Child s(staying(h), signalled.path(""));
    ASSERT_TRUE(appears(signalled, "status")) << s.err(held);
    EXPECT_EQ(signalled.read("status"), std::to_string(128 + SIGTERM) + "\n") << s.out(held);
    EXPECT_TRUE(held_alive.goes()) << "the holder's child still runs after SIGTERM";

    std::vector<std::string> needs = refused(holder(tmp));
    needs.back() = "--gtest_filter=Child.EndingLeavesNothingOfWhatItStarted:Ended.ByWhatItCannotTake*";
    Child skips(needs, tmp.path(""));
    ASSERT_TRUE(skips.wait(deadline)) << unended();
    EXPECT_EQ(skips.status(), skipped_status) << skips.out(held);
    EXPECT_NE(skips.out(held).find("needs a PID namespace for each child: clone(CLONE_NEWPID): "),
              std::string::npos)
        << skips.out(held);
}

} // namespace
