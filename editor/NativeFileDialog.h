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
    };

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
        it, as a pager does. False while its window is not up. */
    bool toFront();

    /** The dialog's X window once it is up, else 0. */
    unsigned long getWindow() const noexcept { return window; }

private:
    void timerCallback() override;
    void findWindow();
    void finish();

    Options options;
    std::function<void (juce::File)> onClosed;
    juce::File folder;        // where the program runs; a relative answer is read from there
    int pid = -1, output = -1;
    std::string answer;
    bool answerTooLong = false;
    unsigned long window = 0;

    JUCE_DECLARE_NON_COPYABLE (NativeFileDialog)
};
