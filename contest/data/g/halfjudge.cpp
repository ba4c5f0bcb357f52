// halfjudge: the checker of problem g.
//
// The test's input holds n and n values; the contestant's output holds k and k positions; the answer
// holds two reference sums. The output is accepted when k is n/2 or n - n/2, every position lies in
// 1..n and appears once, and the chosen values add up to one of the two sums. Every number is read by
// the standard formatted input into a 64-bit integer.
//
// Built plain, it speaks the six-argument protocol of the judging system it was written for:
//   halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE
// The verdict goes into the message file ("Right!" or "Error!") and the score file (10 or 0). The
// rejection is written first and stands until a final verdict replaces it, so a run that breaks a
// rule, or is killed on the way, leaves "Error!" and 0 behind. Exit status: 0 once a verdict is in both
// files; 1 when a result file could not be written; 2 when fewer than six arguments were given, or a
// result file is named as one of the three files read (nothing is touched then); 3 when the checker
// could not judge the test: a file could not be read as a file (it could not be opened, a read failed,
// the stream failed), or the test's own input or answer is not what a test holds. Each of 1 and 3
// leaves the rejection in place, as far as it was written, and one line on standard error naming the
// file and what went wrong.
//
// Built with one of these macros, the same rules speak another judging system's protocol:
//   HALFJUDGE_TESTLIB  halfjudge INPUT OUTPUT ANSWER [RESULT]: exit 0 accepted, 1 wrong answer, 3 a
//                      failure (never 2, a presentation error); one line, starting with "ok", "wrong
//                      answer" or "FAIL", says why, in RESULT or on standard error where none is given.
//   HALFJUDGE_KATTIS   halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT: exit 42 accepted, 43
//                      wrong answer, and 1, 2 or 3 as above for a failure; the same line goes into
//                      FEEDBACK_DIR/judgemessage.txt.
//   HALFJUDGE_CMS      halfjudge INPUT ANSWER OUTPUT: the score, 1.0 or 0.0, on standard output, and
//                      CMS's text for the contestant, translate:success or translate:wrong, on standard
//                      error; a failure exits with 1, 2 or 3 as above, its line on standard error.
// A failure is never a verdict: broken test data, or a file that cannot be read, ends as the protocol's
// failure.
//
// Standard input is pointed at each file read in turn, and standard output at each file written. In the
// package format the contestant's output arrives on standard input, and the test's own files come
// through C streams of their own.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#if defined(HALFJUDGE_TESTLIB) + defined(HALFJUDGE_KATTIS) + defined(HALFJUDGE_CMS) > 1
#error "define at most one of HALFJUDGE_TESTLIB, HALFJUDGE_KATTIS and HALFJUDGE_CMS"
#elif !defined(HALFJUDGE_TESTLIB) && !defined(HALFJUDGE_KATTIS) && !defined(HALFJUDGE_CMS)
#define HALFJUDGE_SIX_ARGUMENTS
#endif

// The reason for a verdict, where the protocol writes one (testlib's and the package format's); where it
// writes none, the reason is not even made, so that a run needs no more memory than its rules do.
#if defined(HALFJUDGE_TESTLIB) || defined(HALFJUDGE_KATTIS)
#define WHY(reason) (reason)
#else
#define WHY(reason) std::string()
#endif

// The chosen flags of positions 1..104, clear at program start: one run checks one test.
int h[105];

#if defined(HALFJUDGE_KATTIS)
// A stream buffer over a C stream that takes one character at a time, as cin does from standard input:
// so a file read through it gets the same formatted input, and its C stream's error flag tells a read
// error from the end of the file.
struct OneAtATime : std::streambuf {
    std::FILE *file = nullptr;
    // getc gives a character as an unsigned char, or EOF, as a stream buffer gives them.
    int_type underflow() override {
        const int c = std::getc(file);
        return c == EOF ? c : std::ungetc(c, file);
    }
    int_type uflow() override { return std::getc(file); }
};
#endif

int main(int argc, char *argv[]) {
    // ---- The call: the files by argument, and the exit status of each outcome (the two verdicts, a
    // result that could not be written, a call that is wrong, a test that could not be judged). A null
    // file is the standard stream as the checker was given it. ----
#if defined(HALFJUDGE_TESTLIB)
    // Every line of a failure starts with FAIL.
    const char *usage = "usage: halfjudge INPUT OUTPUT ANSWER [RESULT]", *failed = "FAIL ";
    const int right_status = 0, wrong_status = 1, unwritten = 3, misused = 3, unjudged = 3;
    if (argc < 4) {
        std::fprintf(stderr, "FAIL %s\n", usage);
        return misused;
    }
    const char *input = argv[1], *output = argv[2], *answer = argv[3];
    const char *result = argc > 4 ? argv[4] : nullptr; // where the line goes, else standard error
    const char *const written[][2] = {{"RESULT", result}};
#elif defined(HALFJUDGE_KATTIS)
    const char *usage = "usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT",
               *failed = "halfjudge: ";
    const int right_status = 42, wrong_status = 43, unwritten = 1, misused = 2, unjudged = 3;
    if (argc < 4 || argv[3][0] == '\0') {
        std::fprintf(stderr, "%s\n", usage);
        return misused;
    }
    // The contestant's output is standard input. FEEDBACK_DIR comes with a trailing slash, or without.
    const char *input = argv[1], *output = nullptr, *answer = argv[2];
    std::string message = argv[3];
    if (message[message.size() - 1] != '/')
        message += '/';
    message += "judgemessage.txt";
    const char *result = message.c_str();
    const char *const written[][2] = {{"FEEDBACK_DIR/judgemessage.txt", result}};
#elif defined(HALFJUDGE_CMS)
    const char *usage = "usage: halfjudge INPUT ANSWER OUTPUT", *failed = "halfjudge: ";
    const int scored = 0, unwritten = 1, misused = 2, unjudged = 3; // the score is the verdict
    if (argc < 4) {
        std::fprintf(stderr, "%s\n", usage);
        return misused;
    }
    // The answer comes before the contestant's output.
    const char *input = argv[1], *output = argv[3], *answer = argv[2];
    const char *const written[][2] = {{"", nullptr}}; // standard output only
#else
    const char *usage = "usage: halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE", *failed = "halfjudge: ";
    const int judged = 0, unwritten = 1, misused = 2, unjudged = 3; // the result files hold the verdict
    if (argc < 7) {
        std::fprintf(stderr, "%s\n", usage);
        return misused;
    }
    const char *input = argv[1], *output = argv[2], *answer = argv[3];
    const char *const written[][2] = {{"SCORE", argv[5]}, {"MESSAGE", argv[6]}};
#endif
    // A file written that is also a file to read would be overwritten: refused, with nothing touched.
    // Paths are compared as given.
    const char *const read[][2] = {{"INPUT", input}, {"OUTPUT", output}, {"ANSWER", answer}};
    for (const auto &w : written)
        for (const auto &r : read)
            if (w[1] && r[1] && std::strcmp(w[1], r[1]) == 0) {
                std::fprintf(stderr, "%s%s and %s are both %s; %s\n", failed, r[0], w[0], w[1], usage);
                return misused;
            }

    // ---- How each outcome leaves. ----
    // Writes one line, flushed at once, into a file emptied first, or onto standard output; false, with
    // a line on standard error naming the file and why, when the line did not reach it. cout is then
    // left bad, so that nothing at exit flushes a stream freopen has closed.
    auto put = [&](const char *path, const std::string &line) {
        errno = 0;
        bool done = path == nullptr || std::freopen(path, "w", stdout) != nullptr;
        if (done) {
            std::cout.clear();
            errno = 0;
            done = static_cast<bool>(std::cout << line << std::endl);
        } else {
            std::cout.setstate(std::ios::badbit);
        }
        if (!done)
            std::fprintf(stderr, "%scannot write %s: %s\n", failed, path ? path : "standard output",
                         errno != 0 ? std::strerror(errno) : "a write failed");
        return done;
    };
#if defined(HALFJUDGE_TESTLIB) || defined(HALFJUDGE_KATTIS)
    // One line says why: into the result file, or onto standard error where there is none, or where the
    // result file could not be written.
    auto say = [&](const std::string &line) {
        const bool done = result != nullptr && put(result, line);
        if (!done)
            std::fprintf(stderr, "%s\n", line.c_str());
        return done || result == nullptr;
    };
    auto report = [&](bool right, const std::string &why) {
        if (!say((right ? "ok " : "wrong answer ") + why))
            return unwritten;
        return right ? right_status : wrong_status;
    };
    auto rejected = [&](const std::string &why) {
        return report(false, why);
    };
    auto unjudgeable = [&](const char *file, const char *what) {
        say("FAIL cannot read " + std::string(file) + ": " + what);
    };
#elif defined(HALFJUDGE_CMS)
    // The score, then CMS's standard text for the contestant: the reason is not shown.
    auto report = [&](bool right, const std::string &) {
        if (!put(nullptr, right ? "1.0" : "0.0"))
            return unwritten;
        std::fprintf(stderr, "%s\n", right ? "translate:success" : "translate:wrong");
        return scored;
    };
    auto rejected = [&](const std::string &why) {
        return report(false, why);
    };
    auto unjudgeable = [&](const char *file, const char *what) {
        std::fprintf(stderr, "halfjudge: cannot read %s: %s\n", file, what);
    };
#else
    // The verdict in both files, the message file first; the score file is not touched when the
    // message file could not be written. A verdict is its word and score: the reason is not written.
    auto verdict = [&](bool right) {
        return put(argv[6], right ? "Right!" : "Error!") && put(argv[5], right ? "10" : "0");
    };
    auto report = [&](bool right, const std::string &) {
        return verdict(right) ? judged : unwritten;
    };
    // A rule broken before the sum: the rejection, written first, stands, and nothing more is written.
    auto rejected = [&](const std::string &) {
        return judged;
    };
    auto unjudgeable = [&](const char *file, const char *what) {
        std::fprintf(stderr, "halfjudge: cannot read %s: %s\n", file, what);
    };
#endif

    // ---- Reading. ----
    // The file being read, for the line of a fault: its name, its C stream and its formatted input.
    const char *file = nullptr;
    std::FILE *c = stdin;
    std::istream *in = &std::cin;
    // Ends the run: the checker cannot judge this test. In the six-argument protocol the standing
    // rejection stays.
    auto fault = [&](const char *what) {
        unjudgeable(file, what);
        std::exit(unjudged);
    };
    // Reads a file from its beginning with a clear state: standard input pointed at it, or, in the
    // package format, a C stream of its own, where standard input holds the contestant's output. False,
    // with errno telling why, when it cannot be opened.
#if defined(HALFJUDGE_KATTIS)
    OneAtATime own_buffer;
    std::istream own(&own_buffer);
#endif
    auto open = [&](const char *path) {
        if (!path) {
            file = "standard input";
            c = stdin;
            in = &std::cin;
            return true;
        }
        file = path;
#if defined(HALFJUDGE_KATTIS)
        if (own_buffer.file)
            std::fclose(own_buffer.file);
        own_buffer.file = c = std::fopen(path, "r");
        in = &own;
        in->clear();
        return c != nullptr;
#else
        if (!std::freopen(path, "r", stdin))
            return false;
        std::cin.clear();
        return true;
#endif
    };
    // After every read: a read error looks to the stream like the end of the file, and a failure inside
    // the stream (memory running out while it holds a token) like a bad stream. Either means the file
    // was not read as it is, so the cut-off part of a number must never be taken for the number. errno
    // is cleared before each read, and the number's conversion may still overwrite it after the read
    // failed (libc++ converts with strtoll, which sets ERANGE for an overlong token): then, as when
    // nothing set it, the line says only that a read failed, never a cause that did not happen.
    auto check = [&] {
        if (std::ferror(c) != 0)
            fault(errno != 0 && errno != ERANGE ? std::strerror(errno) : "a read failed");
        if (in->bad())
            fault("the input stream failed");
    };
    // Reads the next token into v. False when no token is left to read: the file ended, or an earlier
    // token failed. The stream leaves its target unchanged then, so the caller must not use v. A token
    // that is there but is not an integer still yields 0, or the nearest 64-bit limit when it is out
    // of range, and leaves the stream failed.
    auto next = [&](long long &v) {
        errno = 0;
        bool there = *in >> std::ws && in->peek() != EOF;
        check();
        if (there) {
            errno = 0;
            *in >> v;
            check();
        }
        return there;
    };
    // Reads the next number of the test's own data, which must be there and be a 64-bit integer. Whether
    // a token is there is known before it is read, so a bad last token is told from a missing one. The
    // stream takes the integer prefix of a token, so the character after it must end the token, as
    // whitespace or the end of the file does: "12abc", "0x1F" and "1.5" are not numbers of a test.
    auto data = [&](long long &v) {
        if (!next(v))
            fault("the file ends early");
        int after = in->fail() || in->eof() ? EOF : in->peek();
        check();
        if (in->fail() || (after != EOF && std::isspace(after) == 0))
            fault("a token is not a 64-bit integer");
    };
    // A number just read, as a reason gives it: and whether its token was not a 64-bit integer.
    auto shown = [&](long long v) {
        return std::to_string(v) + (in->fail() ? " (read from a token that is not a 64-bit integer)" : "");
    };
    (void)shown; // in the builds that give no reason

    // ---- The check. ----
#if defined(HALFJUDGE_SIX_ARGUMENTS)
    // The rejection stands from the first moment, before anything is read.
    if (!verdict(false))
        return unwritten;
#elif defined(HALFJUDGE_KATTIS)
    // Standard input, the contestant's output, is looked at first: were it closed, the first test file
    // opened would take its place, and be judged as the output.
    open(nullptr);
    errno = 0;
    in->peek();
    check();
#endif

    long long n = 0, w[105];
    if (!open(input))
        fault(std::strerror(errno));
    data(n);
    if (n > 104)
        fault("more than 104 values");
    for (long long i = 1; i <= n; i++)
        data(w[i]);

    long long stdans1 = 0, stdans2 = 0;
    if (!open(answer))
        fault(std::strerror(errno));
    data(stdans1);
    data(stdans2);

    // A contestant output that does not exist is the contestant's doing: it holds no count. One that
    // exists but cannot be opened is a fault of reading.
    long long k = 0;
    if (!open(output)) {
        if (errno != ENOENT && errno != ENOTDIR)
            fault(std::strerror(errno));
        return rejected(WHY("the output does not exist"));
    }
    if (!next(k))
        return rejected(WHY("the output holds no count"));
    long long half = n / 2;
    if (k != half && k != n - half)
        return rejected(WHY("count " + shown(k) + ", expected " + std::to_string(half) +
                            (half != n - half ? " or " + std::to_string(n - half) : "")));

    // The sum wraps as 64-bit two's complement; unsigned arithmetic does that without overflow.
    unsigned long long s = 0;
    for (long long i = 1; i <= k; i++) {
        long long x = 0;
        if (!next(x))
            return rejected(WHY("the output ends after " + std::to_string(i - 1) + " of " +
                                std::to_string(k) + " positions"));
        if (x <= 0 || x > n)
            return rejected(WHY("position " + std::to_string(i) + " is " + shown(x) + ", not in 1.." +
                                std::to_string(n)));
        if (h[x] != 0)
            return rejected(
                WHY("position " + std::to_string(i) + " is " + std::to_string(x) + ", chosen before"));
        h[x] = 1;
        s += static_cast<unsigned long long>(w[x]);
    }

    // The sum as a signed number, without relying on an out-of-range conversion.
    const long long sum = s <= static_cast<unsigned long long>(LLONG_MAX) ? static_cast<long long>(s)
                                                                          : -static_cast<long long>(~s) - 1;
    bool right = sum == stdans1 || sum == stdans2;
    return report(right, WHY(right ? "count " + shown(k) + ", sum " + std::to_string(sum)
                                   : "the sum is " + std::to_string(sum) + ", expected " +
                                         std::to_string(stdans1) + " or " + std::to_string(stdans2)));
}
