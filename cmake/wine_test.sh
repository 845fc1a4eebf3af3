#!/bin/sh
# Runs one test program under wine, its output going to a file that is
# printed when the program ends. wine starts its background services, which
# outlive the program, from whichever program first needs them; they inherit
# that program's output and would keep ctest waiting on a pipe that never
# closes. A file they hold open keeps nobody waiting.
wine="$1"
shift
out=$(mktemp) || exit 1
"$wine" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit "$rc"
