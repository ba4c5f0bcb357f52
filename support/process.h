// Black-box test support: fixture folders and child processes with a deadline.
//
// What a test binary that links this support holds to, whatever the program under test does within
// the limits below:
// - every child leads a process group of its own; when it ends, by itself or killed, its group is
//   killed, and every process below it however deep, and whatever it left that came back to the binary
//   (a child subreaper), is stopped and then killed, all that a look at the system finds stopped before
//   any is killed, again at each look until a look finds nothing of them; then the child is reaped, and
//   nothing it started still runs;
// - a kill goes only to what the binary owns, by a number that no other process can hold meanwhile: a
//   child of its own not yet reaped, or the group such a child leads; a process farther below is named
//   by a pidfd, opened for the process that the look saw (its start time shows it); no kill goes, ever,
//   to a number below 2;
// - every child starts under limits: a file size of `most_written`, an address space of
//   `most_address_space` (not in an AddressSanitizer build, nor under RUNNER; see there), no core file,
//   and the system's first choice when memory runs out (oom_score_adj 1000);
// - a test reads at most `most_read` bytes of a file, unless it asks for more, and never blocks on one:
//   a file that is not a regular file (a FIFO, a device, a socket), or that has reached the file-size
//   limit, fails the test once, at its first read;
// - every signal whose default action ends the process, but those of the last limit below, is blocked in
//   every thread and taken by one thread of its own, which kills every child with all that it started,
//   removes every fixture folder, and then lets the signal end the process; no wait of that thread is
//   without a deadline;
// - a fixture folder that cannot be removed fails its test, and a run that leaves one, or a process,
//   fails.
// SIGCHLD is put back to its default at start, so that every child can be waited for, whatever the
// parent of the test binary set.
//
// The limits, which only a PID namespace, a cgroup or a parent could lift:
// - a look reads every process on the machine (/proc), so it takes longer the more there are (about
//   15 µs each), and longer still when a program takes the processors: a fork bomb that spins in sessions
//   of its own leaves the binary a share of a processor as small as one of its own processes has, and
//   one look then lasts seconds (15 s for 2000 processes), though it stops all it finds; a process that
//   keeps escaping the looks (one that forks into a new session and ends, again and again, faster than a
//   look) is killed at the first look that finds it running; one still running after the deadline of the
//   kill fails its test ("still running ... s after SIGKILL") and the run ("left behind: ..."), and may
//   run on;
// - the address-space limit bounds each process, not their number, nor memory held in files (a memfd, a
//   file in a tmpfs), which only the file-size limit bounds, file by file; and a program run as root may
//   raise its limits and lower its oom_score_adj;
// - the file-size limit bounds each file, not their number: a program that makes file after file fills
//   the disk as fast as it can until its deadline; space reserved past a file's end (fallocate) escapes
//   it, and fails the test only when the test reads the file; a program with the privilege to raise a
//   hard limit (root with CAP_SYS_RESOURCE) may lift it itself; and only files that a test reads are
//   looked at: what a program writes outside its fixture folder (`../x`, a fixed path in /tmp) goes
//   unseen, and so does what it writes, past every limit, into the test binary's own standard output
//   or terminal (/proc/$PPID/fd/1); a fixture folder nested deeper than the descriptors the binary may
//   open (ulimit -n) cannot be removed, which fails its test and the run, naming it;
// - SIGKILL and SIGSTOP cannot be taken; nor can signal 32, which the C library keeps for the
//   cancellation of threads and lets no program block or wait for; nor, in effect, can the signals of a
//   fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) and SIGABRT, which must reach the thread that
//   faulted or aborted, and the sanitizers' handlers, as they come: each of these ends the binary at
//   once. A program that stops the test binary (SIGSTOP, or SIGTSTP, SIGTTIN or SIGTTOU, whose default is
//   to stop) holds it until its parent kills it, as CTest does at the test's timeout. Ended so, the binary
//   leaves its folders, and whatever its programs started runs on until its own end, unless the killer ends
//   it too (CTest's timeout ends every process below the test).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// The most bytes of a file that a test reads whole. A longer file reads as its first `most_read` bytes
// and a line that gives its size, so that neither the test binary's memory nor a failure's message
// grows with what a program wrote: the programs under test write a line or two, and GoogleTest prints
// up to ten bytes for each byte of a value it shows (escaped, as text, and again in a diff).
constexpr size_t most_read = 256;

// A fresh temporary folder (in TMPDIR, else /tmp), removed with everything in it when the object goes,
// or when the test binary is ended by a signal. A folder that cannot be removed fails the test that
// made it. The folder is made, written and removed under the lock that the thread taking a signal keeps
// to the end, so that no file of `write` or `fifo` can appear in it while that thread removes it.
class Dir {
  public:
    Dir();
    ~Dir();
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;

    std::string path(const std::string &name) const;
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const; // as `read_bounded` reads it
    void fifo(const std::string &name) const;
    // The files in the folder, sorted: at most 8 names, each cut to its first 32 bytes, then one that
    // says how many there are, so that a program that makes file after file does not make a failure long.
    std::vector<std::string> names() const;

  private:
    std::string root;
};

// The most bytes a program under test may write into any one file, its standard output and error
// among them: every child starts with this as its file-size limit (RLIMIT_FSIZE, soft and hard), or
// with the test binary's own where that is lower, past which a write fails and SIGXFSZ ends the
// program. A file a test reads that has reached the limit fails the test, which says so. The tests' own
// files (a 64 MiB contestant output) are written by the test binary, which has no such limit of its
// own; under one that is lower, its write fails the test (it ignores SIGXFSZ, which would end it with
// nothing cleaned up).
constexpr long long most_written = 16 << 20;

// The address space every child starts with (RLIMIT_AS, soft and hard), or the test binary's own where
// that is lower: ten times what the programs under test need at most (the libc++ build keeps a whole
// 64 MiB token), so that one that allocates without end fails at once and takes nothing from the rest
// of the machine. None applies where `address_space_limited` says so.
constexpr long long most_address_space = 1LL << 30;

// Whether the children start under `most_address_space`: not in a test binary built with
// AddressSanitizer, whose programs under test are built so too and need terabytes of address space for
// its shadow memory (the sanitizer's own RSS limit, hard_rss_limit_mb, serves there instead), and not
// under RUNNER, a wrapper such as wine, which reserves large ranges of its own. Every child is still
// the system's first choice when memory runs out.
bool address_space_limited();

// What a test reads of a file: the whole file when it holds at most `most` bytes, else its first `most`
// bytes and a line that gives its size; empty when it does not exist. It never blocks: a file that is
// not a regular file (a FIFO, a device, a socket) throws, and so does a file that cannot be opened or
// read, or that holds `most_written` bytes (or takes twice that on the disk, reserved past its end):
// the program that wrote it did not stop. Each fails the test once, naming the file.
std::string read_bounded(const std::string &file, size_t most = most_read);

// How long a test waits for a program under test to end, or to take one step of its protocol, before it
// fails: a run takes milliseconds, and well under a second under a sanitizer or wine.
constexpr double deadline = 5;

// The moment `seconds` from now, at which a wait gives up.
std::chrono::steady_clock::time_point until(double seconds = deadline);

// The command that runs a program under test: the environment variable `var` names it, and RUNNER, when
// set, goes before it (a wrapper such as wine).
std::vector<std::string> command(const char *var);

// Whether the program under test is a Windows build (PLATFORM=windows), which reads and writes its files
// in text mode: its lines end in CR LF, and byte 0x1A ends a file it reads.
bool on_windows();

// The line end the program under test writes in text mode: CR LF on Windows, else LF.
std::string line_end();

// Whether a program of this name is on PATH, for the tests that need a tool.
bool on_path(const std::string &tool);

// Keeps `bytes` as a fuzzing seed named `name` when the environment variable SEEDS names a folder.
void keep_seed(const std::string &name, const std::string &bytes);

// A file of the project's own, read whole; throws when it cannot be read. A test gives the program under
// test a copy of it in a fixture folder, never the file itself, so that a wrong program that writes where
// it should read harms none of the project's files.
std::string project_file(const std::string &path);

// The files in a folder of the project's own (kept fuzzing inputs), sorted, each read whole; none when
// the folder does not exist. A file of more than 1 MiB, more than the fuzzer keeps, throws.
std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder);

// A process as /proc shows it: its state (R, S, Z for a zombie, ...), its parent, its process group, and
// when it started (in clock ticks since boot), which tells it from a later process given the same pid.
struct Process {
    pid_t pid;
    char state;
    pid_t ppid, pgrp;
    unsigned long long start;
};

// Every process on the machine, from /proc.
std::vector<Process> processes();

// A child process started in `dir`, its standard output and error going to files of its own. It starts
// with descriptors 0, 1 and 2 only, with the default signal dispositions and an empty signal mask, and
// under the limits above. It leads a process group of its own, so that whatever it starts (a program
// under strace or wine) ends with it: when it ends by itself, when it is killed, and when the test
// binary is ended by a signal.
//
// A fork that fails, a wait that fails (waitid reports an error, so the child's end can no longer be
// known), a kill that fails, and a child or what it started still running at the deadline of a SIGKILL
// all throw, which fails the test: none is ever taken for a status.
class Child {
  public:
    // `in` is the descriptor given as standard input; -1 gives /dev/null.
    Child(const std::vector<std::string> &argv, const std::string &dir, int in = -1);
    ~Child(); // kills the child's group if the child still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Waits up to `seconds` for the child to end; true when it has ended, and all that it started with it.
    bool wait(double seconds);
    bool running();
    void kill();        // kills the child and all that it started, and waits until all have ended
    int status() const; // the exit status, or 128 + signal when a signal ended it
    int signal() const { return sig; } // the signal that ended it, or 0
    pid_t id() const { return pid; }
    std::string out(size_t most = most_read) const; // as `read_bounded` reads it
    std::string err(size_t most = most_read) const;

  private:
    template <class Step> auto forgotten_if_lost(Step step) -> decltype(step());
    void finish(); // once the child has ended or been killed: ends all that it started, then reaps it
    pid_t pid = -1;
    int code = -1, sig = 0; // code: -1 while it runs, -2 once its end can no longer be known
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

// What a test says when a program under test did not end in time: it was still running after `seconds`.
std::string unended(double seconds = deadline);

// The exit status of a test binary all of whose tests that ran were skipped; CTest takes it for a skip.
constexpr int skipped_status = 77;

// What a run of the test binary left behind at its end: fixture folders that still exist, and processes
// it started that still run (which are then killed). Each is one line, for the test binary's main.
std::vector<std::string> left_behind();
