// A program under test as a child process, with a deadline.
//
// Each child is, where the system allows it, the first process of a PID namespace of its own (an init of
// the support's own), which starts the program, reaps whatever comes to it, and hands the test the
// program's status. When the program ends, its init ends; when the init ends, by itself, killed, or with
// the test binary (a parent-death signal), the kernel ends every other process in the namespace, however
// deep and whatever session it made, and the init is seen to end only once they all have. Where the
// kernel refuses a namespace (`isolated`), the child is the program itself, leading a session and process
// group of its own, and its end kills what stayed in that group: what left the group may outlive it.
#pragma once

#include "folder.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// How long a test waits for what must happen (a program to end, or to take one step of its protocol)
// before it fails: a run takes milliseconds, so only a hang reaches it, even on a machine that leaves the
// test a small share of its processors. A wait that shows that something does not happen is short, and
// says so where it stands.
constexpr double deadline = 60;

// The moment `seconds` from now, at which a wait gives up.
std::chrono::steady_clock::time_point until(double seconds = deadline);

// What a test says when a program under test did not end in time: it was still running after `seconds`.
std::string unended(double seconds = deadline);

// The address space every child starts with (RLIMIT_AS, soft and hard), or the test binary's own where
// that is lower: ten times what the programs under test need at most (the libc++ build keeps a whole
// 64 MiB token), so that one that allocates without end fails at once. None applies in a binary built
// with AddressSanitizer (whose shadow memory needs terabytes; its own hard_rss_limit_mb serves there) or
// under RUNNER (wine reserves large ranges of its own): `address_space_limited` says which.
constexpr long long most_address_space = 1LL << 30;
bool address_space_limited();

// Whether each child runs in a PID namespace of its own; not under RUNNER (wine's server runs outside
// and addresses its programs by the pids they see), nor where the kernel refuses one, which the binary
// then says once on standard error. `why_not_isolated` says why not, for a test that needs one to skip.
bool isolated();
std::string why_not_isolated();

// A child process started in `dir`, its standard output and error going to files of its own. The
// program starts as a judging system starts it: with descriptors 0, 1 and 2 only, the default signal
// dispositions and an empty signal mask, in a session of its own (so with no controlling terminal);
// under a file size of `most_written` and an address space of `most_address_space` (or the binary's own
// limits where lower), no core file, and oom_score_adj 1000, so that it is the first to go when memory
// runs out. A signal sent to the child reaches the program, but SIGKILL and SIGSTOP, which end or stop
// the init itself. A child must not outlive the thread that made it: the parent-death signal follows
// that thread.
//
// A start that fails, a wait that fails (the child's end can no longer be known), a kill that fails,
// and a child still running `deadline` seconds after its SIGKILL all throw, which fails the test: none
// is ever taken for a status. A program that cannot be started reads as 126, or 127 when exec fails.
class Child {
  public:
    // `in` is the descriptor given as standard input; -1 gives /dev/null.
    Child(const std::vector<std::string> &argv, const std::string &dir, int in = -1);
    ~Child(); // kills the child if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Waits up to `seconds` for the child to end; true when it has ended, and all that it started with it.
    bool wait(double seconds);
    bool running();
    void kill();        // kills the child and all that it started, and waits until they have ended
    int status() const; // the program's exit status, or 128 + the signal that ended it; -1 while it runs
    int signal() const; // the signal that ended the program, or 0
    pid_t id() const { return pid; } // the binary's child: the init, or the program where none is
    std::string out(size_t most = most_read) const; // as `read_bounded` reads it
    std::string err(size_t most = most_read) const;

  private:
    enum State { runs, ended, lost }; // lost: a wait failed, and its end can no longer be known
    template <class Step> auto forgotten_if_lost(Step step) -> decltype(step());
    void reap(); // once the child has ended: ends what stayed in its group, then reaps it
    pid_t pid = -1;
    State state = runs;
    int wait_status = 0; // the program's, as waitpid gives it, once it has ended
    struct Handed *handed = nullptr;
    Dir logs;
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
