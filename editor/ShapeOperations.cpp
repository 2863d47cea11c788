#include "editor/ShapeOperations.h"

#include "editor/HostKeyboardFocus.h"
#include "editor/NativeFileDialog.h"
#include "engine/TidewarpAudioProcessor.h"
#include "widgets/ShapeLibrary.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <utility>

namespace
{
    /** One shape dialog at a time in the whole process: a second request while one is open
        is ignored. Set only by the operations object that opened the dialog, and cleared by
        it on every way the dialog can end, its own destruction included. */
    std::atomic<bool> shapeDialogOpen { false };

    /** The operations object whose dialog is open (message thread). */
    ShapeOperations* dialogOwner = nullptr;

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
    // Closing the windows drops their callbacks; the answers then reach nothing. A native
    // dialog's program is killed and collected off this thread.
    replaceQuestion.reset();
    nativeDialog.reset();
    chooser.reset();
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
    dialogOwner = this;
    ShapeLibrary::createShapesFolder();
    return true;
}

void ShapeOperations::endDialog()
{
    if (ownsDialog)
    {
        ownsDialog = false;
        dialogOwner = nullptr;
        shapeDialogOpen.store (false);
    }
}

void ShapeOperations::bringOpenDialogToFront()
{
    // Asked for again while it is open: the user has lost sight of it (JUCE's own dialog lies
    // inside the editor and cannot be lost).
    // The request is this editor's, in the host's window the user chose the item in.
    if (dialogOwner != nullptr && dialogOwner->nativeDialog != nullptr)
    {
        const auto hostWindow = page != nullptr ? HostKeyboardFocus::topLevelWindowOf (*page) : 0;
        dialogOwner->nativeDialog->toFront (NativeFileDialog::timeOfRequest (hostWindow));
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
        return bringOpenDialogToFront();

    launchChooser (loadDialogTitle, ShapeLibrary::getShapesFolder(),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [] (ShapeOperations& self, juce::File chosen) { self.loadChosenFile (chosen); });
}

void ShapeOperations::showSaveShapeDialog()
{
    if (! beginDialog())
        return bringOpenDialogToFront();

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
    const juce::WeakReference<ShapeOperations> weakSelf (this);
    const auto safePage = page;
    // Gone: its destructor closed the dialog and cleared the flag. A page gone first ends it.
    auto answer = [weakSelf, safePage, whenChosen] (juce::File chosen, auto keptAlive) {
        auto* self = weakSelf.get();
        if (self == nullptr)
            return;
        const auto finished = std::move (self->*keptAlive);   // lives until this call returns
        if (safePage == nullptr)
            self->endDialog();
        else
            whenChosen (*self, chosen);
    };

    if (useNativeDialogs && NativeFileDialog::isAvailable())
    {
        NativeFileDialog::Options options;
        options.title = title;
        options.startingFile = startingFile;
        options.pattern = ShapeLibrary::filePattern;
        options.save = (flags & juce::FileBrowserComponent::saveMode) != 0;
        options.warnAboutOverwriting = (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0;
        options.parentWindow = page != nullptr ? HostKeyboardFocus::topLevelWindowOf (*page) : 0;
        options.userTime = NativeFileDialog::timeOfRequest (options.parentWindow);
        nativeDialog = std::make_unique<NativeFileDialog> (options, [answer] (juce::File chosen) {
            answer (chosen, &ShapeOperations::nativeDialog);
        });
        if (! nativeDialog->isOpen())
            answer (juce::File(), &ShapeOperations::nativeDialog);   // as a dialog cancelled
        return;
    }

    chooser = std::make_unique<juce::FileChooser> (title, startingFile, ShapeLibrary::filePattern, false, false, page.getComponent());
    chooser->launchAsync (flags, [answer] (const juce::FileChooser& closed) {
        answer (closed.getResult(), &ShapeOperations::chooser);
    });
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
