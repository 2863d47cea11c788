// What the shape strip costs the message thread when it refreshes.
//
// The shapes folder holds 0, 128 or 512 files (the listing's cap), each a valid shape text
// of exactly the largest size the browser accepts: the writer's longest text (every one of
// the 1024 values written with all its digits), filled up to the limit either with the
// cheapest content to parse (blanks) or with the dearest (empty elements, one every four
// bytes). A refresh is what the main page does: list the folder, then hand the paths to
// the strip.
//
//   Open      a new strip, as a new editor has, refreshed once (an editor opening)
//   Refresh   the same strip refreshed again with nothing changed (after a save dialog
//             that was cancelled, or a delete of a file that was not listed)
//   Save      the same strip refreshed after one file has been written anew (a save)
//
// The time reported is the message thread's processor time from the refresh until the
// strip shows every preview, including whatever the thread does for previews arriving
// later ("message_ms", the figure that freezes a host; it also counts this program's own
// loop, which looks for arrived previews every millisecond). "filled_ms" is the wall time
// until the last preview is shown.
//
//   bench_shape_strip [--benchmark_filter=...]   (TIDEWARP_BENCH=ON build; needs no display)

#include "widgets/PresetPreviewsComponent.h"
#include "widgets/ShapeLibrary.h"

#include "engine/PluginState.h"
#include "engine/TransportGlobals.h"

#include "tests/support/PrivateHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    /** The writer's longest shape text: every entry non-zero with 20 significant digits,
        the points within 0..1 as the editor keeps them. */
    std::string longestOwnText()
    {
        PluginState::BandValues values ((size_t) BandPoints::arraySize, 0.0);
        const auto pointValues = BandPoints::maxPoints * BandPoints::valuesPerPoint;
        for (int i = 0; i < BandPoints::arraySize; ++i)
            values[(size_t) i] = i < pointValues ? 0.00012345678901234567891 : -1.2345678901234567891e-300;
        return writeShapeXml (&values);
    }

    enum class Filling { blanks, elements };

    /** A shape text of exactly `size` bytes: the sine shape (so that it renders within 0..1)
        filled up inside its "spline" element. */
    std::string shapeTextOfSize (size_t size, Filling filling)
    {
        auto text = getFactoryShapeXml ("sine");
        const auto close = text.rfind ("</spline>");
        const auto missing = size - text.size();
        std::string fill = filling == Filling::blanks ? std::string (missing, ' ') : std::string();
        if (filling == Filling::elements)
        {
            fill.reserve (missing);
            while (fill.size() + 4 <= missing)
                fill += "<a/>";
            fill.append (missing - fill.size(), ' ');
        }
        text.insert (close, fill);
        return text;
    }

    void fillFolder (int count, Filling filling)
    {
        auto folder = ShapeLibrary::getShapesFolder();
        folder.deleteRecursively();
        folder.createDirectory();
        const auto text = shapeTextOfSize ((size_t) ShapeLibrary::maxShapeFileBytes, filling);
        for (int i = 0; i < count; ++i)
            folder.getChildFile ("shape" + juce::String (i) + ShapeLibrary::fileExtension)
                .replaceWithData (text.data(), text.size());
    }

    struct Figures
    {
        double messageSeconds = 0.0, wallSeconds = 0.0;
    };

    /** One refresh as the page does it, then the message loop until the strip is full. */
    Figures refresh (PresetPreviewsComponent& strip, size_t expectedPreviews)
    {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = threadSeconds();

        strip.setUserPresets (ShapeLibrary::listShapeFiles());
        const auto deadline = wall0 + std::chrono::seconds (120);
        while (strip.getContent().getPreviews().size() < expectedPreviews && std::chrono::steady_clock::now() < deadline)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            if (strip.getContent().getPreviews().size() < expectedPreviews)
                juce::Thread::sleep (1);
        }

        Figures figures;
        figures.messageSeconds = threadSeconds() - cpu0;
        figures.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wall0).count();
        return figures;
    }

    std::unique_ptr<PresetPreviewsComponent> makeStrip()
    {
        auto strip = std::make_unique<PresetPreviewsComponent> ("presetPreviewComponent",
                                                                std::make_shared<EventAggregator> ("bench"),
                                                                [] (std::string) {}, [] (std::string) {});
        strip->setBounds (0, 0, 680, 68);
        return strip;
    }

    void report (benchmark::State& state, const Figures& f, size_t shown, size_t expected)
    {
        state.SetIterationTime (f.messageSeconds);
        state.counters["message_ms"] = f.messageSeconds * 1000.0;
        state.counters["filled_ms"] = f.wallSeconds * 1000.0;
        if (shown != expected)
            state.SkipWithError ("the strip never showed every preview");
    }

    enum class Kind { open, refresh, save };

    void stripRefresh (benchmark::State& state, Kind kind, Filling filling)
    {
        const int files = (int) state.range (0);
        fillFolder (files, filling);
        const auto expected = ShapeLibrary::factoryShapeNames().size() + (size_t) files;
        const auto text = shapeTextOfSize ((size_t) ShapeLibrary::maxShapeFileBytes, filling);

        std::unique_ptr<PresetPreviewsComponent> strip;
        if (kind != Kind::open)
        {
            strip = makeStrip();
            refresh (*strip, expected);
        }

        for (auto _ : state)
        {
            if (kind == Kind::open)
            {
                state.PauseTiming();
                strip = makeStrip();
                state.ResumeTiming();
            }
            else if (kind == Kind::save && files > 0)
            {
                ShapeLibrary::writeShapeFile (ShapeLibrary::getShapesFolder().getChildFile ("shape0.tidewarpshape"), text);
            }

            const auto figures = refresh (*strip, expected);
            report (state, figures, strip->getContent().getPreviews().size(), expected);
        }
        state.counters["file_bytes"] = (double) ShapeLibrary::maxShapeFileBytes;
        strip.reset();
    }
}

int main (int argc, char** argv)
{
    const privatehome::PrivateHome home ("tidewarp-bench-strip");

    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        TransportGlobals::setSampleRate (44100.0);

        std::printf ("largest shape text the writer produces: %zu bytes; size limit: %lld bytes\n",
                     longestOwnText().size(), (long long) ShapeLibrary::maxShapeFileBytes);

        for (const auto& [fillName, filling] : { std::pair<const char*, Filling> { "blanks", Filling::blanks },
                                                 std::pair<const char*, Filling> { "elements", Filling::elements } })
        {
            for (const auto& [kindName, kind] : { std::pair<const char*, Kind> { "Open", Kind::open },
                                                  std::pair<const char*, Kind> { "Refresh", Kind::refresh },
                                                  std::pair<const char*, Kind> { "Save", Kind::save } })
            {
                const auto f = filling;
                const auto k = kind;
                benchmark::RegisterBenchmark ((std::string ("Strip") + kindName + "/" + fillName).c_str(),
                                              [f, k] (benchmark::State& s) { stripRefresh (s, k, f); })
                    ->Arg (0)->Arg (128)->Arg (512)
                    ->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
            }
        }

        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    return 0;
}
