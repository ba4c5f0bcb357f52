// measure: whole-process timing and peak memory, and the hostile inputs to measure with.
//
//   measure make KIND MIB FILE     writes MIB MiB of a hostile input: digits (one endless digit token),
//                                  spaces-then-answer (a whitespace run before the sample's valid
//                                  answer), junk (seeded random bytes), skipped-then-number (bytes that
//                                  are neither digits nor minus signs, then 42)
//   measure run RUNS IN [STATUS] -- CMD...
//                                  runs CMD once untimed, then RUNS times, with standard input from IN
//                                  (- for /dev/null) and standard output and error to /dev/null, and
//                                  prints the median wall time in ms and the largest peak resident
//                                  memory in KiB. Every run must end with STATUS (default 0: the verdict
//                                  of a checker's build that gives it by its status, such as 43 for a
//                                  wrong answer in the package format's): any other end stops it with a
//                                  line that says how the run ended, and status 1, so that a failing
//                                  program is never timed.
//
// A file just written is flushed to the disk before anything is timed: write-back going on beside the
// first runs made them several times slower than the rest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int make(const std::string &kind, long mib, const char *path) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return 1;
    std::mt19937 rng(20261220);
    std::vector<char> block(1 << 20);
    for (long m = 0; m < mib; m++) {
        for (char &c : block) {
            if (kind == "digits")
                c = static_cast<char>('0' + rng() % 10);
            else if (kind == "spaces-then-answer")
                c = " \t\n\r"[rng() % 4];
            else if (kind == "junk")
                c = static_cast<char>(rng());
            else if (kind == "skipped-then-number")
                do
                    c = static_cast<char>(rng());
                while (c == '-' || (c >= '0' && c <= '9'));
            else
                return 2;
        }
        std::fwrite(block.data(), 1, block.size(), f);
    }
    if (kind == "spaces-then-answer")
        std::fputs("3\n1 2 6\n", f);
    if (kind == "skipped-then-number")
        std::fputs("42", f);
    bool written = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && written ? 0 : 1;
}

// How a run ended, in words, for the line that stops the measurement.
std::string ended(int status) {
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended in an unknown way";
}

int run(int runs, const char *in, int expected, char **cmd) {
    std::vector<double> ms;
    long peak = 0;
    // Run 0 is the untimed one: it brings the program and its input into memory.
    for (int i = 0; i <= runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            // Close-on-exec: the program measured starts with 0, 1 and 2 only.
            int fd = open(std::strcmp(in, "-") == 0 ? "/dev/null" : in, O_RDONLY | O_CLOEXEC);
            int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (fd < 0 || out < 0 || dup2(fd, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
                _exit(126);
            execvp(cmd[0], cmd);
            _exit(127);
        }
        int status = 0;
        rusage ru{};
        if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
            std::fprintf(stderr, "measure: cannot run %s\n", cmd[0]);
            return 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
            std::fprintf(stderr, "measure: %s %s, not %d: nothing is timed\n", cmd[0], ended(status).c_str(),
                         expected);
            return 1;
        }
        if (i == 0)
            continue;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        peak = std::max(peak, ru.ru_maxrss);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%10.2f ms %8ld KiB\n", ms[ms.size() / 2], peak);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], std::atol(argv[3]), argv[4]);
    if (argc > 5 && std::strcmp(argv[1], "run") == 0 && std::atoi(argv[2]) > 0 &&
        std::strcmp(argv[4], "--") == 0)
        return run(std::atoi(argv[2]), argv[3], 0, argv + 5);
    if (argc > 6 && std::strcmp(argv[1], "run") == 0 && std::atoi(argv[2]) > 0 &&
        std::strcmp(argv[5], "--") == 0)
        return run(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), argv + 6);
    std::fputs("usage: measure make KIND MIB FILE | measure run RUNS IN [STATUS] -- CMD...\n", stderr);
    return 2;
}
