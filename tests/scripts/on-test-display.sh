#!/usr/bin/env bash
# Runs a test program on the X display CTest gave it. Tests run in parallel, and on one
# shared display they would see each other's windows, keyboard focus and pointer (a popup
# menu closes when another test's window takes the focus), so the test script starts a
# few Xvfb servers and CTest hands each test one of them for itself (a resource group
# "displays", see scripts/test.sh). Run any other way (by hand, or by CTest without the
# resource file), the program uses $DISPLAY as it is.
set -u

if [ -n "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" ]; then
    # "id:NUMBER,slots:1"
    number="${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}"
    number="${number%%,*}"
    export DISPLAY=":$number"
fi

exec "$@"
