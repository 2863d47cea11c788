#pragma once

#include "engine/ScopeRingBuffer.h"
#include "services/ComponentRepaintTimer.h"
#include "widgets/Colorable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

/** The oscilloscope: the processed signal as two traces (left and right channel) that
    sweep across the view in step with the play position of the envelope shown above it,
    so the signal appears under the part of the cycle during which it was processed.

    The processor's audio thread fills the two scope rings; each frame of the repaint timer
    drains what arrived since the last one (at most `maxSamplesPerPaint` a channel) and
    draws it across the span the play position swept, erasing only that span of a picture
    kept between frames, and repaints only that span. A paint that no frame asked for (a
    test, the first one) moves the picture on by itself. While the signal is silent, or the
    view is inactive, new traces fade out and then nothing is read.

    Threads: everything runs on the message thread except `resetScope`, which the main
    page's retrigger callback calls on the audio thread. It only takes a mark in each ring
    and raises two atomic requests; the next frame clears the picture and drops the samples
    written before the mark. The view is the rings' only reader and never asks one for
    more than it holds or more than its own buffer takes.
*/
class BigWaveShower : public Colorable,
                      public ComponentRepaintTimer::FrameRepainter
{
public:
    using Rings = std::array<ScopeRingBuffer*, 2>;

    /** rings: the processor's two scope rings (not owned; they outlive the view).
        position: the play position (0..1) of the shown envelope, asked once a paint. */
    BigWaveShower (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator,
                   Rings rings, std::function<float()> position);
    ~BigWaveShower() override;

    /** Whether traces are drawn. Message thread. */
    void setActive (bool shouldBeActive) noexcept { active = shouldBeActive; }
    bool isActive() const noexcept { return active; }

    /** Clears the picture at the next paint or frame and restarts both traces at the left edge.
        Message thread; the main page pairs it with the processor's clearScopeBuffers. */
    void clearImage();

    /** A note restarted the shown envelope: the next frame clears the picture and drops
        what the rings held up to now. Any thread (the audio thread); never waits. */
    void resetScope() noexcept;

    /** Joins the page's shared repaint timer; the view leaves it when it is destroyed. */
    void joinRepaintTimer (const std::shared_ptr<ComponentRepaintTimer>& timer);

    /** The repaint period for the animated views at a host block size: the views are not
        redrawn much faster than new audio arrives. */
    static int repaintPeriodForBlockSize (int blockSize) noexcept;

    void paint (juce::Graphics& g) override;

    /** One frame of the repaint timer: drains the rings into the picture and repaints the
        columns that changed (the whole view after a clear). Nothing while hidden. */
    void repaintNextFrame() override;

    /** One trace segment of a channel from column x0 to x1 (exclusive) over n samples,
        continuing from where the channel's previous segment ended. */
    juce::Path makeTracePath (int x0, int x1, const float* samples, int n, int channel);

    juce::uint8 getFade() const noexcept { return fade; }
    float getLastPosition (int channel) const noexcept { return lastPosition[(size_t) (channel & 1)]; }
    int getLastX (int channel) const noexcept { return lastX[(size_t) (channel & 1)]; }
    const juce::Image& getImage() const noexcept { return image; }

    static constexpr int maxSamplesPerPaint = 8192;
    static const juce::Colour traceColours[2];

private:
    bool active = true;
    std::atomic<bool> clearRequested { false };
    std::atomic<bool> ringResetRequested { false };
    std::array<std::atomic<int64_t>, 2> ringResetMarks {};
    std::array<float, 2> lastPosition {};
    std::array<float, 2> lastY {};
    std::array<int, 2> lastX {};
    bool clearImagePending = false;
    Rings rings;
    std::function<float()> position;
    juce::Image image;
    juce::uint8 fade = 255;
    std::array<float, maxSamplesPerPaint> readBuffer {};
    std::weak_ptr<ComponentRepaintTimer> repaintTimer;
    juce::RectangleList<int> changedArea;   // of the picture, since the last frame
    bool pictureAdvanced = false;           // by a frame, for the paint it asked for

    bool ensureImage();
    void advancePicture();
    void noteChangedColumns (int x0, int x1);
    void restartTraces() noexcept;
    void resetRings() noexcept;
    bool bothRingsSilent() const noexcept;
    void advanceFade() noexcept;
    int drainRing (int channel) noexcept;
    void traceChannel (int channel, float pos, std::array<juce::Path, 2>& paths);

    JUCE_DECLARE_NON_COPYABLE (BigWaveShower)
};
