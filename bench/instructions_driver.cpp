// instructions_driver WAY COUNT: reads COUNT integers from standard input one way (read, the echo program's
// reader; scanf, scanf("%d")) or every byte of it with getchar (floor), for bench/count-instructions to count
// the instructions and branches under callgrind. Prints the sum, so that nothing is left out.

#include <cstdio>
#include <cstdlib>
#include <cstring>

int read(); // from echo/numecho.cpp

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    long count = std::atol(argv[2]);
    long long sum = 0;
    if (std::strcmp(argv[1], "read") == 0)
        for (long i = 0; i < count; i++)
            sum += read();
    else if (std::strcmp(argv[1], "scanf") == 0)
        for (int i = 0, v = 0; i < count && std::scanf("%d", &v) == 1; i++)
            sum += v;
    else
        for (int c; (c = std::getchar()) != EOF;)
            sum += c;
    std::printf("%lld\n", sum);
    return 0;
}
