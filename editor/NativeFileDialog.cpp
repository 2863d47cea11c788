// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/NativeFileDialog.h"
#include "editor/XWindows.h"

#include "services/ProcessLauncher.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // As often as JUCE's chooser looks at its program.
    constexpr int checkIntervalMs = 100;

    // More than any path: the rest is read and dropped, and the answer counts as none.
    constexpr std::size_t longestAnswer = 65536;

    bool isOnPath (const char* program)
    {
        const char* path = std::getenv ("PATH");
        for (const auto& entry : juce::StringArray::fromTokens (path != nullptr ? path : "/bin:/usr/bin", ":", ""))
        {
            if (! juce::File::isAbsolutePath (entry))
                continue;
            const auto candidate = (entry + "/" + program).toStdString();
            struct stat info {};
            if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.c_str(), X_OK) == 0)
                return true;
        }
        return false;
    }

    /** kdialog on a KDE desktop or where zenity is missing, as JUCE's chooser chooses. */
    bool prefersKdialog()
    {
        const char* kde = std::getenv ("KDE_FULL_SESSION");
        return isOnPath ("kdialog") && ((kde != nullptr && juce::String (kde).equalsIgnoreCase ("true")) || ! isOnPath ("zenity"));
    }

    juce::File startFolderOf (const juce::File& startingFile)
    {
        if (startingFile.isDirectory())
            return startingFile;
        if (startingFile.getParentDirectory().isDirectory())
            return startingFile.getParentDirectory();
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }
}

std::string NativeFileDialog::startupIdSetting (unsigned long userTime)
{
    if (userTime == 0)
        return {};
    // Unique in the desktop's session: the program's own startup notification names it.
    static std::atomic<unsigned int> dialogsStarted { 0 };
    return "DESKTOP_STARTUP_ID=tidewarp-dialog-" + std::to_string ((long) ::getpid()) + "-" + std::to_string (++dialogsStarted)
         + "_TIME" + std::to_string (userTime);
}

bool NativeFileDialog::isAvailable()
{
    return isOnPath ("zenity") || isOnPath ("kdialog");
}

std::vector<std::string> NativeFileDialog::argumentsFor (const Options& o, bool forKdialog)
{
    const auto text = [] (const juce::String& s) { return s.toStdString(); };
    const auto folder = startFolderOf (o.startingFile);
    const bool offersName = ! o.startingFile.isDirectory() && o.startingFile.getFileName().isNotEmpty();
    const auto parent = o.parentWindow != 0 ? std::to_string (o.parentWindow) : std::string();

    if (forKdialog)
    {
        std::vector<std::string> args { "kdialog" };
        if (o.title.isNotEmpty())
            args.push_back (text ("--title=" + o.title));
        if (! parent.empty())
            args.insert (args.end(), { "--attach", parent });
        args.push_back (o.save ? "--getsavefilename" : "--getopenfilename");
        args.push_back (text ((offersName ? folder.getChildFile (o.startingFile.getFileName()) : folder).getFullPathName()));
        args.push_back (text ("(" + o.pattern.replaceCharacter (';', ' ') + ")"));
        return args;
    }

    std::vector<std::string> args { "zenity", "--file-selection" };
    if (o.warnAboutOverwriting)
        args.push_back ("--confirm-overwrite");
    if (o.title.isNotEmpty())
        args.push_back (text ("--title=" + o.title));
    if (o.save)
        args.push_back ("--save");
    if (o.pattern.isNotEmpty() && o.pattern != "*" && o.pattern != "*.*")
        args.push_back (text ("--file-filter=" + juce::StringArray::fromTokens (o.pattern, ";,|", "\"").joinIntoString (" ")));
    // The program runs in the folder: a bare name is offered there. A folder is named whole,
    // with a closing slash, or the dialog offers its name as the file's and starts among the
    // recent files.
    if (offersName)
        args.push_back (text ("--filename=" + o.startingFile.getFileName()));
    else if (o.startingFile.isDirectory())
        args.push_back (text ("--filename=" + o.startingFile.getFullPathName() + "/"));
    if (! parent.empty())
        args.push_back ("--attach=" + parent);
    return args;
}

NativeFileDialog::NativeFileDialog (const Options& o, std::function<void (juce::File)> whenClosed)
    : options (o),
      onClosed (std::move (whenClosed)),
      folder (startFolderOf (o.startingFile))
{
    std::vector<std::string> environment;
    if (const auto startupId = startupIdSetting (options.userTime); ! startupId.empty())
        environment.push_back (startupId);
    pid = ProcessLauncher::getShared().startReading (argumentsFor (options, prefersKdialog()),
                                                    folder.getFullPathName().toStdString(), output, environment);
    if (output >= 0)
        startTimer (checkIntervalMs);
}

NativeFileDialog::~NativeFileDialog()
{
    stopTimer();
    if (output >= 0)
    {
        ProcessLauncher::getShared().stop (pid);
        ::close (output);
    }
}

void NativeFileDialog::timerCallback()
{
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (output, buffer, sizeof (buffer));
        if (n > 0)
        {
            answerTooLong = answerTooLong || answer.size() + (std::size_t) n > longestAnswer;
            if (! answerTooLong)
                answer.append (buffer, (std::size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
        {
            finish();   // the program has closed its output: it has answered, or ended
            return;
        }
        break;
    }

    if (window == 0)
        findWindow();
}

void NativeFileDialog::finish()
{
    stopTimer();
    ::close (output);
    output = -1;
    handKeyboardBack();

    // One path on one line.
    if (! answer.empty() && answer.back() == '\n')
        answer.pop_back();
    juce::File chosen;
    if (! answerTooLong && ! answer.empty() && answer.find ('\n') == std::string::npos && answer.find ('\0') == std::string::npos)
        chosen = folder.getChildFile (juce::String::fromUTF8 (answer.data(), (int) answer.size()));

    const auto call = std::move (onClosed);
    if (call)
        call (chosen);   // may destroy this
}

#if JUCE_LINUX

using juce::X11Symbols;
using XWindows::propertyItems;

namespace
{
    /** The viewable top-level window of the process: a window manager lists its clients on
        the root window; without one they are the root window's own children. */
    ::Window windowOfProcess (::Display* d, int pid)
    {
        auto* x = X11Symbols::getInstance();
        const ::Window root = XWindows::rootWindow (d);
        auto candidates = propertyItems (d, root, "_NET_CLIENT_LIST", XA_WINDOW);
        ::Window rootOfTree = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree (d, root, &rootOfTree, &parent, &children, &count) != 0 && children != nullptr)
        {
            candidates.insert (candidates.end(), children, children + count);
            x->xFree (children);
        }

        for (const auto candidate : candidates)
        {
            const auto owner = propertyItems (d, (::Window) candidate, "_NET_WM_PID", XA_CARDINAL);
            if (owner.size() != 1 || owner.front() != (unsigned long) pid)
                continue;
            XWindowAttributes attributes {};
            if (x->xGetWindowAttributes (d, (::Window) candidate, &attributes) != 0 && attributes.map_state == IsViewable
                && ! attributes.override_redirect)
                return (::Window) candidate;
        }
        return 0;
    }

    /** Gives the window X's input focus for the user's request at `userTime` (0: now), as a
        window manager would. */
    void giveFocus (::Display* d, ::Window window, unsigned long userTime)
    {
        X11Symbols::getInstance()->xSetInputFocus (d, window, RevertToParent, userTime != 0 ? (::Time) userTime : CurrentTime);
        X11Symbols::getInstance()->xFlush (d);
    }
}

void NativeFileDialog::findWindow()
{
    auto* d = juceXDisplay();
    if (d == nullptr || pid <= 0)
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    window = windowOfProcess (d, pid);
    if (window == 0)
        return;
    // Without a window manager nobody else gives the dialog the keyboard.
    if (! XWindows::hasWindowManager (d))
        giveFocus (d, window, options.userTime);
    if (options.parentWindow == 0 || ! propertyItems (d, window, "WM_TRANSIENT_FOR", XA_WINDOW).empty())
        return;

    // Window managers follow a change of the hint on a window they already manage.
    const unsigned long parent = options.parentWindow;
    X11Symbols::getInstance()->xChangeProperty (d, window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                                                reinterpret_cast<const unsigned char*> (&parent), 1);
    X11Symbols::getInstance()->xFlush (d);
}

unsigned long NativeFileDialog::timeOfRequest (unsigned long hostWindow)
{
    auto* d = juceXDisplay();
    if (d == nullptr)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto now = XWindows::serverTime (d);
    if (now == CurrentTime || hostWindow == 0 || ! XWindows::hasWindowManager (d))
        return (unsigned long) now;

    // The user's latest action in the host's window, where its toolkit keeps the time of
    // each one (its user time window, else the window itself): the window manager sees no
    // press into JUCE's windows, and stamps the focus it gives a window with the latest
    // time it has seen. Stamped earlier than the editor's giving the keyboard back to the
    // host as the menu closed, that focus would be refused by X.
    const auto userTimeWindows = propertyItems (d, (::Window) hostWindow, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
    const auto target = userTimeWindows.empty() ? (::Window) hostWindow : (::Window) userTimeWindows.front();
    const unsigned long time = (unsigned long) now;
    auto* x = X11Symbols::getInstance();
    x->xChangeProperty (d, target, x->xInternAtom (d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*> (&time), 1);
    x->xFlush (d);
    return time;
}

bool NativeFileDialog::toFront (unsigned long userTime)
{
    if (window == 0 && output >= 0)
        findWindow();
    auto* d = juceXDisplay();
    if (d == nullptr || window == 0)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x = X11Symbols::getInstance();
    x->xMapRaised (d, window);   // raises it; one the user iconified comes back too

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    event.xclient.window = window;
    event.xclient.message_type = x->xInternAtom (d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Asked by the application for the user's request at that time, from the window the
    // user chose the menu's item in, the host's, which is active.
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = (long) userTime;
    event.xclient.data.l[2] = (long) XWindows::activeWindow (d);
    x->xSendEvent (d, XWindows::rootWindow (d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    x->xFlush (d);
    // Without a window manager nobody else gives the dialog the keyboard.
    if (! XWindows::hasWindowManager (d))
        giveFocus (d, window, userTime);
    return true;
}

void NativeFileDialog::handKeyboardBack()
{
    // Without a window manager nobody gives the host's window the keyboard the dialog had.
    auto* d = juceXDisplay();
    if (d == nullptr || options.parentWindow == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    if (XWindows::hasWindowManager (d) || ! XWindows::isViewable (d, (::Window) options.parentWindow))
        return;
    const auto focus = XWindows::focusWindow (d);
    if (focus == 0 || focus == XWindows::rootWindow (d) || (window != 0 && XWindows::isInside (d, focus, window)))
        giveFocus (d, (::Window) options.parentWindow, 0);
}

#else

void NativeFileDialog::findWindow() {}
unsigned long NativeFileDialog::timeOfRequest (unsigned long) { return 0; }
bool NativeFileDialog::toFront (unsigned long) { return false; }
void NativeFileDialog::handKeyboardBack() {}

#endif
