// tidewarp-host: a command-line VST 2 host for Tidewarp.so (and other Linux VST 2 plug-ins).
// It loads the plug-in as a DAW does and prints what a producer wants to see. This file
// holds the usage text and the dispatch; each command lives in tools/commands/, one a file.

#include "commands/Commands.h"

#include <cstdio>
#include <string>

using namespace tidewarp::host::commands;

namespace
{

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
    "        --ramp INDEX=FROM:TO   write a parameter (0..1) before every block, as an\n"
    "                               automation lane does: FROM before the first block,\n"
    "                               TO before the last, in equal steps between;\n"
    "                               repeatable\n"
    "        --alternate INDEX=A:B  write a parameter (0..1) before every block, A and B\n"
    "                               in turn (A first), as a jittering control does;\n"
    "                               repeatable\n"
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
    "        --panel EDGE:PIXELS    a desktop's panel along the screen's top, bottom, left\n"
    "                               or right edge, PIXELS wide, which reserves the edge\n"
    "                               (a dock window with _NET_WM_STRUT_PARTIAL), up before\n"
    "                               the editor opens; waits (up to 10 s) until the window\n"
    "                               manager leaves it out of its work area and prints\n"
    "                               that area; repeatable\n"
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
    "        active                 waits (up to 5 s) until a window of another program\n"
    "                               holds the keyboard focus and, where a window manager\n"
    "                               names the active window, is that window; says which\n"
    "                               windows are active and focused when it is not so\n"
    "        file:PATH              waits (up to 5 s) until the file is there (one a\n"
    "                               dialog's answer has the plug-in write), and says so\n"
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
    "      the plug-in's state chunk changed. Takes --size, --state, --param and --panel\n"
    "      as screenshot does.\n"
    "      It prints the id of the host's window at the opening, and after a step the\n"
    "      windows of other programs up (a dialog: its name, over or under the host's\n"
    "      window, transient for it or not). Under a window manager (the editor\n"
    "      commands print its name) those are the windows it manages, not its frames.\n"
    "\n"
    "  tidewarp-host editor-cycle PLUGIN [--count N] [--idle-ms MS] [options]\n"
    "      Opens, idles for MS milliseconds (default 100) and closes the editor N times\n"
    "      (default 10), a new window each time, with audio running throughout; fails\n"
    "      when an opening fails or the output holds NaN or infinite samples. Takes\n"
    "      --size, --state, --param and --panel as screenshot does.\n"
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

} // namespace

// Takes the command from the first argument and hands the remaining words to one command function,
// whose return value becomes the exit status. Only UsageError is caught here; any other exception
// leaves main.
int main (int argc, char** argv)
{
    // With no command there is nothing to dispatch, so the whole usage text goes to standard error
    // along with the usage status.
    if (argc < 2)
    {
        std::fputs (usageText, stderr);
        return exitUsage;
    }
    const std::string command = argv[1];
    // These three spellings are accepted only in the command position and are checked before
    // Arguments is built, so no parse of later words can get in their way.
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::fputs (usageText, stdout);
        return exitOk;
    }

    try
    {
        // argv[0] is the program and argv[1] the command, so 2 is where the command's own words
        // begin; a UsageError thrown here ends in the catch below.
        Arguments args (argc, argv, 2);
        // A --help among the words is checked before the command name is matched, so even an
        // unknown command followed by --help prints the usage and succeeds.
        if (args.flag ("--help"))
        {
            std::fputs (usageText, stdout);
            return exitOk;
        }
        // The names are compared in turn, and each command function receives args and returns its
        // exit status to main as it is.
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
        // No name matched, so the unknown command is reported on the same path as any other
        // UsageError.
        throw UsageError { "unknown command '" + command + "'" };
    }
    catch (const UsageError& e)
    {
        // Prints one line with the message and a pointer to --help, both on standard error; a
        // usage error does not print the full usage text, unlike a missing command.
        std::fprintf (stderr, "tidewarp-host: %s\nRun 'tidewarp-host --help' for usage.\n", e.message.c_str());
        return exitUsage;
    }
}
