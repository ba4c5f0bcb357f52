#!/bin/sh
# compile.sh COMPILER STANDARD STDLIB SOURCE [FLAG...]: compiles one program with every warning an error,
# with the flags given (the macro of a protocol's build).
set -u
if [ $# -lt 4 ]; then
    echo "usage: portability/compile.sh COMPILER STANDARD STDLIB SOURCE [FLAG...], for example:" >&2
    echo "  portability/compile.sh clang++ c++17 libc++ contest/data/g/halfjudge.cpp -DHALFJUDGE_TESTLIB" >&2
    exit 2
fi
cxx=$1 std=$2 stdlib=$3 src=$4
shift 4
flags=
[ "$stdlib" = libc++ ] && flags=-stdlib=libc++
# Compilers that predate the name know C++23 as c++2b.
if [ "$std" = c++23 ] && ! "$cxx" $flags -std=c++23 -x c++ -fsyntax-only /dev/null 2>/dev/null; then
    std=c++2b
fi
exec "$cxx" $flags "-std=$std" -O2 -Wall -Wextra -Wpedantic -Werror "$@" -c "$src" -o /dev/null
