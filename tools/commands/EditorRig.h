#pragma once

// What the editor commands share: the plug-in loaded and set up, the settings written
// before it, and audio running on a thread of its own as in a DAW.

#include "commands/CommandSupport.h"
#include "host/AudioThread.h"
#include "host/DesktopPanel.h"
#include "host/EditorSession.h"
#include "host/EditorWindow.h"
#include "host/RgbImage.h"
#include "host/VstHost.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tidewarp::host::commands
{

/** How much longer than asked a screenshot waits for the editor's first paint. */
constexpr std::chrono::seconds maxPaintWait { 20 };

/** The options every editor command takes: --state, --param, --size and --panel. */
struct EditorOptions
{
    std::string statePath;
    bool haveState = false;
    std::vector<ParameterSetting> parameters;
    long long sizePercent = 0;
    bool haveSize = false;
    struct Panel
    {
        DesktopPanel::Edge edge;
        int pixels;
    };
    std::vector<Panel> panels;

    void parse (Arguments& args);
};

constexpr double editorSampleRate = 44100.0;
constexpr int editorBlockSize = 512;

/** What an editor command runs: the display's window, the desktop's panels, the plug-in
    and its audio. */
struct EditorRig
{
    EditorWindow window;
    std::vector<std::unique_ptr<DesktopPanel>> panels;
    VstHost host;
    std::unique_ptr<AudioThread> audio;

    /** The display first: without one there is nothing to load the plug-in for. Then the
        panels, until the window manager has left them out of its work area; then writes the
        size, loads and prepares the plug-in and starts the audio. Prints what it did. */
    bool start (const std::string& path, EditorOptions& options, std::string& error);

private:
    bool putUpPanels (const EditorOptions& options, std::string& error);
};

/** Stops the audio and says how it went; false when the output was broken. */
bool stopAudio (AudioThread& audio, std::string& error);

/** Idles the editor until its window looks painted, for at most maxPaintWait: a loaded
    machine may take a while for an editor's first paint. `image` holds the last grab. */
void waitUntilPainted (EditorSession& editor, EditorWindow& window, RgbImage& image);

} // namespace tidewarp::host::commands
