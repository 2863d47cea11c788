#include "commands/EditorRig.h"

#include "host/SettingsFile.h"
#include "host/TestSignal.h"

#include <cstdio>
#include <cstdlib>

namespace tidewarp::host::commands
{

void EditorOptions::parse (Arguments& args)
{
    haveState = args.value ("--state", statePath);
    parameters = parseParameters (args.values ("--param"));
    std::string sizeText;
    haveSize = args.value ("--size", sizeText);
    if (haveSize && (! parseInt64 (sizeText, sizePercent) || sizePercent < 1 || sizePercent > 999))
        throw UsageError { "--size wants a whole percentage from 1 to 999" };
}

namespace
{

/** Writes the size, loads and prepares the plug-in and starts the audio; prints what it did. */
bool startPluginForEditor (VstHost& host, const std::string& path, EditorOptions& options,
                           std::unique_ptr<AudioThread>& audio, std::string& error)
{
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
    return startPluginForEditor (host, path, options, audio, error);
}

bool stopAudio (AudioThread& audio, std::string& error)
{
    audio.stop();
    const double seconds = (double) audio.blocksProcessed() * editorBlockSize / editorSampleRate;
    std::printf ("audio      %lld blocks of %d at %g Hz (%.1f s), sine 220 Hz, 120 bpm playing\n",
                 (long long) audio.blocksProcessed(), editorBlockSize, editorSampleRate, seconds);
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
    while (! (window.grab (image, grabError) && looksPainted (image, EditorWindow::backgroundColour))
           && std::chrono::steady_clock::now() < giveUp)
        editor.idleFor (std::chrono::milliseconds (100));
}

} // namespace tidewarp::host::commands
