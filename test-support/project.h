// What a test knows of the project and its setting: the program under test, the platform it was built
// for, the tools on PATH, and the project's own files.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The command that runs a program under test: the one that the environment variable `var` names, else
// `built`, the build's own; RUNNER, when set, goes before it (a wrapper such as wine). In a binary built
// with AddressSanitizer, a program built without it starts under the address-space limit that every
// child of another binary gets (`most_address_space`), set by a shell that execs it.
std::vector<std::string> command(const char *var, const char *built);

// Whether the program under test is a Windows build (PLATFORM=windows), which reads and writes its files
// in text mode: its lines end in CR LF, and byte 0x1A ends a file it reads.
bool on_windows();

// The line end the program under test writes in text mode: CR LF on Windows, else LF.
std::string line_end();

// Whether a program of this name is on PATH, for the tests that need a tool.
bool on_path(const std::string &tool);

// Keeps `bytes` as a fuzzing seed named `name` when the environment variable SEEDS names a folder.
void keep_seed(const std::string &name, const std::string &bytes);

// A file of the project's own, read whole; throws when it cannot be read. A test gives the program under
// test a copy of it in a fixture folder, never the file itself, so that a wrong program that writes where
// it should read harms none of the project's files.
std::string project_file(const std::string &path);

// The files in a folder of the project's own (kept fuzzing inputs), sorted, each read whole; none when
// the folder does not exist. A file of more than 1 MiB, more than the fuzzer keeps, throws.
std::vector<std::pair<std::string, std::string>> files_in(const std::string &folder);
