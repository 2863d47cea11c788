#include "editor/ShapeOperations.h"

#include "engine/TidewarpAudioProcessor.h"
#include "widgets/ShapeLibrary.h"

#include <atomic>
#include <climits>
#include <cstdlib>

namespace
{
    /** One shape dialog at a time in the whole process: a second request while one is open
        is ignored. Set only by the operations object that opened the dialog, and cleared by
        it on every way the dialog can end, its own destruction included. */
    std::atomic<bool> shapeDialogOpen { false };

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
    // Closing the windows drops their callbacks; the answers then reach nothing.
    replaceQuestion.reset();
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
    const bool removed = ShapeLibrary::deleteShapeFile (path);
    if (callbacks.refreshUserShapesLater)
        callbacks.refreshUserShapesLater();
    return removed;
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

    launchChooser (loadDialogTitle, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [] (ShapeOperations& self, juce::File chosen) { self.loadChosenFile (chosen); });
}

void ShapeOperations::showSaveShapeDialog()
{
    if (! beginDialog())
        return;

    launchChooser (saveDialogTitle,
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [] (ShapeOperations& self, juce::File chosen) { self.saveChosenFile (chosen); });
}

void ShapeOperations::launchChooser (const char* title, int flags,
                                     std::function<void (ShapeOperations&, juce::File)> whenChosen)
{
    chooser = std::make_unique<juce::FileChooser> (title, ShapeLibrary::getShapesFolder(), ShapeLibrary::filePattern,
                                                   useNativeDialogs, false, page.getComponent());

    const juce::WeakReference<ShapeOperations> weakSelf (this);
    const auto safePage = page;

    chooser->launchAsync (flags, [weakSelf, safePage, whenChosen] (const juce::FileChooser& closed) {
        auto* self = weakSelf.get();
        if (self == nullptr)
            return;   // gone: its destructor closed the dialog and cleared the flag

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
