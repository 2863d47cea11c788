// tidewarp-host: a command-line VST 2 host for Tidewarp.so (and other Linux VST 2 plug-ins).
// It loads the plug-in as a DAW does and prints what a producer wants to see.

#include "host/AudioThread.h"
#include "host/EditorSession.h"
#include "host/EditorWindow.h"
#include "host/LevelMeter.h"
#include "host/PngFile.h"
#include "host/RgbImage.h"
#include "host/Renderer.h"
#include "host/SettingsFile.h"
#include "host/TestSignal.h"
#include "host/VstHost.h"
#include "host/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tidewarp::host;

namespace
{

/** How much longer than asked a screenshot waits for the editor's first paint. */
constexpr std::chrono::seconds maxPaintWait { 20 };

/** How long the keyboard command's popup, closed and changed steps wait for the menus to
    open or close, or for the last step's change. */
constexpr std::chrono::seconds maxPopupWait { 5 };

/** How long the keyboard command's release and state steps wait for the edits the plug-in
    holds to end. */
constexpr std::chrono::seconds maxEditEndWait { 5 };

enum ExitCode
{
    exitOk = 0,
    exitFailure = 1,
    exitUsage = 2
};

const char* const usageText =
    "tidewarp-host: load a VST 2 plug-in the way a DAW does and work with it.\n"
    "\n"
    "Usage:\n"
    "  tidewarp-host info PLUGIN\n"
    "      The plug-in's identity (names, vendor, version, unique id, category, flags,\n"
    "      channels, programs, MIDI input) and every parameter with its value and text.\n"
    "\n"
    "  tidewarp-host render PLUGIN --out FILE.wav [options]\n"
    "      Renders audio through the plug-in and prints the output path with the peak\n"
    "      and RMS level of each channel, before and after.\n"
    "        --in FILE.wav          input file (16/24/32-bit PCM or 32-bit float WAV)\n"
    "        --signal KIND          generated input instead: sine, sine:HZ or noise\n"
    "                               (default sine:440, at -6 dBFS)\n"
    "        --seconds S            length; default 4 for a signal, the file's length for\n"
    "                               --in (longer pads with silence, shorter cuts)\n"
    "        --rate SR              sample rate in Hz (default 44100, or the file's rate)\n"
    "        --block N              samples per processing block (default 512)\n"
    "        --bpm B                host tempo (default 120)\n"
    "        --stopped              report the transport as stopped (default: playing)\n"
    "        --param INDEX=VALUE    set a parameter (0..1) before rendering; INDEX may be\n"
    "                               a number or a parameter name such as mix; repeatable\n"
    "        --note SAMPLE[:NOTE[:VELOCITY]]\n"
    "                               MIDI note-on at a sample position (default note 60,\n"
    "                               velocity 100); repeatable\n"
    "        --load-state FILE      load a state chunk before the parameters are set\n"
    "        --resume-first         with --load-state: resume the plug-in at the render's\n"
    "                               rate first and load the state just before the first\n"
    "                               block, as a DAW opening a project while it runs\n"
    "        --settle MS            wait MS milliseconds before the first block\n"
    "        --offline              report offline processing (a DAW's export) instead of\n"
    "                               real time\n"
    "        --tempo-change SAMPLE:BPM\n"
    "                               a new tempo from the first block that starts at or\n"
    "                               after SAMPLE; repeatable\n"
    "        --save-state FILE      save the state chunk after rendering\n"
    "        --format F             output format: float (default), pcm24 or pcm16\n"
    "\n"
    "  tidewarp-host save-state PLUGIN FILE [--param INDEX=VALUE ...] [--load-state FILE]\n"
    "      Writes the plug-in's state chunk to FILE (after loading/setting, if asked).\n"
    "\n"
    "  tidewarp-host load-state PLUGIN FILE\n"
    "      Loads a state chunk from FILE and prints the parameters it leads to.\n"
    "\n"
    "  tidewarp-host screenshot PLUGIN --out FILE.png [options]\n"
    "      Opens the plug-in's editor in a window of its own as a Linux DAW does, with\n"
    "      audio running (a 220 Hz sine at 44100 Hz in blocks of 512, 120 bpm, playing),\n"
    "      clicks where asked, then writes what the window shows as a PNG and prints its\n"
    "      size (WIDTHxHEIGHT) and path. Needs an X display (DISPLAY; xvfb-run will do).\n"
    "        --seconds S            how long the editor is open before the grab (default 2)\n"
    "        --click X,Y[,MOD]      a click at window pixel X,Y, 0.5 s after opening and\n"
    "                               0.3 s apart, the button held 40 ms; MOD: right\n"
    "                               (button 3), double, shift (held during the click),\n"
    "                               slow (the button held 0.6 s) or hold=MS (held MS\n"
    "                               milliseconds, 0 to 10000), combinable; repeatable\n"
    "        --size PERCENT         editor size: writes gui_size into the plug-in's\n"
    "                               settings file (see below) before loading it\n"
    "        --state FILE           load a state chunk first\n"
    "        --param INDEX=VALUE    set a parameter (0..1) first; repeatable\n"
    "        --with-popups          the image also covers the popup menus and tooltips\n"
    "                               open at the grab where they reach beyond the window\n"
    "                               (the settings menu: --click 40,640 at 100 %, the\n"
    "                               \"Menu\" button); prints where the window lies in it\n"
    "\n"
    "  tidewarp-host keyboard PLUGIN --step STEP [--step STEP ...] [options]\n"
    "      Opens the editor as screenshot does (audio running), gives the host's window\n"
    "      X's keyboard focus as a DAW's window has it, and takes the steps in order,\n"
    "      0.3 s apart; the host's window records every key press it receives:\n"
    "        click:X,Y[,MOD]        a click as screenshot's --click\n"
    "        drag:X1,Y1,X2,Y2[,right][,hold=MS]\n"
    "                               the left (or right) button pressed at X1,Y1, moved\n"
    "                               to X2,Y2, held there 0.15 s (or MS milliseconds)\n"
    "                               and released (a rubber-band box; a choice box's\n"
    "                               popup opened and an item chosen in one gesture)\n"
    "        key:NAME[+MOD...][,hold=MS]\n"
    "                               a key typed through XTest, as the keyboard types it,\n"
    "                               held MS milliseconds (default 0); NAME is an X key\n"
    "                               name (space, a, 5, F5, BackSpace, Delete), MOD\n"
    "                               shift, ctrl or alt\n"
    "        popup[:N]              waits (up to 5 s) until a menu (or N menus, a\n"
    "                               sub-menu's among them) is open, so that a click\n"
    "                               meant for it meets it\n"
    "        closed                 waits (up to 5 s) until no menu is open\n"
    "        changed                waits (up to 5 s) until what the step before it\n"
    "                               set off has changed the plug-in's state, a\n"
    "                               parameter or the settings file (a menu's item acts\n"
    "                               a moment after the click), and says if nothing did\n"
    "        wait:MS                idles the editor MS milliseconds (0 to 10000)\n"
    "        raise                  the host's window raised over every other, as a\n"
    "                               window manager raises a window clicked\n"
    "        dialog                 waits (up to 5 s) until a window of another program\n"
    "                               (a dialog the plug-in opened) lies over the host's\n"
    "                               window, transient for it\n"
    "        press:X,Y              the left button pressed at X,Y and held (a knob\n"
    "                               taken hold of) until a release step\n"
    "        move:X,Y               the pointer moved to X,Y in a few steps, from where\n"
    "                               the last press or move left it\n"
    "        release                the held button released; waits (up to 5 s) until\n"
    "                               the plug-in has ended every parameter edit it had\n"
    "                               begun\n"
    "        wheel:X,Y,up|down      one notch of the mouse wheel at X,Y\n"
    "        load-state:FILE        a state chunk loaded from FILE (effSetChunk), as a\n"
    "                               host restoring a preset, also while a button is\n"
    "                               held; waits (up to 5 s) until the plug-in has ended\n"
    "                               every parameter edit it had begun\n"
    "        param:INDEX=VALUE      a parameter set by the host (setParameter), as its\n"
    "                               automation does\n"
    "        save-state:FILE        the plug-in's state chunk written to FILE (effGetChunk)\n"
    "        grab:FILE.png          what the editor's window shows, written as a PNG\n"
    "        click-other[,hold=MS]  a click (held 40 ms, or MS) into a second window of\n"
    "                               the host's beside the editor's, which takes the\n"
    "                               keyboard focus at a click as a DAW's main window does\n"
    "        click-desktop[,hold=MS]\n"
    "                               a click on the bare desktop beside the editor's window\n"
    "        move-desktop           the pointer moved onto that desktop, no button pressed\n"
    "                               (the user leaves the editor, a menu open or not)\n"
    "        hide                   the host's window of the editor hidden (unmapped)\n"
    "                               without effEditClose, as a DAW closes its plug-in\n"
    "                               window\n"
    "        show                   that window shown again, with the keyboard focus\n"
    "        close-editor           the editor closed by the host (effEditClose), the\n"
    "                               host's window left in place, as a DAW that keeps\n"
    "                               its window for another plug-in closes an editor\n"
    "        open-editor            the editor opened again in that window\n"
    "                               (effEditOpen); waits (up to 20 s) until it is painted\n"
    "      After each step it prints the popups open (menus, tooltips, by their window's\n"
    "      name), the parameters the step changed, the parameter edits the plug-in\n"
    "      reported to the host (\"edit begin\", \"edit change\" and \"edit end\" for\n"
    "      audioMasterBeginEdit, audioMasterAutomate and audioMasterEndEdit, until the\n"
    "      next step; also those of the opening, and of the closing after the last\n"
    "      step), and whether it changed the plug-in's state chunk or its settings\n"
    "      file; after a key, whether it reached the host's window (typed, or sent on by\n"
    "      the plug-in) or not, whether the host's window held the focus, and whether\n"
    "      the plug-in's state chunk changed. Takes --size, --state and --param as\n"
    "      screenshot does.\n"
    "      It prints the id of the host's window at the opening, and after a step the\n"
    "      windows of other programs up (a dialog: its name, over or under the host's\n"
    "      window, transient for it or not).\n"
    "\n"
    "  tidewarp-host editor-cycle PLUGIN [--count N] [--idle-ms MS] [options]\n"
    "      Opens, idles for MS milliseconds (default 100) and closes the editor N times\n"
    "      (default 10), a new window each time, with audio running throughout; fails\n"
    "      when an opening fails or the output holds NaN or infinite samples. Takes\n"
    "      --size, --state and --param as screenshot does.\n"
    "\n"
    "      --size edits the settings file the plug-in reads: Tidewarp/Tidewarp.settings in\n"
    "      ~/.config, or in the XDG_CONFIG_HOME folder that ~/.config/user-dirs.dirs names\n"
    "      (the plug-in does not read the XDG_CONFIG_HOME variable). Run with HOME set to\n"
    "      a scratch folder to leave your own settings alone. The plug-in applies sizes\n"
    "      from 10 to 299 percent where they fit the screen (the editor commands print\n"
    "      its size), else the largest of its menu's sizes below that fits.\n"
    "\n"
    "  tidewarp-host --help\n"
    "\n"
    "Exit status: 0 on success, 1 when the plug-in, a file, the display or the render\n"
    "failed (also when the output holds NaN or infinite samples), 2 for a usage error.\n";

struct UsageError
{
    std::string message;
};

bool parseDouble (const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

bool parseInt64 (const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll (text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && errno == 0;
}

// dlopen searches the library path for a bare file name; a user means the file here.
std::string pluginPath (const std::string& path)
{
    return path.find ('/') == std::string::npos ? "./" + path : path;
}

std::string fileName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool readFile (const std::string& path, std::vector<char>& bytes, std::string& error)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        error = "cannot open " + path;
        return false;
    }
    bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool writeFile (const std::string& path, const std::vector<char>& bytes, std::string& error)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    out.close();
    if (! out)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

/** Command-line arguments after the command word: positionals and --options. */
class Arguments
{
public:
    Arguments (int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i)
            words.emplace_back (argv[i]);
    }

    /** Takes the next word as a positional; throws when it is missing or an option. */
    std::string positional (const char* what)
    {
        for (auto it = words.begin(); it != words.end(); ++it)
        {
            if (it->rfind ("--", 0) == 0)
            {
                // Skip an option together with its value.
                if (it->find ('=') == std::string::npos && takesValue (*it) && std::next (it) != words.end())
                    ++it;
                continue;
            }
            std::string word = *it;
            words.erase (it);
            return word;
        }
        throw UsageError { std::string ("missing ") + what };
    }

    bool flag (const std::string& name)
    {
        for (auto it = words.begin(); it != words.end(); ++it)
            if (*it == name)
            {
                words.erase (it);
                return true;
            }
        return false;
    }

    /** Every value of a repeatable option, in order (--name VALUE or --name=VALUE). */
    std::vector<std::string> values (const std::string& name)
    {
        std::vector<std::string> found;
        for (size_t i = 0; i < words.size();)
        {
            if (words[i] == name)
            {
                if (i + 1 >= words.size())
                    throw UsageError { name + " needs a value" };
                found.push_back (words[i + 1]);
                words.erase (words.begin() + (std::ptrdiff_t) i, words.begin() + (std::ptrdiff_t) i + 2);
            }
            else if (words[i].rfind (name + "=", 0) == 0)
            {
                found.push_back (words[i].substr (name.size() + 1));
                words.erase (words.begin() + (std::ptrdiff_t) i);
            }
            else
                ++i;
        }
        return found;
    }

    bool value (const std::string& name, std::string& result)
    {
        const auto found = values (name);
        if (found.size() > 1)
            throw UsageError { name + " given more than once" };
        if (found.empty())
            return false;
        result = found.front();
        return true;
    }

    /** Throws for anything no command asked for: a typo must not be ignored silently. */
    void expectNothingElse() const
    {
        if (! words.empty())
            throw UsageError { "unexpected argument '" + words.front() + "'" };
    }

private:
    static bool takesValue (const std::string& option)
    {
        static const char* const flags[] = { "--stopped", "--help", "--with-popups" };
        for (const auto* f : flags)
            if (option == f)
                return false;
        return true;
    }

    std::vector<std::string> words;
};

struct ParameterSetting
{
    std::string target;
    int index = -1;
    float value = 0.0f;
};

std::vector<ParameterSetting> parseParameters (const std::vector<std::string>& texts)
{
    std::vector<ParameterSetting> settings;
    for (const auto& text : texts)
    {
        const auto equals = text.rfind ('=');
        double value = 0.0;
        if (equals == std::string::npos || equals == 0 || ! parseDouble (text.substr (equals + 1), value))
            throw UsageError { "--param wants INDEX=VALUE, got '" + text + "'" };
        if (value < 0.0 || value > 1.0)
            throw UsageError { "parameter values lie in 0..1, got '" + text + "'" };
        ParameterSetting setting;
        setting.target = text.substr (0, equals);
        setting.value = (float) value;
        settings.push_back (setting);
    }
    return settings;
}

// Resolves names and checks indices against the loaded plug-in, then sets the values.
bool applyParameters (VstHost& host, std::vector<ParameterSetting>& settings, std::string& error)
{
    for (auto& setting : settings)
    {
        long long index = -1;
        if (! parseInt64 (setting.target, index))
            index = host.findParameter (setting.target);
        if (index < 0 || index >= host.numParameters())
        {
            error = "no parameter '" + setting.target + "' (the plug-in has " + std::to_string (host.numParameters()) + ")";
            return false;
        }
        setting.index = (int) index;
        host.setParameter (setting.index, setting.value);
    }
    return true;
}

std::vector<NoteOn> parseNotes (const std::vector<std::string>& texts)
{
    std::vector<NoteOn> notes;
    for (const auto& text : texts)
    {
        const auto fields = splitFields (text, ':');
        long long numbers[3] = { 0, 60, 100 };
        bool ok = fields.size() <= 3;
        for (size_t i = 0; ok && i < fields.size(); ++i)
            ok = parseInt64 (fields[i], numbers[i]);
        if (! ok || numbers[0] < 0 || numbers[1] < 0 || numbers[1] > 127 || numbers[2] < 1 || numbers[2] > 127)
            throw UsageError { "--note wants SAMPLE[:NOTE[:VELOCITY]] with NOTE 0..127 and VELOCITY 1..127, got '" + text + "'" };
        NoteOn note;
        note.samplePosition = numbers[0];
        note.note = (int) numbers[1];
        note.velocity = (int) numbers[2];
        notes.push_back (note);
    }
    return notes;
}

std::vector<TempoChange> parseTempoChanges (const std::vector<std::string>& texts)
{
    std::vector<TempoChange> changes;
    for (const auto& text : texts)
    {
        const auto colon = text.find (':');
        TempoChange change;
        long long sample = -1;
        if (colon == std::string::npos || ! parseInt64 (text.substr (0, colon), sample) || sample < 0
            || ! parseDouble (text.substr (colon + 1), change.bpm) || ! (change.bpm > 0.0 && change.bpm <= 999.0))
            throw UsageError { "--tempo-change wants SAMPLE:BPM with a tempo above 0 and at most 999, got '" + text + "'" };
        change.samplePosition = sample;
        changes.push_back (change);
    }
    return changes;
}

bool openPlugin (VstHost& host, const std::string& path)
{
    std::string error;
    if (host.load (pluginPath (path), error))
        return true;
    std::fprintf (stderr, "tidewarp-host: %s\n", error.c_str());
    return false;
}

int fail (const std::string& message)
{
    std::fprintf (stderr, "tidewarp-host: %s\n", message.c_str());
    return exitFailure;
}

bool loadStateFile (VstHost& host, const std::string& path, std::size_t& bytes, std::string& error)
{
    std::vector<char> state;
    if (! readFile (path, state, error) || ! host.setState (state, error))
        return false;
    bytes = state.size();
    return true;
}

bool saveStateFile (VstHost& host, const std::string& path, std::size_t& bytes, std::string& error)
{
    std::vector<char> state;
    if (! host.getState (state, error) || ! writeFile (path, state, error))
        return false;
    bytes = state.size();
    return true;
}

void printParameters (VstHost& host)
{
    const int count = host.numParameters();
    std::printf ("parameters (%d)\n", count);
    std::printf ("  index  %-16s %7s  %s\n", "name", "value", "display");
    for (int i = 0; i < count; ++i)
    {
        std::string display = host.parameterDisplay (i);
        const std::string label = host.parameterLabel (i);
        if (! label.empty())
            display += " " + label;
        std::printf ("  %5d  %-16s %7.3f  %s\n", i, host.parameterName (i).c_str(), (double) host.getParameter (i), display.c_str());
    }
}

std::string yesNo (bool value) { return value ? "yes" : "no"; }

std::string describeFlags (std::int64_t flags)
{
    static const struct { int flag; const char* name; } names[] = {
        { effFlagsHasEditor, "hasEditor" }, { effFlagsCanReplacing, "canReplacing" },
        { effFlagsProgramChunks, "programChunks" }, { effFlagsIsSynth, "isSynth" },
        { effFlagsNoSoundInStop, "noSoundInStop" }, { effFlagsCanDoubleReplacing, "canDoubleReplacing" } };
    std::string text;
    for (const auto& n : names)
        if ((flags & n.flag) != 0)
            text += std::string (text.empty() ? "" : ", ") + n.name;
    char hex[32];
    std::snprintf (hex, sizeof (hex), "%s0x%llx", text.empty() ? "" : "  ", (unsigned long long) flags);
    return text + hex;
}

//==============================================================================
int commandInfo (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    args.expectNothingElse();

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;

    const auto id = host.identity();
    const bool isSynth = id.hasFlag (effFlagsIsSynth);
    const char* midiAnswer = id.canDoReceiveMidi > 0 ? "yes" : (id.canDoReceiveMidi < 0 ? "no" : "not said");

    std::printf ("%s  (%s)\n", fileName (path).c_str(), path.c_str());
    std::printf ("  effect name     %s\n", id.effectName.c_str());
    std::printf ("  product         %s\n", id.product.c_str());
    std::printf ("  vendor          %s\n", id.vendor.c_str());
    std::printf ("  vendor version  %lld\n", (long long) id.vendorVersion);
    std::printf ("  unique id       '%s' (0x%08x)\n", id.uniqueIdText().c_str(), (unsigned) id.uniqueId);
    std::printf ("  category        %s\n", id.categoryName().c_str());
    std::printf ("  kind            %s\n", isSynth ? "instrument (synth)" : "audio effect, not a synth");
    std::printf ("  has editor      %s\n", yesNo (id.hasFlag (effFlagsHasEditor)).c_str());
    std::printf ("  state chunks    %s\n", yesNo (id.hasFlag (effFlagsProgramChunks)).c_str());
    std::printf ("  canReplacing    %s (64-bit: %s)\n", yesNo (id.hasFlag (effFlagsCanReplacing)).c_str(),
                 yesNo (id.hasFlag (effFlagsCanDoubleReplacing)).c_str());
    std::printf ("  flags           %s\n", describeFlags (id.flags).c_str());
    std::printf ("  inputs          %d\n", id.numInputs);
    std::printf ("  outputs         %d\n", id.numOutputs);
    std::printf ("  parameters      %d\n", id.numParams);
    std::printf ("  programs        %d (current name \"%s\")\n", id.numPrograms, id.programName.c_str());
    std::printf ("  MIDI input      %s (canDo receiveVstMidiEvent = %lld)\n", midiAnswer, (long long) id.canDoReceiveMidi);
    std::printf ("  latency         %d samples\n", id.initialDelay);
    std::printf ("\n");
    printParameters (host);
    return exitOk;
}

int commandRender (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    std::string outPath, inPath, signalText, secondsText, rateText, blockText, bpmText, loadState, saveState, formatText;
    if (! args.value ("--out", outPath))
        throw UsageError { "render needs --out FILE.wav" };
    const bool haveIn = args.value ("--in", inPath);
    const bool haveSignal = args.value ("--signal", signalText);
    const bool haveSeconds = args.value ("--seconds", secondsText);
    const bool haveRate = args.value ("--rate", rateText);
    const bool haveBlock = args.value ("--block", blockText);
    const bool haveBpm = args.value ("--bpm", bpmText);
    const bool haveLoadState = args.value ("--load-state", loadState);
    const bool haveSaveState = args.value ("--save-state", saveState);
    const bool haveFormat = args.value ("--format", formatText);
    const bool stopped = args.flag ("--stopped");
    const bool resumeFirst = args.flag ("--resume-first");
    const bool offline = args.flag ("--offline");
    std::string settleText;
    const bool haveSettle = args.value ("--settle", settleText);
    auto parameters = parseParameters (args.values ("--param"));
    RenderSettings settings;
    settings.notes = parseNotes (args.values ("--note"));
    settings.tempoChanges = parseTempoChanges (args.values ("--tempo-change"));
    args.expectNothingElse();

    if (resumeFirst && ! haveLoadState)
        throw UsageError { "--resume-first goes with --load-state" };
    long long settleMs = 0;
    if (haveSettle && (! parseInt64 (settleText, settleMs) || settleMs < 0 || settleMs > 600000))
        throw UsageError { "--settle wants milliseconds from 0 to 600000" };

    if (haveIn && haveSignal)
        throw UsageError { "give --in or --signal, not both" };
    double seconds = 4.0;
    if (haveSeconds && (! parseDouble (secondsText, seconds) || seconds <= 0.0 || seconds > 3600.0))
        throw UsageError { "--seconds wants a length above 0 and at most 3600" };
    double rate = 44100.0;
    if (haveRate && (! parseDouble (rateText, rate) || rate < 8000.0 || rate > 768000.0))
        throw UsageError { "--rate wants a sample rate from 8000 to 768000 Hz" };
    long long block = 512;
    if (haveBlock && (! parseInt64 (blockText, block) || block < 1 || block > VstHost::maxBlockSize))
        throw UsageError { "--block wants a block size from 1 to " + std::to_string (VstHost::maxBlockSize) };
    double bpm = 120.0;
    if (haveBpm && (! parseDouble (bpmText, bpm) || bpm <= 0.0 || bpm > 999.0))
        throw UsageError { "--bpm wants a tempo above 0 and at most 999" };
    WavFormat format = WavFormat::float32;
    if (haveFormat && ! WavFile::parseFormat (formatText, format))
        throw UsageError { "--format wants float, pcm24 or pcm16" };

    std::string error;
    AudioData input;
    std::string inputDescription;
    if (haveIn)
    {
        if (! WavFile::read (inPath, input, error))
            return fail (error);
        if (haveRate && input.sampleRate != rate)
            return fail (inPath + " is at " + std::to_string ((long) input.sampleRate) + " Hz; resampling is not offered, leave out --rate");
        rate = input.sampleRate;
        if (haveSeconds)
        {
            const auto frames = (std::size_t) std::llround (seconds * rate);
            for (auto& channel : input.channels)
                channel.resize (frames, 0.0f);
        }
        inputDescription = inPath + " (" + std::to_string (input.numChannels()) + (input.numChannels() == 1 ? " channel)" : " channels)");
    }
    else
    {
        TestSignal signal;
        if (haveSignal && ! TestSignal::parse (signalText, signal, error))
            throw UsageError { error };
        input = signal.generate (rate, (std::size_t) std::llround (seconds * rate));
        inputDescription = signal.describe() + ", peak -6 dBFS";
    }
    if (input.numFrames() == 0)
        return fail ("nothing to render: the input is empty");

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;

    std::size_t stateBytes = 0;
    if (haveLoadState && ! resumeFirst && ! loadStateFile (host, loadState, stateBytes, error))
        return fail (error);
    if (! applyParameters (host, parameters, error))
        return fail (error);

    settings.sampleRate = rate;
    settings.blockSize = (int) block;
    settings.transport.bpm = bpm;
    settings.transport.playing = ! stopped;
    settings.transport.offline = offline;
    settings.afterResume = [&] (std::string& problem) {
        if (resumeFirst && ! loadStateFile (host, loadState, stateBytes, problem))
            return false;
        if (settleMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (settleMs));
        return true;
    };

    AudioData output;
    if (! Renderer::render (host, input, settings, output, error))
        return fail ("render failed: " + error);
    if (! WavFile::write (outPath, output, format, error))
        return fail (error);

    const auto id = host.identity();
    const double length = (double) output.numFrames() / rate;
    std::printf ("%s %lld by %s  (%s)\n", id.effectName.c_str(), (long long) id.vendorVersion, id.vendor.c_str(), path.c_str());
    if (haveLoadState)
        std::printf ("state      %s (%zu bytes)\n", loadState.c_str(), stateBytes);
    std::printf ("input      %s\n", inputDescription.c_str());
    std::printf ("rendered   %.3f s = %zu samples at %g Hz, blocks of %lld\n", length, output.numFrames(), rate, block);
    std::printf ("transport  %g bpm, %s", bpm, stopped ? "stopped" : "playing");
    if (! stopped && settings.tempoChanges.empty())
        std::printf (", %.3f beats", length * bpm / 60.0);
    std::printf ("%s\n", offline ? ", offline" : "");
    for (const auto& change : settings.tempoChanges)
        std::printf ("tempo      %g bpm from sample %lld\n", change.bpm, (long long) change.samplePosition);
    for (const auto& p : parameters)
        std::printf ("parameter  %d %s = %.3f (%s)\n", p.index, host.parameterName (p.index).c_str(), (double) p.value,
                     host.parameterDisplay (p.index).c_str());
    for (const auto& n : settings.notes)
        std::printf ("note-on    %d velocity %d at sample %lld%s\n", n.note, n.velocity, (long long) n.samplePosition,
                     n.samplePosition >= (long long) output.numFrames() ? " (past the end, not sent)" : "");
    std::printf ("output     %s (%s, stereo)\n", outPath.c_str(), WavFile::describe (format));

    const auto before = LevelMeter::measure (input);
    const auto after = LevelMeter::measure (output);
    std::printf ("\n           %-22s%s\n", "input", "output");
    std::printf ("channel    %-11s%-11s%-11s%s\n", "peak dBFS", "RMS dBFS", "peak dBFS", "RMS dBFS");
    std::size_t broken = 0;
    for (size_t c = 0; c < after.size(); ++c)
    {
        const auto& in = before[std::min (c, before.size() - 1)];
        std::printf ("%-11s%-11s%-11s%-11s%s\n", c == 0 ? "left" : "right", LevelMeter::formatDb (in.peakDb).c_str(),
                     LevelMeter::formatDb (in.rmsDb).c_str(), LevelMeter::formatDb (after[c].peakDb).c_str(),
                     LevelMeter::formatDb (after[c].rmsDb).c_str());
        broken += after[c].nonFiniteSamples;
    }

    if (haveSaveState)
    {
        if (! saveStateFile (host, saveState, stateBytes, error))
            return fail (error);
        std::printf ("\nstate saved to %s (%zu bytes)\n", saveState.c_str(), stateBytes);
    }
    if (broken > 0)
        return fail ("the output holds " + std::to_string (broken) + " NaN or infinite samples");
    return exitOk;
}

int commandSaveState (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    const auto file = args.positional ("FILE");
    std::string loadState;
    const bool haveLoadState = args.value ("--load-state", loadState);
    auto parameters = parseParameters (args.values ("--param"));
    args.expectNothingElse();

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;
    std::string error;
    std::size_t bytes = 0;
    if (haveLoadState && ! loadStateFile (host, loadState, bytes, error))
        return fail (error);
    if (! applyParameters (host, parameters, error) || ! saveStateFile (host, file, bytes, error))
        return fail (error);
    std::printf ("state saved to %s (%zu bytes)\n", file.c_str(), bytes);
    return exitOk;
}

int commandLoadState (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    const auto file = args.positional ("FILE");
    args.expectNothingElse();

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;
    std::string error;
    std::size_t bytes = 0;
    if (! loadStateFile (host, file, bytes, error))
        return fail (error);
    std::printf ("state loaded from %s (%zu bytes)\n\n", file.c_str(), bytes);
    printParameters (host);
    return exitOk;
}

//==============================================================================
// What the editor commands share: the plug-in loaded and set up, the settings written
// before it, and audio running on a thread of its own as in a DAW.
struct EditorOptions
{
    std::string statePath;
    bool haveState = false;
    std::vector<ParameterSetting> parameters;
    long long sizePercent = 0;
    bool haveSize = false;

    void parse (Arguments& args)
    {
        haveState = args.value ("--state", statePath);
        parameters = parseParameters (args.values ("--param"));
        std::string sizeText;
        haveSize = args.value ("--size", sizeText);
        if (haveSize && (! parseInt64 (sizeText, sizePercent) || sizePercent < 1 || sizePercent > 999))
            throw UsageError { "--size wants a whole percentage from 1 to 999" };
    }
};

constexpr double editorSampleRate = 44100.0;
constexpr int editorBlockSize = 512;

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

/** What an editor command runs: the display's window, the plug-in and its audio. */
struct EditorRig
{
    EditorWindow window;
    VstHost host;
    std::unique_ptr<AudioThread> audio;

    /** The display first: without one there is nothing to load the plug-in for. */
    bool start (const std::string& path, EditorOptions& options, std::string& error)
    {
        if (! window.connect (error))
            return false;
        // The plug-in fits its window to the screen: say which one it had.
        std::printf ("screen     %dx%d\n", window.screenWidth(), window.screenHeight());
        return startPluginForEditor (host, path, options, audio, error);
    }
};

/** Stops the audio and says how it went; false when the output was broken. */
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

/** Idles the editor until its window looks painted, for at most maxPaintWait: a loaded
    machine may take a while for an editor's first paint. `image` holds the last grab. */
void waitUntilPainted (EditorSession& editor, EditorWindow& window, RgbImage& image)
{
    const auto giveUp = std::chrono::steady_clock::now() + maxPaintWait;
    std::string grabError;
    while (! (window.grab (image, grabError) && looksPainted (image, EditorWindow::backgroundColour))
           && std::chrono::steady_clock::now() < giveUp)
        editor.idleFor (std::chrono::milliseconds (100));
}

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
            if (i > 0)
                editor.idleFor (milliseconds (300));
            if (! editor.click (clicks[i], error))
                return fail (error);
            std::printf ("click      %s\n", clicks[i].describe().c_str());
        }
        // The rest of the time; after a click, long enough for what it set off to show.
        const auto elapsed = std::chrono::duration_cast<milliseconds> (std::chrono::steady_clock::now() - opened);
        auto rest = milliseconds ((long long) (seconds * 1000.0)) - elapsed;
        if (! clicks.empty())
            rest = std::max (rest, milliseconds (300));
        if (rest > milliseconds (0))
            editor.idleFor (rest);
        waitUntilPainted (editor, window, image);

        if (host.editorSizeRequests() > 0)
            std::printf ("resized    the plug-in asked %d times for a new size; last accepted %dx%d\n", host.editorSizeRequests(),
                         host.requestedEditorWidth(), host.requestedEditorHeight());
        if (withPopups)
        {
            int windowLeft = 0, windowTop = 0, popups = 0;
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

/** One step of the keyboard command. */
struct KeyboardStep
{
    enum Kind { clickStep, dragStep, keyStep, popupStep, closedStep, changedStep, waitStep, raiseStep, dialogStep, pressStep, moveStep,
                releaseStep, wheelStep, stateStep, parameterStep, saveStateStep, grabStep, otherClickStep, desktopClickStep, hideStep,
                showStep, closeEditorStep, openEditorStep, desktopMoveStep } kind = clickStep;
    std::string text;
    Click click;
    int drag[4] {};
    bool rightDrag = false;
    std::chrono::milliseconds hold { 0 };   // a drag's at its end, a key's between press and release
    int menus = 1;                          // the popup step's
    unsigned long keySymbol = 0;
    unsigned int modifiers = 0;   // X's mask bits: Shift 1, Control 4, Mod1 8
    int point[2] {};              // press, move and wheel
    bool wheelUp = false;
    std::string statePath;   // load-state's and save-state's file, grab's image
    ParameterSetting parameter;

    /** The steps that hold the button, turn the wheel, load or save a state, set a parameter
        as the host does or grab the window; false for any other text. */
    static bool parseEditStep (const std::string& text, KeyboardStep& step);
    /** The steps by which the user turns from the editor to the host: a click into the
        host's other window or on the desktop, the pointer moved away, the editor's window
        hidden and shown again, the editor closed and opened; false for any other text. */
    static bool parseTurnAwayStep (const std::string& text, KeyboardStep& step);

    static KeyboardStep parse (const std::string& text)
    {
        KeyboardStep step;
        step.text = text;
        std::string error;
        if (text.rfind ("click:", 0) == 0)
        {
            if (! Click::parse (text.substr (6), step.click, error))
                throw UsageError { "--step " + error };
            return step;
        }
        if (text.rfind ("drag:", 0) == 0)
        {
            step.kind = dragStep;
            step.hold = EditorSession::defaultDragHold;
            const auto fields = splitFields (text.substr (5));
            bool ok = fields.size() >= 4, held = false;
            for (std::size_t n = 0; ok && n < 4; ++n)
            {
                long long value = -1;
                ok = parseInt64 (fields[n], value) && value >= 0 && value < 100000;
                step.drag[n] = (int) value;
            }
            for (std::size_t n = 4; ok && n < fields.size(); ++n)
            {
                if (fields[n] == "right" && ! step.rightDrag)
                    step.rightDrag = true;
                else if (fields[n].rfind ("hold=", 0) == 0 && ! held)
                    ok = held = parseHold (fields[n].substr (5), step.hold);
                else
                    ok = false;
            }
            if (! ok)
                throw UsageError { "--step drag: wants X1,Y1,X2,Y2 with an optional ,right and ,hold=MS, got '" + text + "'" };
            return step;
        }
        if (text.rfind ("key:", 0) == 0)
        {
            step.kind = keyStep;
            auto body = text.substr (4);
            bool ok = true;
            // ",hold=MS" at the end; "key:," names the comma key.
            if (const auto comma = body.rfind (",hold="); comma != std::string::npos && comma > 0)
            {
                ok = parseHold (body.substr (comma + 6), step.hold);
                body.resize (comma);
            }
            std::vector<std::string> parts;
            for (std::size_t start = 0;;)
            {
                const auto plus = body.find ('+', start + 1);   // "key:+" names the plus key
                parts.push_back (body.substr (start, plus == std::string::npos ? std::string::npos : plus - start));
                if (plus == std::string::npos)
                    break;
                start = plus + 1;
            }
            step.keySymbol = EditorWindow::keySymbolNamed (parts.front());
            ok = ok && step.keySymbol != 0;
            for (std::size_t i = 1; ok && i < parts.size(); ++i)
            {
                const unsigned int mask = parts[i] == "shift" ? 1u : parts[i] == "ctrl" ? 4u : parts[i] == "alt" ? 8u : 0u;
                ok = mask != 0 && (step.modifiers & mask) == 0;
                step.modifiers |= mask;
            }
            if (! ok)
                throw UsageError { "--step key: wants an X key name with optional +shift +ctrl +alt and ,hold=MS, got '" + text + "'" };
            return step;
        }
        if (text == "popup" || text.rfind ("popup:", 0) == 0)
        {
            step.kind = popupStep;
            long long count = 1;
            if (text.size() > 5 && (! parseInt64 (text.substr (6), count) || count < 1 || count > 8))
                throw UsageError { "--step popup: wants a number of menus from 1 to 8, got '" + text + "'" };
            step.menus = (int) count;
            return step;
        }
        if (text == "closed" || text == "changed")
        {
            step.kind = text == "closed" ? closedStep : changedStep;
            return step;
        }
        if (text == "raise" || text == "dialog")
        {
            step.kind = text == "raise" ? raiseStep : dialogStep;
            return step;
        }
        if (text.rfind ("wait:", 0) == 0)
        {
            step.kind = waitStep;
            if (! parseHold (text.substr (5), step.hold))
                throw UsageError { "--step wait: wants milliseconds from 0 to 10000, got '" + text + "'" };
            return step;
        }
        if (parseEditStep (text, step) || parseTurnAwayStep (text, step))
            return step;
        throw UsageError { "--step wants click:X,Y, drag:X1,Y1,X2,Y2, key:NAME, popup[:N], closed, changed, wait:MS, raise, dialog, press:X,Y, move:X,Y, "
                           "release, wheel:X,Y,up|down, load-state:FILE, param:INDEX=VALUE, save-state:FILE, grab:FILE.png, click-other, "
                           "click-desktop, move-desktop, hide, show, close-editor or open-editor, got '" + text + "'" };
    }
};

bool KeyboardStep::parseTurnAwayStep (const std::string& text, KeyboardStep& step)
{
    step.text = text;
    if (text == "hide" || text == "show")
    {
        step.kind = text == "hide" ? hideStep : showStep;
        return true;
    }
    if (text == "close-editor" || text == "open-editor")
    {
        step.kind = text == "close-editor" ? closeEditorStep : openEditorStep;
        return true;
    }
    if (text == "move-desktop")
    {
        step.kind = desktopMoveStep;
        return true;
    }
    for (const auto& [name, kind] : { std::make_pair (std::string ("click-other"), otherClickStep),
                                      std::make_pair (std::string ("click-desktop"), desktopClickStep) })
    {
        if (text != name && text.rfind (name + ",", 0) != 0)
            continue;
        step.kind = kind;
        step.hold = Click::defaultHold;
        const auto rest = text.substr (name.size());
        if (! rest.empty() && ! (rest.rfind (",hold=", 0) == 0 && parseHold (rest.substr (6), step.hold)))
            throw UsageError { "--step " + name + ": wants an optional ,hold=MS, got '" + text + "'" };
        return true;
    }
    return false;
}

bool KeyboardStep::parseEditStep (const std::string& text, KeyboardStep& step)
{
    const auto parsePoint = [&step] (const std::string& fields) {
        const auto comma = fields.find (',');
        long long x = -1, y = -1;
        const bool ok = comma != std::string::npos && parseInt64 (fields.substr (0, comma), x)
                     && parseInt64 (fields.substr (comma + 1), y) && x >= 0 && x < 100000 && y >= 0 && y < 100000;
        step.point[0] = (int) x;
        step.point[1] = (int) y;
        return ok;
    };

    step.text = text;
    if (text == "release")
    {
        step.kind = releaseStep;
        return true;
    }
    for (const auto& [prefix, kind] : { std::make_pair ("press:", pressStep), std::make_pair ("move:", moveStep) })
        if (text.rfind (prefix, 0) == 0)
        {
            step.kind = kind;
            if (! parsePoint (text.substr (std::strlen (prefix))))
                throw UsageError { std::string ("--step ") + prefix + " wants X,Y, got '" + text + "'" };
            return true;
        }
    if (text.rfind ("wheel:", 0) == 0)
    {
        step.kind = wheelStep;
        const auto fields = text.substr (6);
        const auto comma = fields.rfind (',');
        const auto direction = comma == std::string::npos ? std::string() : fields.substr (comma + 1);
        step.wheelUp = direction == "up";
        if ((direction != "up" && direction != "down") || ! parsePoint (fields.substr (0, comma)))
            throw UsageError { "--step wheel: wants X,Y,up or X,Y,down, got '" + text + "'" };
        return true;
    }
    if (text.rfind ("load-state:", 0) == 0)
    {
        step.kind = stateStep;
        step.statePath = text.substr (11);
        if (step.statePath.empty())
            throw UsageError { "--step load-state: wants a file, got '" + text + "'" };
        return true;
    }
    for (const auto& [prefix, kind] : { std::make_pair ("save-state:", saveStateStep), std::make_pair ("grab:", grabStep) })
        if (text.rfind (prefix, 0) == 0)
        {
            step.kind = kind;
            step.statePath = text.substr (std::strlen (prefix));
            if (step.statePath.empty())
                throw UsageError { std::string ("--step ") + prefix + " wants a file, got '" + text + "'" };
            return true;
        }
    if (text.rfind ("param:", 0) == 0)
    {
        step.kind = parameterStep;
        step.parameter = parseParameters ({ text.substr (6) }).front();
        return true;
    }
    return false;
}

/** Prints the parameter edits the plug-in reported since the last call, one a line, and
    keeps count of the parameters it holds (begun and not yet ended). */
void printParameterEdits (VstHost& host, std::set<int>& held)
{
    for (const auto& edit : host.takeParameterEdits())
    {
        const auto name = host.parameterName (edit.index);
        if (edit.kind == VstHost::ParameterEdit::change)
        {
            std::printf ("edit       change %d %s = %.3f\n", edit.index, name.c_str(), (double) edit.value);
            continue;
        }
        const bool begin = edit.kind == VstHost::ParameterEdit::begin;
        std::printf ("edit       %s %d %s\n", begin ? "begin" : "end", edit.index, name.c_str());
        if (begin)
            held.insert (edit.index);
        else
            held.erase (edit.index);
    }
}

std::string describeKey (unsigned long keySymbol, unsigned int state)
{
    std::string text;
    if ((state & 1u) != 0)
        text += "shift+";
    if ((state & 4u) != 0)
        text += "ctrl+";
    if ((state & 8u) != 0)
        text += "alt+";
    return text + EditorWindow::keyName (keySymbol);
}

/** What the keyboard command compares before and after a step: the plug-in's state chunk,
    its parameters and the settings file it writes (missing reads as empty). */
struct PluginSnapshot
{
    std::vector<char> state, settings;
    std::vector<float> values;

    bool take (VstHost& host, const std::string& settingsPath, std::string& error)
    {
        values.resize ((size_t) host.numParameters());
        for (int p = 0; p < host.numParameters(); ++p)
            values[(size_t) p] = host.getParameter (p);
        settings.clear();
        std::string missing;
        readFile (settingsPath, settings, missing);
        return host.getState (state, error);
    }

    bool differsFrom (const PluginSnapshot& other) const
    {
        return state != other.state || settings != other.settings || values != other.values;
    }
};

/** Idles the editor, printing the plug-in's parameter edits as they come, until it has
    ended every edit it held (a plug-in that never ends one runs out the wait). */
void waitForHeldEditsToEnd (EditorSession& editor, VstHost& host, std::set<int>& held, const char* after)
{
    const auto giveUp = std::chrono::steady_clock::now() + maxEditEndWait;
    for (printParameterEdits (host, held); ! held.empty(); printParameterEdits (host, held))
    {
        if (std::chrono::steady_clock::now() > giveUp)
        {
            std::printf ("edit       %zu parameter edits still held %lld s after %s\n", held.size(),
                         (long long) maxEditEndWait.count(), after);
            return;
        }
        editor.idleFor (std::chrono::milliseconds (20));
    }
}

/** Takes one of the steps that hold the button, turn the wheel, load or save a state, set
    a parameter as the host does or grab the window, and says what it did. */
bool takeEditStep (const KeyboardStep& step, EditorSession& editor, EditorWindow& window, VstHost& host,
                   std::set<int>& held, std::string& error)
{
    const int x = step.point[0], y = step.point[1];
    switch (step.kind)
    {
        case KeyboardStep::pressStep:
            if (! editor.pressAt (x, y, error))
                return false;
            std::printf ("press      %d,%d, held\n", x, y);
            return true;
        case KeyboardStep::moveStep:
            if (! editor.moveHeldTo (x, y, error))
                return false;
            std::printf ("move       to %d,%d\n", x, y);
            return true;
        case KeyboardStep::releaseStep:
            editor.releaseHeld();
            std::printf ("release\n");
            waitForHeldEditsToEnd (editor, host, held, "the release");
            return true;
        case KeyboardStep::wheelStep:
            if (! editor.wheelAt (x, y, step.wheelUp, error))
                return false;
            std::printf ("wheel      %d,%d %s\n", x, y, step.wheelUp ? "up" : "down");
            return true;
        case KeyboardStep::stateStep:
        {
            // As a host restoring a preset, on its GUI thread: the edits the plug-in held open
            // must end, so the wait is for them (a plug-in that never ends them runs it out).
            std::size_t bytes = 0;
            if (! loadStateFile (host, step.statePath, bytes, error))
                return false;
            std::printf ("state      loaded %s (%zu bytes)\n", step.statePath.c_str(), bytes);
            waitForHeldEditsToEnd (editor, host, held, "the load");
            return true;
        }
        case KeyboardStep::parameterStep:
        {
            std::vector<ParameterSetting> settings { step.parameter };
            if (! applyParameters (host, settings, error))
                return false;
            std::printf ("param      %d %s set to %.3f by the host\n", settings[0].index,
                         host.parameterName (settings[0].index).c_str(), (double) settings[0].value);
            editor.idleFor (std::chrono::milliseconds (150));   // the editor's tick shows it
            return true;
        }
        case KeyboardStep::saveStateStep:
        {
            std::size_t bytes = 0;
            if (! saveStateFile (host, step.statePath, bytes, error))
                return false;
            std::printf ("state      saved %s (%zu bytes)\n", step.statePath.c_str(), bytes);
            return true;
        }
        case KeyboardStep::grabStep:
        {
            RgbImage image;
            if (! window.grab (image, error) || ! PngFile::write (step.statePath, image, error))
                return false;
            std::printf ("image      %dx%d %s\n", image.width, image.height, step.statePath.c_str());
            return true;
        }
        default:
            error = "not a step of this kind: " + step.text;
            return false;
    }
}

/** Takes a step by which the user turns from the editor to the host, and says what it did. */
bool takeTurnAwayStep (const KeyboardStep& step, EditorSession& editor, EditorWindow& window, std::string& error)
{
    using std::chrono::milliseconds;
    if (step.kind == KeyboardStep::otherClickStep || step.kind == KeyboardStep::desktopClickStep)
    {
        const bool other = step.kind == KeyboardStep::otherClickStep;
        if (! (other ? window.pointAtOtherWindow (error) : window.pointAtDesktop (error)))
            return false;
        editor.idleFor (milliseconds (20));
        window.setButton (1, true);
        editor.idleFor (step.hold);
        window.setButton (1, false);
        editor.idleFor (milliseconds (20));
        if (other)
            std::printf ("other      a click into the host's other window, held %lld ms; %s\n", (long long) step.hold.count(),
                         window.otherWindowHasFocus() ? "it holds the keyboard focus" : "it does not hold the keyboard focus");
        else
            std::printf ("desktop    a click on the desktop, held %lld ms\n", (long long) step.hold.count());
        return true;
    }
    if (step.kind == KeyboardStep::desktopMoveStep)
    {
        if (! window.pointAtDesktop (error))
            return false;
        editor.idleFor (milliseconds (60));
        std::printf ("desktop    the pointer moved onto the desktop, no button pressed\n");
        return true;
    }
    if (step.kind == KeyboardStep::closeEditorStep)
    {
        editor.closeInPlace();
        std::printf ("close      the editor closed (effEditClose), the host's window left\n");
        return true;
    }
    if (step.kind == KeyboardStep::openEditorStep)
    {
        if (! editor.reopen (error))
            return false;
        editor.idleFor (milliseconds (500));
        RgbImage image;
        waitUntilPainted (editor, window, image);
        std::printf ("open       the editor opened again in the host's window (effEditOpen)\n");
        return true;
    }
    // Shown again as a window manager shows a window: with the keyboard focus.
    const bool shown = step.kind == KeyboardStep::showStep;
    if (! window.setShown (shown, error) || (shown && ! window.takeFocus (error)))
        return false;
    std::printf (shown ? "show       the editor's window shown again, with the keyboard focus\n"
                       : "hide       the editor's window hidden, the editor left open\n");
    return true;
}

int commandKeyboard (Arguments& args)
{
    using std::chrono::milliseconds;
    const auto path = args.positional ("PLUGIN");
    std::vector<KeyboardStep> steps;
    for (const auto& text : args.values ("--step"))
        steps.push_back (KeyboardStep::parse (text));
    if (steps.empty())
        throw UsageError { "keyboard needs at least one --step" };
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

    {
        EditorSession editor (host, window);
        if (! editor.open ("tidewarp-host: " + fileName (path), error))
            return fail (error);
        std::printf ("editor     %dx%d (effEditGetRect)\n", editor.openedWidth(), editor.openedHeight());
        std::printf ("window     %lu (the host's window)\n", window.windowId());
        editor.idleFor (milliseconds (500));
        RgbImage image;
        waitUntilPainted (editor, window, image);
        if (std::any_of (steps.begin(), steps.end(), [] (const auto& s) { return s.kind == KeyboardStep::otherClickStep; })
            && ! window.createOtherWindow (error))
            return fail (error);
        if (! window.takeFocus (error))
            return fail (error);
        window.takeKeyPresses();
        std::printf ("focus      the host's window holds the keyboard focus\n");

        // What the last report showed, and what the plug-in held before the step that a
        // changed step looks back at.
        const auto settingsPath = SettingsFile::defaultPath();
        PluginSnapshot shown;
        if (! shown.take (host, settingsPath, error))
            return fail (error);
        auto before = shown;

        // What the plug-in reported while the editor opened.
        std::set<int> heldEdits;
        printParameterEdits (host, heldEdits);

        // Idles until `done` holds for the number of menus open, or the wait runs out.
        const auto waitForMenus = [&window, &editor] (auto done) {
            const auto giveUp = std::chrono::steady_clock::now() + maxPopupWait;
            for (;;)
            {
                const auto names = window.popupNames();
                if (done ((int) std::count (names.begin(), names.end(), std::string ("menu"))))
                    return true;
                if (std::chrono::steady_clock::now() > giveUp)
                    return false;
                editor.idleFor (milliseconds (20));
            }
        };

        for (size_t i = 0; i < steps.size(); ++i)
        {
            const auto& step = steps[i];
            if (i > 0)
            {
                editor.idleFor (milliseconds (300));
                printParameterEdits (host, heldEdits);   // those the last step set off late
            }
            if (step.kind != KeyboardStep::changedStep)
                before = shown;
            if (step.kind == KeyboardStep::clickStep)
            {
                if (! editor.click (step.click, error))
                    return fail (error);
                std::printf ("click      %s\n", step.click.describe().c_str());
            }
            else if (step.kind == KeyboardStep::dragStep)
            {
                if (! editor.drag (step.drag[0], step.drag[1], step.drag[2], step.drag[3], step.rightDrag, step.hold, error))
                    return fail (error);
                std::printf ("drag       %d,%d to %d,%d%s\n", step.drag[0], step.drag[1], step.drag[2], step.drag[3],
                             step.rightDrag ? " with the right button" : "");
            }
            else if (step.kind >= KeyboardStep::otherClickStep)
            {
                if (! takeTurnAwayStep (step, editor, window, error))
                    return fail (error);
            }
            else if (step.kind >= KeyboardStep::pressStep)
            {
                if (! takeEditStep (step, editor, window, host, heldEdits, error))
                    return fail (error);
            }
            else if (step.kind == KeyboardStep::popupStep)
            {
                // A busy plug-in takes a press late; a click meant for the menu it opens must
                // not reach the screen before the menu does.
                if (! waitForMenus ([&step] (int open) { return open >= step.menus; }))
                    return fail (std::string (step.menus == 1 ? "no menu" : "fewer menus than " + std::to_string (step.menus))
                                 + " opened within " + std::to_string (maxPopupWait.count()) + " s");
                if (step.menus == 1)
                    std::printf ("popup      a menu is open\n");
                else
                    std::printf ("popup      %d menus are open\n", step.menus);
            }
            else if (step.kind == KeyboardStep::closedStep)
            {
                if (! waitForMenus ([] (int open) { return open == 0; }))
                    return fail ("a menu was still open " + std::to_string (maxPopupWait.count()) + " s later");
                std::printf ("closed     no menu is open\n");
            }
            else if (step.kind == KeyboardStep::changedStep)
            {
                // Against what the plug-in held before the step before this one: a change the
                // report of that step already showed counts.
                const auto giveUp = std::chrono::steady_clock::now() + maxPopupWait;
                bool changed = false;
                while (! changed && std::chrono::steady_clock::now() <= giveUp)
                {
                    editor.idleFor (milliseconds (20));
                    printParameterEdits (host, heldEdits);
                    PluginSnapshot now;
                    if (! now.take (host, settingsPath, error))
                        return fail (error);
                    changed = now.differsFrom (before);
                }
                if (changed)
                    std::printf ("changed    the last step changed the plug-in\n");
                else
                    std::printf ("changed    nothing within %lld s of the last step\n", (long long) maxPopupWait.count());
            }
            else if (step.kind == KeyboardStep::waitStep)
            {
                editor.idleFor (step.hold);
                std::printf ("wait       %lld ms\n", (long long) step.hold.count());
            }
            else if (step.kind == KeyboardStep::raiseStep)
            {
                window.raise();
                std::printf ("raise      the host's window over every other\n");
            }
            else if (step.kind == KeyboardStep::dialogStep)
            {
                const auto held = [&window] {
                    for (const auto& other : window.otherWindows())
                        if (other.overThis && other.transientForThis)
                            return true;
                    return false;
                };
                const auto giveUp = std::chrono::steady_clock::now() + maxPopupWait;
                while (! held() && std::chrono::steady_clock::now() <= giveUp)
                    editor.idleFor (milliseconds (20));
                std::printf ("dialog     %s\n", held() ? "a dialog lies over the host's window, transient for it"
                                                      : ("none over the host's window, transient for it, within "
                                                         + std::to_string (maxPopupWait.count()) + " s").c_str());
            }
            else
            {
                std::vector<char> before, after;
                if (! host.getState (before, error))
                    return fail (error);
                window.takeKeyPresses();
                const bool hostHadFocus = window.hasFocus();
                if (! window.setKey (step.keySymbol, step.modifiers, true, error))
                    return fail (error);
                if (step.hold > milliseconds (0))
                    editor.idleFor (step.hold);
                if (! window.setKey (step.keySymbol, step.modifiers, false, error))
                    return fail (error);
                // Until the press arrives or the plug-in has acted on it, within a generous bound;
                // then a little longer, for a press the plug-in passes on after acting.
                std::vector<EditorWindow::KeyRecord> received;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
                for (;;)
                {
                    editor.idleFor (milliseconds (20));
                    for (const auto& key : window.takeKeyPresses())
                        received.push_back (key);
                    if (! host.getState (after, error))
                        return fail (error);
                    if (! received.empty() || after != before || std::chrono::steady_clock::now() > deadline)
                        break;
                }
                editor.idleFor (milliseconds (100));
                for (const auto& key : window.takeKeyPresses())
                    received.push_back (key);
                if (! host.getState (after, error))
                    return fail (error);

                std::string outcome;
                for (const auto& key : received)
                    outcome += (outcome.empty() ? "" : ", ") + describeKey (key.keySymbol, key.state) + (key.sent ? " (sent)" : " (typed)");
                std::printf ("key        %s: %s; %s; state %s\n", describeKey (step.keySymbol, step.modifiers).c_str(),
                             received.empty() ? "did not reach the host's window" : ("the host's window got " + outcome).c_str(),
                             hostHadFocus ? "the host's window had the focus" : "the focus was elsewhere",
                             after != before ? "changed" : "unchanged");
            }
            PluginSnapshot now;
            if (! now.take (host, settingsPath, error))
                return fail (error);
            if (step.kind != KeyboardStep::keyStep)
            {
                if (const auto names = window.popupNames(); ! names.empty())
                {
                    std::string list;
                    for (const auto& name : names)
                        list += (list.empty() ? "" : ", ") + (name.empty() ? std::string ("unnamed") : name);
                    std::printf ("popups     %d open: %s\n", (int) names.size(), list.c_str());
                }
                if (const auto others = window.otherWindows(); ! others.empty())
                {
                    std::string list;
                    for (const auto& other : others)
                        list += std::string (list.empty() ? "" : "; ") + "'" + other.name + "' "
                              + (other.overThis ? "over" : "under") + " the host's window"
                              + (other.transientForThis ? ", transient for it" : "");
                    std::printf ("windows    %d up: %s\n", (int) others.size(), list.c_str());
                }
                if (now.state != shown.state)
                    std::printf ("state      changed\n");
                if (now.settings != shown.settings)
                    std::printf ("settings   changed\n");
            }
            else
                now.settings = shown.settings;   // the key's line says what it did; a setting shows at the next step
            for (int p = 0; p < host.numParameters(); ++p)
                if (now.values[(size_t) p] != shown.values[(size_t) p])
                    std::printf ("parameter  %d %s: %.3f -> %.3f (%s)\n", p, host.parameterName (p).c_str(),
                                 (double) shown.values[(size_t) p], (double) now.values[(size_t) p], host.parameterDisplay (p).c_str());
            shown = std::move (now);
            printParameterEdits (host, heldEdits);
        }
        // As long after the last step as the steps are apart, for what it set off to end.
        editor.idleFor (milliseconds (300));
        printParameterEdits (host, heldEdits);
        std::printf ("focus      %s\n", window.hasFocus() ? "the host's window holds the keyboard focus"
                                                            : "the host's window does not hold the keyboard focus");
        editor.close();
        // A button still held when the editor closes: the plug-in lets go of what it held.
        printParameterEdits (host, heldEdits);
    }
    if (! stopAudio (*audio, error))
        return fail (error);
    return exitOk;
}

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
    auto& window = rig.window;
    auto& host = rig.host;
    auto& audio = rig.audio;

    int width = 0, height = 0;
    for (long long i = 0; i < count; ++i)
    {
        EditorSession editor (host, window);
        if (! editor.open ("tidewarp-host: " + fileName (path), error))
            return fail ("opening " + std::to_string (i + 1) + ": " + error);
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
    if (! stopAudio (*audio, error))
        return fail (error);
    return exitOk;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs (usageText, stderr);
        return exitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::fputs (usageText, stdout);
        return exitOk;
    }

    try
    {
        Arguments args (argc, argv, 2);
        if (args.flag ("--help"))
        {
            std::fputs (usageText, stdout);
            return exitOk;
        }
        if (command == "info")
            return commandInfo (args);
        if (command == "render")
            return commandRender (args);
        if (command == "save-state")
            return commandSaveState (args);
        if (command == "load-state")
            return commandLoadState (args);
        if (command == "screenshot")
            return commandScreenshot (args);
        if (command == "editor-cycle")
            return commandEditorCycle (args);
        if (command == "keyboard")
            return commandKeyboard (args);
        throw UsageError { "unknown command '" + command + "'" };
    }
    catch (const UsageError& e)
    {
        std::fprintf (stderr, "tidewarp-host: %s\nRun 'tidewarp-host --help' for usage.\n", e.message.c_str());
        return exitUsage;
    }
}
