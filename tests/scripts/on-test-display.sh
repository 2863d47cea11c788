#!/usr/bin/env bash
# Runs a test program on the X display CTest gave it. Tests run in parallel, and on one
# shared display they would see each other's windows, keyboard focus and pointer (a popup
# menu closes when another test's window takes the focus), so the test script starts a
# few Xvfb servers and CTest hands each test one of them for itself (a resource group
# "displays", see scripts/test.sh). Run any other way (by hand, or by CTest without the
# resource file), the program uses $DISPLAY as it is.
#
# The rest makes a developer's desktop look like a bare machine to the tests (the test
# programs give themselves a private HOME):
# - text that no embedded typeface draws uses JUCE's default font, which JUCE picks from
#   every font installed (Liberation or Verdana before DejaVu): only the fonts the project
#   installs are offered, so the tests read the same glyphs everywhere;
# - JUCE asks gsettings for the desktop's scale factor and theme: the in-memory settings
#   answer the defaults, whatever the system's settings say, and nothing is written to the
#   user's runtime or cache folder;
# - the editor asks the Internet for the latest version five seconds after it opens: every
#   request for an outside address goes to a proxy address where nothing listens, so the
#   answer is "unreachable" on a connected machine too, and the loopback servers of the
#   tests are reached directly.
set -u

if [ -n "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" ]; then
    # "id:NUMBER,slots:1"
    number="${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}"
    number="${number%%,*}"
    export DISPLAY=":$number"
fi

if [ -d /usr/share/fonts/truetype/dejavu ]; then
    export JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu
fi
export GSETTINGS_BACKEND=memory
nowhere=http://127.0.0.1:9
export http_proxy="$nowhere" https_proxy="$nowhere" HTTPS_PROXY="$nowhere" all_proxy="$nowhere" ALL_PROXY="$nowhere"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

exec "$@"
