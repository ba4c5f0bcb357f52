// halfjudge: the checker of problem g.
//
// A judging system runs it once per test as
//   halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE
// The test's input holds n and n values; the contestant's output holds k and k positions; the answer
// holds two reference sums. The output is accepted when k is n/2 or n - n/2, every position lies in
// 1..n and appears once, and the chosen values add up to one of the two sums. The verdict goes into the
// message file ("Right!" or "Error!") and the score file (10 or 0).
//
// The rejection is written first and stands until a final verdict replaces it, so a run that breaks a
// rule, or is killed on the way, leaves "Error!" and 0 behind. Standard input and output are pointed at
// each file in turn; every number is read by the standard formatted input into a 64-bit integer.
//
// Exit status: 0 once a verdict is in both files; 1 when a result file could not be written; 2 when
// fewer than six arguments were given, or a result file is named as one of the three files read
// (nothing is touched then); 3 when the checker could not judge the test: a file could not be read as a
// file (it could not be opened, a read failed, the stream failed), or the test's own input or answer
// is not what a test holds. Each of 1 and 3 leaves the rejection in place, as far as it was written,
// and one line on standard error naming the file and what went wrong.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// The chosen flags of positions 1..104, clear at program start: one run checks one test.
int h[105];

int main(int argc, char *argv[]) {
    const char *usage = "usage: halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE";
    if (argc < 7) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    // The rejection is written before anything is read, so a result file that is also a file to read
    // would be overwritten first: refused, with nothing touched. Paths are compared as given.
    const char *const names[] = {"", "INPUT", "OUTPUT", "ANSWER", "", "SCORE", "MESSAGE"};
    for (int r = 5; r <= 6; r++)
        for (int f = 1; f <= 3; f++)
            if (std::strcmp(argv[r], argv[f]) == 0) {
                std::fprintf(stderr, "halfjudge: %s and %s are both %s; %s\n", names[f], names[r], argv[r],
                             usage);
                return 2;
            }

    // Why the last result file failed: the system's words, or "a write failed" where it gave none.
    const char *why = nullptr;
    // Empties a result file and writes one line into it, flushed at once. False when the line did not
    // reach the file; cout is then left bad, so nothing at exit flushes a stream freopen has closed.
    auto put = [&](const char *path, const char *line) {
        errno = 0;
        if (!std::freopen(path, "w", stdout)) {
            why = errno != 0 ? std::strerror(errno) : "a write failed";
            std::cout.setstate(std::ios::badbit);
            return false;
        }
        std::cout.clear();
        errno = 0;
        if (std::cout << line << std::endl)
            return true;
        why = errno != 0 ? std::strerror(errno) : "a write failed";
        return false;
    };
    // Writes a verdict: the message file first, then the score file, which is not touched when the
    // message file could not be written. False, with a line on standard error naming the file and why,
    // when a line did not reach its file.
    auto verdict = [&](bool right) {
        const char *failed = nullptr;
        if (!put(argv[6], right ? "Right!" : "Error!"))
            failed = argv[6];
        else if (!put(argv[5], right ? "10" : "0"))
            failed = argv[5];
        if (failed != nullptr)
            std::fprintf(stderr, "halfjudge: cannot write %s: %s\n", failed, why);
        return failed == nullptr;
    };

    // The file standard input reads now, named in the line of a fault.
    const char *file = nullptr;
    // Ends the run with status 3: the checker cannot judge this test. The standing rejection stays.
    auto fault = [&](const char *what) {
        std::fprintf(stderr, "halfjudge: cannot read %s: %s\n", file, what);
        std::exit(3);
    };
    // Points standard input at a file, reading from its beginning with a clear state. False, with errno
    // telling why, when it cannot be opened.
    auto open = [&](const char *path) {
        file = path;
        if (!std::freopen(path, "r", stdin))
            return false;
        std::cin.clear();
        return true;
    };
    // After every read: a read error looks to the stream like the end of the file, and a failure inside
    // the stream (memory running out while it holds a token) like a bad stream. Either means the file
    // was not read as it is, so the cut-off part of a number must never be taken for the number. errno
    // is cleared before each read, and the number's conversion may still overwrite it after the read
    // failed (libc++ converts with strtoll, which sets ERANGE for an overlong token): then, as when
    // nothing set it, the line says only that a read failed, never a cause that did not happen.
    auto check = [&] {
        if (std::ferror(stdin) != 0)
            fault(errno != 0 && errno != ERANGE ? std::strerror(errno) : "a read failed");
        if (std::cin.bad())
            fault("the input stream failed");
    };
    // Reads the next token into v. False when no token is left to read: the file ended, or an earlier
    // token failed. The stream leaves its target unchanged then, so the caller must not use v. A token
    // that is there but is not an integer still yields 0, or the nearest 64-bit limit when it is out
    // of range, and leaves the stream failed.
    auto next = [&](long long &v) {
        errno = 0;
        bool there = std::cin >> std::ws && std::cin.peek() != EOF;
        check();
        if (there) {
            errno = 0;
            std::cin >> v;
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
        int after = std::cin.fail() || std::cin.eof() ? EOF : std::cin.peek();
        check();
        if (std::cin.fail() || (after != EOF && std::isspace(after) == 0))
            fault("a token is not a 64-bit integer");
    };

    if (!verdict(false))
        return 1;

    long long n = 0, w[105];
    if (!open(argv[1]))
        fault(std::strerror(errno));
    data(n);
    if (n > 104)
        fault("more than 104 values");
    for (long long i = 1; i <= n; i++)
        data(w[i]);

    long long stdans1 = 0, stdans2 = 0;
    if (!open(argv[3]))
        fault(std::strerror(errno));
    data(stdans1);
    data(stdans2);

    // A contestant output that does not exist is the contestant's doing: it holds no count. One that
    // exists but cannot be opened is a fault of reading.
    long long k = 0;
    if (!open(argv[2])) {
        if (errno != ENOENT && errno != ENOTDIR)
            fault(std::strerror(errno));
        return 0;
    }
    if (!next(k))
        return 0;
    long long half = n / 2;
    if (k != half && k != n - half)
        return 0;

    // The sum wraps as 64-bit two's complement; unsigned arithmetic does that without overflow.
    unsigned long long s = 0;
    for (long long i = 1; i <= k; i++) {
        long long x = 0;
        if (!next(x) || x <= 0 || x > n || h[x] != 0)
            return 0;
        h[x] = 1;
        s += static_cast<unsigned long long>(w[x]);
    }

    bool right =
        s == static_cast<unsigned long long>(stdans1) || s == static_cast<unsigned long long>(stdans2);
    return verdict(right) ? 0 : 1;
}
