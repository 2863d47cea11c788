#include "widgets/BigWaveShower.h"

#include "engine/SafeMath.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

const juce::Colour BigWaveShower::traceColours[2] = { juce::Colour (100, 180, 160), juce::Colour (200, 120, 100) };

BigWaveShower::BigWaveShower (const juce::String& viewName, std::shared_ptr<EventAggregator> sharedAggregator,
                              Rings scopeRings, std::function<float()> playPosition)
    : Colorable (viewName, std::move (sharedAggregator)),
      rings (scopeRings),
      position (std::move (playPosition))
{
    for (auto& mark : ringResetMarks)
        mark.store (0);
}

BigWaveShower::~BigWaveShower()
{
    if (auto timer = repaintTimer.lock())
        timer->removeComponent (this);
}

void BigWaveShower::joinRepaintTimer (const std::shared_ptr<ComponentRepaintTimer>& timer)
{
    if (auto previous = repaintTimer.lock())
        previous->removeComponent (this);

    repaintTimer = timer;
    if (timer != nullptr)
        timer->addComponent (this);
}

int BigWaveShower::repaintPeriodForBlockSize (int blockSize) noexcept
{
    if (blockSize >= 2048)
        return 66;
    if (blockSize >= 512)
        return 50;
    if (blockSize >= 256)
        return 33;
    return 25;
}

void BigWaveShower::clearImage()
{
    restartTraces();
    pictureAdvanced = false;   // the paint asked for here clears the picture
    repaint();
}

void BigWaveShower::restartTraces() noexcept
{
    clearImagePending = true;
    lastPosition = {};
    lastX = {};
    lastY = {};
}

// Audio thread (the retrigger callback): marks and flags only, never the rings' read side.
void BigWaveShower::resetScope() noexcept
{
    for (size_t c = 0; c < rings.size(); ++c)
        if (rings[c] != nullptr)
            ringResetMarks[c].store (rings[c]->getWriteMark(), std::memory_order_relaxed);

    clearRequested.store (true, std::memory_order_release);
    ringResetRequested.store (true, std::memory_order_release);
}

void BigWaveShower::resetRings() noexcept
{
    for (size_t c = 0; c < rings.size(); ++c)
        if (rings[c] != nullptr)
            rings[c]->discardUpTo (ringResetMarks[c].load (std::memory_order_relaxed));
}

bool BigWaveShower::bothRingsSilent() const noexcept
{
    for (auto* ring : rings)
        if (ring != nullptr && ! ring->isSilent())
            return false;
    return true;
}

void BigWaveShower::advanceFade() noexcept
{
    if (active && ! bothRingsSilent())
        fade = 255;
    else if (fade > 64)
        fade = (juce::uint8) (fade - 3);
    else if (fade > 0)
        --fade;
}

// Reads what arrived on one channel into the (zeroed) read buffer; returns the count.
int BigWaveShower::drainRing (int channel) noexcept
{
    std::fill (readBuffer.begin(), readBuffer.end(), 0.0f);

    auto* ring = rings[(size_t) channel];
    if (ring == nullptr)
        return 0;

    // A backlog of a whole ring is dropped rather than drawn late.
    if (ring->getAvailable() >= ScopeRingBuffer::capacity)
    {
        ring->clear();
        return 0;
    }

    const int n = juce::jlimit (0, maxSamplesPerPaint, ring->getAvailable());
    return juce::jlimit (0, n, ring->read (readBuffer.data(), n));
}

juce::Path BigWaveShower::makeTracePath (int x0, int x1, const float* samples, int n, int channel)
{
    juce::Path path;
    if (x1 <= x0)
        return path;

    const auto c = (size_t) (channel & 1);
    const float halfHeight = (float) getHeight() * 0.5f;
    const int last = juce::jmax (0, n - 1);
    const float step = (float) n / (float) (x1 - x0);
    float k = 0.0f;
    float y = lastY[c];

    path.startNewSubPath ((float) juce::jmin (lastX[c], x0), lastY[c]);

    for (int x = x0; x < x1; ++x)
    {
        // n = 0 shows the zero sample, a line at mid-height; a sample the audio made
        // non-finite shows as silence, and huge ones stay just outside the picture.
        const float sample = n > 0 ? samples[juce::jlimit (0, last, (int) k)] : 0.0f;
        const float shown = std::isfinite (sample) ? juce::jlimit (-4.0f, 4.0f, sample) : 0.0f;
        y = halfHeight - shown * halfHeight;
        path.lineTo ((float) x, y);
        k += step;
    }

    lastX[c] = x1;
    lastY[c] = y;
    return path;
}

void BigWaveShower::traceChannel (int channel, float pos, std::array<juce::Path, 2>& paths)
{
    const auto c = (size_t) channel;
    const float last = lastPosition[c];
    if (pos == last)
        return;

    const int width = getWidth();
    const int height = getHeight();
    const int x0 = saturatingInt ((float) width * last);
    const int x1 = saturatingInt ((float) width * pos);

    // Erase the span about to be drawn; a smaller position wrapped or restarted.
    if (pos > last)
    {
        image.clear ({ x0, 0, x1 - x0, height });
        noteChangedColumns (x0, x1);
    }
    else
    {
        image.clear ({ x0, 0, width - x0, height });
        image.clear ({ 0, 0, x1, height });
        noteChangedColumns (x0, width);
        noteChangedColumns (0, x1);
    }

    const int n = drainRing (channel);

    if (pos > last)
    {
        paths[c] = makeTracePath (x0, x1, readBuffer.data(), n, channel);
    }
    else
    {
        // The samples are shared between the end of the cycle and its start in proportion
        // to the two spans; a sweep from the very end (last = 1) gives all to the start.
        const float before = 1.0f - last;
        const float total = before + pos;
        const int split = total > 0.0f ? juce::jlimit (0, n, saturatingInt ((float) n * before / total)) : 0;

        if (x1 == 0)
        {
            paths[c] = makeTracePath (x0, width, readBuffer.data(), n, channel);
        }
        else
        {
            paths[c] = makeTracePath (x0, width, readBuffer.data(), split, channel);
            paths[c].addPath (makeTracePath (0, x1, readBuffer.data() + split, n - split, channel));
        }
    }

    lastPosition[c] = pos;
}

bool BigWaveShower::ensureImage()
{
    if (image.isNull())
    {
        if (getWidth() < 2 || getHeight() < 2)
            return false;
        image = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        changedArea.add (getLocalBounds());
    }
    return true;
}

void BigWaveShower::advancePicture()
{
    if (! ensureImage())
        return;

    if (clearRequested.exchange (false, std::memory_order_acquire))
        restartTraces();
    if (ringResetRequested.exchange (false, std::memory_order_acquire))
        resetRings();
    if (clearImagePending)
    {
        image.clear (image.getBounds());
        clearImagePending = false;
        changedArea.add (getLocalBounds());
    }

    advanceFade();

    std::array<juce::Path, 2> paths;
    bool drawTraces = fade > 0;

    if (active && fade > 0 && position)
    {
        try
        {
            const float pos = position();
            if (! std::isnan (pos))
                for (int c = 0; c < 2; ++c)
                    traceChannel (c, juce::jlimit (0.0f, 1.0f, pos), paths);
        }
        catch (const std::exception&)
        {
            // Whatever the position function threw, this frame draws no new traces; the
            // repaint timer brings the next one.
            drawTraces = false;
        }
    }

    if (drawTraces)
    {
        juce::Graphics imageGraphics (image);
        const juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

        for (int c = 0; c < 2; ++c)
            if (! paths[(size_t) c].isEmpty())
            {
                imageGraphics.setColour (traceColours[c].withAlpha (fade));
                imageGraphics.strokePath (paths[(size_t) c], stroke);
            }
    }
}

void BigWaveShower::noteChangedColumns (int x0, int x1)
{
    // A one-pixel stroke with mitred joins reaches at most three stroke widths past its
    // points, and the segment starts one column back.
    constexpr int strokeReach = 4;
    changedArea.add (juce::Rectangle<int>::leftTopRightBottom (x0 - strokeReach, 0, x1 + strokeReach, getHeight())
                         .getIntersection (getLocalBounds()));
}

void BigWaveShower::repaintNextFrame()
{
    if (! isShowing())
        return;

    advancePicture();
    pictureAdvanced = true;

    const auto changed = std::exchange (changedArea, {});
    for (const auto& area : changed)
        repaint (area);
}

void BigWaveShower::paint (juce::Graphics& g)
{
    // Painted outside the repaint timer's frames (tests, a first paint), the view moves on
    // by itself; what it drew outside this paint's area is shown by the next frame.
    if (! std::exchange (pictureAdvanced, false))
        advancePicture();

    if (! image.isNull())
        g.drawImageAt (image, 0, 0);
}
