// Black-box test support: what a test binary includes. Each part is a header of its own:
// - folder.h: fixture folders, and what a test reads of a file;
// - child.h: a program under test as a child process, in a PID namespace of its own, with a deadline;
// - binary.h: what the test binary does at its start, at a signal that ends it, and at its end;
// - project.h: the program under test, the platform, the tools on PATH, the project's files.
#pragma once

#include "binary.h"
#include "child.h"
#include "folder.h"
#include "project.h"
