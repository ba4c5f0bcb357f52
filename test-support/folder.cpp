/*
 * Gives a test a temporary folder of its own and reads files back with a bound on how much is
 * kept. The constructor fixes `root`, and the other methods build on it: they write files, make
 * FIFOs and list names below it until the destructor removes the tree. `Dir::read` only adds the
 * folder to the name and leaves the work to `read_bounded`, which takes any path. Errors surface
 * as exceptions, except in the destructor, which records a test failure instead.
 */
#include "folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

Dir::Dir() {
    std::string tmpl = (fs::temp_directory_path() / "checkXXXXXX").string();
    // mkdtemp replaces the six X's in place, so `tmpl` holds the real name only after this call.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    root = tmpl;
}

Dir::~Dir() {
    // With an error_code, remove_all reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
    if (ec)
        ADD_FAILURE() << "cannot remove the fixture folder " << root << ": " << ec.message();
}

std::string Dir::path(const std::string &name) const { return root + "/" + name; }

void Dir::write(const std::string &name, const std::string &bytes) const {
    int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path(name) + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so each round goes on from `done`.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Saved first, since close may change errno.
    const int error = errno;
    close(fd);
    if (done < bytes.size())
        throw std::runtime_error("cannot write " + path(name) + ": " + std::strerror(error));
}

std::string read_bounded(const std::string &file, size_t most) {
    // Opened without waiting, and then looked at: a test that gives a program a FIFO may read its name.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return "";
    if (fd < 0)
        throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    // An unlimited own limit is the largest rlim_t, so the minimum is taken before the cast to a
    // signed type.
    const long long limit = static_cast<long long>(std::min<rlim_t>(own.rlim_cur, most_written));
    std::string fault;
    if (fstat(fd, &st) != 0)
        fault = "cannot stat " + file + ": " + std::strerror(errno);
    else if (S_ISFIFO(st.st_mode))
        fault = file + " is a FIFO: a test reads only files";
    else if (st.st_size >= limit)
        fault = file + " holds " + std::to_string(st.st_size) +
                " bytes, the most a program under test may write into a file: the program that wrote it did "
                "not stop";
    // One byte more than `most` tells a longer file from one that just fits: with 256, getting 256
    // bytes returns them all, getting 257 returns the first 256 and the note. After a fault the
    // buffer is empty, so nothing is read.
    std::string bytes(fault.empty() ? most + 1 : 0, '\0');
    size_t got = 0;
    for (ssize_t n = 1; n != 0 && got < bytes.size();) {
        n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) {
            fault = "cannot read " + file + ": " + std::strerror(errno);
            break;
        }
    }
    close(fd);
    if (!fault.empty())
        throw std::runtime_error(fault);
    if (got <= most)
        return bytes.substr(0, got);
    return bytes.substr(0, most) + "\n[... " + file + " holds " + std::to_string(st.st_size) +
           " bytes; a test reads at most " + std::to_string(most) + "]";
}

std::string Dir::read(const std::string &name) const { return read_bounded(path(name)); }

void Dir::fifo(const std::string &name) const {
    if (mkfifo(path(name).c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path(name) + " failed: " + std::strerror(errno));
}

std::vector<std::string> Dir::names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(root))
        all.push_back(e.path().filename().string());
    // Sorted before the cut, so the order follows the full names.
    std::sort(all.begin(), all.end());
    for (std::string &name : all)
        if (name.size() > 32)
            name = name.substr(0, 32) + "[...]";
    const size_t most = 8;
    if (all.size() > most) {
        // Counted before the resize: ten files give eight names and "[... 10 names in all]".
        const size_t n = all.size();
        all.resize(most);
        all.push_back("[... " + std::to_string(n) + " names in all]");
    }
    return all;
}
