// A program under test as a child process, with a deadline.
#pragma once

#include "folder.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// How long a test waits for what must happen (a program to end, or to take the next step of its
// protocol) before it fails: a run takes milliseconds, so only a hang reaches it, even on a machine that
// leaves the test a small share of its processors. A wait that shows that something does not happen is
// short, and says so where it stands.
constexpr double deadline = 60;

// The moment `seconds` from now, at which a wait gives up.
std::chrono::steady_clock::time_point until(double seconds = deadline);

// Seconds as a person writes them: 60, 0.05.
std::string in_seconds(double seconds);

// What a test says when a program under test did not end in time: it was still running after `seconds`.
std::string unended(double seconds = deadline);

// The memory of every child is bounded, whatever runs the test binary, so that a program that
// allocates without end fails at once, with the machine's memory untouched: ten times what the programs
// under test need at most (the libc++ build keeps a whole 64 MiB token).
// - Its address space (RLIMIT_AS, soft and hard) is `most_address_space`, or the test binary's own where
//   that is lower. None applies in a binary built with AddressSanitizer, whose children are mostly
//   programs built so, which cannot start under it (their shadow memory needs terabytes), nor under
//   RUNNER (wine reserves large ranges of its own): `address_space_limited` says which. A binary built
//   with AddressSanitizer gives the limit to a program under test that is an executable without it
//   instead (see `command`).
// - Under RUNNER, its data (RLIMIT_DATA: the private writable memory it maps, which wine's reservations
//   of address space are not) is `most_address_space`, or the binary's own where that is lower: so a
//   Windows program that allocates without end fails at it.
// - A program built with AddressSanitizer ends once its resident memory passes as much
//   (hard_rss_limit_mb in ASAN_OPTIONS, which every child gets where the binary's own does not set it),
//   also behind a wrapper, and in a test binary run by hand with no ASAN_OPTIONS.
constexpr long long most_address_space = 1LL << 30;
bool address_space_limited();

// A child process started in `dir`, its standard output and error going to files of its own. The
// program starts as a judging system starts it: with descriptors 0, 1 and 2 only, every signal at its
// default and none blocked, in a session of its own (so with no controlling terminal, and leading a
// process group of its own); under a file size of `most_written`, an address space of
// `most_address_space` (each lowered to the binary's own limit where that is lower), no core file, and
// oom_score_adj 1000, so that it is the first to go when memory runs out. It dies with the thread that
// made it (a parent-death signal, SIGKILL), so a test binary killed in any way leaves it running for
// no longer than the kernel takes to end it; what it started is not ended so, which is why a wrapper
// must exec the program, or take it along (`traced`).
//
// Its end, by itself or by a kill, kills its process group before it is reaped, so a wrapper's child
// left in the group goes with it. A start that fails (the fork, or a step before exec), a wait that
// fails (the child's end can no longer be known), a kill that fails, and a child still running
// `seconds` after its SIGKILL all throw, which fails the test: none is ever taken for a status. Where
// exec fails, the status is 126 when the program exists but cannot be run (no execute permission, a
// folder), and 127 when there is none, as a shell says; a file of no format that exec knows (no #! line)
// runs as a shell script, as a shell runs it.
class Child {
  public:
    // `in` is the descriptor given as standard input; -1 gives /dev/null.
    Child(const std::vector<std::string> &argv, const std::string &dir, int in = -1);
    ~Child(); // kills the child if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool wait(double seconds); // whether the child has ended within `seconds`
    bool running();
    // Kills the child and its group, and waits up to `seconds` for the child to end.
    void kill(double seconds = deadline);
    int status() const; // the program's exit status, or 128 + the signal that ended it; -1 while it runs
    int signal() const; // the signal that ended the program, or 0
    pid_t id() const { return pid; }
    std::string out(size_t most = most_read) const; // as `read_bounded` reads it
    std::string err(size_t most = most_read) const;

  private:
    enum State { runs, ended, lost }; // lost: a wait failed, and its end can no longer be known
    bool has_ended();
    void reap();
    Dir logs;
    pid_t pid = -1;
    State state = runs;
    int wait_status = 0;
};

// What a finished run left behind.
struct Outcome {
    bool ended; // false when the deadline passed and the child was killed
    int status;
    std::string out, err;
};

// Runs argv in dir with `input` as its standard input, waiting at most `seconds`.
Outcome run(const std::vector<std::string> &argv, const std::string &dir, const std::string &input = "",
            double seconds = deadline);

// The deadline of a test that runs a program many times: all its runs together get `seconds`, below
// CTest's timeout (300 s) by more than a run's own deadline, so that a run that starts just before it
// and hangs still fails first; and far more than a few hundred runs take on a loaded machine (300 runs of
// a sanitizer build took 31 s with every core busy twice over in sessions of their own). So a build that
// is right but slow fails its test in time, saying how slow it was, and the test removes its folders.
class Runs {
  public:
    // `what` names what is run, for the failure; `count` is how many runs the test makes.
    Runs(const std::string &what, int count, double seconds = 200);
    // Whether the next run may start: false, failing the test, once the deadline has passed.
    bool next();

  private:
    std::string what;
    int count, done = 0;
    double seconds;
    std::chrono::steady_clock::time_point start, end;
};

// The wrappers that tests put around a program. Each execs the program, or takes it along when it dies,
// since a child's parent-death signal ends only the child itself.
//
// `argv` started by a shell that first sets the limit given, as `ulimit` takes it ("-v 131072", "-f 0").
std::vector<std::string> limited(const std::string &limit, const std::vector<std::string> &argv);
// `argv` run under strace with the options given (the calls to trace, the faults to make), writing its
// trace into `trace`, each line as it comes. strace runs as a grandchild (-D), so the traced program is
// the child itself, under its parent-death signal, and strace ends once it has; strace starts without
// that signal, so that a binary killed while strace starts never leaves strace's own first children, and
// the program then does not start. LeakSanitizer, which cannot work under ptrace, is off. The program
// is started by setpriv and sh, whose calls the trace and a fault's count take in unless the options
// name a path (-P). A delay strace injects holds the program, killed or not, until the delay is over.
std::vector<std::string> traced(const std::vector<std::string> &argv, const std::vector<std::string> &options,
                                const std::string &trace = "/dev/null");
// Whether `traced` can run: strace and setpriv are on PATH.
bool can_trace();
