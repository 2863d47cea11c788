#pragma once

#include "commands/CommandSupport.h"
#include "host/EditorSession.h"

#include <chrono>
#include <string>

namespace tidewarp::host::commands
{

/** One step of the keyboard command. */
struct KeyboardStep
{
    enum Kind { clickStep, dragStep, keyStep, popupStep, closedStep, changedStep, waitStep, raiseStep, dialogStep, activeStep, fileStep, pressStep, moveStep,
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
    std::string statePath;   // load-state's and save-state's file, grab's image, the file step's file
    ParameterSetting parameter;

    /** The steps that hold the button, turn the wheel, load or save a state, set a parameter
        as the host does or grab the window; false for any other text. */
    static bool parseEditStep (const std::string& text, KeyboardStep& step);
    /** The steps by which the user turns from the editor to the host: a click into the
        host's other window or on the desktop, the pointer moved away, the editor's window
        hidden and shown again, the editor closed and opened; false for any other text. */
    static bool parseTurnAwayStep (const std::string& text, KeyboardStep& step);

    /** Parses one --step; throws UsageError for a text that names no step. */
    static KeyboardStep parse (const std::string& text);
};

} // namespace tidewarp::host::commands
