// Black-box test support: what a test binary includes.
//
// It runs a program under test as a child process with a deadline, gives it fixture folders, and
// bounds what a test reads of what it wrote. Each part is a header of its own:
// - folder.h: fixture folders, and what a test reads of a file;
// - child.h: a program under test as a child, its limits, its deadline, and the wrappers around it;
// - steps.h: waits for a program's next step (a file's content, a FIFO opened, a line in a FIFO);
// - project.h: the program under test, the platform, the tools on PATH, the project's files.
//
// What it defends against is what the programs the suite runs can do: the two programs as built, wrong
// builds of them (a mutant, a half-done change), and the small shell, env and strace wrappers that tests
// put around them. Such a program may hang, write or allocate without end, crash, or leave a wrapper's
// child in its process group; each ends in a failed test, within the deadline, leaving no process. It
// also defends against what the person running the suite does: Ctrl-C, a kill, CTest's timeout, a
// loaded machine. A test binary killed so leaves its fixture folders where TMPDIR points, which the
// build gives every test inside the build tree, and empties before each run.
//
// It does not defend against a program that forks away, makes a session of its own, mounts, plants
// files in other tests' folders, or signals the test binary: none of the suite's programs does.
#pragma once

#include "child.h"
#include "folder.h"
#include "project.h"
#include "steps.h"
