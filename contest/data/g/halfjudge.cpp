// halfjudge: the checker of problem g.
//
// The test's input holds n and n values; the contestant's output holds k and k positions; the answer
// holds two reference sums. The output is accepted when k is n/2 or n - n/2, every position lies in
// 1..n and appears once, and the chosen values add up to one of the two sums. Every number is read by
// the standard formatted input into a 64-bit integer.
//
// The file holds the rule once, `check`, and then one block for each judging system's protocol, each
// with its `main`: the call, the exit statuses, and where each line goes. Built plain, the checker
// speaks the six-argument protocol of the judging system it was written for; built with one of the
// macros, another system's:
//   (none)             halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE
//   HALFJUDGE_TESTLIB  halfjudge [--testset NAME] [--group NAME] INPUT OUTPUT ANSWER [RESULT [-appes]]
//   HALFJUDGE_KATTIS   halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT
//   HALFJUDGE_CMS      halfjudge INPUT ANSWER OUTPUT
// A failure is never a verdict: broken test data, or a file that cannot be read, ends as the protocol's
// failure.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

// The chosen flags of positions 1..104, clear at program start: one run checks one test.
int h[105];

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

// How a check ends: accepted or rejected at the sum; rejected early, by a rule broken before the sum;
// or not judgeable. What decided is kept as the rule and its numbers, from which `reason` makes the text
// where a protocol writes one: the check itself allocates nothing for it, so that a run needs no more
// memory than its rules do.
struct Outcome {
    enum Kind { accepted, rejected, rejected_early, unjudgeable } kind;
    enum Rule { met, missed, absent, no_count, count, ends, range, repeated, unreadable } rule;
    long long a, b, c; // the rule's numbers, in the order its reason gives them
    bool word;         // the count or position it shows was read from a token that is not a 64-bit integer
    const char *file, *cause; // the file being read, and why it could not be read
};

// The reason for an outcome, for the jury.
inline std::string reason(const Outcome &o) {
    using std::to_string;
    const std::string word = o.word ? " (read from a token that is not a 64-bit integer)" : "";
    switch (o.rule) {
    case Outcome::met:
        return "count " + to_string(o.a) + word + ", sum " + to_string(o.b);
    case Outcome::missed:
        return "the sum is " + to_string(o.a) + ", expected " + to_string(o.b) + " or " + to_string(o.c);
    case Outcome::absent:
        return "the output does not exist";
    case Outcome::no_count:
        return "the output holds no count";
    case Outcome::count:
        return "count " + to_string(o.a) + word + ", expected " + to_string(o.b) +
               (o.b != o.c ? " or " + to_string(o.c) : "");
    case Outcome::ends:
        return "the output ends after " + to_string(o.a) + " of " + to_string(o.b) + " positions";
    case Outcome::range:
        return "position " + to_string(o.a) + " is " + to_string(o.b) + word + ", not in 1.." +
               to_string(o.c);
    case Outcome::repeated:
        return "position " + to_string(o.a) + " is " + to_string(o.b) + ", chosen before";
    case Outcome::unreadable:
        break;
    }
    return "cannot read " + std::string(o.file) + ": " + o.cause;
}

// The check of one test. It reads the input file, then the answer file, then the contestant's output
// (standard input as the checker was given it, where `output` is null), and applies the count, range,
// repetition and sum rules in that order. The first rule broken ends it, and nothing after the token
// that decided is read.
Outcome check(const char *input, const char *answer, const char *output) {
    // The file being read: its name, its C stream and its formatted input; and why it cannot be read,
    // once that is known. Each file is read from its beginning with a clear state: through standard
    // input pointed at it, or through a C stream of its own where standard input holds the contestant's
    // output.
    const char *file = "standard input";
    std::FILE *c = stdin;
    std::istream *in = &std::cin;
    const char *fault = nullptr;
    OneAtATime own_buffer;
    std::istream own(&own_buffer);
    // Returns 0, or the error of an open that failed.
    auto open = [&](const char *path) {
        file = path ? path : "standard input";
        if (!path) {
            c = stdin;
            in = &std::cin;
            return 0;
        }
        errno = 0;
        if (!output) {
            if (own_buffer.file)
                std::fclose(own_buffer.file);
            own_buffer.file = c = std::fopen(path, "r");
            in = &own;
        } else {
            c = std::freopen(path, "r", stdin);
        }
        const int error = c ? 0 : errno;
        in->clear();
        return error;
    };
    // After every read: a read error looks to the stream like the end of the file, and a failure inside
    // the stream (memory running out while it holds a token) like a bad stream. Either means the file
    // was not read as it is, so the cut-off part of a number must never be taken for the number. errno
    // is cleared before each read, and the number's conversion may still overwrite it after the read
    // failed (libc++ converts with strtoll, which sets ERANGE for an overlong token): then, as when
    // nothing set it, the fault says only that a read failed, never a cause that did not happen.
    auto readable = [&] {
        if (std::ferror(c) != 0)
            fault = errno != 0 && errno != ERANGE ? std::strerror(errno) : "a read failed";
        else if (in->bad())
            fault = "the input stream failed";
        return fault == nullptr;
    };
    // Reads the next token into v: true when there was one. False when no token is left (the file
    // ended, or an earlier token failed; the stream leaves v unchanged then, so it must not be used), or
    // when the file could not be read, which `fault` then says. A token that is there but is not an
    // integer still yields 0, or the nearest 64-bit limit when it is out of range, and leaves the
    // stream failed.
    auto next = [&](long long &v) {
        errno = 0;
        const bool there = *in >> std::ws && in->peek() != EOF;
        if (!readable() || !there)
            return false;
        errno = 0;
        *in >> v;
        return readable();
    };
    // Reads the next number of the test's own data, which must be there and be a 64-bit integer. Whether
    // a token is there is known before it is read, so a bad last token is told from a missing one. The
    // stream takes the integer prefix of a token, so the character after it must end the token, as
    // whitespace or the end of the file does: "12abc", "0x1F" and "1.5" are not numbers of a test.
    auto data = [&](long long &v) {
        if (!next(v)) {
            if (fault == nullptr)
                fault = "the file ends early";
            return false;
        }
        const int after = in->fail() || in->eof() ? EOF : in->peek();
        if (!readable())
            return false;
        if (in->fail() || (after != EOF && std::isspace(after) == 0))
            fault = "a token is not a 64-bit integer";
        return fault == nullptr;
    };
    // An outcome, the stream's state telling whether the number just read came from a token that is not
    // a 64-bit integer.
    auto ends = [&](Outcome::Kind kind, Outcome::Rule rule, long long a, long long b, long long c) {
        return Outcome{kind, rule, a, b, c, in->fail(), file, fault};
    };
    auto early = [&](Outcome::Rule rule, long long a, long long b, long long c) {
        return ends(Outcome::rejected_early, rule, a, b, c);
    };
    auto unjudgeable = [&](const char *cause) {
        fault = cause;
        return ends(Outcome::unjudgeable, Outcome::unreadable, 0, 0, 0);
    };

    // Standard input, where it is the contestant's output, is looked at first: were it closed, the first
    // test file opened would take its place, and be judged as the output.
    if (!output) {
        errno = 0;
        in->peek();
        if (!readable())
            return unjudgeable(fault);
    }

    long long n = 0, w[105];
    if (const int error = open(input))
        return unjudgeable(std::strerror(error));
    if (!data(n))
        return unjudgeable(fault);
    if (n > 104)
        return unjudgeable("more than 104 values");
    for (long long i = 1; i <= n; i++)
        if (!data(w[i]))
            return unjudgeable(fault);

    long long stdans1 = 0, stdans2 = 0;
    if (const int error = open(answer))
        return unjudgeable(std::strerror(error));
    if (!data(stdans1) || !data(stdans2))
        return unjudgeable(fault);

    // A contestant output that does not exist is the contestant's doing: it holds no count. One that
    // exists but cannot be opened is a fault of reading.
    long long k = 0;
    if (const int error = open(output))
        return error == ENOENT || error == ENOTDIR ? early(Outcome::absent, 0, 0, 0)
                                                   : unjudgeable(std::strerror(error));
    if (!next(k))
        return fault != nullptr ? unjudgeable(fault) : early(Outcome::no_count, 0, 0, 0);
    const long long half = n / 2;
    if (k != half && k != n - half)
        return early(Outcome::count, k, half, n - half);

    // The sum wraps as 64-bit two's complement; unsigned arithmetic does that without overflow.
    unsigned long long s = 0;
    for (long long i = 1; i <= k; i++) {
        long long x = 0;
        if (!next(x))
            return fault != nullptr ? unjudgeable(fault) : early(Outcome::ends, i - 1, k, 0);
        if (x <= 0 || x > n)
            return early(Outcome::range, i, x, n);
        if (h[x] != 0)
            return early(Outcome::repeated, i, x, 0);
        h[x] = 1;
        s += static_cast<unsigned long long>(w[x]);
    }

    // The sum as a signed number, without relying on an out-of-range conversion.
    const long long sum = s <= static_cast<unsigned long long>(LLONG_MAX) ? static_cast<long long>(s)
                                                                          : -static_cast<long long>(~s) - 1;
    if (sum == stdans1 || sum == stdans2)
        return ends(Outcome::accepted, Outcome::met, k, sum, 0);
    return ends(Outcome::rejected, Outcome::missed, sum, stdans1, stdans2);
}

// What the protocols share: each writes a result into a file emptied first, or onto standard output
// where `path` is null, flushed at once. False when it did not get there, with a line on standard error
// that starts with `failed` (the protocol's word for a failure) and names the file and why. cout is then
// left bad, so that nothing at exit flushes a stream freopen has closed.
bool put(const char *path, const std::string &text, const char *failed) {
    errno = 0;
    bool done = path == nullptr || std::freopen(path, "w", stdout) != nullptr;
    if (done) {
        std::cout.clear();
        errno = 0;
        done = static_cast<bool>(std::cout << text << std::flush);
    } else {
        std::cout.setstate(std::ios::badbit);
    }
    if (!done)
        std::fprintf(stderr, "%scannot write %s: %s\n", failed, path ? path : "standard output",
                     errno != 0 ? std::strerror(errno) : "a write failed");
    return done;
}

// A file, as the usage line names it, and its path.
struct Named {
    const char *name, *path;
};

// A file to be written that is also a file to read would be overwritten: true, with a line naming the
// clash and the usage, when one is; the call is refused then, before anything is read or written. Paths
// are compared as given.
bool clash(std::initializer_list<Named> written, std::initializer_list<Named> read, const char *failed,
           const char *usage) {
    for (const Named &w : written)
        for (const Named &r : read)
            if (std::strcmp(w.path, r.path) == 0) {
                std::fprintf(stderr, "%s%s and %s are both %s; %s\n", failed, r.name, w.name, w.path, usage);
                return true;
            }
    return false;
}

#if defined(HALFJUDGE_TESTLIB) + defined(HALFJUDGE_KATTIS) + defined(HALFJUDGE_CMS) > 1
#error "define at most one of HALFJUDGE_TESTLIB, HALFJUDGE_KATTIS and HALFJUDGE_CMS"

#elif defined(HALFJUDGE_TESTLIB)
// testlib's checker call. The exit status is the verdict: 0 accepted, 1 wrong answer, 3 a failure
// (never 2, a presentation error: the rules read any text, so an output is never badly presented, only
// wrong). The message says why. It goes into RESULT, alone, or after -appes in testlib's XML form; where
// there is no RESULT, or it cannot be written (a failure then), onto standard error after its word: "ok",
// "wrong answer" or "FAIL". --testset and --group, which judges that run test groups pass anywhere on
// the line, are taken off before the files are counted.

// The message in testlib's XML: &, <, > and " as entities, and each byte below 32 as a dot.
std::string xml(const std::string &message) {
    std::string escaped;
    for (const char ch : message)
        escaped += ch == '&'   ? "&amp;"
                   : ch == '<' ? "&lt;"
                   : ch == '>' ? "&gt;"
                   : ch == '"' ? "&quot;"
                               : std::string(1, static_cast<unsigned char>(ch) < 32 ? '.' : ch);
    return escaped;
}

int main(int argc, char *argv[]) {
    const char *usage =
        "usage: halfjudge [--testset NAME] [--group NAME] INPUT OUTPUT ANSWER [RESULT [-appes]]";
    std::vector<const char *> a;
    bool named = true; // each --testset and --group is followed by its name
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--testset") == 0 || std::strcmp(argv[i], "--group") == 0)
            named = named && ++i < argc;
        else
            a.push_back(argv[i]);
    if (!named || a.size() < 3) {
        std::fprintf(stderr, "FAIL %s\n", usage);
        return 3;
    }
    const char *result = a.size() > 3 ? a[3] : nullptr;
    if (result != nullptr &&
        clash({{"RESULT", result}}, {{"INPUT", a[0]}, {"OUTPUT", a[1]}, {"ANSWER", a[2]}}, "FAIL ", usage))
        return 3;

    const Outcome o = check(a[0], a[2], a[1]);
    const bool right = o.kind == Outcome::accepted, failed = o.kind == Outcome::unjudgeable;
    const char *outcome = right ? "accepted" : failed ? "fail" : "wrong-answer";
    const std::string why = reason(o);
    const std::string text = a.size() > 4 && std::strcmp(a[4], "-appes") == 0
                                 ? "<?xml version=\"1.0\" encoding=\"windows-1251\"?><result outcome = \"" +
                                       std::string(outcome) + "\">" + xml(why) + "</result>\n"
                                 : why;
    const bool written = result != nullptr && put(result, text, "FAIL ");
    if (!written)
        std::fprintf(stderr, "%s%s\n", right ? "ok " : failed ? "FAIL " : "wrong answer ", why.c_str());
    return failed || (result != nullptr && !written) ? 3 : right ? 0 : 1;
}

#elif defined(HALFJUDGE_KATTIS)
// The problem package format's output validator call. Exit 42 accepted, 43 wrong answer; 3 when the
// test could not be judged, 1 when a feedback file could not be written, 2 for a wrong call. Into
// FEEDBACK_DIR go judgemessage.txt, for the jury, one line that says why ("ok ...", "wrong answer ...",
// "FAIL ..."); for a verdict teammessage.txt, the verdict alone, so that a judge that shows a team
// judgemessage.txt where there is no teammessage.txt never shows it the reference sums; and for a
// failure judgeerror.txt, its line again, which judges show as the error. The arguments after
// FEEDBACK_DIR (a judge's flags for its own validators) are ignored.
int main(int argc, char *argv[]) {
    const char *usage = "usage: halfjudge INPUT ANSWER FEEDBACK_DIR [ARGS...] < OUTPUT",
               *failed = "halfjudge: ";
    // An empty FEEDBACK_DIR would name files in the root folder.
    if (argc < 4 || argv[3][0] == '\0') {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    // FEEDBACK_DIR comes with a trailing slash from some judges, and without one from others.
    const std::string dir = argv[3] + std::string(argv[3][std::strlen(argv[3]) - 1] == '/' ? "" : "/"),
                      jury = dir + "judgemessage.txt", team = dir + "teammessage.txt",
                      error = dir + "judgeerror.txt";
    if (clash({{"FEEDBACK_DIR/judgemessage.txt", jury.c_str()},
               {"FEEDBACK_DIR/teammessage.txt", team.c_str()},
               {"FEEDBACK_DIR/judgeerror.txt", error.c_str()}},
              {{"INPUT", argv[1]}, {"ANSWER", argv[2]}}, failed, usage))
        return 2;

    const Outcome o = check(argv[1], argv[2], nullptr);
    const bool right = o.kind == Outcome::accepted, unjudged = o.kind == Outcome::unjudgeable;
    const std::string line = (right ? "ok " : unjudged ? "FAIL " : "wrong answer ") + reason(o) + "\n";
    const bool written = put(jury.c_str(), line, failed) &&
                         (unjudged ? put(error.c_str(), line, failed)
                                   : put(team.c_str(), right ? "accepted\n" : "wrong answer\n", failed));
    if (!written)
        std::fputs(line.c_str(), stderr);
    return unjudged ? 3 : !written ? 1 : right ? 42 : 43;
}

#elif defined(HALFJUDGE_CMS)
// CMS's checker call (the comparator of a Batch task): the answer comes before the contestant's output.
// The score, 1.0 or 0.0, on standard output; on standard error, CMS's text for the contestant,
// translate:success or translate:wrong, then the reason after ADMIN_MESSAGE:, which CMS shows its
// admins (older CMS reads the first line only). Exit 0 with a score; 3 when the test could not be
// judged, 1 when the score could not be written, 2 for a wrong call, each with one line on standard
// error.
int main(int argc, char *argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: halfjudge INPUT ANSWER OUTPUT\n");
        return 2;
    }
    const Outcome o = check(argv[1], argv[2], argv[3]);
    if (o.kind == Outcome::unjudgeable) {
        std::fprintf(stderr, "halfjudge: %s\n", reason(o).c_str());
        return 3;
    }
    const bool right = o.kind == Outcome::accepted;
    if (!put(nullptr, right ? "1.0\n" : "0.0\n", "halfjudge: "))
        return 1;
    std::fprintf(stderr, "%s\nADMIN_MESSAGE: %s\n", right ? "translate:success" : "translate:wrong",
                 reason(o).c_str());
    return 0;
}

#else
// The six-argument call of the judging system the checker was written for. The verdict goes into the
// message file ("Right!" or "Error!") and the score file (10 or 0), each one line; UNUSED is never
// looked at. The rejection is written first and stands until a final verdict replaces it, so a run that
// breaks a rule before the sum, or is killed on the way, leaves "Error!" and 0 behind. Exit status: 0
// once a verdict is in both files; 1 when a result file could not be written; 2 when fewer than six
// arguments were given, or a result file is named as one of the three files read (nothing is touched
// then); 3 when the test could not be judged: a file could not be read as a file, or the test's own
// input or answer is not what a test holds. Each of 1 and 3 leaves the rejection in place, as far as it
// was written, and one line on standard error naming the file and what went wrong.
int main(int argc, char *argv[]) {
    const char *usage = "usage: halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE", *failed = "halfjudge: ";
    if (argc < 7) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    const char *score = argv[5], *message = argv[6];
    if (clash({{"SCORE", score}, {"MESSAGE", message}},
              {{"INPUT", argv[1]}, {"OUTPUT", argv[2]}, {"ANSWER", argv[3]}}, failed, usage))
        return 2;
    // The message file first; the score file is not touched when the message file could not be written.
    auto verdict = [&](bool right) {
        return put(message, right ? "Right!\n" : "Error!\n", failed) &&
               put(score, right ? "10\n" : "0\n", failed);
    };

    if (!verdict(false))
        return 1;
    const Outcome o = check(argv[1], argv[3], argv[2]);
    if (o.kind == Outcome::unjudgeable) {
        std::fprintf(stderr, "%scannot read %s: %s\n", failed, o.file, o.cause);
        return 3;
    }
    // A rule broken before the sum leaves the rejection, written first, and nothing more is written.
    if (o.kind == Outcome::rejected_early)
        return 0;
    return verdict(o.kind == Outcome::accepted) ? 0 : 1;
}
#endif
