#include "folder.h"

#include "binary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// The mount a path is on (statx's mount id; the device where the system gives none), not following a
// final link; false when it cannot be known.
bool mount_of(const std::string &path, unsigned long long &mount) {
    struct statx s {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &s) != 0)
        return false;
    mount = (s.stx_mask & STATX_MNT_ID) ? s.stx_mnt_id : makedev(s.stx_dev_major, s.stx_dev_minor);
    return true;
}

// Removes what `path` names on the mount `mount`, a folder with all in it; never goes into another
// mount. Keeps the first error.
void remove_on(const std::string &path, unsigned long long mount, std::string &failed) {
    unsigned long long here = 0;
    if (!mount_of(path, here)) {
        if (errno != ENOENT && failed.empty())
            failed = path + ": " + std::strerror(errno);
        return;
    }
    if (here != mount) {
        // Detached where the binary may (as root), so that no later removal of the folder by other means
        // can cross into it: what is on it stays, and the folder is removed around it.
        const bool detached = umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0;
        if (failed.empty())
            failed = path + (detached ? " was another mount: unmounted, nothing on it removed"
                                      : " is another mount: nothing on it was removed");
        if (!detached || !mount_of(path, here) || here != mount)
            return;
    }
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory)
        for (const auto &e : fs::directory_iterator(path, ec))
            remove_on(e.path().string(), mount, failed);
    if (!ec)
        fs::remove(path, ec);
    if (ec && failed.empty())
        failed = path + ": " + ec.message();
}
} // namespace

std::string remove_folder(const std::string &folder) {
    unsigned long long mount = 0;
    if (!mount_of(folder, mount))
        return errno == ENOENT ? "" : folder + ": " + std::strerror(errno);
    std::string failed;
    remove_on(folder, mount, failed);
    return failed;
}

Dir::Dir() {
    start();
    std::string tmpl = (fs::temp_directory_path() / "checkXXXXXX").string();
    std::lock_guard<std::timed_mutex> hold(registry().lock);
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    root = tmpl;
    registry().folders.insert(root);
}

Dir::~Dir() {
    std::string failed;
    {
        std::lock_guard<std::timed_mutex> hold(registry().lock);
        failed = remove_folder(root);
        if (failed.empty())
            registry().folders.erase(root);
    }
    if (!failed.empty())
        ADD_FAILURE() << "cannot remove the fixture folder " << root << ": " << failed;
}

std::string Dir::path(const std::string &name) const { return root + "/" + name; }

void Dir::write(const std::string &name, const std::string &bytes) const {
    std::lock_guard<std::timed_mutex> hold(registry().lock);
    // Opened without waiting and without following a link: a FIFO with no reader fails at once, and one
    // with a reader, like anything else that is not a regular file, is refused before any write.
    int fd =
        open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        throw std::runtime_error("cannot write " + path(name) + ": not a regular file");
    }
    if (fd < 0)
        throw std::runtime_error("cannot write " + path(name) + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const int error = errno;
    close(fd);
    if (done < bytes.size())
        throw std::runtime_error("cannot write " + path(name) + ": " + std::strerror(error));
}

std::string read_bounded(const std::string &file, size_t most) {
    // Opened without waiting, and then looked at: a FIFO may have taken the file's place.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return "";
    if (fd < 0)
        throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    struct stat st {};
    std::string fault;
    rlimit own{};
    getrlimit(RLIMIT_FSIZE, &own);
    const long long limit = static_cast<long long>(std::min<rlim_t>(own.rlim_cur, most_written));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fault = file + " is not a regular file: a test reads only regular files";
    else if (st.st_size >= limit)
        fault = file + " holds " + std::to_string(st.st_size) +
                " bytes, the most a program under test may write into a file: the program that wrote it did "
                "not stop";
    else if (static_cast<long long>(st.st_blocks) * 512 >= 2 * limit) // a file system's own stays below
        fault = file + " takes " + std::to_string(static_cast<long long>(st.st_blocks) * 512) +
                " bytes of the disk, reserved past its end; a program under test may write at most " +
                std::to_string(limit) + " bytes into a file";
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
    std::lock_guard<std::timed_mutex> hold(registry().lock);
    if (mkfifo(path(name).c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

std::vector<std::string> Dir::names() const {
    std::vector<std::string> all;
    for (const auto &e : fs::directory_iterator(root))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    for (std::string &name : all)
        if (name.size() > 32)
            name = name.substr(0, 32) + "[...]";
    const size_t most = 8;
    if (all.size() > most) {
        const size_t n = all.size();
        all.resize(most);
        all.push_back("[... " + std::to_string(n) + " names in all]");
    }
    return all;
}
