#include "project.h"
#include "child.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Where `tool` is on PATH, or empty where it is not.
std::string on_path_at(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return dir + "/" + tool;
    return "";
}

// Whether `program` (a path, or a name on PATH) is an executable built without AddressSanitizer: an ELF
// file that does not name the sanitizer's entry, __asan_init, which every program built with it calls,
// whether its runtime is linked in (clang's default) or a shared library (g++'s). Each file is read once.
bool built_without_asan(const std::string &program) {
    static std::map<std::string, bool> known;
    const std::string file = program.find('/') == std::string::npos ? on_path_at(program) : program;
    if (auto k = known.find(file); k != known.end())
        return k->second;
    std::ifstream f(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), {}};
    return known[file] = bytes.compare(0, 4,
                                       "\x7f"
                                       "ELF") == 0 &&
                         bytes.find("__asan_init") == std::string::npos;
}
} // namespace

std::vector<std::string> command(const char *var, const char *built) {
    const char *named = std::getenv(var);
    const std::string program = named && *named ? named : built;
    if (const char *runner = std::getenv("RUNNER"); runner && *runner)
        return {runner, program};
    // A binary built with AddressSanitizer sets no address-space limit of its own (its children are
    // mostly programs built so); a program under test built without it gets that limit here.
    if (!address_space_limited() && built_without_asan(program))
        return limited("-v " + std::to_string(most_address_space >> 10), {program});
    return {program};
}

bool on_windows() {
    const char *p = std::getenv("PLATFORM");
    return p && std::string(p) == "windows";
}

std::string line_end() { return on_windows() ? "\r\n" : "\n"; }

bool on_path(const std::string &tool) { return !on_path_at(tool).empty(); }

void keep_seed(const std::string &name, const std::string &bytes) {
    if (const char *seeds = std::getenv("SEEDS"); seeds && *seeds) {
        std::ofstream f(std::string(seeds) + "/" + name, std::ios::binary);
        f << bytes;
    }
}

std::string project_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(f), {}};
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder) {
    std::vector<std::pair<std::string, std::string>> all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        if (e.file_size() > (1u << 20))
            throw std::runtime_error(e.path().string() +
                                     " holds more than 1 MiB, more than the fuzzer keeps");
        all.emplace_back(e.path().filename().string(), project_file(e.path().string()));
    }
    std::sort(all.begin(), all.end());
    return all;
}
