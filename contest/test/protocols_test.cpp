// Black-box tests of the checker built for the other judging systems: as testlib's checkers are called,
// as the problem package format calls its output validators, and as CMS calls its checkers. Each runs
// one build through that system's call as its documentation states it (the arguments, standard input,
// the feedback folder), and reads back what the system reads: the exit status, and the line that says
// why, or the score and the text for the contestant.

#include "cases.h"
#include "support.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string nl = line_end();

// The calls tried: testlib's without a result file, where the line goes onto standard error, and with
// one; the package format's, with FEEDBACK_DIR written with a trailing slash; CMS's.
enum class Call { testlib, testlib_result, kattis, cms };
const char *const call_names[] = {"testlib", "testlib_result", "kattis", "cms"};
void PrintTo(Call call, std::ostream *os) { *os << call_names[static_cast<int>(call)]; }

// The build that a call runs: the one that HALFJUDGE_TESTLIB, HALFJUDGE_KATTIS or HALFJUDGE_CMS names,
// else this build's.
std::vector<std::string> build_for(Call call) {
    switch (call) {
    case Call::testlib:
    case Call::testlib_result:
        return command("HALFJUDGE_TESTLIB", HALFJUDGE_TESTLIB_BUILT);
    case Call::kattis:
        return command("HALFJUDGE_KATTIS", HALFJUDGE_KATTIS_BUILT);
    case Call::cms:
        break;
    }
    return command("HALFJUDGE_CMS", HALFJUDGE_CMS_BUILT);
}

// What a judging system reads of a run: its exit status; the line that says why (testlib's on standard
// error or in the result file, the package format's in judgemessage.txt), or CMS's score on standard
// output; CMS's text for the contestant, on standard error; and what a run wrote where its protocol
// has nothing go.
struct Seen {
    bool ended;
    int status;
    std::string line, text, stray;
};

// Runs the call in a fixture folder that holds the test's files as in and ans, and the contestant's
// output as out where it is there (in the package format, standard input is then empty), with `more`
// arguments after the protocol's own; under strace with `strace_options` where there are any, its trace
// in the file trace.
Seen judge(Call call, const Dir &d, const std::vector<std::string> &more = {},
           const std::vector<std::string> &strace_options = {}) {
    std::vector<std::string> argv = build_for(call);
    int in = -1;
    switch (call) {
    case Call::testlib:
        argv.insert(argv.end(), {"in", "out", "ans"});
        break;
    case Call::testlib_result:
        argv.insert(argv.end(), {"in", "out", "ans", "result"});
        break;
    case Call::kattis:
        mkdir(d.path("feedback").c_str(), 0700);
        argv.insert(argv.end(), {"in", "ans", "feedback/"});
        in = open(d.path("out").c_str(), O_RDONLY | O_CLOEXEC);
        break;
    case Call::cms:
        argv.insert(argv.end(), {"in", "ans", "out"});
        break;
    }
    argv.insert(argv.end(), more.begin(), more.end());
    if (!strace_options.empty())
        argv = traced(argv, strace_options, d.path("trace"));
    Child c(argv, d.path(""), in);
    if (in >= 0)
        close(in);
    Seen s{c.wait(deadline), c.status(), "", "", ""};
    switch (call) {
    case Call::testlib:
        s.line = c.err();
        s.stray = c.out();
        break;
    case Call::testlib_result:
        s.line = d.read("result");
        s.stray = c.out() + c.err();
        break;
    case Call::kattis:
        s.line = d.read("feedback/judgemessage.txt");
        s.stray = c.out() + c.err();
        break;
    case Call::cms:
        s.line = c.out();
        s.text = c.err();
        break;
    }
    return s;
}

// Whether `line` is one line, starting with `start`.
::testing::AssertionResult one_line_starting(const std::string &line, const std::string &start) {
    if (line.compare(0, start.size(), start) == 0 && line.size() > nl.size() &&
        line.find('\n') == line.size() - 1 && line.compare(line.size() - nl.size(), nl.size(), nl) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << ::testing::PrintToString(line) << " is not one line starting with "
           << ::testing::PrintToString(start);
}

// What each call must give for each outcome: testlib's statuses 0, 1 and 3, the package format's 42, 43
// and 3, and CMS's 0 with its score and text, or 3 with the fault's line; the line that says why starts
// with "ok" or "wrong answer", or is the fault's, after "FAIL".
void expect_outcome(Call call, const Seen &s, Expected expected, const std::string &fault) {
    ASSERT_TRUE(s.ended) << unended();
    EXPECT_EQ(s.stray, "");
    if (call == Call::cms) {
        EXPECT_EQ(s.status, expected == unjudged ? 3 : 0);
        EXPECT_EQ(s.line, expected == accepted ? "1.0" + nl : expected == rejected ? "0.0" + nl : "");
        EXPECT_EQ(s.text, expected == accepted   ? "translate:success" + nl
                          : expected == rejected ? "translate:wrong" + nl
                                                 : "halfjudge: cannot read " + fault + nl);
        return;
    }
    const bool kattis = call == Call::kattis;
    if (expected == unjudged) {
        EXPECT_EQ(s.status, 3);
        EXPECT_EQ(s.line, "FAIL cannot read " + fault + nl);
    } else {
        EXPECT_EQ(s.status, expected == accepted ? (kattis ? 42 : 0) : (kattis ? 43 : 1));
        EXPECT_TRUE(one_line_starting(s.line, expected == accepted ? "ok " : "wrong answer "));
    }
}

// Every case of the tables, through every call.
class ProtocolTable : public ::testing::TestWithParam<std::tuple<Case, Call>> {};

TEST_P(ProtocolTable, Verdict) {
    const Case &c = std::get<0>(GetParam());
    const Call call = std::get<1>(GetParam());
    Dir d;
    write_case(d, c);
    expect_outcome(call, judge(call, d), expected_of(c), fault_of(c));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ProtocolTable,
                         ::testing::Combine(::testing::ValuesIn(all_cases()),
                                            ::testing::Values(Call::testlib, Call::testlib_result,
                                                              Call::kattis, Call::cms)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, Call>> &i) {
                             return std::string(call_names[static_cast<int>(std::get<1>(i.param))]) + "_" +
                                    std::get<0>(i.param).name;
                         });

// The line that says why, for the jury, names the rule and the numbers, as testlib writes it and as the
// package format does into judgemessage.txt; an output missing in testlib's call is empty standard input
// in the package format's.
TEST(Protocols, ReasonGiven) {
    const struct {
        const char *input, *answer, *output, *line, *kattis_line;
    } cases[] = {
        {five, "11 0", "2\n1 2", "ok count 2, sum 11", nullptr},
        {"1\n7", "0 5", "none", "ok count 0 (read from a token that is not a 64-bit integer), sum 0",
         nullptr},
        {"4\n9223372036854775807 1 0 0", "-9223372036854775808 0", "2\n1 2",
         "ok count 2, sum -9223372036854775808", nullptr},
        {five, "11 0", "4\n1 2 3 4", "wrong answer count 4, expected 2 or 3", nullptr},
        {"6\n1 2 3 4 5 6", "3 0", "2\n1 2", "wrong answer count 2, expected 3", nullptr},
        {five, "0 0", "two",
         "wrong answer count 0 (read from a token that is not a 64-bit integer), expected 2 or 3", nullptr},
        {five, "0 0", absent, "wrong answer the output does not exist",
         "wrong answer the output holds no count"},
        {five, "0 0", " \n", "wrong answer the output holds no count", nullptr},
        {five, "11 0", "2\n1", "wrong answer the output ends after 1 of 2 positions", nullptr},
        {five, "11 0", "2\n1 6", "wrong answer position 2 is 6, not in 1..5", nullptr},
        {five, "11 0", "2\n1 x",
         "wrong answer position 2 is 0 (read from a token that is not a 64-bit integer), not in 1..5",
         nullptr},
        {five, "11 0", "3\n1 2 1", "wrong answer position 3 is 1, chosen before", nullptr},
        {five, "7 8", "2\n2 3", "wrong answer the sum is 110, expected 7 or 8", nullptr},
        {five, "11", "2\n1 2", "FAIL cannot read ans: the file ends early", nullptr},
    };
    for (const auto &t : cases)
        for (Call call : {Call::testlib, Call::kattis}) {
            Dir d;
            d.write("in", t.input);
            d.write("ans", t.answer);
            if (t.output)
                d.write("out", t.output);
            const Seen s = judge(call, d);
            ASSERT_TRUE(s.ended) << unended();
            EXPECT_EQ(s.line, (call == Call::kattis && t.kattis_line ? t.kattis_line : t.line) + nl)
                << ::testing::PrintToString(call);
            if (HasFailure())
                return;
        }
}

// Faults of reading made by strace (cases.h), in each call: never a verdict, but the call's failure, its
// line naming the file and why. In the package format the test's files come through C streams of their
// own, and the contestant's output, standard input, is never opened.
class InjectedInEachCall : public ::testing::TestWithParam<std::tuple<Injected, Call>> {};

TEST_P(InjectedInEachCall, CannotJudge) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    const Injected &c = std::get<0>(GetParam());
    const Call call = std::get<1>(GetParam());
    Dir d;
    write_injected(d, c);
    const Seen s = judge(call, d, {}, injection(c));
    ASSERT_TRUE(injected_into(d)) << s.line << s.text;
    const std::string file = call == Call::kattis && c.file == std::string("out") ? "standard input" : c.file;
    expect_outcome(call, s, unjudged, file + ": " + reason(c));
}

// Every case in every call, but the open of the contestant's output in the package format's.
std::vector<std::tuple<Injected, Call>> injected_calls() {
    std::vector<std::tuple<Injected, Call>> all;
    for (Call call : {Call::testlib, Call::kattis, Call::cms})
        for (const Injected &c : injected)
            if (call != Call::kattis || c.file != std::string("out") || c.call != std::string("openat"))
                all.emplace_back(c, call);
    return all;
}

INSTANTIATE_TEST_SUITE_P(ReadFaults, InjectedInEachCall, ::testing::ValuesIn(injected_calls()),
                         [](const ::testing::TestParamInfo<std::tuple<Injected, Call>> &i) {
                             return std::string(call_names[static_cast<int>(std::get<1>(i.param))]) + "_" +
                                    std::get<0>(i.param).name;
                         });

// The accepted sample, for the tests of each call's frame.
void accepted_fixture(const Dir &d) {
    d.write("in", "1\n7\n");
    d.write("ans", "7 0\n");
    d.write("out", "1\n1\n");
}

// Called with too few arguments, each build says how it is called, in one line on standard error, with
// its status of a call that is wrong (testlib's is its failure, 3), and writes nothing.
TEST(Protocols, TooFewArguments) {
    const struct {
        Call call;
        int status;
        std::string err;
    } calls[] = {
        {Call::testlib, 3, "FAIL usage: halfjudge INPUT OUTPUT ANSWER [RESULT]"},
        {Call::kattis, 2, "usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT"},
        {Call::cms, 2, "usage: halfjudge INPUT ANSWER OUTPUT"},
    };
    for (const auto &t : calls)
        for (size_t given = 0; given < 3; given++) {
            Dir d;
            accepted_fixture(d);
            mkdir(d.path("feedback").c_str(), 0700);
            std::vector<std::string> argv = build_for(t.call);
            const std::vector<std::string> all = {"in", t.call == Call::testlib ? "out" : "ans",
                                                  t.call == Call::testlib ? "ans" : "feedback"};
            argv.insert(argv.end(), all.begin(), all.begin() + static_cast<long>(given));
            Outcome r = run(argv, d.path(""));
            ASSERT_TRUE(r.ended) << unended();
            EXPECT_EQ(r.status, t.status) << given;
            EXPECT_EQ(r.err, t.err + nl) << given;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "feedback", "in", "out"})) << given;
            if (HasFailure())
                return;
        }
}

// A file the checker would write named as a file it reads: testlib's result file, or the package
// format's judgemessage.txt. Refused before anything is read or written, naming the clash, with the
// status of a call that is wrong.
TEST(Protocols, FileWrittenNamedAsAFileToRead) {
    {
        Dir d;
        accepted_fixture(d);
        Outcome r = run(
            [&] {
                std::vector<std::string> a = build_for(Call::testlib);
                a.insert(a.end(), {"in", "out", "ans", "ans"});
                return a;
            }(),
            d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err,
                  "FAIL ANSWER and RESULT are both ans; usage: halfjudge INPUT OUTPUT ANSWER [RESULT]" + nl);
        EXPECT_EQ(d.read("ans"), "7 0\n");
    }
    Dir d;
    accepted_fixture(d);
    mkdir(d.path("fb").c_str(), 0700);
    d.write("fb/judgemessage.txt", "1\n7\n");
    std::vector<std::string> argv = build_for(Call::kattis);
    argv.insert(argv.end(), {"fb/judgemessage.txt", "ans", "fb"});
    Outcome r = run(argv, d.path(""), "1\n1\n");
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "halfjudge: INPUT and FEEDBACK_DIR/judgemessage.txt are both fb/judgemessage.txt; usage: "
              "halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT" +
                  nl);
    EXPECT_EQ(d.read("fb/judgemessage.txt"), "1\n7\n");
}

// The package format's FEEDBACK_DIR comes with a trailing slash from some judges and without one from
// others, and arguments after it (a judge's flags for its own validators) are ignored.
TEST(Protocols, FeedbackFolderWithoutSlashAndMoreArguments) {
    Dir d;
    accepted_fixture(d);
    mkdir(d.path("feedback").c_str(), 0700);
    std::vector<std::string> argv = build_for(Call::kattis);
    argv.insert(argv.end(), {"in", "ans", "feedback", "case_sensitive", "space_change_sensitive"});
    Outcome r = run(argv, d.path(""), "1\n1\n");
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 42);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("feedback/judgemessage.txt"), "ok count 1, sum 7" + nl);
}

// Where the line or the score cannot be written, each call fails with its status of a file that could
// not be written, and says so on standard error, followed by the line itself: never a verdict.
TEST(Protocols, WhatSaysWhyCannotBeWritten) {
    const struct {
        Call call;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {Call::testlib,
         {"in", "out", "ans", "no/such/result"},
         3,
         "FAIL cannot write no/such/result: No such file or directory" + nl + "ok count 1, sum 7"},
        {Call::testlib,
         {"in", "out", "ans", "/dev/full"},
         3,
         "FAIL cannot write /dev/full: No space left on device" + nl + "ok count 1, sum 7"},
        {Call::kattis,
         {"in", "ans", "no-such-folder"},
         1,
         "halfjudge: cannot write no-such-folder/judgemessage.txt: No such file or directory" + nl +
             "ok count 1, sum 7"},
        {Call::cms,
         {"in", "ans", "out"},
         1,
         "halfjudge: cannot write standard output: No space left on device"},
    };
    for (const auto &t : cases) {
        Dir d;
        accepted_fixture(d);
        std::vector<std::string> argv = build_for(t.call);
        argv.insert(argv.end(), t.args.begin(), t.args.end());
        if (t.call == Call::cms) // standard output onto a full disk, by a shell that execs the checker
            argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
        Outcome r = run(argv, d.path(""), t.call == Call::kattis ? "1\n1\n" : "");
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, t.status) << t.err;
        EXPECT_EQ(r.err, t.err + nl);
        if (HasFailure())
            return;
    }
}

// The contestant's output held open after the token that decides, a FIFO in testlib's and CMS's calls
// and a pipe as the package format's standard input: each build must end without reading past it, or
// it would wait for ever, whichever rule decides.
TEST(Protocols, NoReadingPastTheDecidingToken) {
    for (Call call : {Call::testlib, Call::kattis, Call::cms})
        for (const auto &t : deciding) {
            Dir d;
            d.write("in", five);
            d.write("ans", "11 0");
            mkdir(d.path("feedback").c_str(), 0700);
            std::vector<std::string> argv = build_for(call);
            int p[2] = {-1, -1};
            if (call == Call::kattis) {
                ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
                argv.insert(argv.end(), {"in", "ans", "feedback"});
            } else {
                d.fifo("out");
                argv.insert(argv.end(),
                            {"in", call == Call::cms ? "ans" : "out", call == Call::cms ? "out" : "ans"});
            }
            Child c(argv, d.path(""), p[0]);
            if (p[0] >= 0)
                close(p[0]);
            const int fd = call == Call::kattis ? p[1] : writer(c, d.path("out"));
            ASSERT_GE(fd, 0) << ::testing::PrintToString(call) << ", " << t.what;
            EXPECT_TRUE(written(fd, t.output)) << ::testing::PrintToString(call) << ", " << t.what;
            EXPECT_TRUE(c.wait(deadline)) << ::testing::PrintToString(call) << ", " << t.what << ": "
                                          << unended() << " with the output held open";
            close(fd);
            ASSERT_TRUE(c.wait(deadline)) << unended();
            const int accepted_status = call == Call::kattis ? 42 : 0;
            const int rejected_status = call == Call::kattis ? 43 : call == Call::cms ? 0 : 1;
            EXPECT_EQ(c.status(), t.right ? accepted_status : rejected_status)
                << ::testing::PrintToString(call) << ", " << t.what;
            if (HasFailure())
                return;
        }
}

// A folder in place of any of the three files exists but cannot be read as a file: the call's failure,
// whichever file it is (in the package format, standard input holding a folder).
TEST(Protocols, FolderInPlaceOfAFile) {
    for (Call call : {Call::testlib, Call::kattis, Call::cms})
        for (const char *name : {"in", "ans", "out"}) {
            Dir d;
            accepted_fixture(d);
            unlink(d.path(name).c_str());
            mkdir(d.path(name).c_str(), 0700);
            const std::string file =
                call == Call::kattis && std::string(name) == "out" ? "standard input" : name;
            expect_outcome(call, judge(call, d), unjudged, file + ": Is a directory");
            if (HasFailure())
                return;
        }
}

// A contestant output named under a file as if it were a folder (ENOTDIR) does not exist: the
// contestant's doing, a wrong answer, where a fault of reading would be the call's failure.
TEST(Protocols, OutputPathThroughAFile) {
    for (Call call : {Call::testlib, Call::cms}) {
        Dir d;
        accepted_fixture(d);
        std::vector<std::string> argv = build_for(call);
        argv.insert(argv.end(),
                    {"in", call == Call::cms ? "ans" : "out/out", call == Call::cms ? "out/out" : "ans"});
        Outcome r = run(argv, d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, call == Call::cms ? 0 : 1) << ::testing::PrintToString(call);
        EXPECT_EQ(call == Call::cms ? r.out : r.err,
                  call == Call::cms ? "0.0" + nl : "wrong answer the output does not exist" + nl);
    }
}

// The result file, or judgemessage.txt, is emptied before the line is written: one line remains,
// whatever was there.
TEST(Protocols, LineWrittenIntoAnEmptiedFile) {
    for (Call call : {Call::testlib_result, Call::kattis}) {
        Dir d;
        accepted_fixture(d);
        mkdir(d.path("feedback").c_str(), 0700);
        const std::string file = call == Call::kattis ? "feedback/judgemessage.txt" : "result";
        d.write(file, "an earlier and much longer line\nand another\n");
        const Seen s = judge(call, d);
        ASSERT_TRUE(s.ended) << unended();
        EXPECT_EQ(s.line, "ok count 1, sum 7" + nl) << ::testing::PrintToString(call);
    }
}

// The package format's call refuses an empty FEEDBACK_DIR, which would name judgemessage.txt in the
// root folder; and takes standard input closed for a fault of reading it, never for an output that a
// test file opened after it could stand in for (here an answer whose tail would read as an accepted
// output).
TEST(Protocols, PackageFormatEdges) {
    {
        Dir d;
        accepted_fixture(d);
        const bool there = std::ifstream("/judgemessage.txt").good();
        std::vector<std::string> argv = build_for(Call::kattis);
        argv.insert(argv.end(), {"in", "ans", ""});
        Outcome r = run(argv, d.path(""), "1\n1\n");
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT" + nl);
        if (!there && std::ifstream("/judgemessage.txt").good()) {
            ADD_FAILURE() << "wrote /judgemessage.txt";
            unlink("/judgemessage.txt");
        }
    }
    Dir d;
    d.write("in", "3\n1 2 3\n");
    d.write("ans", "3 7" + std::string(5000, ' ') + "2 1 2\n");
    mkdir(d.path("feedback").c_str(), 0700);
    std::vector<std::string> argv = build_for(Call::kattis);
    argv.insert(argv.end(), {"in", "ans", "feedback"});
    std::vector<std::string> closed = {"sh", "-c", "exec \"$0\" \"$@\" <&-"};
    closed.insert(closed.end(), argv.begin(), argv.end());
    Outcome c = run(closed, d.path(""));
    ASSERT_TRUE(c.ended) << unended();
    EXPECT_EQ(c.status, 3);
    EXPECT_EQ(d.read("feedback/judgemessage.txt"),
              "FAIL cannot read standard input: Bad file descriptor" + nl);
}

// A valid answer whose last position has 64 Mi leading zeros, under a 128 MiB address-space limit, in
// each call: a standard library that reads a token in constant memory accepts it; one that keeps the
// whole token (libc++, as CXX_STDLIB names the build's library) runs out of memory inside the stream,
// and the call must fail, never reject.
TEST(Memory, LongTokenUnderAnAddressSpaceLimitInEachCall) {
    if (!address_space_limited())
        GTEST_SKIP() << "a sanitizer build cannot start under an address-space limit";
    const char *lib = std::getenv("CXX_STDLIB");
    const bool libcxx = lib && std::string(lib) == "libc++";
    for (Call call : {Call::testlib, Call::kattis, Call::cms}) {
        Dir d;
        accepted_fixture(d);
        d.write("out", "1\n" + std::string(64 << 20, '0') + "1\n");
        mkdir(d.path("feedback").c_str(), 0700);
        std::vector<std::string> argv = build_for(call);
        const std::vector<std::string> files =
            call == Call::testlib  ? std::vector<std::string>{"in", "out", "ans"}
            : call == Call::kattis ? std::vector<std::string>{"in", "ans", "feedback"}
                                   : std::vector<std::string>{"in", "ans", "out"};
        argv.insert(argv.end(), files.begin(), files.end());
        int in = call == Call::kattis ? open(d.path("out").c_str(), O_RDONLY | O_CLOEXEC) : -1;
        // Reading 64 MiB one character at a time takes seconds: only a hang reaches this wait.
        Child c(limited("-v 131072", argv), d.path(""), in);
        if (in >= 0)
            close(in);
        ASSERT_TRUE(c.wait(3 * deadline)) << unended(3 * deadline);
        const std::string file = call == Call::kattis ? "standard input" : "out";
        if (libcxx) {
            EXPECT_EQ(c.status(), 3) << ::testing::PrintToString(call);
            const std::string line = "cannot read " + file + ": the input stream failed" + nl;
            EXPECT_EQ(call == Call::kattis ? d.read("feedback/judgemessage.txt") : c.err(),
                      (call == Call::cms ? "halfjudge: " : "FAIL ") + line);
        } else {
            EXPECT_EQ(c.status(), call == Call::kattis ? 42 : 0) << ::testing::PrintToString(call) << c.err();
        }
        if (HasFailure())
            return;
    }
}

} // namespace
