#include "editor/ShapeOperations.h"

#include "engine/TidewarpAudioProcessor.h"
#include "services/ProcessLauncher.h"
#include "widgets/ShapeLibrary.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** One shape dialog at a time in the whole process: a second request while one is open
        is ignored. Set only by the operations object that opened the dialog, and cleared by
        it on every way the dialog can end, its own destruction included. */
    std::atomic<bool> shapeDialogOpen { false };

    /** Puts the process's working folder back as it was when the keeper was made.

        JUCE's Linux chooser (zenity) makes the folder it starts in the working folder of the
        whole process, host included, and leaves it so; the helper it starts keeps its own
        copy. So the working folder is kept across the launch. The folder is held open, so
        that it is found again even when it was renamed meanwhile, and only put back when it
        changed. */
    class WorkingFolderKeeper
    {
    public:
        WorkingFolderKeeper() : fd (::open (".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

        ~WorkingFolderKeeper()
        {
            if (fd < 0)
                return;

            struct stat kept {}, now {};
            const bool moved = ::fstat (fd, &kept) == 0
                            && (::stat (".", &now) != 0 || now.st_dev != kept.st_dev || now.st_ino != kept.st_ino);
            if (moved && ::fchdir (fd) != 0)
                jassertfalse;   // the held folder is always there to go back to
            ::close (fd);
        }

        WorkingFolderKeeper (const WorkingFolderKeeper&) = delete;
        WorkingFolderKeeper& operator= (const WorkingFolderKeeper&) = delete;

    private:
        int fd;
    };

    /** The processes that the calling thread has started and nobody has collected yet. */
    std::vector<int> childrenOfThisThread()
    {
        std::vector<int> children;
        std::ifstream list ("/proc/thread-self/children");
        for (int pid = 0; list >> pid;)
            children.push_back (pid);
        std::sort (children.begin(), children.end());
        return children;
    }

    /** The helper program a launch started on this thread: the one new child, or 0 when the
        launch started none (JUCE's own dialog) or the children cannot be told apart. */
    int helperStartedBetween (const std::vector<int>& before, const std::vector<int>& after)
    {
        std::vector<int> started;
        std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (started));
        return started.size() == 1 ? started.front() : 0;
    }

    /** The file a chosen path finally names: the user picked it, so links are followed. */
    juce::File resolvedChoice (const juce::File& chosen)
    {
        char resolved[PATH_MAX];
        if (::realpath (chosen.getFullPathName().toRawUTF8(), resolved) != nullptr)
            return juce::File (juce::String::fromUTF8 (resolved));
        return chosen;
    }
}

ShapeOperations::ShapeOperations (TidewarpAudioProcessor& owner, juce::Component& pageComponent, PageCallbacks pageCallbacks)
    : processor (owner),
      page (&pageComponent),
      callbacks (std::move (pageCallbacks))
{
}

ShapeOperations::~ShapeOperations()
{
    // Closing the windows drops their callbacks; the answers then reach nothing. JUCE kills
    // a native dialog's helper and never waits for it: it is collected off this thread.
    replaceQuestion.reset();
    const int helper = std::exchange (dialogHelper, 0);
    chooser.reset();
    if (helper > 0)
        ProcessLauncher::getShared().collectLater (helper);
    endDialog();
}

bool ShapeOperations::isShapeDialogOpen() noexcept
{
    return shapeDialogOpen.load();
}

//==============================================================================
bool ShapeOperations::loadShape (const std::string& id)
{
    const int slot = callbacks.getShownSlot ? callbacks.getShownSlot() : 0;
    const int band = callbacks.getShownBand ? callbacks.getShownBand() : 0;

    // Checked as a whole before the band is touched: the engine's reader takes any text with
    // a "spline" child, while a shape must also hold only values the editor can show.
    std::string text;
    ShapeLibrary::Points points {};
    const bool isShape = ShapeLibrary::readShapeText (id, text) && ShapeLibrary::parseShapeText (text, points);

    if (! isShape || ! processor.loadShapeXml (text, slot, band))
    {
        showMessage (notLoadedMessage);
        return false;
    }

    processor.updateEnvelopeTables (slot, band);
    if (callbacks.rebuildSplineEditor)
        callbacks.rebuildSplineEditor();
    return true;
}

std::vector<std::string> ShapeOperations::getShapeFiles() const
{
    return ShapeLibrary::listShapeFiles();
}

bool ShapeOperations::deleteShapeFile (const std::string& path)
{
    const auto result = ShapeLibrary::deleteShapeFile (path);
    if (result == ShapeLibrary::DeleteResult::failed)
        showMessage (notDeletedMessage);
    if (callbacks.refreshUserShapesLater)
        callbacks.refreshUserShapesLater();
    return result == ShapeLibrary::DeleteResult::movedToTrash || result == ShapeLibrary::DeleteResult::deleted;
}

//==============================================================================
bool ShapeOperations::beginDialog()
{
    bool expected = false;
    if (! shapeDialogOpen.compare_exchange_strong (expected, true))
        return false;

    ownsDialog = true;
    ShapeLibrary::createShapesFolder();
    return true;
}

void ShapeOperations::endDialog()
{
    if (ownsDialog)
    {
        ownsDialog = false;
        shapeDialogOpen.store (false);
    }
}

void ShapeOperations::showMessage (const char* text)
{
    if (callbacks.showMessage)
        callbacks.showMessage (text);
}

void ShapeOperations::showLoadShapeDialog()
{
    if (! beginDialog())
        return;

    launchChooser (loadDialogTitle, ShapeLibrary::getShapesFolder(),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [] (ShapeOperations& self, juce::File chosen) { self.loadChosenFile (chosen); });
}

void ShapeOperations::showSaveShapeDialog()
{
    if (! beginDialog())
        return;

    // A file in the folder, not the folder itself, or the dialog offers the folder's name as
    // the name to save under.
    const auto suggested = ShapeLibrary::getShapesFolder().getNonexistentChildFile (suggestedShapeName, ShapeLibrary::fileExtension);
    launchChooser (saveDialogTitle, suggested,
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [] (ShapeOperations& self, juce::File chosen) { self.saveChosenFile (chosen); });
}

void ShapeOperations::launchChooser (const char* title, const juce::File& startingFile, int flags,
                                     std::function<void (ShapeOperations&, juce::File)> whenChosen)
{
    chooser = std::make_unique<juce::FileChooser> (title, startingFile, ShapeLibrary::filePattern,
                                                   useNativeDialogs, false, page.getComponent());

    const juce::WeakReference<ShapeOperations> weakSelf (this);
    const auto safePage = page;

    // The launch changes the working folder and starts the helper at once, on this thread.
    const auto childrenBefore = childrenOfThisThread();
    {
        const WorkingFolderKeeper keeper;
        chooser->launchAsync (flags, [weakSelf, safePage, whenChosen] (const juce::FileChooser& closed) {
            auto* self = weakSelf.get();
            if (self == nullptr)
                return;   // gone: its destructor closed the dialog and cleared the flag

            self->dialogHelper = 0;   // JUCE has waited for it
            const auto chosen = closed.getResult();
            const auto finished = std::move (self->chooser);   // lives until this call returns

            if (safePage == nullptr)
            {
                self->endDialog();
                return;
            }
            whenChosen (*self, chosen);
        });
    }
    if (chooser != nullptr)
        dialogHelper = helperStartedBetween (childrenBefore, childrenOfThisThread());
}

void ShapeOperations::loadChosenFile (juce::File chosen)
{
    endDialog();
    if (chosen != juce::File())
        loadShape (resolvedChoice (chosen).getFullPathName().toStdString());
}

void ShapeOperations::saveChosenFile (juce::File chosen)
{
    if (chosen == juce::File())
    {
        endDialog();
        if (callbacks.refreshUserShapesLater)
            callbacks.refreshUserShapesLater();
        return;
    }

    // The chooser warned about the name as typed; a name we completed may hit another file.
    const auto target = ShapeLibrary::withShapeExtension (chosen);
    if (target != chosen && target.exists())
        askBeforeReplacing (target);
    else
        finishSave (target);
}

void ShapeOperations::askBeforeReplacing (const juce::File& target)
{
    replaceQuestion = std::make_unique<juce::AlertWindow> (
        "File already exists",
        "There's already a file called: " + target.getFullPathName() + "\n\nAre you sure you want to overwrite it?",
        juce::MessageBoxIconType::WarningIcon, page.getComponent());
    if (page != nullptr)
        replaceQuestion->setLookAndFeel (&page->getLookAndFeel());
    replaceQuestion->addButton ("Overwrite", 1, juce::KeyPress (juce::KeyPress::returnKey));
    replaceQuestion->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    const juce::WeakReference<ShapeOperations> weakSelf (this);
    const auto safePage = page;

    replaceQuestion->enterModalState (true, juce::ModalCallbackFunction::create ([weakSelf, safePage, target] (int result) {
        auto* self = weakSelf.get();
        if (self == nullptr)
            return;

        const auto answered = std::move (self->replaceQuestion);
        if (safePage == nullptr)
        {
            self->endDialog();
            return;
        }

        if (result == 1)
        {
            self->finishSave (target);
        }
        else
        {
            self->endDialog();
            if (self->callbacks.refreshUserShapesLater)
                self->callbacks.refreshUserShapesLater();
        }
    }), false);
}

void ShapeOperations::finishSave (const juce::File& target)
{
    const int slot = callbacks.getShownSlot ? callbacks.getShownSlot() : 0;
    const int band = callbacks.getShownBand ? callbacks.getShownBand() : 0;

    // The text is taken now that the dialog has closed, like every other load and save.
    const bool saved = processor.getBandArray (band, slot) != nullptr
                    && ShapeLibrary::writeShapeFile (target, processor.getShapeXml (slot, band));

    endDialog();
    if (! saved)
        showMessage (notSavedMessage);
    if (callbacks.refreshUserShapesLater)
        callbacks.refreshUserShapesLater();
}
