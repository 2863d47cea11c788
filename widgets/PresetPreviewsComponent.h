#pragma once

#include "widgets/Colorable.h"
#include "widgets/PresetWaveShower.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** The row inside the strip: one preview every 90 pixels, factory shapes first. A shape
    that gives no valid preview leaves its place empty. Paints nothing itself.

    A refresh never reads a shape file on the message thread. It keeps what it rendered of
    each file by path with the file's stamp (ShapeLibrary::FileStamp), shows those files
    whose stamp is unchanged at once, and hands the others to a reader thread of its own;
    their previews take their places as they arrive, each through a message that finds the
    row through a safe pointer and is dropped when a later refresh came first. The reader
    checks for an end between files, so a refresh or the row's destruction waits for at most
    one file of `ShapeLibrary::maxShapeFileBytes`; it is never killed. */
class PresetPreviewsComponentInternal : public Colorable
{
public:
    static constexpr int previewWidth = 80;
    static constexpr int previewSpacing = 90;

    PresetPreviewsComponentInternal (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                                     PresetWaveShower::ShapeCallback onLoad, PresetWaveShower::ShapeCallback onDelete);
    ~PresetPreviewsComponentInternal() override;

    void paint (juce::Graphics&) override {}

    /** Replaces every preview: the factory shapes, then the given user shape paths. */
    void rebuildPreviews (const std::vector<std::string>& paths);

    /** The row and every preview keep their position and width and take this height. */
    void setPreviewHeight (int height);

    /** The previews shown, in the row's order. */
    const std::vector<std::unique_ptr<PresetWaveShower>>& getPreviews() const noexcept { return previews; }

    /** Whether files of the last refresh are still being read (their previews are missing). */
    bool isReadingShapeFiles() const noexcept { return filesToCome > 0; }

    /** Whether the reader thread is still at work; once it is not, every file it read has
        been sent on, though not all may have arrived yet. */
    bool isReaderThreadRunning() const;

    PresetWaveShower::ShapeCallback onLoad, onDelete;

private:
    struct Rendering
    {
        ShapeLibrary::FileStamp stamp;
        bool valid = false;
        PresetWaveShower::Table table {};
    };

    class Reader;

    std::vector<std::unique_ptr<PresetWaveShower>> previews;
    std::map<std::string, Rendering> renderings;   // by path: what the last refreshes read
    std::unique_ptr<Reader> reader;
    int refreshCount = 0, filesToCome = 0;

    void place (int index, std::unique_ptr<PresetWaveShower> preview);
    void showRendering (int index, const std::string& path, const Rendering& rendering);
    void fileRead (int refresh, int index, const std::string& path, const Rendering& rendering);
    void stopReading();

    JUCE_DECLARE_NON_COPYABLE (PresetPreviewsComponentInternal)
};

/** The strip of shape previews under the spline editor: a viewport scrolling the row
    horizontally. The main page refreshes it (`setUserPresets`) after it opens, after every
    save dialog and after every delete; it never refreshes by itself. User files' previews
    may arrive after the refresh has returned (see PresetPreviewsComponentInternal). */
class PresetPreviewsComponent : public juce::Viewport
{
public:
    PresetPreviewsComponent (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                             PresetWaveShower::ShapeCallback onLoad, PresetWaveShower::ShapeCallback onDelete);
    ~PresetPreviewsComponent() override;

    /** Rebuilds the row with the factory shapes and the given user shape paths. */
    void setUserPresets (const std::vector<std::string>& paths);

    PresetPreviewsComponentInternal& getContent() noexcept { return content; }

private:
    PresetPreviewsComponentInternal content;

    JUCE_DECLARE_NON_COPYABLE (PresetPreviewsComponent)
};
