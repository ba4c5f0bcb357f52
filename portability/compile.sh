#!/bin/sh
# compile.sh COMPILER STANDARD STDLIB SOURCE: compiles one program with every warning an error, or
# reports the test skipped (status 77) when the compiler or the standard library is not installed.
set -u
cxx=$1 std=$2 stdlib=$3 src=$4
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "skipped: $cxx is not installed"
    exit 77
fi
flags=
if [ "$stdlib" = libc++ ]; then
    flags=-stdlib=libc++
    if ! echo '#include <iostream>' | "$cxx" $flags -x c++ -fsyntax-only - 2>/dev/null; then
        echo "skipped: libc++ is not installed (Debian libc++-dev and libc++abi-dev)"
        exit 77
    fi
fi
# Compilers that predate the name know C++23 as c++2b.
if [ "$std" = c++23 ] && ! "$cxx" $flags -std=c++23 -x c++ -fsyntax-only /dev/null 2>/dev/null; then
    std=c++2b
fi
exec "$cxx" $flags "-std=$std" -O2 -Wall -Wextra -Wpedantic -Werror -c "$src" -o /dev/null
