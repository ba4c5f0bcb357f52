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
// Exit status: 0 once a verdict is in both files; 1 when a result file could not be written (a line on
// standard error says which); 2 when fewer than six arguments were given (nothing is touched then).

#include <cstdio>
#include <iostream>

// The chosen flags of positions 1..104, clear at program start: one run checks one test.
int h[105];

int main(int argc, char *argv[]) {
    if (argc < 7) {
        std::fputs("usage: halfjudge INPUT OUTPUT ANSWER UNUSED SCORE MESSAGE\n", stderr);
        return 2;
    }

    // Empties a result file and writes one line into it, flushed at once. False when the line did not
    // reach the file; cout is then left bad, so nothing at exit flushes a stream freopen has closed.
    auto put = [](const char *path, const char *line) {
        if (!std::freopen(path, "w", stdout)) {
            std::cout.setstate(std::ios::badbit);
            return false;
        }
        std::cout.clear();
        return static_cast<bool>(std::cout << line << std::endl);
    };
    // Writes a verdict: the message file first, then the score file. False, with a line on standard
    // error naming the file, when a line did not reach its file.
    auto verdict = [&](bool right) {
        const char *failed = nullptr;
        if (!put(argv[6], right ? "Right!" : "Error!"))
            failed = argv[6];
        else if (!put(argv[5], right ? "10" : "0"))
            failed = argv[5];
        if (failed != nullptr)
            std::fprintf(stderr, "halfjudge: cannot write %s\n", failed);
        return failed == nullptr;
    };
    // Points standard input at a file, reading from its beginning with a clear state.
    auto open = [](const char *path) {
        if (!std::freopen(path, "r", stdin))
            return false;
        std::cin.clear();
        return true;
    };
    // Reads the contestant's next token into v. False when no token is left to read: the file ended,
    // or an earlier token failed. The stream leaves its target unchanged then, so the caller must not
    // use v. A token that is there but is not an integer still yields 0, or the nearest 64-bit limit
    // when it is out of range.
    auto next = [](long long &v) {
        if (!(std::cin >> std::ws) || std::cin.peek() == EOF)
            return false;
        std::cin >> v;
        return true;
    };

    if (!verdict(false))
        return 1;

    // The test's data must be read in full: a missing file, a short file or a token that is not a
    // 64-bit integer leaves the rejection standing, as does a test larger than the flags can hold.
    long long n = 0, w[105];
    if (!open(argv[1]) || !(std::cin >> n) || n > 104)
        return 0;
    for (long long i = 1; i <= n; i++)
        if (!(std::cin >> w[i]))
            return 0;

    long long stdans1 = 0, stdans2 = 0;
    if (!open(argv[3]) || !(std::cin >> stdans1 >> stdans2))
        return 0;

    long long k = 0;
    if (!open(argv[2]) || !next(k))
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
