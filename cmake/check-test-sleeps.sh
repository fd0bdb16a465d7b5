#!/bin/sh
# Fails when a test sleeps without saying why. Tests wait for the event itself
# (test::Inbox, test::waitFor) or move the injected clock; a sleep stays only
# where it is the behaviour under test, marked on the same line or the line
# before with "// sleeps: <why>".
# Run as: cmake/check-test-sleeps.sh <checkout>
set -eu
root=${1:-.}
cd "$root"
found=$(find tests -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print | LC_ALL=C sort | xargs awk '
    FNR == 1 { previous = "" }
    {
        line = " " $0
        if (line ~ /(sleep_for|sleep_until|usleep|nanosleep|[^A-Za-z_.>:"]sleep)[ \t]*\(/ &&
            $0 !~ /\/\/[ \t]*sleeps:[ \t]*[^ \t]/ && previous !~ /\/\/[ \t]*sleeps:[ \t]*[^ \t]/) {
            code = $0
            sub(/^[ \t]+/, "", code)
            printf "%s:%d: %s\n", FILENAME, FNR, code
        }
        previous = $0
    }')
if [ -n "$found" ]; then
    printf '%s\n' "$found"
    echo "These test lines sleep without a reason. Wait for the event itself (test::Inbox, test::waitFor in"
    echo "tests/support/wait_for.hpp) or advance the ManualScheduler; where the sleep is the behaviour under"
    echo "test, say why with \"// sleeps: <why>\" on the line or the one before."
    exit 1
fi
echo "No test sleeps without a reason."
