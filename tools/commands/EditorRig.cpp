/*
 * Builds the environment the editor commands run in: an X connection to the display, optional
 * desktop panels, the gui_size setting, a loaded and configured plug-in, and an audio thread
 * looping a sine through it. EditorRig::start runs these steps in that order and stops at the
 * first that fails, with the error text set. While the rig is up, commands open EditorSessions on
 * its window and host. stopAudio ends the run and turns any processing failure or non-finite
 * output into an error. waitUntilPainted polls window grabs until the editor shows something other
 * than the background colour.
 */
#include "commands/EditorRig.h"

#include "host/SettingsFile.h"
#include "host/TestSignal.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tidewarp::host::commands
{

void EditorOptions::parse (Arguments& args)
{
    // The values are pulled out of args here, so the caller's expectNothingElse no longer sees
    // them.
    haveState = args.value ("--state", statePath);
    parameters = parseParameters (args.values ("--param"));
    std::string sizeText;
    haveSize = args.value ("--size", sizeText);
    if (haveSize && (! parseInt64 (sizeText, sizePercent) || sizePercent < 1 || sizePercent > 999))
        throw UsageError { "--size wants a whole percentage from 1 to 999" };
    for (const auto& text : args.values ("--panel"))
    {
        // The panel is filled in by DesktopPanel::parse. The initial edge and size are only there
        // so the struct is initialised.
        Panel panel { DesktopPanel::Edge::top, 0 };
        std::string error;
        if (! DesktopPanel::parse (text, panel.edge, panel.pixels, error))
            throw UsageError { error };
        panels.push_back (panel);
    }
}

namespace
{

/** How long the panels wait for the window manager to leave them out of its work area. */
constexpr std::chrono::seconds maxWorkAreaWait { 10 };

bool overlaps (const int a[4], const int b[4])
{
    // The arrays hold x, y, width and height, and rectangles that only touch do not overlap. For
    // example, {0,0,100,100} and {100,0,10,10} touch at x=100; since 100 < 100 is false, they do
    // not overlap.
    return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

/** Writes the size, loads and prepares the plug-in and starts the audio; prints what it did. */
bool startPluginForEditor (VstHost& host, const std::string& path, EditorOptions& options,
                           std::unique_ptr<AudioThread>& audio, std::string& error)
{
    // The size is written before host.load, so the settings file already holds it when the plug-in
    // starts.
    if (options.haveSize)
    {
        const auto settings = SettingsFile::defaultPath();
        if (settings.empty())
        {
            error = "--size needs XDG_CONFIG_HOME or HOME to find the settings file";
            return false;
        }
        if (! SettingsFile::setValue (settings, "gui_size", std::to_string (options.sizePercent), error))
            return false;
        std::printf ("settings   gui_size = %lld in %s\n", options.sizePercent, settings.c_str());
        // A note is printed only when XDG_CONFIG_HOME is set and non-empty and the settings path
        // does not lie under it.
        if (const char* config = std::getenv ("XDG_CONFIG_HOME"); config != nullptr && *config != '\0'
                                                                  && settings.rfind (std::string (config) + "/", 0) != 0)
            std::printf ("           (the plug-in reads its settings there, not under XDG_CONFIG_HOME)\n");
    }

    if (! host.load (pluginPath (path), error))
        return false;
    const auto id = host.identity();
    std::printf ("%s %lld by %s  (%s)\n", id.effectName.c_str(), (long long) id.vendorVersion, id.vendor.c_str(), path.c_str());

    std::size_t stateBytes = 0;
    if (options.haveState)
    {
        if (! loadStateFile (host, options.statePath, stateBytes, error))
            return false;
        std::printf ("state      %s (%zu bytes)\n", options.statePath.c_str(), stateBytes);
    }
    // Parameters are applied after the state, so they override values that the state chunk set.
    if (! applyParameters (host, options.parameters, error))
        return false;
    for (const auto& p : options.parameters)
        std::printf ("parameter  %d %s = %.3f (%s)\n", p.index, host.parameterName (p.index).c_str(), (double) p.value,
                     host.parameterDisplay (p.index).c_str());
    if (! host.hasEditor())
    {
        error = "the plug-in reports no editor";
        return false;
    }

    if (! host.prepare (editorSampleRate, editorBlockSize, 0, error))
        return false;
    host.setTransport (Transport {});
    // One second of 220 Hz holds exactly 220 periods, so the loop has no seam.
    TestSignal sine;
    sine.frequency = 220.0;
    audio = std::make_unique<AudioThread> (host, sine.generate (editorSampleRate, (std::size_t) editorSampleRate));
    return audio->start (error);
}

} // namespace

bool EditorRig::start (const std::string& path, EditorOptions& options, std::string& error)
{
    if (! window.connect (error))
        return false;
    // The plug-in fits its window to the screen: say which one it had.
    std::printf ("screen     %dx%d\n", window.screenWidth(), window.screenHeight());
    if (const auto manager = window.windowManagerName(); ! manager.empty())
        std::printf ("desktop    window manager '%s'\n", manager.c_str());
    // && short-circuits, so the plug-in is loaded only after the panels are up and the work area
    // has been waited for.
    return putUpPanels (options, error) && startPluginForEditor (host, path, options, audio, error);
}

bool EditorRig::putUpPanels (const EditorOptions& options, std::string& error)
{
    if (options.panels.empty())
        return true;
    for (const auto& panel : options.panels)
    {
        // The rig keeps owning each panel, so the panels stay on screen for as long as the rig
        // lives.
        panels.push_back (std::make_unique<DesktopPanel>());
        if (! panels.back()->open (panel.edge, panel.pixels, error))
            return false;
        std::printf ("panel      %s, %d pixels\n", DesktopPanel::nameOf (panel.edge), panel.pixels);
    }
    // The window manager takes the panels' edges out of its work area in its own time.
    const auto giveUp = std::chrono::steady_clock::now() + maxWorkAreaWait;
    int area[4] {};
    for (;;)
    {
        // When no work area is published, there is nothing to wait for, and the panels count as
        // placed.
        if (! window.workArea (area))
        {
            std::printf ("work area  none published: no window manager leaves the panels out\n");
            return true;
        }
        bool clear = true;
        for (const auto& panel : panels)
        {
            int bounds[4] {};
            panel->bounds (bounds);
            // The loop continues until no panel overlaps the work area, polling every 20 ms. After
            // maxWorkAreaWait it gives up but still returns true.
            clear = clear && ! overlaps (area, bounds);
        }
        if (clear)
            break;
        if (std::chrono::steady_clock::now() > giveUp)
        {
            std::printf ("work area  still reaches over a panel %lld s after they went up\n", (long long) maxWorkAreaWait.count());
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    std::printf ("work area  %d,%d %dx%d\n", area[0], area[1], area[2], area[3]);
    return true;
}

bool stopAudio (AudioThread& audio, std::string& error)
{
    audio.stop();
    // Played time is derived from the block count. For example, 1000 blocks of 512 at 48000 Hz
    // give 1000·512/48000 ≈ 10.7 s.
    const double seconds = (double) audio.blocksProcessed() * editorBlockSize / editorSampleRate;
    std::printf ("audio      %lld blocks of %d at %g Hz (%.1f s), sine 220 Hz, 120 bpm playing\n",
                 (long long) audio.blocksProcessed(), editorBlockSize, editorSampleRate, seconds);
    // A processing failure is reported before the non-finite sample count.
    if (! audio.failure().empty())
    {
        error = "processing failed: " + audio.failure();
        return false;
    }
    if (audio.nonFiniteSamples() > 0)
    {
        error = "the output holds " + std::to_string (audio.nonFiniteSamples()) + " NaN or infinite samples";
        return false;
    }
    return true;
}

void waitUntilPainted (EditorSession& editor, EditorWindow& window, RgbImage& image)
{
    const auto giveUp = std::chrono::steady_clock::now() + maxPaintWait;
    std::string grabError;
    // The loop ends on the first grab that succeeds and looks painted, or when maxPaintWait runs
    // out. Either way it returns nothing, so callers must judge the last image themselves.
    while (! (window.grab (image, grabError) && looksPainted (image, EditorWindow::backgroundColour))
           && std::chrono::steady_clock::now() < giveUp)
        editor.idleFor (std::chrono::milliseconds (100));
}

} // namespace tidewarp::host::commands
