#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

Dir::Dir() {
    std::string tmpl = (fs::temp_directory_path() / "checkXXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    root = tmpl;
}

Dir::~Dir() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::string Dir::path(const std::string &name) const { return root + "/" + name; }

void Dir::write(const std::string &name, const std::string &bytes) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f.flush())
        throw std::runtime_error("cannot write " + path(name));
}

// The whole of a file; empty when it cannot be read.
static std::string slurp(const fs::path &file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Dir::read(const std::string &name) const { return slurp(path(name)); }

void Dir::fifo(const std::string &name) const {
    if (mkfifo(path(name).c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

std::vector<std::string> Dir::names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(root))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
}

std::vector<std::string> command(const char *var) {
    std::vector<std::string> argv;
    if (const char *runner = std::getenv("RUNNER"); runner && *runner)
        argv.push_back(runner);
    const char *program = std::getenv(var);
    if (!program || !*program)
        throw std::runtime_error(std::string(var) + " does not name the program under test");
    argv.push_back(program);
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

std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder) {
    std::vector<std::pair<std::string, std::string>> all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        all.emplace_back(e.path().filename().string(), slurp(e.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The process groups of the children still running, for the signal handler below. A test runs a few
// children at a time; the slots are written only outside the handler, and read by it.
namespace {
volatile sig_atomic_t groups[64];

void forget(pid_t pid) {
    for (auto &g : groups)
        if (g == pid)
            g = 0;
}

// Interrupted (Ctrl-C on CTest) or terminated, the test binary kills every group it started, then dies
// of the same signal.
extern "C" void end_children(int sig) {
    for (auto &g : groups)
        if (g > 0)
            ::kill(-g, SIGKILL);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void remember(pid_t pid) {
    static bool handled = false;
    if (!handled) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, end_children);
        handled = true;
    }
    for (auto &g : groups)
        if (g == 0) {
            g = pid;
            return;
        }
    throw std::runtime_error("more than 64 children at a time");
}
} // namespace

Child::Child(const std::vector<std::string> &argv, const std::string &dir, int in) {
    std::string out = logs.path("out"), err = logs.path("err");
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        int fin = in >= 0 ? in : open("/dev/null", O_RDONLY);
        int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (setpgid(0, 0) != 0 || fin < 0 || fout < 0 || ferr < 0 || dup2(fin, 0) < 0 || dup2(fout, 1) < 0 ||
            dup2(ferr, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Set on both sides, so that the group exists before either goes on.
    setpgid(pid, pid);
    remember(pid);
}

Child::~Child() { kill(); }

// The group is killed only while its leader has not been waited for, so that its number cannot have
// been taken by another process.
void Child::kill() {
    if (pid > 0 && running()) {
        ::kill(-pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        code = 128 + SIGKILL;
        forget(pid);
    }
}

bool Child::running() {
    if (code >= 0)
        return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0)
        return true;
    code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    forget(pid);
    return false;
}

bool Child::wait(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Short sleeps first: most children end within a millisecond or two.
    for (auto nap = std::chrono::microseconds(50); running(); nap = std::min(nap * 2, std::chrono::microseconds(5000))) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(nap);
    }
    return true;
}

int Child::status() const { return code; }
std::string Child::out() const { return logs.read("out"); }
std::string Child::err() const { return logs.read("err"); }

Outcome run(const std::vector<std::string> &argv, const std::string &dir, const std::string &input, double seconds) {
    Dir feed;
    feed.write("in", input);
    int in = open(feed.path("in").c_str(), O_RDONLY);
    Child c(argv, dir, in);
    close(in);
    bool ended = c.wait(seconds);
    return Outcome{ended, c.status(), c.out(), c.err()};
}

std::string unended(double seconds) {
    std::ostringstream s;
    s << "still running after " << seconds << " s: killed";
    return s.str();
}
