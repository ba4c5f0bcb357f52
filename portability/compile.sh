#!/bin/sh
# compile.sh COMPILER STANDARD STDLIB SOURCE: compiles one program with every warning an error.
set -u
if [ $# -ne 4 ]; then
    echo "usage: portability/compile.sh COMPILER STANDARD STDLIB SOURCE, for example:" >&2
    echo "  portability/compile.sh clang++ c++17 libc++ echo/numecho.cpp" >&2
    exit 2
fi
cxx=$1 std=$2 stdlib=$3 src=$4
flags=
[ "$stdlib" = libc++ ] && flags=-stdlib=libc++
# Compilers that predate the name know C++23 as c++2b.
if [ "$std" = c++23 ] && ! "$cxx" $flags -std=c++23 -x c++ -fsyntax-only /dev/null 2>/dev/null; then
    std=c++2b
fi
exec "$cxx" $flags "-std=$std" -O2 -Wall -Wextra -Wpedantic -Werror -c "$src" -o /dev/null
