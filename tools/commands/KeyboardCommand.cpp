// keyboard: the editor opened with the host's window holding the keyboard, and steps taken
// into it as a user takes them, each reported with what it did to the plug-in.

#include "commands/Commands.h"
#include "commands/EditorRig.h"
#include "commands/KeyboardStep.h"
#include "host/PngFile.h"
#include "host/SettingsFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tidewarp::host::commands
{
namespace
{

/** How long the keyboard command's popup, closed and changed steps wait for the menus to
    open or close, or for the last step's change. */
constexpr std::chrono::seconds maxPopupWait { 5 };

/** How long the keyboard command's release and state steps wait for the edits the plug-in
    holds to end. */
constexpr std::chrono::seconds maxEditEndWait { 5 };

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

/** Idles the editor until a window of another program (a dialog the plug-in opened) holds
    the keyboard focus and is the active window where a window manager names one, for at
    most maxPopupWait, and says how it ended. */
void waitForActiveDialog (EditorSession& editor, EditorWindow& window)
{
    const auto giveUp = std::chrono::steady_clock::now() + maxPopupWait;
    for (;;)
    {
        unsigned long active = 0;
        const bool named = window.activeWindow (active);
        const auto focus = window.focusWindow();
        for (const auto& other : window.otherWindows())
            if (window.isWithin (focus, other.id) && (! named || active == other.id))
            {
                std::printf ("active     '%s' %s\n", other.name.c_str(),
                             named ? "is the active window and holds the keyboard focus"
                                   : "holds the keyboard focus (no window manager names an active window)");
                return;
            }
        if (std::chrono::steady_clock::now() > giveUp)
        {
            std::printf ("active     no other window within %lld s: %s%s holds the keyboard focus\n", (long long) maxPopupWait.count(),
                         named ? ("the active window is " + window.describe (active) + ", ").c_str() : "",
                         window.describe (focus).c_str());
            return;
        }
        editor.idleFor (std::chrono::milliseconds (20));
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

} // namespace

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
            else if (step.kind == KeyboardStep::activeStep)
                waitForActiveDialog (editor, window);
            else if (step.kind == KeyboardStep::fileStep)
            {
                // A dialog's answer reaches the plug-in on its timer, and what it does with it
                // (a file saved) a moment later.
                const auto giveUp = std::chrono::steady_clock::now() + maxPopupWait;
                std::error_code ignored;
                while (! std::filesystem::exists (step.statePath, ignored) && std::chrono::steady_clock::now() <= giveUp)
                    editor.idleFor (milliseconds (20));
                if (std::filesystem::exists (step.statePath, ignored))
                    std::printf ("file       %s is there\n", step.statePath.c_str());
                else
                    std::printf ("file       %s is not there within %lld s\n", step.statePath.c_str(), (long long) maxPopupWait.count());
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

} // namespace tidewarp::host::commands
