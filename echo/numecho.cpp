// numecho: reads one integer from standard input with `read` and writes it back in decimal, with no
// line end.
//
// `read` takes characters one at a time with getchar and converts the digits itself: it skips
// everything up to the first digit or minus sign, takes one minus sign, then the digits, and stops at
// the first character after them, which it consumes and does not put back. Bytes are compared as raw
// values; no locale takes part. The value wraps as 32-bit two's complement. At the end of input before
// any digit or minus sign it returns 0; a byte 0xFF is an ordinary character to skip, since getchar
// keeps it apart from EOF.

#include <climits>
#include <cstdio>

int read() {
    int c = std::getchar();
    while (c != EOF && c != '-' && (c < '0' || c > '9'))
        c = std::getchar();
    // Unsigned arithmetic wraps modulo 2^32 without overflow; the sign is 1 or 2^32 - 1 (that is, -1).
    unsigned sign = 1, a = 0;
    if (c == '-') {
        sign = 0u - 1u;
        c = std::getchar();
    }
    while (c >= '0' && c <= '9') {
        a = a * 10u + static_cast<unsigned>(c - '0');
        c = std::getchar();
    }
    unsigned v = a * sign;
    // The signed value of the 32 bits, without relying on an out-of-range conversion.
    return v <= static_cast<unsigned>(INT_MAX) ? static_cast<int>(v) : -static_cast<int>(~v) - 1;
}

int main() {
    std::printf("%d", read());
    return 0;
}
