// Black-box tests of the checker in every judging system's protocol: the six-argument one it was written
// for, testlib's (its message on standard error, in a result file, or in its XML form), the problem
// package format's and CMS's. Each runs one build through its system's call on fixture files in a fresh
// folder, and reads back all that the system reads: the exit status, and every place a line goes. The
// tests of one protocol's frame alone are at the end here, and the six-argument protocol's in
// halfjudge_test.cpp.

#include "cases.h"
#include "support.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string nl = line_end();

// A place where a protocol's lines go, and what it holds for each outcome: "%" stands for the reason,
// "\n" for the build's line end, and a null for a file that must not be there. A place is "stdout",
// "stderr", or a file in the fixture folder; standard output and error hold nothing where no place
// names them.
struct Place {
    const char *where, *accepted, *rejected, *unjudged;
};

// A protocol's call: the build (the one the variable names, else this build's), its arguments with the
// test's files as in, out and ans (out given as standard input where `output_on_stdin`), its statuses,
// and its places.
struct Protocol {
    const char *name, *var, *built;
    std::vector<std::string> args;
    bool output_on_stdin;
    int accepted, rejected, unjudged;
    std::vector<Place> places;
};

void PrintTo(const Protocol *p, std::ostream *os) { *os << p->name; }

#define XML "<?xml version=\"1.0\" encoding=\"windows-1251\"?><result outcome = "

const Protocol protocols[] = {
    {"six",
     "HALFJUDGE",
     HALFJUDGE_BUILT,
     {"in", "out", "ans", "unused", "score", "msg"},
     false,
     0,
     0,
     3,
     {{"msg", "Right!\n", "Error!\n", "Error!\n"},
      {"score", "10\n", "0\n", "0\n"},
      {"stderr", "", "", "halfjudge: %\n"}}},
    {"testlib",
     "HALFJUDGE_TESTLIB",
     HALFJUDGE_TESTLIB_BUILT,
     {"in", "out", "ans"},
     false,
     0,
     1,
     3,
     {{"stderr", "ok %\n", "wrong answer %\n", "FAIL %\n"}}},
    {"testlib_result",
     "HALFJUDGE_TESTLIB",
     HALFJUDGE_TESTLIB_BUILT,
     {"in", "out", "ans", "result"},
     false,
     0,
     1,
     3,
     {{"result", "%", "%", "%"}}},
    {"testlib_xml",
     "HALFJUDGE_TESTLIB",
     HALFJUDGE_TESTLIB_BUILT,
     {"in", "out", "ans", "result", "-appes"},
     false,
     0,
     1,
     3,
     {{"result", XML "\"accepted\">%</result>\n", XML "\"wrong-answer\">%</result>\n",
       XML "\"fail\">%</result>\n"}}},
    {"kattis",
     "HALFJUDGE_KATTIS",
     HALFJUDGE_KATTIS_BUILT,
     {"in", "ans", "feedback/"},
     true,
     42,
     43,
     3,
     {{"feedback/judgemessage.txt", "ok %\n", "wrong answer %\n", "FAIL %\n"},
      {"feedback/teammessage.txt", "accepted\n", "wrong answer\n", nullptr},
      {"feedback/judgeerror.txt", nullptr, nullptr, "FAIL %\n"}}},
    {"cms",
     "HALFJUDGE_CMS",
     HALFJUDGE_CMS_BUILT,
     {"in", "ans", "out"},
     false,
     0,
     0,
     3,
     {{"stdout", "1.0\n", "0.0\n", ""},
      {"stderr", "translate:success\nADMIN_MESSAGE: %\n", "translate:wrong\nADMIN_MESSAGE: %\n",
       "halfjudge: %\n"}}},
};

#undef XML

std::vector<const Protocol *> every_protocol() {
    std::vector<const Protocol *> all;
    for (const Protocol &p : protocols)
        all.push_back(&p);
    return all;
}

// `p`'s build with these arguments.
std::vector<std::string> with(const Protocol &p, const std::vector<std::string> &args) {
    std::vector<std::string> argv = command(p.var, p.built);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The program and arguments of a call, with `out` as the contestant's output where that is a path.
std::vector<std::string> call(const Protocol &p, const std::string &out = "out") {
    std::vector<std::string> args = p.args;
    std::replace(args.begin(), args.end(), std::string("out"), out);
    return with(p, args);
}

// The name a line gives a file of the fixture folder: standard input, where the output comes there.
std::string read_as(const Protocol &p, const std::string &file) {
    return p.output_on_stdin && file == "out" ? "standard input" : file;
}

void feedback_folder(const Dir &d) { mkdir(d.path("feedback").c_str(), 0700); }

// Runs `argv` (a call of `p`, as it is or wrapped) in a fixture folder holding the test's files as in,
// ans and out, each where it is there, and a feedback folder; out is standard input where the protocol
// takes the output there (empty where out is not there).
Outcome judge(const Protocol &p, const Dir &d, const std::vector<std::string> &argv,
              double seconds = deadline) {
    feedback_folder(d);
    const int in = p.output_on_stdin ? open(d.path("out").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    Child c(argv, d.path(""), in);
    if (in >= 0)
        close(in);
    const bool ended = c.wait(seconds);
    return {ended, c.status(), c.out(), c.err()};
}
Outcome judge(const Protocol &p, const Dir &d) { return judge(p, d, call(p)); }

// `text` as a regular expression that matches it alone.
std::string quote(const std::string &text) {
    return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

// Any reason: a test that does not know it asks for one line.
const std::string any_reason = "[^\r\n]+";

// Whether a run of `p` that ended shows `outcome` as its system reads it: the protocol's status, and each
// place holding what the protocol writes there, with `why` (a regular expression) for the reason.
::testing::AssertionResult shows(const Protocol &p, const Outcome &r, const Dir &d, Expected outcome,
                                 const std::string &why) {
    std::string wrong;
    const int status = outcome == accepted ? p.accepted : outcome == rejected ? p.rejected : p.unjudged;
    if (r.status != status)
        wrong += "\n  status " + std::to_string(r.status) + ", not " + std::to_string(status);
    bool out = false, err = false;
    for (const Place &place : p.places) {
        const std::string where = place.where;
        const char *text = outcome == accepted   ? place.accepted
                           : outcome == rejected ? place.rejected
                                                 : place.unjudged;
        out = out || where == "stdout";
        err = err || where == "stderr";
        const bool there = where == "stdout" || where == "stderr" || access(d.path(where).c_str(), F_OK) == 0;
        if (!text) {
            if (there)
                wrong += "\n  " + where + " is there, holding " + ::testing::PrintToString(d.read(where));
            continue;
        }
        std::string re;
        for (const char *t = text; *t; t++)
            re += *t == '%' ? why : *t == '\n' ? quote(nl) : quote(std::string(1, *t));
        const std::string got = where == "stdout" ? r.out : where == "stderr" ? r.err : d.read(where);
        if (!there)
            wrong += "\n  " + where + " is not there";
        else if (!std::regex_match(got, std::regex(re)))
            wrong += "\n  " + where + " holds " + ::testing::PrintToString(got) + ", not /" + re + "/";
    }
    if (!out && !r.out.empty())
        wrong += "\n  standard output holds " + ::testing::PrintToString(r.out);
    if (!err && !r.err.empty())
        wrong += "\n  standard error holds " + ::testing::PrintToString(r.err);
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p.name << ":" << wrong;
}

// The accepted sample, for the tests of each call's frame.
void accepted_fixture(const Dir &d) {
    d.write("in", "1\n7\n");
    d.write("ans", "7 0\n");
    d.write("out", "1\n1\n");
}

// Every case of the tables, through every protocol: the same verdict, or the protocol's failure, where
// a test cannot be judged.
class Table : public ::testing::TestWithParam<std::tuple<Case, const Protocol *>> {};

TEST_P(Table, Verdict) {
    const Case &c = std::get<0>(GetParam());
    const Protocol &p = *std::get<1>(GetParam());
    Dir d;
    write_case(d, c);
    const Outcome r = judge(p, d);
    ASSERT_TRUE(r.ended) << unended();
    const Expected e = expected_of(c);
    EXPECT_TRUE(shows(p, r, d, e, e == unjudged ? quote("cannot read " + fault_of(c)) : any_reason));
}

std::string table_name(const ::testing::TestParamInfo<std::tuple<Case, const Protocol *>> &i) {
    return std::string(std::get<1>(i.param)->name) + "_" + std::get<0>(i.param).name;
}

#define TABLE(name, cases)                                                                                   \
    INSTANTIATE_TEST_SUITE_P(                                                                                \
        name, Table, ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(every_protocol())),  \
        table_name)
TABLE(Count, count);
TABLE(Positions, positions);
TABLE(Sums, sums);
TABLE(Tokens, tokens);
TABLE(MissingOutput, missing_output);
TABLE(TestData, data);
#undef TABLE

class EachProtocol : public ::testing::TestWithParam<const Protocol *> {};

// The reason names the rule and the numbers, and each protocol writes it where its system reads it (the
// six-argument protocol writes none). An output missing where it is a path is empty standard input in
// the package format.
TEST_P(EachProtocol, ReasonGiven) {
    const Protocol &p = *GetParam();
    const struct {
        const char *input, *answer, *output;
        Expected outcome;
        const char *why, *on_stdin;
    } cases[] = {
        {five, "11 0", "2\n1 2", accepted, "count 2, sum 11", nullptr},
        {"1\n7", "0 5", "none", accepted, "count 0 (read from a token that is not a 64-bit integer), sum 0",
         nullptr},
        {"4\n9223372036854775807 1 0 0", "-9223372036854775808 0", "2\n1 2", accepted,
         "count 2, sum -9223372036854775808", nullptr},
        {five, "11 0", "4\n1 2 3 4", rejected, "count 4, expected 2 or 3", nullptr},
        {"6\n1 2 3 4 5 6", "3 0", "2\n1 2", rejected, "count 2, expected 3", nullptr},
        {five, "0 0", "two", rejected,
         "count 0 (read from a token that is not a 64-bit integer), expected 2 or 3", nullptr},
        {five, "0 0", absent, rejected, "the output does not exist", "the output holds no count"},
        {five, "0 0", " \n", rejected, "the output holds no count", nullptr},
        {five, "11 0", "2\n1", rejected, "the output ends after 1 of 2 positions", nullptr},
        {five, "11 0", "2\n1 6", rejected, "position 2 is 6, not in 1..5", nullptr},
        {five, "11 0", "2\n1 x", rejected,
         "position 2 is 0 (read from a token that is not a 64-bit integer), not in 1..5", nullptr},
        {five, "11 0", "3\n1 2 1", rejected, "position 3 is 1, chosen before", nullptr},
        {five, "7 8", "2\n2 3", rejected, "the sum is 110, expected 7 or 8", nullptr},
        {five, "11", "2\n1 2", unjudged, "cannot read ans: the file ends early", nullptr},
    };
    for (const auto &t : cases) {
        Dir d;
        d.write("in", t.input);
        d.write("ans", t.answer);
        if (t.output)
            d.write("out", t.output);
        const Outcome r = judge(p, d);
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_TRUE(shows(p, r, d, t.outcome, quote(p.output_on_stdin && t.on_stdin ? t.on_stdin : t.why)))
            << t.why;
        if (HasFailure())
            return;
    }
}

// A folder in place of any of the three files exists but cannot be read as a file: the test cannot be
// judged, whichever file it is (in the package format, standard input holding a folder).
TEST_P(EachProtocol, FolderInPlaceOfAFile) {
    const Protocol &p = *GetParam();
    for (const char *name : {"in", "ans", "out"}) {
        Dir d;
        accepted_fixture(d);
        unlink(d.path(name).c_str());
        mkdir(d.path(name).c_str(), 0700);
        const Outcome r = judge(p, d);
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_TRUE(shows(p, r, d, unjudged, quote("cannot read " + read_as(p, name) + ": Is a directory")));
        if (HasFailure())
            return;
    }
}

// The contestant's output held open after the token that decides, a FIFO where it is a path and a pipe
// where it is standard input: each build must end without reading past that token, or it would wait for
// ever, whichever rule decides.
TEST_P(EachProtocol, NoReadingPastTheDecidingToken) {
    const Protocol &p = *GetParam();
    for (const auto &t : deciding) {
        Dir d;
        d.write("in", five);
        d.write("ans", "11 0");
        feedback_folder(d);
        int ends[2] = {-1, -1};
        if (p.output_on_stdin)
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        else
            d.fifo("out");
        Child c(call(p), d.path(""), ends[0]);
        if (ends[0] >= 0)
            close(ends[0]);
        const int fd = p.output_on_stdin ? ends[1] : writer(c, d.path("out"));
        ASSERT_GE(fd, 0) << t.what;
        EXPECT_TRUE(written(fd, t.output)) << t.what;
        EXPECT_TRUE(c.wait(deadline)) << t.what << ": " << unended() << " with the output held open";
        close(fd);
        ASSERT_TRUE(c.wait(deadline)) << t.what << ": " << unended();
        EXPECT_TRUE(
            shows(p, {true, c.status(), c.out(), c.err()}, d, t.right ? accepted : rejected, any_reason))
            << t.what;
        if (HasFailure())
            return;
    }
}

// Each file a protocol writes is emptied first: what was there before is gone, after either verdict.
TEST_P(EachProtocol, ResultsWrittenIntoEmptiedFiles) {
    const Protocol &p = *GetParam();
    for (Expected outcome : {accepted, rejected}) {
        Dir d;
        accepted_fixture(d);
        if (outcome == rejected)
            d.write("ans", "8 0\n");
        feedback_folder(d);
        for (const Place &place : p.places)
            if (std::string(place.where) != "stdout" && std::string(place.where) != "stderr" &&
                (outcome == accepted ? place.accepted : place.rejected))
                d.write(place.where, "an earlier and much longer line\nand another\n");
        const Outcome r = judge(p, d);
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_TRUE(shows(p, r, d, outcome, any_reason));
    }
}

// Faults of reading made by strace (cases.h): never a verdict, but the protocol's failure, its line
// naming the file and why. In the package format the contestant's output, standard input, is never
// opened.
class ReadFaults : public ::testing::TestWithParam<std::tuple<Injected, const Protocol *>> {};

TEST_P(ReadFaults, CannotJudge) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    const Injected &c = std::get<0>(GetParam());
    const Protocol &p = *std::get<1>(GetParam());
    Dir d;
    write_injected(d, c);
    const Outcome r = judge(p, d, traced(call(p), injection(c), d.path("trace")));
    ASSERT_TRUE(r.ended) << unended();
    ASSERT_TRUE(injected_into(d)) << r.err;
    EXPECT_TRUE(shows(p, r, d, unjudged, quote("cannot read " + read_as(p, c.file) + ": " + reason(c))));
}

std::vector<std::tuple<Injected, const Protocol *>> injected_calls() {
    std::vector<std::tuple<Injected, const Protocol *>> all;
    for (const Protocol *p : every_protocol())
        for (const Injected &c : injected)
            if (!p->output_on_stdin || c.file != std::string("out") || c.call != std::string("openat"))
                all.emplace_back(c, p);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Injected, ReadFaults, ::testing::ValuesIn(injected_calls()),
                         [](const ::testing::TestParamInfo<std::tuple<Injected, const Protocol *>> &i) {
                             return std::string(std::get<1>(i.param)->name) + "_" + std::get<0>(i.param).name;
                         });

// A valid answer whose last position has 64 Mi leading zeros, under a 128 MiB address-space limit. A
// standard library that reads a token in constant memory accepts it; one that keeps the whole token
// (libc++, as CXX_STDLIB names the build's library) runs out of memory inside the stream, and then the
// protocol's failure must say it could not judge the test, never reject it.
TEST_P(EachProtocol, LongTokenUnderAnAddressSpaceLimit) {
    if (!address_space_limited())
        GTEST_SKIP() << "a sanitizer build cannot start under an address-space limit";
    const Protocol &p = *GetParam();
    const char *lib = std::getenv("CXX_STDLIB");
    Dir d;
    accepted_fixture(d);
    d.write("out", "1\n" + std::string(64 << 20, '0') + "1\n");
    // Reading 64 MiB one character at a time takes about 2 s (see the benchmarks), and 30 times that on a
    // machine that leaves the test a thirtieth of a processor: only a hang reaches this wait.
    const double seconds = 3 * deadline;
    const Outcome r = judge(p, d, limited("-v 131072", call(p)), seconds);
    ASSERT_TRUE(r.ended) << unended(seconds);
    if (lib && std::string(lib) == "libc++")
        EXPECT_TRUE(shows(p, r, d, unjudged,
                          quote("cannot read " + read_as(p, "out") + ": the input stream failed")));
    else
        EXPECT_TRUE(shows(p, r, d, accepted, any_reason));
}

INSTANTIATE_TEST_SUITE_P(Protocols, EachProtocol, ::testing::ValuesIn(every_protocol()),
                         [](const ::testing::TestParamInfo<const Protocol *> &i) {
                             return i.param->name;
                         });

// A contestant output named under a file as if it were a folder (ENOTDIR) does not exist: the
// contestant's doing, a wrong answer, where a fault of reading would be the protocol's failure.
class OutputPath : public ::testing::TestWithParam<const Protocol *> {};

TEST_P(OutputPath, ThroughAFileDoesNotExist) {
    const Protocol &p = *GetParam();
    Dir d;
    accepted_fixture(d);
    const Outcome r = judge(p, d, call(p, "out/out"));
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_TRUE(shows(p, r, d, rejected, quote("the output does not exist")));
}

INSTANTIATE_TEST_SUITE_P(Protocols, OutputPath, ::testing::ValuesIn([] {
                             std::vector<const Protocol *> named;
                             for (const Protocol *p : every_protocol())
                                 if (!p->output_on_stdin)
                                     named.push_back(p);
                             return named;
                         }()),
                         [](const ::testing::TestParamInfo<const Protocol *> &i) {
                             return i.param->name;
                         });

// ---- Each protocol's frame. ----

const Protocol &named(const std::string &name) {
    for (const Protocol &p : protocols)
        if (p.name == name)
            return p;
    throw std::logic_error("no protocol " + name);
}
const Protocol &testlib = named("testlib"), &kattis = named("kattis"), &cms = named("cms");

// Called with too few arguments, or with --testset or --group and no name after it, each build says how
// it is called, in one line on standard error, with its status of a call that is wrong (testlib's is its
// failure, 3), and writes nothing.
TEST(Protocols, WrongCalls) {
    const std::string testlib_usage =
        "FAIL usage: halfjudge [--testset NAME] [--group NAME] INPUT OUTPUT ANSWER [RESULT [-appes]]";
    const std::string kattis_usage = "usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT";
    const struct {
        const Protocol &p;
        std::vector<std::string> args;
        int status;
        std::string err;
    } calls[] = {
        {testlib, {}, 3, testlib_usage},
        {testlib, {"in"}, 3, testlib_usage},
        {testlib, {"in", "out"}, 3, testlib_usage},
        {testlib, {"--testset", "in", "out", "ans"}, 3, testlib_usage},
        {testlib, {"in", "out", "ans", "result", "--group"}, 3, testlib_usage},
        {kattis, {}, 2, kattis_usage},
        {kattis, {"in"}, 2, kattis_usage},
        {kattis, {"in", "ans"}, 2, kattis_usage},
        {cms, {}, 2, "usage: halfjudge INPUT ANSWER OUTPUT"},
        {cms, {"in"}, 2, "usage: halfjudge INPUT ANSWER OUTPUT"},
        {cms, {"in", "ans"}, 2, "usage: halfjudge INPUT ANSWER OUTPUT"},
    };
    for (const auto &t : calls) {
        Dir d;
        accepted_fixture(d);
        feedback_folder(d);
        const Outcome r = run(with(t.p, t.args), d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, t.status) << ::testing::PrintToString(t.args);
        EXPECT_EQ(r.err, t.err + nl) << ::testing::PrintToString(t.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "feedback", "in", "out"}))
            << ::testing::PrintToString(t.args);
        if (HasFailure())
            return;
    }
}

// testlib takes --testset and --group, each with its name, wherever they stand, before it counts the
// files: the test is judged as without them, and no file is named after them. Any other argument is a
// file, or, after RESULT, -appes or nothing; a plain RESULT is not escaped.
TEST(Protocols, TestlibCalls) {
    const std::string xml_accepted = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><result outcome = "
                                     "\"accepted\">count 1, sum 7</result>" +
                                     nl;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string result;
    } calls[] = {
        {{"--testset", "tests", "in", "out", "ans", "result"}, 0, "count 1, sum 7"},
        {{"--group", "g1", "--testset", "tests", "in", "out", "ans", "result"}, 0, "count 1, sum 7"},
        {{"in", "--group", "g1", "out", "ans", "result"}, 0, "count 1, sum 7"},
        {{"in", "out", "ans", "result", "--testset", "tests"}, 0, "count 1, sum 7"},
        {{"--group", "out", "in", "out", "ans", "result", "-appes"}, 0, xml_accepted},
        {{"in", "out", "ans", "result", "-appes", "more"}, 0, xml_accepted},
        {{"in", "out", "ans", "result", "-x"}, 0, "count 1, sum 7"},
        {{"in", "--other", "ans", "result"}, 1, "the output does not exist"},
        {{"a&<b", "out", "ans", "result"}, 3, "cannot read a&<b: No such file or directory"},
    };
    for (const auto &t : calls) {
        Dir d;
        accepted_fixture(d);
        const Outcome r = run(with(testlib, t.args), d.path(""));
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, t.status) << ::testing::PrintToString(t.args) << r.err;
        EXPECT_EQ(r.err, "") << ::testing::PrintToString(t.args);
        EXPECT_EQ(d.read("result"), t.result) << ::testing::PrintToString(t.args);
        EXPECT_EQ(d.names(), (std::vector<std::string>{"ans", "in", "out", "result"}))
            << ::testing::PrintToString(t.args);
        if (HasFailure())
            return;
    }
}

// The XML form escapes what XML gives a meaning to, turns each control byte into a dot, and keeps every
// other byte: here in a failure's message, which names a path holding them.
TEST(Protocols, TestlibXmlEscapes) {
    Dir d;
    accepted_fixture(d);
    const Outcome r = run(with(testlib, {"a&<>\"\x01'\xc3\xa9"
                                         "b",
                                         "out", "ans", "result", "-appes"}),
                          d.path(""));
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(d.read("result"),
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?><result outcome = \"fail\">cannot "
              "read a&amp;&lt;&gt;&quot;.'\xc3\xa9"
              "b: No such file or directory</result>" +
                  nl);
}

// A file the checker would write named as a file it reads, testlib's result file or any file of the
// package format's feedback folder (with FEEDBACK_DIR given with a trailing slash or without): refused
// before anything is read or written, naming the clash, with the status of a call that is wrong.
TEST(Protocols, FileWrittenNamedAsAFileToRead) {
    const std::string kattis_usage = "; usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT",
                      testlib_usage =
                          "; usage: halfjudge [--testset NAME] [--group NAME] INPUT OUTPUT ANSWER "
                          "[RESULT [-appes]]";
    const struct {
        const Protocol &p;
        std::vector<std::string> args;
        const char *file;
        int status;
        std::string err;
    } cases[] = {
        {testlib, {"in", "out", "ans", "in"}, "in", 3, "FAIL INPUT and RESULT are both in" + testlib_usage},
        {testlib,
         {"in", "out", "ans", "out"},
         "out",
         3,
         "FAIL OUTPUT and RESULT are both out" + testlib_usage},
        {testlib,
         {"in", "out", "ans", "ans"},
         "ans",
         3,
         "FAIL ANSWER and RESULT are both ans" + testlib_usage},
        {testlib,
         {"in", "out", "ans", "in", "-appes"},
         "in",
         3,
         "FAIL INPUT and RESULT are both in" + testlib_usage},
        {testlib,
         {"in", "out", "ans", "out", "-appes"},
         "out",
         3,
         "FAIL OUTPUT and RESULT are both out" + testlib_usage},
        {testlib,
         {"in", "out", "ans", "ans", "-appes"},
         "ans",
         3,
         "FAIL ANSWER and RESULT are both ans" + testlib_usage},
        {kattis,
         {"fb/judgemessage.txt", "ans", "fb"},
         "fb/judgemessage.txt",
         2,
         "halfjudge: INPUT and FEEDBACK_DIR/judgemessage.txt are both fb/judgemessage.txt" + kattis_usage},
        {kattis,
         {"fb/judgemessage.txt", "ans", "fb/"},
         "fb/judgemessage.txt",
         2,
         "halfjudge: INPUT and FEEDBACK_DIR/judgemessage.txt are both fb/judgemessage.txt" + kattis_usage},
        {kattis,
         {"in", "fb/teammessage.txt", "fb/"},
         "fb/teammessage.txt",
         2,
         "halfjudge: ANSWER and FEEDBACK_DIR/teammessage.txt are both fb/teammessage.txt" + kattis_usage},
        {kattis,
         {"in", "fb/judgeerror.txt", "fb"},
         "fb/judgeerror.txt",
         2,
         "halfjudge: ANSWER and FEEDBACK_DIR/judgeerror.txt are both fb/judgeerror.txt" + kattis_usage},
    };
    for (const auto &t : cases) {
        Dir d;
        accepted_fixture(d);
        mkdir(d.path("fb").c_str(), 0700);
        if (std::string(t.file).rfind("fb/", 0) == 0)
            d.write(t.file, "1\n7\n");
        const std::string before = d.read(t.file);
        const Outcome r = run(with(t.p, t.args), d.path(""), "1\n1\n");
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, t.status) << t.err;
        EXPECT_EQ(r.err, t.err + nl);
        EXPECT_EQ(d.read(t.file), before) << t.err;
        if (HasFailure())
            return;
    }
}

// The package format's FEEDBACK_DIR comes with a trailing slash from some judges and without one from
// others, and arguments after it (a judge's flags for its own validators) are ignored.
TEST(Protocols, FeedbackFolderWithoutSlashAndMoreArguments) {
    Dir d;
    accepted_fixture(d);
    feedback_folder(d);
    const Outcome r = run(with(kattis, {"in", "ans", "feedback", "case_sensitive", "space_change_sensitive"}),
                          d.path(""), "1\n1\n");
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_TRUE(shows(kattis, r, d, accepted, quote("count 1, sum 7")));
}

// Where a line or the score cannot be written, each call fails with its status of a file that could not
// be written (testlib's and a test that could not be judged: 3), and says so on standard error, followed
// by the line itself: never a verdict.
TEST(Protocols, WhatSaysWhyCannotBeWritten) {
    const struct {
        const Protocol &p;
        std::vector<std::string> args;
        const char *answer;
        int status;
        std::string err;
    } cases[] = {
        {testlib,
         {"in", "out", "ans", "no/such/result"},
         "7 0",
         3,
         "FAIL cannot write no/such/result: No such file or directory" + nl + "ok count 1, sum 7"},
        {testlib,
         {"in", "out", "ans", "/dev/full", "-appes"},
         "7 0",
         3,
         "FAIL cannot write /dev/full: No space left on device" + nl + "ok count 1, sum 7"},
        {kattis,
         {"in", "ans", "no-such-folder"},
         "7 0",
         1,
         "halfjudge: cannot write no-such-folder/judgemessage.txt: No such file or directory" + nl +
             "ok count 1, sum 7"},
        {kattis,
         {"in", "ans", "feedback"},
         "7 0",
         1,
         "halfjudge: cannot write feedback/teammessage.txt: Is a directory" + nl + "ok count 1, sum 7"},
        {kattis,
         {"in", "ans", "feedback"},
         "7",
         3,
         "halfjudge: cannot write feedback/judgeerror.txt: Is a directory" + nl +
             "FAIL cannot read ans: the file ends early"},
        {cms,
         {"in", "ans", "out"},
         "7 0",
         1,
         "halfjudge: cannot write standard output: No space left on device"},
    };
    for (const auto &t : cases) {
        Dir d;
        accepted_fixture(d);
        d.write("ans", t.answer);
        feedback_folder(d);
        mkdir(d.path("feedback/teammessage.txt").c_str(), 0700);
        mkdir(d.path("feedback/judgeerror.txt").c_str(), 0700);
        std::vector<std::string> argv = with(t.p, t.args);
        if (&t.p == &cms) // standard output onto a full disk, by a shell that execs the checker
            argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
        const Outcome r = run(argv, d.path(""), &t.p == &kattis ? "1\n1\n" : "");
        ASSERT_TRUE(r.ended) << unended();
        EXPECT_EQ(r.status, t.status) << t.err;
        EXPECT_EQ(r.err, t.err + nl);
        if (HasFailure())
            return;
    }
}

// The package format's call refuses an empty FEEDBACK_DIR, which would name files in the root folder:
// with a usage line, and without so much as an open of a file there (strace makes each such open fail,
// should a wrong build try one, and its trace shows the try).
TEST(Protocols, EmptyFeedbackFolderRefused) {
    if (!can_trace())
        GTEST_SKIP() << "needs strace and setpriv";
    Dir d;
    accepted_fixture(d);
    std::vector<std::string> options = {"-e", "trace=open,openat,creat", "-e",
                                        "inject=open,openat,creat:error=EACCES"};
    for (const char *file : {"/judgemessage.txt", "/teammessage.txt", "/judgeerror.txt"})
        options.insert(options.end(), {"-P", file});
    const Outcome r =
        run(traced(with(kattis, {"in", "ans", ""}), options, d.path("trace")), d.path(""), "1\n1\n");
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT" + nl);
    EXPECT_EQ(d.read("trace"), "") << "a file in the root folder was opened";
}

// The package format's call takes standard input closed for a fault of reading it, never for an output
// that a test file opened after it could stand in for (here an answer whose tail would read as an
// accepted output).
TEST(Protocols, PackageFormatClosedStandardInput) {
    Dir d;
    d.write("in", "3\n1 2 3\n");
    d.write("ans", "3 7" + std::string(5000, ' ') + "2 1 2\n");
    feedback_folder(d);
    std::vector<std::string> closed = {"sh", "-c", "exec \"$0\" \"$@\" <&-"};
    for (const std::string &a : with(kattis, {"in", "ans", "feedback"}))
        closed.push_back(a);
    const Outcome r = run(closed, d.path(""));
    ASSERT_TRUE(r.ended) << unended();
    EXPECT_TRUE(shows(kattis, r, d, unjudged, quote("cannot read standard input: Bad file descriptor")));
}

} // namespace
