/*
 * Polls on the steady clock for things another process does, turning each outcome into a
 * GoogleTest result or failure. The wait on a child wraps the plain wait, stopping it also when
 * the child ends; writer goes through it, and feed chains writer and written. line_from and
 * written run poll loops of their own on non-blocking descriptors, so neither a missing peer nor a
 * full pipe can hold them past the deadline.
 */
#include "steps.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// Milliseconds left before `end`, at most `most`, and at least 0.
int left(std::chrono::steady_clock::time_point end, int most) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Never negative, as poll takes a negative timeout as no limit: with `most` 10, 4 ms to go
    // gives 4, and 25 ms past the end gives 0.
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms.count(), most)));
}
} // namespace

::testing::AssertionResult within(const std::string &what, const std::function<bool()> &done,
                                  double seconds) {
    // The condition is looked at before the clock, so it is tried at least once, and once more
    // after the last sleep.
    for (auto end = until(seconds); !done(); usleep(2000))
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure() << "waited " << in_seconds(seconds) << " s for " << what;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult within(Child &c, const std::string &what, const std::function<bool()> &done,
                                  double seconds) {
    bool ended = false;
    const ::testing::AssertionResult waited = within(
        what,
        [&] {
            // Either outcome stops the inner wait with success; `ended` tells them apart, and is
            // set only after a look that found the step not done.
            return done() || (ended = !c.running());
        },
        seconds);
    // What the child did before it ended is there once its end is seen.
    if (ended && !done())
        return ::testing::AssertionFailure()
               << "the program ended (status " << c.status() << ") before " << what;
    if (!waited) {
        c.kill();
        return ::testing::AssertionFailure() << waited.message() << ": killed it";
    }
    return ::testing::AssertionSuccess();
}

std::string line_from(Child &c, const std::string &fifo) {
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << fifo << " to read";
        return "";
    }
    std::string line;
    bool ended = false; // by a line feed, or by the writer closing its end
    bool gone = false;  // the program had ended at the last look, before the last poll
    for (auto end = until(); !ended && line.size() < most_read;) {
        pollfd p{fd, POLLIN, 0};
        // No end of file shows before a writer has come: until one has, a poll sees nothing.
        if (poll(&p, 1, gone ? 0 : left(end, 10)) > 0) {
            char ch = 0;
            ssize_t got = ::read(fd, &ch, 1);
            if (got == 1)
                line += ch;
            // A failed read leaves `ch` at 0, so it does not pass for a line end.
            ended = got == 0 || ch == '\n';
        } else if (gone) {
            break;
        } else if (std::chrono::steady_clock::now() > end) {
            c.kill();
            break;
        } else {
            // The loop goes on after the end is seen, so that bytes still in the FIFO are read
            // before an empty poll breaks it.
            gone = !c.running();
        }
    }
    close(fd);
    if (!ended && line.size() >= most_read)
        ADD_FAILURE() << "read " << most_read << " bytes from " << fifo
                      << " and no line end: " << ::testing::PrintToString(line);
    else if (!ended)
        ADD_FAILURE() << (gone ? "the program ended (status " + std::to_string(c.status()) + ")"
                               : "waited " + in_seconds(deadline) + " s, and killed it,")
                      << " with no line written into " << fifo << "; got " << ::testing::PrintToString(line);
    return line;
}

int writer(Child &c, const std::string &fifo) {
    int fd = -1;
    EXPECT_TRUE(within(c, "a reader of " + fifo, [&] {
        // Opening a FIFO this way fails while it has no reader, so the open is itself the test; no
        // look follows a successful one, so one descriptor is opened.
        return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    }));
    return fd;
}

::testing::AssertionResult written(int fd, const std::string &bytes) {
    size_t done = 0;
    for (auto end = until(); done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // A write may take only part: of 70000 bytes, a pipe with room for 65536 takes those
            // first, and the other 4464 once it is drained.
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return ::testing::AssertionFailure()
                   << "wrote " << done << " of " << bytes.size() << " bytes: " << std::strerror(errno);
        pollfd p{fd, POLLOUT, 0};
        if (std::chrono::steady_clock::now() > end || poll(&p, 1, left(end, 1000)) < 0)
            return ::testing::AssertionFailure() << "wrote " << done << " of " << bytes.size()
                                                 << " bytes within " << in_seconds(deadline) << " s";
    }
    return ::testing::AssertionSuccess();
}

void feed(Child &c, const std::string &fifo, const std::string &bytes) {
    int fd = writer(c, fifo);
    if (fd < 0)
        return;
    EXPECT_TRUE(written(fd, bytes)) << fifo;
    close(fd);
}
