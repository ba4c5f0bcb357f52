#include "project.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<std::string> command(const char *var, const char *built) {
    std::vector<std::string> argv;
    if (const char *runner = std::getenv("RUNNER"); runner && *runner)
        argv.push_back(runner);
    const char *program = std::getenv(var);
    argv.push_back(program && *program ? program : built);
    return argv;
}

bool on_windows() {
    const char *p = std::getenv("PLATFORM");
    return p && std::string(p) == "windows";
}

std::string line_end() { return on_windows() ? "\r\n" : "\n"; }

bool on_path(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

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
