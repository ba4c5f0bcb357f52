// Black-box tests of the checker's six-argument protocol alone: each runs the built program on fixture
// files in a fresh folder and reads the two result files back. The verdict tables and the faults of
// reading go through every protocol, this one among them, in protocols_test.cpp.

#include "cases.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <poll.h>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string nl = line_end();
const std::string right_msg = "Right!" + nl, right_score = "10" + nl;
const std::string error_msg = "Error!" + nl, error_score = "0" + nl;

// The six arguments, with the files named as a fixture folder holds them.
std::vector<std::string> args(const std::string &in = "in", const std::string &out = "out",
                              const std::string &ans = "ans", const std::string &unused = "unused",
                              const std::string &score = "score", const std::string &msg = "msg") {
    std::vector<std::string> a = command("HALFJUDGE", HALFJUDGE_BUILT);
    a.insert(a.end(), {in, out, ans, unused, score, msg});
    return a;
}

// The files of a run that reaches an accepted verdict, for the tests of the frame around the rules.
void accepted_fixture(const Dir &d, bool with_input = true) {
    if (with_input)
        d.write("in", "1\n7\n");
    d.write("ans", "7 0\n");
    d.write("out", "1\n1\n");
}

// Whether a file holds `bytes`, once it does: the waits for the checker's next step (steps.h) end as
// soon as the checker has ended.
::testing::AssertionResult holds(Child &c, const Dir &d, const std::string &name, const std::string &bytes) {
    return within(c, name + " to hold " + ::testing::PrintToString(bytes), [&] {
        return d.read(name) == bytes;
    });
}

TEST(Protocol, RejectionStandsBeforeInputIsOpened) {
    Dir d;
    accepted_fixture(d, false);
    d.fifo("in");
    Child c(args(), d.path(""));
    // The checker blocks opening the FIFO; by then the rejection must be in both files.
    EXPECT_TRUE(holds(c, d, "msg", error_msg));
    EXPECT_TRUE(holds(c, d, "score", error_score));
    EXPECT_TRUE(c.running());
    feed(c, d.path("in"), "1\n7\n");
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(d.read("msg"), right_msg);
    EXPECT_EQ(d.read("score"), right_score);
}

// Killed while it waits on its input, the checker leaves the rejection behind.
TEST(Protocol, KilledRunLeavesTheRejection) {
    Dir d;
    accepted_fixture(d, false);
    d.fifo("in");
    Child c(args(), d.path(""));
    ASSERT_TRUE(holds(c, d, "score", error_score));
    c.kill();
    EXPECT_EQ(d.read("msg"), error_msg);
    EXPECT_EQ(d.read("score"), error_score);
}

// The score file as a FIFO: the message file must hold each verdict before the score file gets it, so
// the message file always comes first and is flushed at once. The rejection is read from the score file
// as soon as it comes, and the message file must hold it by then. The final verdict comes once the test
// feeds the input file, a FIFO too: the test opens the score file only once the message file holds it,
// so that a checker that opens the score file first waits there. (The checker's score file of the
// rejection stays open until it opens the message file again.)
TEST(Protocol, MessageFileWrittenBeforeScoreFile) {
    Dir d;
    accepted_fixture(d, false);
    d.fifo("in");
    d.fifo("score");
    Child c(args(), d.path(""));
    EXPECT_EQ(line_from(c, d.path("score")), error_score);
    EXPECT_EQ(d.read("msg"), error_msg) << "the message file, once the rejection is in the score file";
    feed(c, d.path("in"), "1\n7\n");
    EXPECT_TRUE(holds(c, d, "msg", right_msg));
    EXPECT_EQ(line_from(c, d.path("score")), right_score);
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0);
}

// Argument 4 is never opened: not a FIFO (opening one would block), not a path that cannot exist, not
// an empty one; and no file is made for it.
TEST(Protocol, Argument4NeverOpened) {
    for (const char *unused : {"fifo", "no/such/folder/file", ""}) {
        Dir d;
        accepted_fixture(d);
        d.fifo("fifo");
        Outcome r = run(args("in", "out", "ans", unused), d.path(""));
        ASSERT_TRUE(r.ended) << unended() << unused;
        EXPECT_EQ(r.status, 0) << unused;
        EXPECT_EQ(d.read("msg"), right_msg) << unused;
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "fifo", "in", "msg", "out", "score"}))
            << unused;
        if (HasFailure())
            break;
    }
}

TEST(Protocol, ExtraArgumentsIgnored) {
    Dir d;
    accepted_fixture(d);
    std::vector<std::string> a = args();
    a.push_back("extra");
    Outcome r = run(a, d.path(""));
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("msg"), right_msg);
}

bool one_line(const std::string &s) { return !s.empty() && s.find('\n') == s.size() - 1; }

// Fewer than six arguments: a usage line, status 2, and no file is touched.
TEST(Protocol, FewerThanSixArguments) {
    for (size_t given = 0; given < 6; given++) {
        Dir d;
        accepted_fixture(d);
        std::vector<std::string> a = args();
        a.resize(a.size() - 6 + given);
        Outcome r = run(a, d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, 2) << given;
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("usage: halfjudge ", 0), 0u) << r.err;
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "in", "out"})) << given;
        if (HasFailure())
            break;
    }
}

// A result file named as one of the three files read: the rejection, written first, would overwrite
// it. A usage line naming the clash, status 2, and every file as it was.
TEST(Protocol, ResultFileNamedAsAFileToRead) {
    struct {
        const char *score, *msg, *clash;
    } cases[] = {
        {"ans", "msg", "ANSWER and SCORE are both ans"},
        {"score", "ans", "ANSWER and MESSAGE are both ans"},
        {"in", "msg", "INPUT and SCORE are both in"},
        {"score", "out", "OUTPUT and MESSAGE are both out"},
    };
    for (const auto &t : cases) {
        Dir d;
        accepted_fixture(d);
        Outcome r = run(args("in", "out", "ans", "unused", t.score, t.msg), d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, 2) << t.clash;
        EXPECT_EQ(r.err, std::string("halfjudge: ") + t.clash +
                             "; usage: halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE\n");
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "in", "out"})) << t.clash;
        EXPECT_EQ(d.read("in"), "1\n7\n") << t.clash;
        EXPECT_EQ(d.read("ans"), "7 0\n") << t.clash;
        EXPECT_EQ(d.read("out"), "1\n1\n") << t.clash;
        if (HasFailure())
            break;
    }
}

// A result file that cannot be written: one line on standard error naming it and why, and status 1.
TEST(Protocol, UnwritableResultFile) {
    struct {
        const char *score, *msg, *failed;
    } cases[] = {
        {"score", "no/such/msg", "no/such/msg: No such file or directory"},
        {"no/such/score", "msg", "no/such/score: No such file or directory"},
        {"score", "folder", "folder: Is a directory"},
        {"score", "/dev/full", "/dev/full: No space left on device"},
        {"/dev/full", "msg", "/dev/full: No space left on device"},
    };
    for (const auto &t : cases) {
        Dir d;
        accepted_fixture(d);
        d.write("score", "an earlier score\n");
        mkdir(d.path("folder").c_str(), 0700);
        Outcome r = run(args("in", "out", "ans", "unused", t.score, t.msg), d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, 1) << t.failed;
        EXPECT_EQ(r.err, std::string("halfjudge: cannot write ") + t.failed + "\n");
        if (std::string(t.msg) == "msg") // the message file comes first and holds the rejection
            EXPECT_EQ(d.read("msg"), error_msg);
        else // the score file is not touched once the message file could not be written
            EXPECT_EQ(d.read("score"), "an earlier score\n") << t.failed;
        if (HasFailure())
            break;
    }
}

// Under a file-size limit too small for a line, the system ends the checker with SIGXFSZ at its first
// write: a death by a signal, which a judging system takes as a failure, with the message file emptied
// and the score file untouched.
TEST(Protocol, FileSizeLimit) {
    Dir d;
    accepted_fixture(d);
    d.write("score", "an earlier score\n");
    Outcome r = run(limited("-f 0", args()), d.path(""));
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "in", "msg", "out", "score"})); // msg made, empty
    EXPECT_EQ(d.read("msg"), "");
    EXPECT_EQ(d.read("score"), "an earlier score\n");
}

// The input, the answer and the contestant output are opened in this order, each once the one before
// has been read: all three are FIFOs, and each is fed as soon as the checker has opened it.
TEST(Protocol, FilesReadInTheirOrder) {
    Dir d;
    const std::pair<std::string, std::string> files[] = {
        {"in", "1\n7\n"}, {"ans", "7 0\n"}, {"out", "1\n1\n"}};
    for (const auto &f : files)
        d.fifo(f.first);
    Child c(args(), d.path(""));
    // Each FIFO is opened to write, and fed, as soon as the checker has it open to read.
    std::vector<std::string> order;
    EXPECT_TRUE(within(c, "the checker to open all three files", [&] {
        for (const auto &f : files) {
            if (std::find(order.begin(), order.end(), f.first) != order.end())
                continue;
            int fd = open(d.path(f.first).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            order.push_back(f.first);
            EXPECT_TRUE(written(fd, f.second)) << f.first;
            close(fd);
        }
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"in", "ans", "out"}))
        << "the files in the order they were opened";
    ASSERT_TRUE(c.wait(deadline)) << unended();
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(d.read("msg"), right_msg);
}

// The final verdict, rejected at the sum as well as accepted, writes both result files anew: they are
// taken away while the checker waits on its input, a FIFO, after the rejection. A rule broken before the
// sum, each in a case of its own, writes nothing more, so they stay away. When their folder has gone too,
// the final verdict cannot reach its file, and the run fails with status 1.
TEST(Protocol, FinalVerdictWrittenAnew) {
    const char *one = "1\n7\n", *four = "4\n7 0 0 0\n";
    struct {
        const char *what, *input, *answer, *output;
        bool folder_too;
        int status;
        std::string msg, score, err;
    } cases[] = {
        {"rejected at the sum", one, "8 0", "1\n1\n", false, 0, error_msg, error_score, ""},
        {"accepted", one, "7 0", "1\n1\n", false, 0, right_msg, right_score, ""},
        {"count rule broken", one, "7 0", "2\n1 1\n", false, 0, "", "", ""},
        {"range rule broken", one, "7 0", "1\n2\n", false, 0, "", "", ""},
        {"repetition rule broken", four, "7 0", "2\n1 1\n", false, 0, "", "", ""},
        {"output ends short", one, "7 0", "1\n", false, 0, "", "", ""},
        {"output holds no count", one, "0 0", "", false, 0, "", "", ""},
        {"output does not exist", one, "0 0", absent, false, 0, "", "", ""},
        {"folder gone", one, "7 0", "1\n1\n", true, 1, "", "",
         "halfjudge: cannot write res/msg: No such file or directory\n"},
    };
    for (const auto &t : cases) {
        Dir d;
        d.write("ans", t.answer);
        if (t.output)
            d.write("out", t.output);
        d.fifo("in");
        mkdir(d.path("res").c_str(), 0700);
        Child c(args("in", "out", "ans", "unused", "res/score", "res/msg"), d.path(""));
        ASSERT_TRUE(holds(c, d, "res/score", error_score)) << t.what;
        unlink(d.path("res/msg").c_str());
        unlink(d.path("res/score").c_str());
        if (t.folder_too)
            rmdir(d.path("res").c_str());
        feed(c, d.path("in"), t.input);
        ASSERT_TRUE(c.wait(deadline)) << unended() << t.what;
        EXPECT_EQ(c.status(), t.status) << t.what;
        EXPECT_EQ(c.err(), t.err) << t.what;
        EXPECT_EQ(d.read("res/msg"), t.msg) << t.what;
        EXPECT_EQ(d.read("res/score"), t.score) << t.what;
        if (HasFailure())
            break;
    }
}

// Contestant outputs that once made the fuzzer find a crash or a hang, each against the test shape it
// was found with (the file name's first word): the run must end as any run does. Skipped while the
// fuzzer has kept none.
TEST(Fuzz, Regressions) {
    const std::string fuzz = SOURCE_DIR "/contest/fuzz/";
    const auto kept = files_in(fuzz + "regressions");
    if (kept.empty())
        GTEST_SKIP() << "no input kept in contest/fuzz/regressions: nothing to run";
    for (const auto &f : kept) {
        std::string shape = fuzz + "shapes/" + f.first.substr(0, f.first.find('-'));
        Dir d;
        d.write("in", project_file(shape + ".in"));
        d.write("ans", project_file(shape + ".ans"));
        d.write("out", f.second);
        Outcome r = run(args(), d.path(""));
        ASSERT_TRUE(r.ended) << unended() << f.first;
        EXPECT_EQ(r.status, 0) << f.first;
        EXPECT_EQ(r.err, "") << f.first;
        std::string msg = d.read("msg"), score = d.read("score");
        EXPECT_TRUE(msg == right_msg || msg == error_msg) << f.first;
        EXPECT_EQ(score, msg == right_msg ? right_score : error_score) << f.first;
        if (HasFailure())
            break;
    }
}

TEST(Sample, Accepted) {
    const std::string g = SOURCE_DIR "/contest/data/g/";
    Dir d;
    d.write("in", project_file(g + "1.in"));
    d.write("ans", project_file(g + "1.ans"));
    d.write("out", project_file(SOURCE_DIR "/contest/contestant/g/1.out"));
    Outcome r = run(args(), d.path(""));
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("msg"), right_msg);
    EXPECT_EQ(d.read("score"), right_score);
}

// Generated tests, from a fixed seed: a random test of 0 to 104 values across the 64-bit range, a random
// valid selection of either allowed count, and an answer of which one sum is the selection's. As it is
// the selection must be accepted; with exactly one rule broken it must be rejected.
enum class Broken { none, count, range, repetition, sum, truncated, word };

struct Generated {
    std::string input, answer, output;
};

Generated generate(std::mt19937_64 &rng, Broken broken) {
    // Breaking a position needs one, and a repetition needs two.
    long long lo = broken == Broken::repetition                       ? 4
                   : broken == Broken::count || broken == Broken::sum ? 0
                                                                      : 2;
    long long n = std::uniform_int_distribution<long long>(lo, 104)(rng);
    std::vector<long long> w(static_cast<size_t>(n) + 1);
    Generated g;
    g.input = std::to_string(n) + "\n";
    for (long long i = 1; i <= n; i++) {
        w[static_cast<size_t>(i)] = static_cast<long long>(rng());
        g.input += std::to_string(w[static_cast<size_t>(i)]) + (i % 10 ? " " : "\n");
    }

    long long k = rng() % 2 ? n / 2 : n - n / 2;
    std::vector<long long> pos(static_cast<size_t>(n));
    std::iota(pos.begin(), pos.end(), 1);
    std::shuffle(pos.begin(), pos.end(), rng);
    pos.resize(static_cast<size_t>(k));
    unsigned long long s = 0;
    for (long long x : pos)
        s += static_cast<unsigned long long>(w[static_cast<size_t>(x)]);

    // One sum is the selection's, in either place; the other is random.
    long long hit = static_cast<long long>(s), other = static_cast<long long>(rng());
    if (broken == Broken::sum)
        while (hit == static_cast<long long>(s) || other == static_cast<long long>(s))
            hit = static_cast<long long>(rng()), other = static_cast<long long>(rng());
    g.answer = rng() % 2 ? std::to_string(hit) + " " + std::to_string(other)
                         : std::to_string(other) + " " + std::to_string(hit);

    std::vector<std::string> tokens;
    for (long long x : pos)
        tokens.push_back(std::to_string(x));
    size_t at = pos.empty() ? 0 : static_cast<size_t>(rng() % pos.size());
    switch (broken) {
    case Broken::count: // one past ⌈n/2⌉, or one short of ⌊n/2⌋
        k = rng() % 2 || n < 2 ? n - n / 2 + 1 : n / 2 - 1;
        break;
    case Broken::range: {
        const long long bad[] = {0,
                                 -1,
                                 n + 1,
                                 105,
                                 -static_cast<long long>(rng() >> 1),
                                 static_cast<long long>(rng() >> 1) + n + 1};
        tokens[at] = std::to_string(bad[rng() % 6]);
        break;
    }
    case Broken::repetition:
        tokens[at] = tokens[(at + 1 + rng() % (pos.size() - 1)) % pos.size()];
        break;
    case Broken::truncated:
        tokens.resize(at);
        break;
    case Broken::word:
        tokens[at] = "x" + tokens[at];
        break;
    case Broken::none:
    case Broken::sum:
        break;
    }
    g.output = std::to_string(k) + "\n";
    for (const auto &t : tokens)
        g.output += t + "\n";
    return g;
}

class Random : public ::testing::TestWithParam<Broken> {};

TEST_P(Random, Verdicts) {
    std::mt19937_64 rng(20261220 + static_cast<unsigned>(GetParam()));
    bool right = GetParam() == Broken::none;
    Runs runs("halfjudge (" + command("HALFJUDGE", HALFJUDGE_BUILT).back() + ")", 100);
    for (int t = 0; t < 100 && runs.next(); t++) {
        Generated g = generate(rng, GetParam());
        Dir d;
        d.write("in", g.input);
        d.write("ans", g.answer);
        d.write("out", g.output);
        Outcome r = run(args(), d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(d.read("msg"), right ? right_msg : error_msg)
            << "test " << t << "\ninput:\n"
            << g.input << "\nanswer: " << g.answer << "\noutput:\n"
            << g.output;
        ASSERT_EQ(d.read("score"), right ? right_score : error_score);
    }
}

const char *const broken_names[] = {"valid",  "count_broken", "range_broken", "repetition",
                                    "no_sum", "truncated",    "word"};
void PrintTo(Broken b, std::ostream *os) { *os << broken_names[static_cast<int>(b)]; }
std::string broken_name(const ::testing::TestParamInfo<Broken> &i) {
    return broken_names[static_cast<int>(i.param)];
}
INSTANTIATE_TEST_SUITE_P(Generated, Random,
                         ::testing::Values(Broken::none, Broken::count, Broken::range, Broken::repetition,
                                           Broken::sum, Broken::truncated, Broken::word),
                         broken_name);

} // namespace
