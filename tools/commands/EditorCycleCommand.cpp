// editor-cycle: the editor opened and closed many times with audio running.

#include "commands/Commands.h"
#include "commands/EditorRig.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace tidewarp::host::commands
{

// Defaults are 10 openings with 100 ms of idling each. EditorOptions::parse and the count options
// must consume their words before expectNothingElse, or they would be reported as unexpected.
int commandEditorCycle (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    std::string countText, idleText;
    long long count = 10, idleMs = 100;
    if (args.value ("--count", countText) && (! parseInt64 (countText, count) || count < 1 || count > 100000))
        throw UsageError { "--count wants a number of openings from 1 to 100000" };
    if (args.value ("--idle-ms", idleText) && (! parseInt64 (idleText, idleMs) || idleMs < 0 || idleMs > 60000))
        throw UsageError { "--idle-ms wants milliseconds from 0 to 60000" };
    EditorOptions options;
    options.parse (args);
    args.expectNothingElse();

    std::string error;
    EditorRig rig;
    if (! rig.start (path, options, error))
        return fail (error);
    // The rig owns the window, the host and the audio thread, so the audio keeps running across
    // every editor opening.
    auto& window = rig.window;
    auto& host = rig.host;
    auto& audio = rig.audio;

    int width = 0, height = 0;
    for (long long i = 0; i < count; ++i)
    {
        // A fresh session is made for each opening and goes out of scope at the end of the
        // iteration.
        EditorSession editor (host, window);
        if (! editor.open ("tidewarp-host: " + fileName (path), error))
            return fail ("opening " + std::to_string (i + 1) + ": " + error);
        // The first opening fixes the expected size. Every later opening must come up at exactly
        // that size, or the command fails and names the opening by its 1-based number.
        if (i == 0)
        {
            width = editor.openedWidth();
            height = editor.openedHeight();
        }
        else if (editor.openedWidth() != width || editor.openedHeight() != height)
            return fail ("opening " + std::to_string (i + 1) + ": the editor came up at " + std::to_string (editor.openedWidth()) + "x"
                         + std::to_string (editor.openedHeight()) + " after " + std::to_string (width) + "x" + std::to_string (height));
        editor.idleFor (std::chrono::milliseconds (idleMs));
        editor.close();
        // Closed for a moment, as a user flicks between windows; the audio goes on.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    std::printf ("editor     opened and closed %lld times at %dx%d\n", count, width, height);
    // The audio is stopped only after every cycle has passed, and its failures are checked then.
    if (! stopAudio (*audio, error))
        return fail (error);
    return exitOk;
}

} // namespace tidewarp::host::commands
