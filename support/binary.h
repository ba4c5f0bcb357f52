// What the test binary does at its start, at a signal that ends it, and at its end.
//
// At its start (before its first folder or child): SIGCHLD back to its default, so that every child can
// be waited for whatever its parent set; SIGPIPE and SIGXFSZ ignored, so that a write into a pipe whose
// reader has gone, or past a lower file-size limit of its own, fails the test rather than ending the
// binary; and every signal whose default ends the process, but those below, blocked in every thread and
// taken by one thread of its own. A binary started with fewer than 32 descriptors refuses to run.
//
// At such a signal, that thread kills every child with all that it started, reaps it, removes every
// fixture folder, and then lets the signal end the binary. SIGKILL, SIGSTOP, signal 32 (which the C
// library keeps for itself), the signals of a fault and SIGABRT (left to the sanitizers) end or stop the
// binary as they come: its folders stay, and a child in a PID namespace of its own is ended by the kernel
// with all that it started, however the binary ends.
//
// At its end, a run that leaves a fixture folder or a child fails (`left_behind`).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The children not yet reaped and the fixture folders still there. One lock covers every change to them
// and to what they name (a child's start until its record, its reaping until it is forgotten, a folder's
// making, writing and removal), so that the thread that takes a signal finds every child and every
// folder, kills no pid that a reaping has just freed, and removes no folder that is still being written.
// No call made under the lock blocks.
struct Registry {
    std::timed_mutex lock;
    std::set<pid_t> children;
    std::set<std::string> folders;
};
Registry &registry();

// Runs once, before the first folder or child: every constructor of one calls it.
void start();

// A pidfd of the test binary itself, for a child to see whether the binary has ended (-1 where the
// system has none).
int binary_pidfd();

// Kills the recorded child `pid` and the group it leads (once it has made it: until then it has started
// nothing): its unreaped pid holds both numbers, so neither can name another process. The error of a kill
// that failed, or nothing; a group with no process left in it is no error.
std::string kill_child(pid_t pid);

// What a finished run of the test binary left behind: fixture folders that still exist, and children
// still running (which are then killed). Each is one line, for the test binary's main.
std::vector<std::string> left_behind();
