// Black-box test support: fixture folders and child processes with a deadline.
//
// What a test binary that links this support holds to, whatever the program under test does within
// the limits below:
// - every child leads a process group of its own, and when the child ends, by itself or killed, its
//   whole group is killed and waited for before the child is reaped;
// - the binary is a child subreaper: what a child started and left behind outside its group comes
//   back to the binary as a child of its own, and is killed too, also when it shows as a zombie (its
//   main thread may have ended while others run on); the binary looks again after every look that
//   found anything, until a look finds nothing;
// - every child starts under a file-size limit (`most_written`), and a test reads a file whole only up
//   to `most_read` bytes, so that a program that writes without end fails its test, neither filling the
//   disk nor growing the binary's memory; a file the test reads that is not a regular file (a FIFO, a
//   device) fails the test at once, never blocks it;
// - SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by one thread of their own, which
//   kills every child, group and left-over process, removes every fixture folder still there, and then
//   lets the signal end the process; no wait of that thread is without a deadline;
// - a fixture folder that cannot be removed fails its test, and a run that leaves one, or a process,
//   fails.
// SIGCHLD is put back to its default at start, so that every child can be waited for, whatever the
// parent of the test binary set.
//
// The limits, which only a PID namespace, a cgroup or a parent could lift:
// - a process that keeps escaping the sweep (one that forks into a new session and ends, again and
//   again, so that each look at the system finds it gone) is killed at the first look that finds it
//   running; one still running at the deadline of the sweep fails its test ("still running ... s after
//   SIGKILL") and the run ("left behind: ..."), and may run on;
// - the file-size limit bounds each file, not their number: a program that makes file after file fills
//   the disk as fast as it can until its deadline; space reserved past a file's end (fallocate) escapes
//   it, and fails the test only afterwards; and a program with the privilege to raise a hard limit (root
//   with CAP_SYS_RESOURCE) may lift it itself;
// - a program that stops the test binary (SIGSTOP) holds it until its parent kills it, as CTest does at
//   the test's timeout; killed, by CTest or by the program itself (SIGKILL), the binary leaves its
//   folders, and whatever its programs started runs on until its own end, unless the killer ends it too
//   (CTest's timeout ends every process below the test).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh temporary folder (in TMPDIR, else /tmp), removed with everything in it when the object goes,
// or when the test binary is interrupted or terminated. A folder that cannot be removed fails the test
// that made it.
class Dir {
  public:
    Dir();
    ~Dir();
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;

    std::string path(const std::string &name) const;
    void write(const std::string &name, const std::string &bytes) const;
    // The file, as `read_bounded` reads it; one that has reached a child's file-size limit fails the
    // test.
    std::string read(const std::string &name) const;
    void fifo(const std::string &name) const;
    std::vector<std::string> names() const; // the files in the folder, sorted

  private:
    std::string root;
};

// The most bytes a program under test may write into any one file, its standard output and error
// among them: every child starts with this as its file-size limit (RLIMIT_FSIZE, soft and hard), or
// with the test binary's own where that is lower, past which a write fails and SIGXFSZ ends the
// program. A program's log, or a file a test reads, that has reached the limit fails the test, which
// says so. The tests' own files (a 64 MiB contestant output) are written by the test binary, which
// has no such limit of its own; under one that is lower, its write fails the test (it ignores
// SIGXFSZ, which would end it with nothing cleaned up).
constexpr long long most_written = 16 << 20;

// The most bytes of a file that a test reads whole. A longer file reads as its first KiB and its size,
// so that neither the test binary's memory nor a failure's message grows with what a program wrote.
constexpr long long most_read = 64 << 10;

// What a test reads of a file: the whole file when it holds at most `most_read` bytes, else an excerpt
// of its first KiB and its size; empty when it does not exist. It never blocks: a file that is not a
// regular file (a FIFO, a device) throws, and so does a file that cannot be opened or read; each fails
// the test, naming the file.
std::string read_bounded(const std::string &file);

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

// The files in a folder, sorted, with their contents as `read_bounded` reads them; none when the folder
// does not exist.
std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder);

// A process as /proc shows it: its state (R, S, Z for a zombie, ...), its parent and its process group.
struct Process {
    pid_t pid;
    char state;
    pid_t ppid, pgrp;
};

// Every process on the machine, from /proc.
std::vector<Process> processes();

// A child process started in `dir`, its standard output and error going to files of its own. It starts
// with descriptors 0, 1 and 2 only, with the default signal dispositions and an empty signal mask, and
// with `most_written` as its file-size limit (or the test binary's own, when that is lower). A child
// whose standard output or error reaches that limit fails the test when it has ended.
// It leads a process group of its own, so that whatever it starts (a program under strace or wine) ends
// with it: when it ends by itself, when it is killed, and when the test binary is interrupted or
// terminated by a signal.
//
// A wait that fails (waitid reports an error, so the child's end can no longer be known), a kill that
// fails, and a child or group that has not ended within the deadline of a SIGKILL all throw, which fails
// the test: none is ever taken for a status.
class Child {
  public:
    // `in` is the descriptor given as standard input; -1 gives /dev/null.
    Child(const std::vector<std::string> &argv, const std::string &dir, int in = -1);
    ~Child(); // kills the child's group if the child still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Waits up to `seconds` for the child to end; true when it has ended, and its group with it.
    bool wait(double seconds);
    bool running();
    void kill();        // kills the child and its group with SIGKILL, and waits until both have ended
    int status() const; // the exit status, or 128 + signal when a signal ended it
    int signal() const { return sig; } // the signal that ended it, or 0
    pid_t id() const { return pid; }
    std::string out() const; // as `read_bounded` reads it
    std::string err() const;

  private:
    void finish(); // once the child has ended or been killed: ends its group, then reaps it
    pid_t pid = -1;
    int code = -1, sig = 0;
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
