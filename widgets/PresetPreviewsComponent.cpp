#include "widgets/PresetPreviewsComponent.h"

#include "widgets/ShapeLibrary.h"

#include <algorithm>

/** Reads and renders the files of one refresh, in the row's order, and posts each result
    to the message thread. Stops by itself after the last file, or after the file it is on
    once asked to. */
class PresetPreviewsComponentInternal::Reader : public juce::Thread
{
public:
    struct File
    {
        int index;
        std::string path;
    };

    Reader (juce::Component::SafePointer<PresetPreviewsComponentInternal> rowToTell, int refreshToTell, std::vector<File> filesToRead)
        : juce::Thread ("shape preview reader"),
          row (std::move (rowToTell)),
          refresh (refreshToTell),
          files (std::move (filesToRead))
    {
    }

    /** Asks the thread to end and waits for it: at most the file it is reading. */
    ~Reader() override
    {
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    /** Reads every file here and now, for when no thread could be started. */
    void readAllOnThisThread()
    {
        for (const auto& file : files)
            if (auto* target = row.getComponent())
                target->fileRead (refresh, file.index, file.path, readFile (file.path));
    }

    void run() override
    {
        for (const auto& file : files)
        {
            if (threadShouldExit())
                return;

            auto rendering = readFile (file.path);
            juce::MessageManager::callAsync ([target = row, refreshNumber = refresh, index = file.index,
                                              path = file.path, rendering] {
                if (auto* live = target.getComponent())
                    live->fileRead (refreshNumber, index, path, rendering);
            });
        }
    }

private:
    const juce::Component::SafePointer<PresetPreviewsComponentInternal> row;
    const int refresh;
    const std::vector<File> files;

    static Rendering readFile (const std::string& path)
    {
        Rendering rendering;
        rendering.valid = PresetWaveShower::renderShape (path, rendering.table, &rendering.stamp);
        return rendering;
    }
};

//==============================================================================
PresetPreviewsComponentInternal::PresetPreviewsComponentInternal (const juce::String& name,
                                                                  std::shared_ptr<EventAggregator> sharedAggregator,
                                                                  PresetWaveShower::ShapeCallback load,
                                                                  PresetWaveShower::ShapeCallback remove)
    : Colorable (name, std::move (sharedAggregator)),
      onLoad (std::move (load)),
      onDelete (std::move (remove))
{
}

PresetPreviewsComponentInternal::~PresetPreviewsComponentInternal()
{
    stopReading();
    previews.clear();
}

bool PresetPreviewsComponentInternal::isReaderThreadRunning() const
{
    return reader != nullptr && reader->isThreadRunning();
}

void PresetPreviewsComponentInternal::stopReading()
{
    reader.reset();
    filesToCome = 0;
}

void PresetPreviewsComponentInternal::rebuildPreviews (const std::vector<std::string>& paths)
{
    // What the reader of an earlier refresh still sends is for a row that is gone.
    stopReading();
    ++refreshCount;
    previews.clear();   // each preview leaves the row as it goes

    std::vector<std::string> ids;
    for (const auto& name : ShapeLibrary::factoryShapeNames())
        ids.push_back (ShapeLibrary::factoryPrefix + name);
    const int factoryCount = (int) ids.size();
    ids.insert (ids.end(), paths.begin(), paths.end());

    const int count = (int) ids.size();
    setSize (count * previewSpacing, getHeight());

    std::map<std::string, Rendering> kept;
    std::vector<Reader::File> toRead;

    for (int i = 0; i < count; ++i)
    {
        const auto& id = ids[(size_t) i];
        if (i < factoryCount)
        {
            place (i, std::make_unique<PresetWaveShower> (juce::String::fromUTF8 (id.c_str()), aggregator, id, onLoad, onDelete));
            continue;
        }

        // Only the files' attributes are read here; a file that is not a regular file
        // gives no preview and needs no reading.
        ShapeLibrary::FileStamp stamp;
        if (! ShapeLibrary::getShapeFileStamp (id, stamp))
            continue;

        const auto known = renderings.find (id);
        if (known != renderings.end() && known->second.stamp == stamp)
        {
            showRendering (i, id, known->second);
            kept.insert (*known);
        }
        else
        {
            toRead.push_back ({ i, id });
        }
    }

    // Files no longer listed, or changed, are forgotten.
    renderings = std::move (kept);

    if (toRead.empty())
        return;

    filesToCome = (int) toRead.size();
    reader = std::make_unique<Reader> (SafePointer<PresetPreviewsComponentInternal> (this), refreshCount, std::move (toRead));
    if (! reader->startThread (juce::Thread::Priority::low))
    {
        auto unstarted = std::move (reader);
        unstarted->readAllOnThisThread();
    }
}

void PresetPreviewsComponentInternal::fileRead (int refresh, int index, const std::string& path, const Rendering& rendering)
{
    if (refresh != refreshCount || filesToCome <= 0)
        return;

    renderings[path] = rendering;
    showRendering (index, path, rendering);

    if (--filesToCome == 0)
        reader.reset();   // it has sent its last file and is ending
}

void PresetPreviewsComponentInternal::showRendering (int index, const std::string& path, const Rendering& rendering)
{
    if (rendering.valid)
        place (index, std::make_unique<PresetWaveShower> (juce::String::fromUTF8 (path.c_str()), aggregator, path,
                                                          rendering.table, onLoad, onDelete));
}

void PresetPreviewsComponentInternal::place (int index, std::unique_ptr<PresetWaveShower> preview)
{
    if (! preview->isValid())
        return;   // its place stays empty

    addAndMakeVisible (*preview);
    preview->setBounds (index * previewSpacing, 0, previewWidth, getHeight());

    // The list keeps the row's order whatever order the previews arrive in.
    const auto after = std::upper_bound (previews.begin(), previews.end(), preview->getX(),
                                         [] (int x, const std::unique_ptr<PresetWaveShower>& p) { return x < p->getX(); });
    previews.insert (after, std::move (preview));
}

void PresetPreviewsComponentInternal::setPreviewHeight (int height)
{
    setSize (getWidth(), height);
    for (auto& preview : previews)
        preview->setSize (preview->getWidth(), height);
}

//==============================================================================
PresetPreviewsComponent::PresetPreviewsComponent (const juce::String& name,
                                                  std::shared_ptr<EventAggregator> aggregator,
                                                  PresetWaveShower::ShapeCallback onLoad,
                                                  PresetWaveShower::ShapeCallback onDelete)
    : juce::Viewport (name + "viewport"),
      content (name, std::move (aggregator), std::move (onLoad), std::move (onDelete))
{
    setScrollBarsShown (false, true);
    setViewedComponent (&content, false);
}

PresetPreviewsComponent::~PresetPreviewsComponent()
{
    setViewedComponent (nullptr, false);
}

void PresetPreviewsComponent::setUserPresets (const std::vector<std::string>& paths)
{
    content.setBounds (0, 0, getWidth(), getHeight());
    content.rebuildPreviews (paths);

    if (getViewHeight() != getHeight())
        content.setPreviewHeight (getViewHeight());
}
