// Waits for a program's next step: a file's content, a FIFO opened, a line written into a FIFO. Each
// has the deadline, and ends as soon as the step can no longer come because the program has ended, so
// that a wrong program fails its test in moments. A program that has not taken its step by the deadline
// is hung: the wait kills it, so that every later wait of the test ends at once.
#pragma once

#include "child.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

// Succeeds once `done` holds; fails, saying so, once the child has ended with it still false, or when
// `seconds` pass first. `what` names what is waited for.
::testing::AssertionResult within(Child &c, const std::string &what, const std::function<bool()> &done,
                                  double seconds = deadline);

// Succeeds once `done` holds, looking every 2 ms; fails, saying so, when `seconds` pass first: for what
// no child of the test's own can cut short (processes that a killed child left, a grandchild's state).
::testing::AssertionResult within(const std::string &what, const std::function<bool()> &done,
                                  double seconds = deadline);

// One line from a FIFO that the child writes, up to and including its line feed, or what came before
// the writer closed it. The read end is opened without waiting and closed once the line is in, so that
// the program's next open of the FIFO waits for the next reader. At most `most_read` bytes: a longer
// line, or no line at all, fails the test.
std::string line_from(Child &c, const std::string &fifo);

// The FIFO opened to write, without waiting, once the child has it open to read; -1, failing the test,
// when it does not.
int writer(Child &c, const std::string &fifo);

// Writes `bytes` into a FIFO or pipe opened without waiting, waiting at most the deadline for room in it
// (a wrong program may hold it full). Fails at once when its reader has gone.
::testing::AssertionResult written(int fd, const std::string &bytes);

// Writes `bytes` into a FIFO once the child has it open to read, and closes it.
void feed(Child &c, const std::string &fifo, const std::string &bytes);
