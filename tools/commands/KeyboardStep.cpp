/*
 * Turns the text of one --step option into a KeyboardStep. parse tries its own forms in a fixed
 * order: click, drag, key, popup, closed or changed, raise, dialog or active, file and wait. It
 * then hands the text to parseEditStep and, if that returns false, to parseTurnAwayStep. Text that
 * starts like a known form but is malformed throws UsageError with that form's usage. Text that no
 * form matches throws the full list of forms. Coordinates must lie between 0 and 99999.
 */
#include "commands/KeyboardStep.h"

#include "host/EditorWindow.h"

#include <cstring>
#include <utility>
#include <vector>

namespace tidewarp::host::commands
{

KeyboardStep KeyboardStep::parse (const std::string& text)
{
    KeyboardStep step;
    step.text = text;
    std::string error;
    // The click form only fills step.click; the kind keeps whatever value the constructor gave it.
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
        // At least four fields are needed. Each of the first four must be an integer from 0 to
        // 99999. A field that fails to parse keeps -1, which fails the range check.
        bool ok = fields.size() >= 4, held = false;
        for (std::size_t n = 0; ok && n < 4; ++n)
        {
            long long value = -1;
            ok = parseInt64 (fields[n], value) && value >= 0 && value < 100000;
            step.drag[n] = (int) value;
        }
        // Any fields after the fourth may be "right" and "hold=MS", each at most once and in
        // either order. "drag:10,20,30,40,hold=200,right" is accepted; a second "right", or any
        // other word, is rejected.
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
            // Each search starts one character past the part's start, so a '+' there belongs to
            // the name. "++shift" splits into "+" and "shift"; "a+ctrl+alt" splits into "a",
            // "ctrl" and "alt".
            const auto plus = body.find ('+', start + 1);   // "key:+" names the plus key
            parts.push_back (body.substr (start, plus == std::string::npos ? std::string::npos : plus - start));
            if (plus == std::string::npos)
                break;
            start = plus + 1;
        }
        // The first part is always the key name; a symbol of 0 means the name was not recognized.
        step.keySymbol = EditorWindow::keySymbolNamed (parts.front());
        ok = ok && step.keySymbol != 0;
        for (std::size_t i = 1; ok && i < parts.size(); ++i)
        {
            // These are the same bits describeKey reads. A modifier that is unknown, or that
            // appears twice as in "a+shift+shift", rejects the whole step.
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
        // Plain "popup" (5 characters) keeps a count of 1. "popup:3" parses the text after the
        // colon and waits for 3 menus. The count must be from 1 to 8.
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
    if (text == "raise" || text == "dialog" || text == "active")
    {
        step.kind = text == "raise" ? raiseStep : text == "dialog" ? dialogStep : activeStep;
        return step;
    }
    if (text.rfind ("file:", 0) == 0)
    {
        step.kind = fileStep;
        step.statePath = text.substr (5);
        if (step.statePath.empty())
            throw UsageError { "--step file: wants a file, got '" + text + "'" };
        return step;
    }
    if (text.rfind ("wait:", 0) == 0)
    {
        step.kind = waitStep;
        if (! parseHold (text.substr (5), step.hold))
            throw UsageError { "--step wait: wants milliseconds from 0 to 10000, got '" + text + "'" };
        return step;
    }
    // Edit steps are tried before turn-away steps. Each of these parsers returns false, leaving
    // the kind unchanged, when the text is not one of its own forms.
    if (parseEditStep (text, step) || parseTurnAwayStep (text, step))
        return step;
    throw UsageError { "--step wants click:X,Y, drag:X1,Y1,X2,Y2, key:NAME, popup[:N], closed, changed, wait:MS, raise, dialog, active, file:PATH, press:X,Y, move:X,Y, "
                       "release, wheel:X,Y,up|down, load-state:FILE, param:INDEX=VALUE, save-state:FILE, grab:FILE.png, click-other, "
                       "click-desktop, move-desktop, hide, show, close-editor or open-editor, got '" + text + "'" };
}

// Recognizes the steps that turn away from the editor. Returns false when the text is none of
// them; the text is stored either way.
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
        // The text must be the name exactly or the name followed by a comma, so "click-others"
        // matches neither entry.
        if (text != name && text.rfind (name + ",", 0) != 0)
            continue;
        step.kind = kind;
        step.hold = Click::defaultHold;
        const auto rest = text.substr (name.size());
        // Whatever follows the name must be exactly ",hold=MS" with a hold that parses; otherwise
        // the default hold stays.
        if (! rest.empty() && ! (rest.rfind (",hold=", 0) == 0 && parseHold (rest.substr (6), step.hold)))
            throw UsageError { "--step " + name + ": wants an optional ,hold=MS, got '" + text + "'" };
        return true;
    }
    return false;
}

bool KeyboardStep::parseEditStep (const std::string& text, KeyboardStep& step)
{
    // Splits at the first comma and writes both coordinates even on failure, so the step can hold
    // -1 when this returns false.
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
        // Uses the last comma, so "wheel:10,20,up" gives the direction "up" and the point "10,20".
        // With no comma the direction is empty and the step throws before parsePoint is reached.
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
        // The path is everything after the 11-character "load-state:" prefix, and it must not be
        // empty.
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
        // The text after "param:" is parsed as a one-element parameter list, and its first entry
        // is kept.
        step.parameter = parseParameters ({ text.substr (6) }).front();
        return true;
    }
    return false;
}

} // namespace tidewarp::host::commands
