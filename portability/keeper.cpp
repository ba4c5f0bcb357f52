// keeper: a Windows program that wine-session keeps running for the whole of a session, so that the
// session's wine server always has a program connected and never starts the countdown after which it
// leaves. It writes one line once it runs (by then it is connected to the server), then reads its
// standard input, a pipe that only the session writes to, until it ends: when the session ends, however
// it ends, so does the keeper.
#include <cstdio>

int main() {
    std::fputs("keeping\n", stdout);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
