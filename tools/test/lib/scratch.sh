# Sourced by the tests in tools/test/. Makes the test's scratch folder, $work, in TMPDIR (which CTest
# gives every test inside the build tree), and removes it however the test ends; `bounded COMMAND...` runs COMMAND with a deadline: timeout ends it with status 124 after
# 60 s, and kills it 5 s later. timeout puts itself in a process group of its own, where a Ctrl-C at a
# terminal would not reach it, so it runs in the background, and a signal that ends the test ends it
# first (timeout passes the signal on), before the folder goes.
# The traps come first: a signal while mktemp runs is taken once work is set, and its folder removed.
# A test that starts what `bounded` does not hold sets `at_exit` to the command that ends it.
work=
running=
at_exit=
trap 'eval "$at_exit"; [ -z "$running" ] || { kill "$running" 2>/dev/null; wait "$running"; }; [ -z "$work" ] || rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d -t "tools-test-${0##*/}.XXXXXX")

bounded() {
    timeout -k 5 60 "$@" &
    running=$!
    wait "$running"
    bounded_status=$?
    running=
    return "$bounded_status"
}
