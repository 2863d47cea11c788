// screenshot: the editor opened with audio running, clicked where asked and grabbed.

#include "commands/Commands.h"
#include "commands/EditorRig.h"
#include "host/PngFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tidewarp::host::commands
{

// Starts the editor rig with audio running and opens the editor. It waits for the first paint,
// clicks each --click in order, then idles out the rest of --seconds. It grabs the window, with or
// without its popups, and closes the editor. Audio is stopped only after the editor's scope ends,
// and the PNG is written last.
int commandScreenshot (Arguments& args)
{
    using std::chrono::milliseconds;
    const auto path = args.positional ("PLUGIN");
    std::string outPath, secondsText;
    if (! args.value ("--out", outPath))
        throw UsageError { "screenshot needs --out FILE.png" };
    double seconds = 2.0;
    if (args.value ("--seconds", secondsText) && (! parseDouble (secondsText, seconds) || seconds <= 0.0 || seconds > 600.0))
        throw UsageError { "--seconds wants a length above 0 and at most 600" };
    std::vector<Click> clicks;
    // The clicks are parsed in the order given, and the first bad one throws.
    for (const auto& text : args.values ("--click"))
    {
        Click click;
        std::string error;
        if (! Click::parse (text, click, error))
            throw UsageError { error };
        clicks.push_back (click);
    }
    const bool withPopups = args.flag ("--with-popups");
    EditorOptions options;
    options.parse (args);
    args.expectNothingElse();

    std::string error;
    EditorRig rig;
    if (! rig.start (path, options, error))
        return fail (error);
    auto& window = rig.window;
    auto& host = rig.host;
    auto& audio = rig.audio;

    // Timed from before the editor opens, so the time the open takes counts toward --seconds.
    const auto opened = std::chrono::steady_clock::now();
    RgbImage image;
    {
        EditorSession editor (host, window);
        if (! editor.open ("tidewarp-host: " + fileName (path), error))
            return fail (error);
        std::printf ("editor     %dx%d (effEditGetRect)\n", editor.openedWidth(), editor.openedHeight());

        // The clicks and the grab wait for the editor's paint, so that they meet the editor a
        // user sees.
        editor.idleFor (milliseconds (500));
        waitUntilPainted (editor, window, image);
        for (size_t i = 0; i < clicks.size(); ++i)
        {
            // The 300 ms gap comes only between clicks; the first click follows the paint wait
            // directly.
            if (i > 0)
                editor.idleFor (milliseconds (300));
            if (! editor.click (clicks[i], error))
                return fail (error);
            std::printf ("click      %s\n", clicks[i].describe().c_str());
        }
        // The rest of the time; after a click, long enough for what it set off to show.
        const auto elapsed = std::chrono::duration_cast<milliseconds> (std::chrono::steady_clock::now() - opened);
        // For example, with --seconds 2 and 1400 ms already used, the rest is 600 ms. With clicks
        // it is at least 300 ms. With no clicks and 2500 ms used, it comes out negative and no
        // idling is done.
        auto rest = milliseconds ((long long) (seconds * 1000.0)) - elapsed;
        if (! clicks.empty())
            rest = std::max (rest, milliseconds (300));
        if (rest > milliseconds (0))
            editor.idleFor (rest);
        // Waits for paint again so the grab sees what the last idle drew.
        waitUntilPainted (editor, window, image);

        if (host.editorSizeRequests() > 0)
            std::printf ("resized    the plug-in asked %d times for a new size; last accepted %dx%d\n", host.editorSizeRequests(),
                         host.requestedEditorWidth(), host.requestedEditorHeight());
        if (withPopups)
        {
            int windowLeft = 0, windowTop = 0, popups = 0;
            // The image also takes in the open popups, and windowLeft and windowTop give the
            // editor window's offset inside it.
            if (! window.grabWithPopups (image, windowLeft, windowTop, popups, error))
                return fail ("cannot grab the editor: " + error);
            std::printf ("popups     %d open; the window's top left is at %d,%d in the image\n", popups, windowLeft, windowTop);
        }
        else if (! window.grab (image, error))
            return fail ("cannot grab the editor: " + error);
        editor.close();
    }

    if (! stopAudio (*audio, error))
        return fail (error);
    if (! PngFile::write (outPath, image, error))
        return fail (error);
    std::printf ("image      %dx%d %s\n", image.width, image.height, outPath.c_str());
    return exitOk;
}

} // namespace tidewarp::host::commands
