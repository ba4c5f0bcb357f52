// The floor of the checker's cost: a program that only writes the two result files, the same way the
// checker does (standard output pointed at each file, one line each, flushed), and reads nothing.
#include <cstdio>
#include <iostream>

int main(int argc, char *argv[]) {
    if (argc < 7)
        return 2;
    if (!std::freopen(argv[6], "w", stdout) || !(std::cout << "Error!" << std::endl))
        return 1;
    if (!std::freopen(argv[5], "w", stdout) || !(std::cout << "0" << std::endl))
        return 1;
    return 0;
}
