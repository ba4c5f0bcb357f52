// Tests of the test support itself, tried from outside: a wait, a start or a kill that fails must fail
// the test; a program under test must see only its three standard descriptors, start under its limits,
// in a session of its own, with every signal at its default, get every signal sent to its child, and
// hand back its own status; its end must take its group with it, and the test binary's end must take
// the program with it, wrapped or not, however the binary ends; a wait for a program's next step must
// end once the program has; and what a test reads of a file is bounded. Several tests run a test binary
// of their own as a program: the holder (watched_programs.cpp), or this binary with a filter. A loop over
// cases stops at its first failing case, so that a failure stays short.
//
// What a program started shows is watched through the FIFO `alive`: each of its processes holds the write
// end, and the test sees the last of them go. The program opens it first, before it starts anything: a
// process killed before it opened the FIFO would never show as gone.

#include "support.h"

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

// What a test reads of a holder's output: GoogleTest's own lines, and a failure's message.
constexpr size_t held = 8 << 10;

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
        return within("the processes holding alive to end", [&] {
            return gone();
        });
    }

  private:
    int fd = -1;
};

// A shell command that leaves a process in the background, in the shell's group, holding `alive` (on
// descriptor 3) and writing a byte into it every 0.1 s: it outlives the shell, but not the test binary,
// whose end closes the read end of `alive`, so that its next write ends it.
const std::string stray = "(while printf x; do sleep 0.1; done) >&3 &";

// Whether an address-space limit applies to the children here, found apart from the support: none in a
// binary built with AddressSanitizer, nor under RUNNER.
bool address_limit_applies() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    const char *runner = std::getenv("RUNNER");
    return !(runner && *runner);
}

// Whether a file exists, once it does.
::testing::AssertionResult appears(const Dir &d, const std::string &name) {
    return within(name, [&] {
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

// A start that fails before exec is no status either: a folder that does not exist.
TEST(Child, FailedStartIsNoStatus) {
    try {
        Child c({"true"}, "/no/such/folder");
        ADD_FAILURE() << "started in a folder that does not exist";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "cannot start true in /no/such/folder: chdir: No such file or directory");
    }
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

// The child starts with no signal blocked or ignored, though the test binary ignores SIGPIPE and SIGXFSZ,
// and here also ignores SIGUSR1 and blocks SIGUSR2; also in a binary started with signals ignored
// (below), as nohup starts a program with SIGHUP.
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

// The program leads a session of its own, not the test binary's, and a process group of its own: its
// pid, group and session are one number. Read from the shell's own line of /proc, in its own builtins:
// its pid is the first field, its group and session the 3rd and 4th after the command.
TEST(Child, StartsInASessionOfItsOwn) {
    Dir d;
    Child c({"sh", "-c", "read -r line </proc/self/stat; set -- ${line##*) }; echo \"${line%% *} $3 $4\""},
            d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    const std::string id = std::to_string(c.id());
    EXPECT_EQ(c.out(), id + " " + id + " " + id + "\n") << c.err();
}

// The child's status is the program's own: its exit status, or a signal it sent itself, a fault or an
// abort; where exec fails, 126 for a program that exists but cannot be run, 127 for none.
TEST(Child, StatusIsTheProgramsOwn) {
    Dir d;
    d.write("not-executable", "#!/bin/sh\nexit 0\n");
    const struct {
        std::vector<std::string> argv;
        int status, signal;
    } cases[] = {
        {{"sh", "-c", "exit 3"}, 3, 0},
        {{"sh", "-c", "kill -s SEGV $$"}, 128 + SIGSEGV, SIGSEGV},
        {{"sh", "-c", "kill -s TERM $$"}, 128 + SIGTERM, SIGTERM},
        {{"perl", "-MPOSIX", "-e", "POSIX::abort()"}, 128 + SIGABRT, SIGABRT},
        {{d.path("not-executable")}, 126, 0},
        {{d.path("")}, 126, 0}, // a folder
        {{"no-such-program-here"}, 127, 0},
        {{d.path("no-such-program-here")}, 127, 0},
        {{d.path("not-executable/program")}, 127, 0}, // a file in the path, as if a folder
    };
    for (const auto &t : cases) {
        Child c(t.argv, d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << t.argv.back();
        EXPECT_EQ(c.status(), t.status) << t.argv.back() << "\n" << c.err();
        EXPECT_EQ(c.signal(), t.signal) << t.argv.back();
        if (HasFailure())
            break;
    }
}

// Whether a signal does nothing to a process that takes it at its default: those whose default is to
// ignore them, and the stopping signals but SIGSTOP, which the system discards for a process group with
// no parent outside it in its session, as a session's first group is.
bool does_nothing(int sig) {
    for (int s : {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU})
        if (sig == s)
            return true;
    return false;
}

// The state of a process, as /proc gives it: R, S, T (stopped), t (stopped while traced), Z, ...
char state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t after = line.rfind(") ");
    return after == std::string::npos ? '?' : line[after + 2];
}

// Every signal sent to the child reaches the program: it dies of each that ends a process at its
// default, 32 and 33 (which the C library keeps for itself) among them; stops at SIGSTOP; and a handler
// of its own takes each that would do nothing (perl's, which exits 5).
TEST(Child, SignalReachesTheProgram) {
    for (int sig = 1; sig <= SIGRTMAX; sig++) {
        Dir d;
        const std::string program =
            does_nothing(sig)
                ? "exec perl -e '$SIG{$_} = sub { exit 5 } for qw(CHLD CONT URG WINCH TSTP TTIN TTOU); "
                  "open(F, \">started\"); close(F); sleep 3600'"
                : ": >started; exec sleep 3600";
        Child c({"sh", "-c", program}, d.path(""));
        ASSERT_TRUE(appears(d, "started")) << c.err();
        ASSERT_EQ(kill(c.id(), sig), 0);
        if (sig == SIGSTOP) {
            EXPECT_TRUE(within("the program to stop at signal " + std::to_string(sig), [&] {
                return state_of(c.id()) == 'T';
            }));
            c.kill();
        } else {
            ASSERT_TRUE(c.wait(deadline)) << unended() << " after signal " << sig;
            EXPECT_EQ(c.status(), does_nothing(sig) ? 5 : 128 + sig) << "signal " << sig;
        }
        if (HasFailure())
            break;
    }
}

// Killed, the child is killed at once, and with it what it started in its group.
TEST(Child, KillEndsWhatTheChildStarted) {
    Dir d;
    Alive alive(d);
    Child c({"sh", "-c", "exec 3>alive; " + stray + " : >started; wait"}, d.path(""));
    ASSERT_TRUE(appears(d, "started")) << c.err();
    c.kill();
    EXPECT_EQ(c.status(), 128 + SIGKILL);
    EXPECT_TRUE(alive.goes()) << "what the child started still runs";
}

// A child still running when its Child goes is killed then, with what it started in its group, while the
// test binary goes on; so is what a child that ended by itself left in its group, when no wait has seen
// its end.
TEST(Child, GoingKillsItsGroup) {
    for (const std::string end : {"wait", "exit 0"}) {
        Dir d;
        Alive alive(d);
        {
            Child c({"sh", "-c", "exec 3>alive; " + stray + " : >started; " + end}, d.path(""));
            ASSERT_TRUE(appears(d, "started")) << c.err();
            if (end != "wait")
                ASSERT_TRUE(within("the child to end", [&] {
                    return state_of(c.id()) == 'Z';
                }));
        }
        EXPECT_TRUE(alive.goes()) << "the child's group still runs after its Child went, ending with " << end;
        if (HasFailure())
            break;
    }
}

// Ending by itself, the child takes with it what it left in its group, as a wrapper that does not exec
// leaves its program there: a process in the background, which ignores SIGTERM.
TEST(Child, EndingKillsWhatStayedInItsGroup) {
    Dir d;
    Alive alive(d);
    Child c({"sh", "-c", "exec 3>alive; trap '' TERM; " + stray}, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.err();
    EXPECT_TRUE(alive.goes()) << "what the child left in its group still runs";
}

// Ending, a child leaves another child, still at work, and what that one started, alone.
TEST(Child, EndingLeavesOtherChildrenAlone) {
    Dir d;
    Alive alive(d);
    Child other({"sh", "-c", "exec 3>alive; " + stray + " : >started; exec sleep 3600"}, d.path(""));
    ASSERT_TRUE(appears(d, "started")) << other.err();
    Child one({"true"}, d.path(""));
    ASSERT_TRUE(one.wait(deadline)) << unended();
    EXPECT_FALSE(alive.gone()) << "the other child was killed";
    other.kill();
    EXPECT_TRUE(alive.goes());
}

// The rest of a line of /proc/self/limits for `resource`, as a regular expression, for a process under
// at most `most` where that limit `applies`, else under the test binary's own.
std::string shown(int resource, long long most, bool applies) {
    rlimit own{};
    getrlimit(resource, &own);
    auto one = [&](rlim_t l) {
        l = applies ? std::min<rlim_t>(l, static_cast<rlim_t>(most)) : l;
        return l == RLIM_INFINITY ? std::string("unlimited") : std::to_string(l);
    };
    return " +" + one(own.rlim_cur) + " +" + one(own.rlim_max) + " +bytes *\n";
}

// The child starts under its limits: a file size of 16 MiB and an address space of 1 GiB, soft and hard,
// or the test binary's own where that is lower (tried below in a binary started under lower ones), no
// core file, and first in line when memory runs out. A child that reaches its file-size limit fails the
// test when the test reads what it wrote, saying so.
TEST(Child, StartsUnderItsLimits) {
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
                            shown(RLIMIT_AS, most_address_space, address_limit_applies()) + "1000\n")))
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

// A program under test built without AddressSanitizer starts under the address-space limit in every
// build, as its /proc/self/limits shows, and asking for more memory than that allows fails at once,
// whatever the machine has: here perl, named as a test names the program under test, and a single string
// of 2 GiB. (A binary built with AddressSanitizer limits no other child, whose program it cannot tell.)
TEST(Child, FailsAllocatingPastItsAddressSpace) {
    if (const char *runner = std::getenv("RUNNER"); runner && *runner)
        GTEST_SKIP() << "no address-space limit applies under RUNNER";
    Dir d;
    std::vector<std::string> limits = command("SUPPORT_TEST_PERL", "perl"), allocates = limits;
    limits.insert(limits.end(), {"-ne", "print if /^Max address space/", "/proc/self/limits"});
    Child shows(limits, d.path(""));
    ASSERT_TRUE(shows.wait(deadline)) << unended();
    EXPECT_TRUE(std::regex_match(
        shows.out(), std::regex("Max address space" + shown(RLIMIT_AS, most_address_space, true))))
        << shows.out() << shows.err();
    allocates.insert(allocates.end(),
                     {"-e", "my $n = shift; my $x = \"x\" x $n; print length $x", "2147483648"});
    Child c(allocates, d.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1);
    EXPECT_EQ(c.out(), "");
    EXPECT_EQ(c.err(), "Out of memory!\n");
}

// Under RUNNER (wine, which reserves address space of its own), no address-space limit applies, and the
// data a child may map is bounded instead.
TEST(Child, BoundsItsDataUnderARunner) {
    const char *own = std::getenv("RUNNER");
    const std::string kept = own ? own : "";
    setenv("RUNNER", "env", 1);
    Dir d;
    Child c({"grep", "-E", "^Max (data size|address space)", "/proc/self/limits"}, d.path(""));
    if (own)
        setenv("RUNNER", kept.c_str(), 1);
    else
        unsetenv("RUNNER");
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_TRUE(std::regex_match(
        c.out(), std::regex("Max data size" + shown(RLIMIT_DATA, most_address_space, true) +
                            "Max address space" + shown(RLIMIT_AS, most_address_space, false))))
        << c.out();
}

// A wait for a child that does not end returns, at its deadline, false.
TEST(Child, WaitEndsAtItsDeadline) {
    Dir d;
    Child c({"sleep", "3600"}, d.path(""));
    EXPECT_FALSE(c.wait(0.05));
    c.kill();
}

// A child that ended without reading its pipe makes the test's write fail, and only that: the test
// binary ignores SIGPIPE, which would otherwise end it.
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

// A wait for a program's next step ends as soon as the program has ended without taking it, saying so:
// here a program that ends at once, never opening the FIFO, never writing into it, nor the file.
TEST(Steps, EndAsSoonAsTheProgramHasEnded) {
    Dir d;
    d.fifo("fifo");
    Child c({"true"}, d.path(""));
    const ::testing::AssertionResult made = within(c, "the file made", [&] {
        return !d.read("made").empty();
    });
    EXPECT_FALSE(made);
    EXPECT_STREQ(made.message(), "the program ended (status 0) before the file made");
    EXPECT_NONFATAL_FAILURE(line_from(c, d.path("fifo")),
                            "the program ended (status 0) with no line written");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(writer(c, d.path("fifo")), -1),
                            "the program ended (status 0) before a reader of " + d.path("fifo"));
    // Nor does a write into the pipe of a program that has ended wait: its reader has gone.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Child t({"true"}, d.path(""), p[0]);
    close(p[0]);
    ASSERT_TRUE(t.wait(deadline)) << unended();
    const ::testing::AssertionResult wrote = written(p[1], "x");
    close(p[1]);
    EXPECT_FALSE(wrote);
    EXPECT_STREQ(wrote.message(), "wrote 0 of 1 bytes: Broken pipe");
}

// A program that has not taken its step by a wait's deadline is hung: the wait kills it, so that the
// test's later waits end at once.
TEST(Steps, KillAProgramStillRunningAtTheirDeadline) {
    Dir d;
    Child c({"sleep", "3600"}, d.path(""));
    const ::testing::AssertionResult made = within(
        c, "the file made",
        [] {
            return false;
        },
        0.05);
    EXPECT_FALSE(made);
    EXPECT_STREQ(made.message(), "waited 0.05 s for the file made: killed it");
    EXPECT_EQ(c.signal(), SIGKILL);
}

// What a program does before it ends is seen even so: the line it wrote into the FIFO, the file it made,
// the FIFO it read.
TEST(Steps, SeeWhatTheProgramDidBeforeItEnded) {
    Dir d;
    d.fifo("to");
    d.fifo("from");
    Child c({"sh", "-c", "read -r line <to; echo \"$line\" >from; echo made >made"}, d.path(""));
    feed(c, d.path("to"), "hello\n");
    EXPECT_EQ(line_from(c, d.path("from")), "hello\n");
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_TRUE(within(c, "the file made", [&] {
        return d.read("made") == "made\n";
    }));
    // Once the program is seen to have ended, what it did is looked at once more.
    int looks = 0;
    EXPECT_TRUE(within(c, "a second look", [&] {
        return ++looks > 1;
    }));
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

// The holder (watched_programs.cpp) as the command that runs its test `name` with `tmp` as its temporary
// folder, and the variables given set.
std::vector<std::string> holder(const Dir &tmp, const std::string &name = "WaitsForASignal",
                                const std::vector<std::string> &variables = {}) {
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp.path("")};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.insert(argv.end(), {HOLDER, "--gtest_filter=Holder." + name});
    return argv;
}

// The holder that runs the shell command `program`.
std::vector<std::string> holder_running(const Dir &tmp, const std::string &program) {
    return holder(tmp, "RunsAProgram", {"PROGRAM=" + program});
}

// The path of this test binary.
std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A program under test has no controlling terminal, though the test binary has one (script gives it a
// terminal of its own): it can neither write to the operator's terminal nor type into it.
TEST(Child, StartsWithNoTerminal) {
    if (!on_path("script"))
        GTEST_SKIP() << "needs script (Debian bsdutils)";
    Dir tmp;
    std::vector<std::string> h =
        holder_running(tmp, "if { : >/dev/tty; } 2>/dev/null; then echo reached the terminal >file; fi");
    std::string command;
    for (size_t i = 3; i < h.size(); i++) // the binary and its arguments, after env, TMPDIR and PROGRAM
        command += (command.empty() ? "" : " ") + h[i];
    Child c({h[0], h[1], h[2], "script", "-qec", command + " --gtest_color=no", "/dev/null"}, tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0) << c.out(held);
    EXPECT_NE(c.out(held).find("[  PASSED  ] 1 test"), std::string::npos) << c.out(held);
}

// A program that allocates without end fails its test, bounded, whatever runs the test binary: also a
// holder run by hand, with no ASAN_OPTIONS at all, whose child is the holder allocating (what that says
// of its end, picked out by grep, is the outer holder's failure; the allocating holder, which the shell
// does not exec, dies with that shell by its own parent-death signal). Built with AddressSanitizer, that
// program ends at its resident-memory bound, which the support gives it; built without, it fails at its
// address-space limit. It stops by itself at 3 GiB, saying so, so that a bound that does not hold fails
// this test rather than take the machine.
TEST(Child, BoundsTheMemoryOfAProgramThatAllocatesWithoutEnd) {
    Dir tmp;
    std::vector<std::string> h = {"env", "-u", "ASAN_OPTIONS"};
    for (const auto &a :
         holder_running(tmp, "setpriv --pdeathsig KILL " + std::string(HOLDER) +
                                 " --gtest_filter=Holder.AllocatesWithoutEnd 2>&1 | " +
                                 "grep -o -m 1 'hard rss limit exhausted\\|std::bad_alloc\\|no bound held'"))
        h.push_back(a);
    Child c(h, tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held);
    EXPECT_TRUE(
        std::regex_search(c.out(held), std::regex("\"(hard rss limit exhausted|std::bad_alloc)\\\\n\"")))
        << c.out(held);
}

// The tests of the descriptors, signals and limits above, in a test binary started as a careless parent
// might start it: with SIGCHLD ignored, a setting that passes on across exec (bash passes it on, where
// dash keeps SIGCHLD for itself), so that the system would reap every child and every wait fail; with 0,
// 1 and 2 closed, so that the binary's own descriptors (the pipe, the log files) take those numbers; with
// signals ignored, as nohup starts a program with SIGHUP; and under lower limits of its own. Its child
// must still be waited for, start with 0, 1 and 2 open and every signal at its default, and under the
// lower limits. (A sanitizer build cannot start under an address-space limit.)
TEST(Child, StartsRightInABinaryStartedOddly) {
    std::vector<std::string> starts = {
        "trap '' CHLD && exec \"$0\" \"$@\"", "exec \"$0\" \"$@\" <&- >&- 2>&-",
        "trap '' HUP INT QUIT TERM USR1 34 64 && exec \"$0\" \"$@\"", "ulimit -f 2048 && exec \"$0\" \"$@\""};
    if (address_space_limited())
        starts.push_back("ulimit -v 524288 && exec \"$0\" \"$@\"");
    for (const auto &start : starts) {
        Dir d; // the inner binary's folders go in it
        Child c({"env", "TMPDIR=" + d.path(""), "bash", "-c", start, self(),
                 "--gtest_filter=Child.StartsWith*:Child.StartsUnderItsLimits:-Child.StartsWithNoTerminal"},
                d.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << start;
        EXPECT_EQ(c.status(), 0) << start << "\n" << c.out(held);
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

// A program that writes without end, or leaves a FIFO or something that cannot be opened where the test
// reads, fails its test at once, saying so; the test binary's own output stays short, whatever the
// program wrote. Each row runs the holder that runs a program, which expects nothing of it.
TEST(Ended, FailingAtOnceWhenAProgramWritesWithoutEnd) {
    const std::string most = std::to_string(most_written) + " bytes, the most a program under test may write";
    const std::pair<const char *, std::string> cases[] = {
        {"yes", "/out holds " + most},                       // lines
        {"tr '\\0' x </dev/zero >&2", "/err holds " + most}, // one line
        {"yes >file", "/file holds " + most},                // a file the test reads
        {"yes | head -c 4000000", " holds 4000000 bytes; a test reads at most 256]"},
        {"mkfifo file", "/file is a FIFO: a test reads only files"},
        {"ln -s file file", "/file: Too many levels of symbolic links"},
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
    Child c(limited("-f 128", holder(tmp)), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("cannot write " + tmp.path("check")), std::string::npos) << c.out(held);
    EXPECT_EQ(tmp.names(), std::vector<std::string>{});
}

// A fixture folder that cannot be removed fails the test that made it, naming it.
TEST(Ended, FailingWhenAFolderCannotBeRemoved) {
    Dir tmp;
    Child c(holder(tmp, "CannotRemoveItsFolder"), tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1);
    EXPECT_NE(c.out(held).find("cannot remove the fixture folder " + tmp.path("check")), std::string::npos)
        << c.out(held);
    for (const auto &name : tmp.names()) // so that this test can remove its own folder
        chmod(tmp.path(name + "/sub").c_str(), 0700);
}

// The holder run under strace with the options given, quietly, its trace written into `trace` or thrown
// away.
std::vector<std::string> traced_holder(const Dir &tmp, const std::string &name,
                                       const std::vector<std::string> &options,
                                       const std::string &trace = "/dev/null") {
    return traced(holder(tmp, name), options, trace);
}

// Run under strace, which makes the first kill of the test binary fail (EPERM): a kill of a child that
// fails must fail the test, and the child still ends.
TEST(Ended, FailingWhenAKillFails) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    Dir tmp;
    Child c(traced_holder(tmp, "Kills", {"-f", "-e", "trace=kill", "-e", "inject=kill:error=EPERM:when=1"}),
            tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("SIGKILL): Operation not permitted"), std::string::npos) << c.out(held);
}

// Run under strace, which makes the kill of the child and of its group do nothing and succeed, a kill of a
// child that has not ended by the kill's deadline fails the test, saying so, at that deadline; the
// kills that follow are real, and end the child.
TEST(Ended, FailingWhenAKillHasNotEndedTheChildByItsDeadline) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    Dir tmp;
    Child c(traced_holder(tmp, "KillsAChildThatEndsLate",
                          {"-e", "trace=kill", "-e", "inject=kill:retval=0:when=1..2"}),
            tmp.path(""));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 1) << c.out(held) << c.err(held);
    EXPECT_NE(c.out(held).find("still running 1 s after SIGKILL"), std::string::npos) << c.out(held);
}

// A fork that fails fails its test, and no kill is sent at all: run under strace, which makes every clone
// of the holder fail (EAGAIN), and every kill do nothing, writing each into the trace. (A kill of the -1
// that a failed fork returns would reach every process the binary may signal: as root, all.)
TEST(Ended, FailingWhenAForkFails) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    Dir tmp;
    Child c(traced_holder(tmp, "MakesChildren",
                          {"-f", "-e", "trace=clone,kill", "-e", "inject=clone:error=EAGAIN", "-e",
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

// Ended by a signal (SIGKILL, as CTest's timeout sends it; SIGINT, as Ctrl-C on CTest sends it; SIGTERM;
// signal 32, which the C library keeps for itself; a fault; an abort), a test binary leaves nothing of its
// child running, though the child leads a session of its own that no signal to the binary's group
// reaches: it dies with the binary. So does the program inside each wrapper the tests use, which execs it
// or takes it along. The holder sends itself the signal.
TEST(Ended, ByASignalLeavingNothingRunning) {
    const std::pair<int, const char *> cases[] = {
        {SIGKILL, ""},      {SIGINT, ""},     {SIGTERM, ""},       {32, ""}, {SIGSEGV, ""}, {SIGABRT, ""},
        {SIGKILL, "limit"}, {SIGKILL, "env"}, {SIGKILL, "strace"},
    };
    for (const auto &[sig, wrapper] : cases) {
        if (std::string(wrapper) == "strace" && !can_trace())
            continue;
        Dir tmp;
        Alive alive(tmp);
        Child c(holder(tmp, "WaitsForASignal",
                       {"SIGNAL=" + std::to_string(sig), std::string("WRAPPER=") + wrapper}),
                tmp.path(""));
        ASSERT_TRUE(c.wait(deadline)) << unended() << sig << " " << wrapper;
        EXPECT_NE(c.status(), 0) << sig << " " << wrapper << "\n" << c.out(held);
        EXPECT_TRUE(alive.goes()) << "the holder's child still runs after signal " << sig << " " << wrapper;
        if (HasFailure())
            break;
    }
}

// The children of a process, as /proc lists them.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t p = 0; f >> p;)
        children.push_back(p);
    return children;
}

// Killed after it forked its child and before the child set its parent-death signal, a test binary
// leaves nothing running: the child finds its parent gone and never starts the program. The holder runs
// under strace, which holds the holder's child for 2 s as it makes its session, the step before; the
// test kills the holder meanwhile, so that the child goes on with its parent gone. (Should the holder not
// have ended by then, its child dies with it, which this test cannot tell from the check; and a test
// binary killed meanwhile leaves the child held for those 2 s.)
TEST(Ended, ByKillBeforeTheChildSetItsParentDeathSignal) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    Dir tmp;
    Child c(traced(holder_running(tmp, ": >../ran"),
                   {"-f", "-e", "trace=setsid", "-e", "inject=setsid:delay_exit=2000000"}),
            tmp.path(""));
    pid_t child = 0;
    ASSERT_TRUE(within(c, "the holder's child to be held", [&] {
        for (pid_t p : children_of(c.id()))
            if (state_of(p) == 't')
                child = p;
        return child != 0;
    })) << c.out(held);
    ASSERT_EQ(kill(c.id(), SIGKILL), 0);
    EXPECT_TRUE(within("the holder to end", [&] {
        return state_of(c.id()) == 'Z';
    }));
    EXPECT_TRUE(within("the holder's child to end", [&] {
        return state_of(child) == 'Z' || state_of(child) == '?';
    }));
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_FALSE(std::filesystem::exists(tmp.path("ran"))) << "the program ran after the binary had ended";
}

} // namespace
