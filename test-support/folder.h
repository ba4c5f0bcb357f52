// Fixture folders, and what a test reads of a file.
#pragma once

#include <string>
#include <vector>

// The most bytes of a file that a test reads whole. A longer file reads as its first `most_read` bytes
// and a line that gives its size, so that neither the test binary's memory nor a failure's message
// grows with what a program wrote: the programs under test write a line or two, and GoogleTest prints
// up to ten bytes for each byte of a value it shows (escaped, as text, and again in a diff).
constexpr size_t most_read = 256;

// The most bytes a program under test may write into any one file, its standard output and error
// among them: every child starts with this as its file-size limit (soft and hard), or with the test
// binary's own where that is lower. A file a test reads that has reached it fails the test.
constexpr long long most_written = 16 << 20;

// A fresh folder made by mkdtemp in TMPDIR (else /tmp), removed with everything in it when the object
// goes. A folder that cannot be removed fails the test that made it.
class Dir {
  public:
    Dir();
    ~Dir();
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;

    std::string path(const std::string &name) const;
    void write(const std::string &name, const std::string &bytes) const; // throws when it cannot
    std::string read(const std::string &name) const;                     // as `read_bounded` reads it
    void fifo(const std::string &name) const;
    // The files in the folder, sorted: at most 8 names, each cut to its first 32 bytes, then one that
    // says how many there are, so that a program that makes file after file does not make a failure long.
    std::vector<std::string> names() const;

  private:
    std::string root;
};

// What a test reads of a file: the whole file when it holds at most `most` bytes, else its first `most`
// bytes and a line that gives its size; empty when it does not exist. A FIFO, which a read could wait on
// for ever, throws; so does a file that cannot be opened or read, and one that holds `most_written`
// bytes: the program that wrote it did not stop. Each fails the test, naming the file.
std::string read_bounded(const std::string &file, size_t most = most_read);
