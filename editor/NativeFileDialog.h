#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

/** The desktop's own file dialog, zenity or kdialog, held over the host's window.

    It asks what JUCE's Linux file chooser asks of the same programs (kdialog on a KDE
    desktop or where zenity is missing, else zenity), and also names the host's top-level
    window as the dialog's parent. JUCE names none to zenity, and to kdialog only a window
    of its own, which a plug-in has none of; and zenity's file dialog takes the parent it is
    given and leaves its window without one all the same. So once the dialog's window is up
    (the window of the program's process) it is marked transient for the host's window
    unless the program did that itself: window managers then keep it over that window, and
    a click on the host no longer hides it.

    The program runs in the folder the dialog starts in, with an argument list and no shell
    (ProcessLauncher, which collects it); the process's own working folder stays as it is.
    The user asked for the dialog, so it comes up with the keyboard, and so does it when it
    is asked for again: window managers that prevent focus stealing give the keyboard to a
    new window, or at a request to activate one, only when it carries the time of the
    user's action that asked for it. The program is told that time as GTK and Qt programs
    read it (DESKTOP_STARTUP_ID, "..._TIME<time>"), the request to activate it carries it,
    and the window manager learns it as the user's latest action in the host's window
    (its _NET_WM_USER_TIME). The time is the server's as the plug-in takes the request,
    not the click's own, which JUCE keeps to itself: the editor hands the keyboard back to
    the host as the menu closes, X stamps that with its time then, and refuses any later
    focus change stamped earlier. Without a window manager the plug-in gives the dialog
    the keyboard itself, and gives it back to the host's window when the dialog has gone.

    Its answer, the chosen path on its standard output, is read on the message thread as it
    comes, without blocking. A dialog destroyed while it is open kills its program, as
    JUCE's chooser does, and answers nothing. Message thread only. */
class NativeFileDialog : private juce::Timer
{
public:
    struct Options
    {
        juce::String title;
        juce::File startingFile;     // a folder to start in, or a file name to offer in its folder
        juce::String pattern;        // "*.ext"
        bool save = false;
        bool warnAboutOverwriting = false;
        unsigned long parentWindow = 0;   // the host's X window, 0 for none
        unsigned long userTime = 0;       // the X server's time of the user's request (timeOfRequest), 0 for none
    };

    /** The time of the user's request for a dialog over `hostWindow` (the host's top-level
        window; 0 for none): the X server's time now, which the window manager is told as the
        user's latest action in that window. 0 where there is no X display. */
    static unsigned long timeOfRequest (unsigned long hostWindow);

    /** Whether zenity or kdialog is on the PATH. */
    static bool isAvailable();

    /** The program's argument list, for kdialog or for zenity. */
    static std::vector<std::string> argumentsFor (const Options& options, bool forKdialog);

    /** Starts the dialog; `onClosed` gets the chosen file, or no file when the user
        cancelled or the program failed, once the program has answered. It may destroy the
        dialog. */
    NativeFileDialog (const Options& options, std::function<void (juce::File)> onClosed);

    /** Kills the program when it is still open; `onClosed` is not called then. */
    ~NativeFileDialog() override;

    /** False when the program could not be started: `onClosed` is never called then. */
    bool isOpen() const noexcept { return output >= 0; }

    /** Raises the dialog's window over every other and asks the window manager to activate
        it for the user's request at `userTime` (timeOfRequest; 0 for none). False while its
        window is not up. */
    bool toFront (unsigned long userTime);

    /** The DESKTOP_STARTUP_ID setting ("DESKTOP_STARTUP_ID=...") that tells a program the
        time of the user's request, empty for none. */
    static std::string startupIdSetting (unsigned long userTime);

    /** The dialog's X window once it is up, else 0. */
    unsigned long getWindow() const noexcept { return window; }

private:
    void timerCallback() override;
    void findWindow();
    void finish();
    void handKeyboardBack();

    Options options;
    std::function<void (juce::File)> onClosed;
    juce::File folder;        // where the program runs; a relative answer is read from there
    int pid = -1, output = -1;
    std::string answer;
    bool answerTooLong = false;
    unsigned long window = 0;

    JUCE_DECLARE_NON_COPYABLE (NativeFileDialog)
};
