// The echo program's `read`, as shipped in echo/numecho.cpp (compiled with its main renamed), against
// the standard library's ways of reading the same integers from standard input, and against the bare
// cost of getchar over the same bytes.
//
// read_bench [--count=N] [Google Benchmark flags]: writes N random 32-bit integers (N from 1 to
// 100000000, default 1000000; both signs, mixed whitespace between them) to a file in the temporary
// folder (TMPDIR, else /tmp), points standard input at it, removes its name at once, so that nothing is
// left however the run ends, and reads all of them once per iteration. Prints Google Benchmark's table,
// then nanoseconds per integer and each way's time as a ratio to read's. Status 2 for a bad N, 1 when
// the data cannot be written.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

int read(); // from echo/numecho.cpp

namespace {

long count = 1000000;
// About 1.2 GB of data; far more than a benchmark needs, and items processed stay well inside a long.
const long most_count = 100000000;

// Rewinds standard input to the start of the data.
void rewind_stdin() {
    std::rewind(stdin);
    std::cin.clear();
}

template <class Next> void reading(benchmark::State &state, Next next) {
    for (auto _ : state) {
        rewind_stdin();
        long long sum = 0;
        for (long i = 0; i < count; i++)
            sum += next();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void read_(benchmark::State &state) {
    reading(state, [] {
        return read();
    });
}

// The floor: one getchar per byte of the same data, and nothing else.
void getchar_floor(benchmark::State &state) {
    for (auto _ : state) {
        rewind_stdin();
        long sum = 0;
        for (int c; (c = std::getchar()) != EOF;)
            sum += c;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The same algorithm as read on getchar_unlocked: a ceiling the program itself may not use.
int read_unlocked() {
    int c = getchar_unlocked();
    while (c != EOF && c != '-' && (c < '0' || c > '9'))
        c = getchar_unlocked();
    unsigned sign = 1, a = 0;
    if (c == '-') {
        sign = 0u - 1u;
        c = getchar_unlocked();
    }
    while (c >= '0' && c <= '9') {
        a = a * 10u + static_cast<unsigned>(c - '0');
        c = getchar_unlocked();
    }
    unsigned v = a * sign;
    return static_cast<int>(v); // the benchmark only sums the values
}

void getchar_unlocked_reader(benchmark::State &state) {
    reading(state, [] {
        return read_unlocked();
    });
}

void scanf_d(benchmark::State &state) {
    reading(state, [] {
        int v = 0;
        if (std::scanf("%d", &v) != 1)
            std::abort();
        return v;
    });
}

void cin_synced(benchmark::State &state) {
    reading(state, [] {
        int v = 0;
        std::cin >> v;
        return v;
    });
}

// Runs last: once unsynchronised, cin reads standard input through a buffer of its own.
void cin_unsynced(benchmark::State &state) {
    static bool once = [] {
        std::ios::sync_with_stdio(false);
        std::cin.tie(nullptr);
        return true;
    }();
    benchmark::DoNotOptimize(once);
    for (auto _ : state) {
        std::cin.clear();
        std::cin.seekg(0);
        long long sum = 0;
        for (long i = 0; i < count; i++) {
            int v = 0;
            std::cin >> v;
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Keeps each benchmark's time per integer for the summary: the median of the repetitions where there
// are several, else the one run.
class Summary : public benchmark::ConsoleReporter {
  public:
    std::vector<std::pair<std::string, double>> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if ((r.run_type == Run::RT_Iteration && r.repetitions <= 1) ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
                ns.emplace_back(r.run_name.function_name,
                                r.GetAdjustedRealTime() / static_cast<double>(count));
    }
};

// Writes the data into a new file, and makes that file standard input. The file's name is removed as
// soon as it is made, so that nothing is left however the run ends, even while the data is written.
bool data_as_stdin() {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/read_benchXXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return false;
    std::remove(path.c_str());
    int written_fd = dup(fd);
    std::FILE *f = written_fd < 0 ? nullptr : fdopen(written_fd, "w");
    if (!f && written_fd >= 0)
        close(written_fd);
    std::mt19937 rng(20261220);
    const char *separators[] = {" ", "\n", "\t", "  ", "\r\n", " \n "};
    for (long i = 0; f && i < count; i++)
        std::fprintf(f, "%d%s", static_cast<int>(rng()), separators[rng() % 6]);
    bool ok = f && std::fclose(f) == 0 && dup2(fd, 0) == 0 && lseek(0, 0, SEEK_SET) == 0;
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--count=", 8) == 0) {
            char *end = nullptr;
            count = std::strtol(argv[i] + 8, &end, 10);
            if (end == argv[i] + 8 || *end != '\0' || count <= 0 || count > most_count) {
                std::fprintf(stderr, "read_bench: --count=%s: give a whole number from 1 to %ld\n",
                             argv[i] + 8, most_count);
                return 2;
            }
        } else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());

    if (!data_as_stdin()) {
        std::perror("read_bench: the data file");
        return 1;
    }
    // Times in nanoseconds per iteration, whatever the flags, for the summary's arithmetic.
    benchmark::RegisterBenchmark("read", read_)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("getchar floor", getchar_floor)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("getchar_unlocked reader", getchar_unlocked_reader)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("scanf(\"%d\")", scanf_d)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("cin (synchronised)", cin_synced)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("cin (unsynchronised, untied)", cin_unsynced)->Unit(benchmark::kNanosecond);

    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);

    double base = 0;
    for (const auto &r : summary.ns)
        if (r.first == "read")
            base = r.second;
    std::printf("\n%-30s %12s %16s\n", "way of reading", "ns/integer", "time / read's");
    for (const auto &r : summary.ns)
        std::printf("%-30s %12.2f %16.2f\n", r.first.c_str(), r.second, base > 0 ? r.second / base : 0.0);
    return 0;
}
