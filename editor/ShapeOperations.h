#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NativeFileDialog;
class TidewarpAudioProcessor;

/** The main page's shape operations: loading a shape by id into the shown band, the load
    and save dialogs, listing the user's shape files and deleting one. The page owns one
    and forwards its own operations to it.

    A shape reaches the band only when it is a shape text (see ShapeLibrary); a refused load
    changes nothing, the editor is not rebuilt and the read-out says so. The dialogs never
    block: they are the desktop's own (NativeFileDialog, held over the host's window) or,
    without one, JUCE's file chooser, launched asynchronously and kept alive here until
    their callback, which finds the page through a safe pointer and does nothing when the
    page (or this object) has gone. Nothing holds a lock while a dialog is open, and only one
    shape dialog is open in the process at a time: asking for one meanwhile brings the open
    one to the front. A dialog leaves the host's working folder as it was, and the program
    of a native dialog closed with the page is collected. A save writes a temporary file
    and renames it over the target, so a failed save leaves the old file whole; it is
    reported in the read-out. Message thread only.
*/
class ShapeOperations
{
public:
    /** What the operations need of the page. */
    struct PageCallbacks
    {
        std::function<int()> getShownSlot;             // the effect slot the page shows
        std::function<int()> getShownBand;             // the band of that slot it shows
        std::function<void()> rebuildSplineEditor;     // after a load: show the loaded points
        std::function<void()> refreshUserShapesLater;  // after a save dialog and a delete
        std::function<void (const std::string&)> showMessage;   // a text in the read-out
    };

    static constexpr const char* loadDialogTitle = "Load Tidewarp shape";
    static constexpr const char* saveDialogTitle = "Save Tidewarp shape";
    static constexpr const char* notLoadedMessage = "Shape not loaded";
    static constexpr const char* notSavedMessage = "Shape not saved";
    static constexpr const char* notDeletedMessage = "Shape not deleted";

    /** The name the save dialog offers, in the shapes folder, numbered when it is taken. */
    static constexpr const char* suggestedShapeName = "Untitled";

    ShapeOperations (TidewarpAudioProcessor& processor, juce::Component& page, PageCallbacks callbacks);

    /** Closes an open dialog (its answer then does nothing) and lets the next one open. */
    ~ShapeOperations();

    /** Loads a factory shape ("init:" + name) or a shape file (full path) into the shown
        slot and band, renders its envelope and has the page rebuild its spline editor.
        False, with nothing changed, when the shape cannot be read or is not a shape. */
    bool loadShape (const std::string& id);

    /** Open-file dialog in the shapes folder; the chosen file is loaded. While a shape
        dialog is open, brings that one to the front instead. */
    void showLoadShapeDialog();

    /** Save-file dialog in the shapes folder, offering "Untitled.tidewarpshape" (numbered
        when taken) as the name; the shown band is written to the chosen file
        (".tidewarpshape" appended when missing; replacing a file asks first). The strip is
        refreshed afterwards whether or not a file was chosen. While a shape dialog is open,
        brings that one to the front instead. */
    void showSaveShapeDialog();

    /** The user's shape files (see ShapeLibrary::listShapeFiles); creates the folder. */
    std::vector<std::string> getShapeFiles() const;

    /** The strip's delete: removes the file when it is a shape file directly in the shapes
        folder (to the desktop trash when there is one), then refreshes the strip in every
        case. A shape file that could not be removed (a move to the trash that failed) stays
        and the read-out says so. Returns whether a file was removed. */
    bool deleteShapeFile (const std::string& path);

    /** Whether a shape dialog is open anywhere in the process. */
    static bool isShapeDialogOpen() noexcept;

    /** Native dialogs (zenity, kdialog, held over the host's window) when the desktop has
        them, else JUCE's own. Tests use JUCE's own so that they can drive it. */
    void setUseNativeDialogs (bool shouldUseNative) noexcept { useNativeDialogs = shouldUseNative; }

private:
    TidewarpAudioProcessor& processor;
    juce::Component::SafePointer<juce::Component> page;
    PageCallbacks callbacks;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<NativeFileDialog> nativeDialog;
    std::unique_ptr<juce::AlertWindow> replaceQuestion;
    bool ownsDialog = false;
    bool useNativeDialogs = true;

    bool beginDialog();
    void endDialog();
    void bringOpenDialogToFront();
    void launchChooser (const char* title, const juce::File& startingFile, int flags,
                        std::function<void (ShapeOperations&, juce::File)> whenChosen);
    void loadChosenFile (juce::File chosen);
    void saveChosenFile (juce::File chosen);
    void askBeforeReplacing (const juce::File& target);
    void finishSave (const juce::File& target);
    void showMessage (const char* text);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ShapeOperations)
    JUCE_DECLARE_NON_COPYABLE (ShapeOperations)
};
