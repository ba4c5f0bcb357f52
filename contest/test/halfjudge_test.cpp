// Black-box tests of the checker: each runs the built program on fixture files in a fresh folder and
// reads the two result files back.

#include "process.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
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
    std::vector<std::string> a = command("HALFJUDGE");
    a.insert(a.end(), {in, out, ans, unused, score, msg});
    return a;
}

// Absent stands for a file that does not exist.
const char *const absent = nullptr;

struct Case {
    const char *name;
    const char *input, *answer, *output;
    bool right;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Table : public ::testing::TestWithParam<Case> {};

TEST_P(Table, Verdict) {
    const Case &c = GetParam();
    if (c.output)
        keep_seed(c.name, c.output);
    Dir d;
    if (c.input)
        d.write("in", c.input);
    if (c.answer)
        d.write("ans", c.answer);
    if (c.output)
        d.write("out", c.output);
    Outcome r = run(args(), d.path(""));
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("msg"), c.right ? right_msg : error_msg);
    EXPECT_EQ(d.read("score"), c.right ? right_score : error_score);
}

std::string name(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }

// n values 1..n, and an output choosing positions 1..k.
std::string big(int n) {
    std::string s = std::to_string(n) + "\n";
    for (int i = 1; i <= n; i++)
        s += std::to_string(i) + " ";
    return s;
}
std::string first(int k) {
    std::string s = std::to_string(k) + "\n";
    for (int i = 1; i <= k; i++)
        s += std::to_string(i) + "\n";
    return s;
}
// The largest test the flags hold, and one past it.
const std::string in104 = big(104), out52 = first(52), ans52 = std::to_string(52 * 53 / 2) + " 0";
const std::string in105 = big(105), out53 = first(53), ans53 = std::to_string(53 * 54 / 2) + " 0";

// Five values 1 10 100 1000 10000: every selection has a sum of its own.
const char *five = "5\n1 10 100 1000 10000\n";

const Case count[] = {
    {"n5_k2", five, "11 0", "2\n1 2", true},
    {"n5_k3", five, "111 0", "3\n1 2 3", true},
    {"n5_k4", five, "1111 0", "4\n1 2 3 4", false},
    {"n5_k1", five, "1 0", "1\n1", false},
    {"n6_k3", "6\n1 2 3 4 5 6", "6 0", "3\n1 2 3", true},
    {"n6_k2", "6\n1 2 3 4 5 6", "3 0", "2\n1 2", false},
    {"n6_k4", "6\n1 2 3 4 5 6", "10 0", "4\n1 2 3 4", false},
    {"n1_k1", "1\n7", "7 9", "1\n1", true},
    {"n1_k0_sum0", "1\n7", "5 0", "0", true},
    {"n1_k0_no_sum0", "1\n7", "5 7", "0", false},
    {"n0_k0_sum0", "0", "0 3", "0", true},
    {"n0_k0_no_sum0", "0", "3 4", "0", false},
    {"n0_k1", "0", "0 0", "1\n1", false},
    // A negative n reads no value; n / 2 truncates toward zero, so n = -1 allows 0 and -1, n = -3 allows
    // -1 and -2, and a count of 0 or less reads no position.
    {"nminus1_k0", "-1", "0 1", "0", true},
    {"nminus1_kminus1", "-1", "0 1", "-1", true},
    {"nminus3_kminus2", "-3", "0 1", "-2", true},
    {"nminus3_k0", "-3", "0 1", "0", false},
    {"n104_k52", in104.c_str(), ans52.c_str(), out52.c_str(), true},
};

INSTANTIATE_TEST_SUITE_P(Count, Table, ::testing::ValuesIn(count), name);

const Case positions[] = {
    {"in_any_order", five, "10100 0", "2\n5 3", true},
    {"position_0", five, "10 0", "2\n0 2", false},
    {"negative_position", five, "10 0", "2\n-1 2", false},
    {"position_n_plus_1", five, "10 0", "2\n6 2", false},
    {"position_n", five, "10010 0", "2\n5 2", true},
    {"repeated_position", five, "2 0", "2\n1 1", false},
    // Repeated, but the sum 1 + 10 + 1 would match if the third position were added.
    {"repeated_with_matching_sum", five, "12 0", "3\n1 2 1", false},
    {"range_before_repetition", five, "1 0", "3\n1 9 1", false},
    {"fewer_positions_than_k", five, "1 11", "2\n1", false},
    {"no_positions", five, "0 0", "2\n", false},
    {"tokens_after_kth_ignored", five, "11 0", "2\n1 2\n3 junk line\n", true},
    // A position that is missing must never take a value from an earlier read: an earlier value of 1
    // or 3 (k, n, a position) would give a sum of the answer's.
    {"missing_position_no_stale_value", "3\n10 20 30", "10 30", "1", false},
    {"missing_second_position", "3\n10 20 30", "10 30", "2\n1", false},
};
INSTANTIATE_TEST_SUITE_P(Positions, Table, ::testing::ValuesIn(positions), name);

const Case sums[] = {
    {"first_sum", five, "110 7", "2\n2 3", true},
    {"second_sum", five, "7 110", "2\n2 3", true},
    {"neither_sum", five, "7 8", "2\n2 3", false},
    // Both counts may meet either sum.
    {"floor_count_second_sum", five, "111 11", "2\n1 2", true},
    {"ceil_count_first_sum", five, "111 11", "3\n1 2 3", true},
    {"beyond_32_bits", "2\n4000000000 5000000000", "4000000000 1", "1\n1", true},
    {"64_bit_limits", "2\n9223372036854775807 -9223372036854775808", "1 -9223372036854775808", "1\n2", true},
    // The running sum wraps as 64-bit two's complement.
    {"sum_wraps", "4\n9223372036854775807 1 -9223372036854775808 -1", "-9223372036854775808 0", "2\n1 2", true},
    {"sum_wraps_negative", "4\n9223372036854775807 1 -9223372036854775808 -1", "9223372036854775807 0", "2\n3 4",
     true},
    {"wrapped_sum_is_not_the_true_sum", "4\n9223372036854775807 1 0 0", "9223372036854775807 0", "2\n1 2", false},
};
INSTANTIATE_TEST_SUITE_P(Sums, Table, ::testing::ValuesIn(sums), name);

// How a token reads: optional sign, whitespace of any kind before it, the longest integer prefix, a
// non-integer as 0 and an out-of-range token as the nearest 64-bit limit.
const Case tokens[] = {
    {"plus_sign", five, "11 0", "+2\n+1 +2", true},
    {"all_whitespace_kinds", " \t\v\f\r\n5\r\n\v1\f10\t100 \r1000\n10000",
     " \t\v\f\r\n11\v\f\r 0", "\v\f\r\t 2\v\f\r\t 1\v\f\r\t 2", true},
    {"no_final_line_ends", "5\n1 10 100 1000 10000", "11 0", "2\n1 2", true},
    {"crlf_line_ends", "5\r\n1 10 100 1000 10000\r\n", "11 0\r\n", "2\r\n1 2\r\n", true},
    {"integer_prefix_of_position", five, "11 0", "2\n1 2abc", true},
    {"integer_prefix_then_fails", five, "11 0", "2\n1x 2", false},
    {"decimal_point", five, "11 0", "2.0\n1 2", false},
    {"word_as_position", five, "1 0", "2\n1 two", false},
    {"lone_minus_as_position", five, "1 0", "2\n1 -", false},
    {"huge_position", five, "1 0", "2\n1 99999999999999999999", false},
    {"huge_negative_position", five, "1 0", "2\n1 -99999999999999999999", false},
    {"leading_zeros", five, "11 0", "0002\n01 002", true},
    // A word where the count stands reads as 0: accepted for n of -1, 0 or 1 when a sum is 0.
    {"word_count_n1_sum0", "1\n7", "0 5", "none", true},
    {"word_count_n0_sum0", "0", "5 0", "none", true},
    {"word_count_nminus1_sum0", "-1", "0 5", "none", true},
    {"word_count_n1_no_sum0", "1\n7", "5 7", "none", false},
    {"word_count_n2", "2\n0 0", "0 0", "none", false},
    {"huge_count", five, "0 0", "99999999999999999999", false},
    // A word after a valid count: the count is 0 and the rest is never a value.
    {"count_0_then_word", "1\n7", "0 1", "0 x 1", true},
};
INSTANTIATE_TEST_SUITE_P(Tokens, Table, ::testing::ValuesIn(tokens), name);

// The contestant output must hold the count: a missing or empty one rejects, even where a count of 0
// with a reference sum of 0 would be accepted.
const Case missing_output[] = {
    {"absent_output", "1\n7", "0 0", absent, false},
    {"empty_output", "1\n7", "0 0", "", false},
    {"whitespace_output", "0", "0 0", " \n\t\r\n", false},
    {"absent_output_n5", five, "0 0", absent, false},
};
INSTANTIATE_TEST_SUITE_P(MissingOutput, Table, ::testing::ValuesIn(missing_output), name);

// The test's own files must be read in full, or the checker accepts nothing.
const Case data[] = {
    {"absent_input", absent, "0 0", "0", false},
    {"empty_input", "", "0 0", "0", false},
    {"short_input", "5\n1 10 100 1000", "11 0", "2\n1 2", false},
    {"word_in_input", "5\n1 10 x 1000 10000", "11 0", "2\n1 2", false},
    {"huge_value_in_input", "5\n1 10 99999999999999999999 1000 10000", "11 0", "2\n1 2", false},
    {"word_as_n", "n", "0 0", "0", false},
    {"absent_answer", five, absent, "2\n1 2", false},
    {"empty_answer", "0", "", "0", false},
    {"one_sum_only", "0", "0", "0", false},
    {"word_as_sum", five, "11 x", "2\n1 2", false},
    // 105 values: the flags hold 104, so even a selection that would match is rejected.
    {"n105", in105.c_str(), ans53.c_str(), out53.c_str(), false},
};
INSTANTIATE_TEST_SUITE_P(TestData, Table, ::testing::ValuesIn(data), name);

// A folder as the input or answer file opens but cannot be read.
TEST(TestData, FolderAsDataFile) {
    for (const char *which : {"in", "ans"}) {
        Dir d;
        d.write("in", "1\n7");
        d.write("ans", "0 0");
        d.write("out", "0");
        std::string dir = std::string(which) + ".d";
        mkdir(d.path(dir).c_str(), 0700);
        Outcome r = run(std::string(which) == "in" ? args(dir) : args("in", "out", dir), d.path(""));
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 0) << which;
        EXPECT_EQ(d.read("msg"), error_msg) << which;
        EXPECT_EQ(d.read("score"), error_score) << which;
    }
}


// The files of a run that reaches an accepted verdict, for the tests of the frame around the rules.
void accepted_fixture(const Dir &d, bool with_input = true) {
    if (with_input)
        d.write("in", "1\n7\n");
    d.write("ans", "7 0\n");
    d.write("out", "1\n1\n");
}

// Waits until a file holds `bytes`, as a file another process writes does in a moment.
bool holds(const Dir &d, const std::string &name, const std::string &bytes) {
    for (int i = 0; i < 15000; i++) {
        if (d.read(name) == bytes)
            return true;
        usleep(2000);
    }
    return false;
}

// One line from a FIFO, up to and including its line feed. The reader stops there and closes its end at
// once, so that the checker's next open of the FIFO waits for the next reader.
std::string line_from(const std::string &fifo) {
    int fd = open(fifo.c_str(), O_RDONLY);
    std::string line;
    for (char c; fd >= 0 && ::read(fd, &c, 1) == 1;) {
        line += c;
        if (c == '\n')
            break;
    }
    if (fd >= 0)
        close(fd);
    return line;
}

// Writes `bytes` into a FIFO, waiting for its reader to open it.
void feed(const std::string &fifo, const std::string &bytes) {
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST(Protocol, RejectionStandsBeforeInputIsOpened) {
    Dir d;
    accepted_fixture(d, false);
    d.fifo("in");
    Child c(args(), d.path(""));
    // The checker blocks opening the FIFO; by then the rejection must be in both files.
    EXPECT_TRUE(holds(d, "msg", error_msg));
    EXPECT_TRUE(holds(d, "score", error_score));
    EXPECT_TRUE(c.running());
    feed(d.path("in"), "1\n7\n");
    ASSERT_TRUE(c.wait(60));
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
    ASSERT_TRUE(holds(d, "score", error_score));
    c.kill();
    EXPECT_EQ(d.read("msg"), error_msg);
    EXPECT_EQ(d.read("score"), error_score);
}

// The score file as a FIFO: each time the checker opens it, the message file must already hold the
// verdict being written, so the message file always comes first and is flushed at once. The input file
// is a FIFO too, which holds the checker between the two verdicts until the first reader has gone.
TEST(Protocol, MessageFileWrittenBeforeScoreFile) {
    Dir d;
    accepted_fixture(d, false);
    d.fifo("in");
    d.fifo("score");
    Child c(args(), d.path(""));
    EXPECT_TRUE(holds(d, "msg", error_msg));
    EXPECT_EQ(line_from(d.path("score")), error_score);
    feed(d.path("in"), "1\n7\n");
    EXPECT_TRUE(holds(d, "msg", right_msg));
    EXPECT_EQ(line_from(d.path("score")), right_score);
    ASSERT_TRUE(c.wait(60));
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
        ASSERT_TRUE(r.ended) << unused;
        EXPECT_EQ(r.status, 0) << unused;
        EXPECT_EQ(d.read("msg"), right_msg) << unused;
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "fifo", "in", "msg", "out", "score"})) << unused;
    }
}

// The contestant output as a FIFO held open after the data: the checker must end without reading
// past the token that decided, or it would wait for ever.
TEST(Protocol, NoReadingPastTheDecidingToken) {
    struct {
        const char *what, *output;
        bool right;
    } cases[] = {
        {"count rule broken", "4\n", false},
        {"range rule broken at 0", "3\n0\n", false},
        {"range rule broken at n + 1", "3\n6\n", false},
        {"repetition rule broken", "3\n1\n1\n", false},
        {"all k positions read", "2\n1\n2\n", true},
    };
    for (const auto &t : cases) {
        Dir d;
        d.write("in", five);
        d.write("ans", "11 0");
        d.fifo("out");
        Child c(args(), d.path(""));
        int fd = open(d.path("out").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, t.output, strlen(t.output)), static_cast<ssize_t>(strlen(t.output)));
        EXPECT_TRUE(c.wait(60)) << t.what;
        close(fd);
        c.wait(60);
        EXPECT_EQ(c.status(), 0) << t.what;
        EXPECT_EQ(d.read("msg"), t.right ? right_msg : error_msg) << t.what;
        EXPECT_EQ(d.read("score"), t.right ? right_score : error_score) << t.what;
    }
}

// Each result file is emptied before it is written: one line remains, whatever was there.
TEST(Protocol, ResultFilesRewrittenFromEmpty) {
    for (bool right : {true, false}) {
        Dir d;
        accepted_fixture(d);
        if (!right)
            d.write("out", "1\n2\n");
        d.write("msg", "an old and much longer verdict\nand another line\n");
        d.write("score", "100\n100\n");
        Outcome r = run(args(), d.path(""));
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(d.read("msg"), right ? right_msg : error_msg);
        EXPECT_EQ(d.read("score"), right ? right_score : error_score);
    }
}

TEST(Protocol, ExtraArgumentsIgnored) {
    Dir d;
    accepted_fixture(d);
    std::vector<std::string> a = args();
    a.push_back("extra");
    Outcome r = run(a, d.path(""));
    ASSERT_TRUE(r.ended);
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
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 2) << given;
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("usage: halfjudge ", 0), 0u) << r.err;
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "in", "out"})) << given;
    }
}

// A result file that cannot be written: one line on standard error naming it, and status 1.
TEST(Protocol, UnwritableResultFile) {
    struct {
        const char *score, *msg, *failed;
    } cases[] = {
        {"score", "no/such/msg", "no/such/msg"},
        {"no/such/score", "msg", "no/such/score"},
        {"score", "/dev/full", "/dev/full"},
        {"/dev/full", "msg", "/dev/full"},
    };
    for (const auto &t : cases) {
        Dir d;
        accepted_fixture(d);
        Outcome r = run(args("in", "out", "ans", "unused", t.score, t.msg), d.path(""));
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 1) << t.failed;
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_EQ(r.err, std::string("halfjudge: cannot write ") + t.failed + "\n");
        if (std::string(t.msg) == "msg") // the message file comes first and holds the rejection
            EXPECT_EQ(d.read("msg"), error_msg);
    }
}

// Contestant outputs that once made the fuzzer find a crash or a hang, each against the test shape it
// was found with (the file name's first word): the run must end as any run does.
TEST(Fuzz, Regressions) {
    const std::string fuzz = SOURCE_DIR "/contest/fuzz/";
    for (const auto &f : files_in(fuzz + "regressions")) {
        std::string shape = fuzz + "shapes/" + f.first.substr(0, f.first.find('-'));
        Dir d;
        d.write("out", f.second);
        Outcome r = run(args(shape + ".in", "out", shape + ".ans"), d.path(""));
        ASSERT_TRUE(r.ended) << f.first;
        EXPECT_EQ(r.status, 0) << f.first;
        EXPECT_EQ(r.err, "") << f.first;
        std::string msg = d.read("msg"), score = d.read("score");
        EXPECT_TRUE(msg == right_msg || msg == error_msg) << f.first;
        EXPECT_EQ(score, msg == right_msg ? right_score : error_score) << f.first;
    }
}

TEST(Sample, Accepted) {
    const std::string g = SOURCE_DIR "/contest/data/g/";
    Dir d;
    Outcome r = run(args(g + "1.in", SOURCE_DIR "/contest/contestant/g/1.out", g + "1.ans"), d.path(""));
    ASSERT_TRUE(r.ended);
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
    long long lo = broken == Broken::repetition ? 4 : broken == Broken::count || broken == Broken::sum ? 0 : 2;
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
        const long long bad[] = {0, -1, n + 1, 105, -static_cast<long long>(rng() >> 1),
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
    for (int t = 0; t < 100; t++) {
        Generated g = generate(rng, GetParam());
        Dir d;
        d.write("in", g.input);
        d.write("ans", g.answer);
        d.write("out", g.output);
        Outcome r = run(args(), d.path(""));
        ASSERT_TRUE(r.ended);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(d.read("msg"), right ? right_msg : error_msg)
            << "test " << t << "\ninput:\n" << g.input << "\nanswer: " << g.answer << "\noutput:\n" << g.output;
        ASSERT_EQ(d.read("score"), right ? right_score : error_score);
    }
}

const char *const broken_names[] = {"valid", "count_broken", "range_broken", "repetition",
                                    "no_sum", "truncated",    "word"};
void PrintTo(Broken b, std::ostream *os) { *os << broken_names[static_cast<int>(b)]; }
std::string broken_name(const ::testing::TestParamInfo<Broken> &i) { return broken_names[static_cast<int>(i.param)]; }
INSTANTIATE_TEST_SUITE_P(Generated, Random,
                         ::testing::Values(Broken::none, Broken::count, Broken::range, Broken::repetition,
                                           Broken::sum, Broken::truncated, Broken::word),
                         broken_name);

} // namespace
