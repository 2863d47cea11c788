/*
 * Tests how the processor saves and restores its state as an XML chunk. It covers the built-in
 * default state, byte-for-byte agreement with stored golden chunks, and the free functions
 * readStateXml and writeStateXml with their PluginState value. It also covers applyState and
 * captureState, and setStateInformation on malformed, partial, locale-affected and concurrent
 * input. Helpers build small state documents from a root and effect elements, turn a chunk into a
 * string and feed text back, and run noise through every slot to check the output stays finite.
 * Most tests edit the fixture's processor, then load or capture state and compare chunks as
 * strings, so equal chunks stand for equal states.
 */
#include "engine/DataArrayXml.h"
#include "engine/DefaultState.h"
#include "engine/PluginState.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace
{
    // Number of doubles in each band array; the memcmp and fill calls use it, and the tests treat
    // index 1023 as the last valid data index.
    constexpr int bandSize = 1024;

    // Serialises the processor through the host-facing getStateInformation and returns the bytes
    // as text, so tests can compare whole states with string equality and search the text for
    // tags.
    std::string chunkOf (TidewarpAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block.toString().toStdString();
    }

    // Passes the bytes with their length and no terminator, as a host passes a stored chunk; the
    // size is cast to int, so only texts under INT_MAX bytes fit.
    void load (TidewarpAudioProcessor& processor, const std::string& text)
    {
        processor.setStateInformation (text.data(), (int) text.size());
    }

    // Returns the raw bit pattern so NaN, the sign of zero and exact values all compare with
    // EXPECT_EQ; comparing the doubles directly fails for NaN and treats 0.0 and -0.0 as equal.
    std::uint64_t bitsOf (double value)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    /** A state document with the given children inside a "Tidewarp" root. */
    std::string document (const std::string& rootAttributes, const std::string& children)
    {
        // The root always carries data_version="1" followed by the given attributes; with an empty
        // rootAttributes the start tag ends in a space before the '>', which XML allows.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tidewarp data_version=\"1\" " + rootAttributes + ">" + children + "</Tidewarp>";
    }

    std::string effect (int slot, const std::string& attributes)
    {
        // For slot 2 and the attributes tempo="12" this gives <effect_2 tempo="12"/>; an empty
        // attribute string leaves a space before the slash.
        return "<effect_" + std::to_string (slot) + " " + attributes + "/>";
    }

    /** Switches every slot on and processes noise; true when every output sample is finite. */
    bool processesFinite (TidewarpAudioProcessor& processor, int blocks = 6)
    {
        // Enabling every slot and setting mix to 1 let each effect's output reach the buffer, so a
        // non-finite value from any slot shows up in the check below.
        for (int slot = 0; slot < numEffectSlots; ++slot)
            processor.setEffectEnabled (slot, true);
        processor.getParameters().set (ParamIndex::mix, 1.0);

        // A fixed seed gives the same noise on every run, so a failure repeats.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // The same MidiBuffer with its note-on at sample 17 is passed to every block.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 17);

        for (int block = 0; block < blocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, dist (random));

            // Processing is in place: the buffer holds the noise before the call and the output
            // after it.
            processor.processBlock (buffer, midi);

            // Returns at the first non-finite sample, so no later block is processed once one
            // fails.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        return false;
        }
        return true;
    }

    class PluginStateTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The globals are set before the processor is built, so its construction and
            // prepareToPlay see the same rate and tempo in every test.
            TransportGlobals::setSampleRate (44100.0);
            TransportGlobals::setTempo (120.0);
            processor = std::make_unique<TidewarpAudioProcessor>();
            processor->prepareToPlay (44100.0, 512);
        }

        // The argument order differs from getBandArray: this helper takes the slot first, while
        // getBandArray takes the band first and the slot second.
        double band (int slot, int band, int index) { return processor->getBandArray (band, slot)[index]; }

        // Held by pointer so a test can swap in a fresh instance, as the reader-cases test does
        // for each row.
        std::unique_ptr<TidewarpAudioProcessor> processor;
    };

    /** Points the default state lists for each band (the later points hold only the end marker). */
    int listedPoints (int slot, int band)
    {
        // Rows are slots and columns are bands; omitted columns are zero, and single-band slots
        // use only column 0. For example slot 1 lists 4, 4 and 5 points in its three bands.
        static const int counts[6][3] = { { 9 }, { 4, 4, 5 }, { 6 }, { 3 }, { 4, 5, 4 }, { 6 } };
        // There is no bounds check, so callers must pass a slot below numEffectSlots and a band
        // below bandCountOfType.
        return counts[slot][band];
    }
}

//==============================================================================
TEST_F (PluginStateTest, DefaultStateFlagsSlotsAndParameters)
{
    // Only slot 0 starts enabled.
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->isEffectEnabled (slot), slot == 0) << slot;

    EXPECT_EQ (processor->getFilterType(), 0);
    EXPECT_FALSE (processor->isTempoGlobal());
    EXPECT_FALSE (processor->isCycleModeGlobal());

    // Expected default tempo index and cycle mode, indexed by slot; for example slot 4 starts at
    // tempo index 5 and slot 2 at cycle mode 2.
    const int tempi[] = { 0, 0, 0, 4, 5, 0 };
    const int modes[] = { 0, 0, 2, 0, 0, 2 };
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        EXPECT_EQ (processor->getTempoIndex (slot), tempi[slot]) << slot;
        EXPECT_EQ (processor->getCycleMode (slot), modes[slot]) << slot;
    }

    // Only slots 1 and 4, the three-band slots in listedPoints, are checked. Exact float equality
    // is intended, since the defaults are written as the full decimal expansion of these floats.
    EXPECT_EQ (processor->getEffectUnit (1).getLowerSplitHz(), 460.101470947265625f);
    EXPECT_EQ (processor->getEffectUnit (1).getUpperSplitHz(), 4782.05126953125f);
    EXPECT_EQ (processor->getEffectUnit (4).getLowerSplitHz(), 386.920806884765625f);
    EXPECT_EQ (processor->getEffectUnit (4).getUpperSplitHz(), 5814.97705078125f);

    // Parameters missing from the map must be exactly 0.0. Float literals are widened to double,
    // so 0.04f compares as 0.039999999105930328369, the digits the default text spells out.
    const std::map<int, double> expected { { 0, (double) 0.04f }, { 1, 1.0 }, { 3, (double) 0.01f },
                                           { 4, 0.36199998855590814761 }, { 6, (double) 0.096f }, { 9, 0.5 } };
    for (int i = 0; i < numParameters; ++i)
    {
        const auto found = expected.find (i);
        EXPECT_EQ (processor->getParameters().get (i), found != expected.end() ? found->second : 0.0) << i;
    }

    // The default text must spell each value with the digits of the double it holds, so that
    // parsing returns the same value bit for bit.
    for (const char* text : { "data_0 value=\"0.039999999105930328369\"", "data_3 value=\"0.0099999997764825820923\"",
                              "data_4 value=\"0.36199998855590814761\"", "data_6 value=\"0.096000000834465026855\"",
                              "data_9 value=\"0.5\"", "lowerBandSplitHz=\"460.101470947265625\"" })
        EXPECT_NE (defaultStateXml.find (text), std::string::npos) << text;
    // The default root has no filterType attribute, which the reader takes as 0, and the text
    // contains no newline at all.
    EXPECT_EQ (defaultStateXml.find ("filterType"), std::string::npos);
    EXPECT_EQ (defaultStateXml.find ('\n'), std::string::npos);
}

TEST_F (PluginStateTest, DefaultStateBandPoints)
{
    // Slot 0, band 0, every listed point: x, y, h1x, h1y, h2x, h2y, type.
    const double amp[9][7] = {
        { 0, 0.6657142857142857, 0, 0, 0, 0, 0 },
        { 0.04411764705882354, 1, 0.01176470588235294, 1, 0, 0.9910373855340471, 2 },
        { 0.5411764705882353, 0.04, 0.29558823529411765, 1, 0.3382352941176471, 0.06571428571428571, 3 },
        { 0.9823529411764705, 0.002857142857142857, 0.825, 0.005714285714285714, 0, 0.6316347181013016, 2 },
        { 1, 0.6657142857142857, 0.9985294117647059, 0.02, 0.8, 0.95, 2 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
    };
    // Each point spans 30 doubles starting at index 1, so point p's x is at 30*p+1 and its type at
    // 30*p+7; for example point 2's x is index 61. The type column is stored divided by 100, so
    // type 2 is expected as 0.02.
    for (int p = 0; p < 9; ++p)
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ (band (0, 0, 30 * p + 1 + k), k == 6 ? amp[p][k] / 100.0 : amp[p][k]) << p << " " << k;

    // Spot checks in the other bands.
    const struct { int slot, band, index; double value; } spots[] = {
        { 1, 0, 30 * 2 + 1, 0.8102941176470588 }, { 1, 0, 30 * 2 + 2, 0.11838006230529598 },
        { 1, 0, 30 * 1 + 6, 0.33455858674578304 }, { 1, 1, 30 * 2 + 6, 0.8125 },
        { 1, 2, 30 * 3 + 4, 0.7683284457478007 }, { 1, 2, 30 * 3 + 7, 0.1 },
        { 2, 0, 30 * 1 + 4, 0.964864864864865 }, { 2, 0, 30 * 1 + 7, 0.01 },
        { 2, 0, 30 * 4 + 4, 0.9108108108108108 }, { 2, 0, 30 * 5 + 3, 0.5794117647058824 },
        { 3, 0, 30 * 1 + 3, 0.1875 }, { 3, 0, 30 * 2 + 7, 0.03 }, { 3, 0, 1 + 1, 0.125 },
        { 4, 2, 30 * 2 + 1, 0.8125 }, { 4, 2, 30 * 2 + 2, 0.125 }, { 4, 2, 30 * 2 + 3, 0.5 },
        { 4, 2, 30 * 2 + 6, 0.125 }, { 4, 2, 30 * 1 + 6, 0.33455858674578304 },
    };
    // Each spot names slot, band and raw index, using the same layout: {1, 2, 30*3+4} is point 3's
    // fourth column (h1y) in slot 1, band 2.
    for (const auto& spot : spots)
        EXPECT_EQ (band (spot.slot, spot.band, spot.index), spot.value) << spot.slot << "/" << spot.band << "/" << spot.index;

    // With band first and slot second, these compare slot 4 band 0 with slot 1 band 1, slot 4 band
    // 1 with slot 1 band 2, and slot 5 band 0 with slot 2 band 0, each over all 1024 doubles.
    EXPECT_EQ (0, std::memcmp (processor->getBandArray (0, 4), processor->getBandArray (1, 1), sizeof (double) * bandSize));
    EXPECT_EQ (0, std::memcmp (processor->getBandArray (1, 4), processor->getBandArray (2, 1), sizeof (double) * bandSize));
    EXPECT_EQ (0, std::memcmp (processor->getBandArray (0, 5), processor->getBandArray (0, 2), sizeof (double) * bandSize));

    // Structure of every band: listed points carry the handle-1 speed, later points only the
    // end marker, everything past the 16 points is 0.
    for (int slot = 0; slot < numEffectSlots; ++slot)
        for (int b = 0; b < bandCountOfType (slot); ++b)
        {
            // Checks every existing band; listedPoints supplies how many leading points carry real
            // data.
            const double* values = processor->getBandArray (b, slot);
            const int listed = listedPoints (slot, b);
            for (int p = 0; p < 16; ++p)
            {
                // Offset 16 of a point must hold 0.49751243781094534 on listed points and 0 on all
                // later points.
                EXPECT_EQ (values[30 * p + 16], p < listed ? 0.49751243781094534 : 0.0) << slot << "/" << b << "/" << p;
                if (p >= listed)
                {
                    // An unlisted point keeps only 0.1 at offset 7, the type column, which is type
                    // 10 after the divide by 100; every other offset of that point is 0.
                    EXPECT_EQ (values[30 * p + 7], 0.1);
                    for (int k = 0; k < 30; ++k)
                        if (k != 7)
                            EXPECT_EQ (values[30 * p + k], 0.0);
                }
            }
            // Sixteen points of 30 doubles end at index 480, so everything from there to 1023 must
            // be 0.
            for (int i = 480; i < bandSize; ++i)
                ASSERT_EQ (values[i], 0.0) << slot << "/" << b << "/" << i;
        }
}

//==============================================================================
namespace
{
    std::string goldenChunk (const char* name)
    {
        // The golden files sit in a "golden" folder beside this source, located through __FILE__,
        // so the test needs the source tree at the path it was compiled from.
        const auto file = juce::File (__FILE__).getParentDirectory().getChildFile ("golden").getChildFile (name);
        juce::MemoryBlock bytes;
        // A missing file fails this expectation but still returns an empty string, so the
        // comparison against it then fails as well.
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        return bytes.toString().toStdString();
    }

    /** Every kind of value the writer meets: points and parameters of any magnitude, NaN and
        infinities where nothing reads them back, cycle modes and a filter type outside their
        tables, a multiplier with no tempo index, an empty band. */
    void editEveryPart (TidewarpAudioProcessor& processor)
    {
        // The seed 4711 and the exact order of every random() draw below fix the edited state;
        // adding, removing or reordering a draw changes the chunk bytes and breaks the golden
        // comparison.
        std::mt19937 random (4711);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        // Index 1023 of each band takes specials[slot], so slots 0, 1, 2, 4 and 5 end in NaN,
        // +inf, -inf, 1e21 and 1e-5; slot 3 is cleared instead.
        const double specials[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), 1e-310, -1e300, 1e21, 1e-5, -0.0, 123456789.125 };
        for (int slot = 0; slot < numEffectSlots; ++slot)
        {
            auto& fx = processor.getEffectUnit (slot);
            for (int b = 0; b < bandCountOfType (slot); ++b)
            {
                double* values = processor.getBandArray (b, slot);
                // Slot 3's band is zeroed and skips the random edits, giving the empty band that
                // the golden chunk holds.
                if (slot == 3)
                {
                    std::fill (values, values + bandSize, 0.0);
                    continue;
                }
                for (int n = 0; n < 150; ++n)
                {
                    // Indices can repeat, so fewer than 150 distinct values may change; about one
                    // value in three is scaled by -1000, landing in (-1000, 0].
                    const auto index = random() % 1024;
                    const double value = unit (random);
                    const double scale = random() % 3 == 0 ? -1000.0 : 1.0;
                    values[index] = value * scale;
                }
                const auto index = random() % 1024;
                values[index] = specials[random() % 9];
                values[1023] = specials[(size_t) slot];
            }
            // 0.7 is not drawn from tempoMultipliers, giving slot 2 a multiplier with no tempo
            // index; every other slot picks one of the first seven table entries.
            fx.setTempoMultiplier (slot == 2 ? 0.7f : tempoMultipliers[(size_t) (random() % 7)]);
            // Slot 5 gets -1 and slot 4 gets 17, both outside the cycle-mode table; the other
            // slots draw 0 to 3.
            fx.setCycleMode (slot == 5 ? -1 : slot == 4 ? 17 : (int) (random() % 4));
            const double lower = unit (random);
            const double upper = unit (random);
            // The lower split lands in 20 to 2020 Hz and the upper in 2000 to 20000 Hz; the ranges
            // overlap, so the lower split can exceed the upper.
            fx.setBandSplitFrequencies ((float) (20.0 + lower * 2000.0), (float) (2000.0 + upper * 18000.0));
            // Odd slots end enabled and even slots disabled.
            processor.setEffectEnabled (slot, slot % 2 == 1);
        }
        // Filter type 9 is one outside the table.
        processor.setFilterType (9);
        processor.setTempoGlobal (true);
        processor.setCycleModeGlobal (false);
        for (int i = 0; i < numParameters; ++i)
        {
            const double value = unit (random);
            // The i % 4 test comes first, so every fourth index, including 0 and 36, is 0; of the
            // rest, multiples of 9 such as 9 and 27 get values in [-20, 20), and the others get
            // values in [0, 1).
            processor.getParameters().set (i, i % 4 == 0 ? 0.0 : i % 9 == 0 ? 40.0 * value - 20.0 : value);
        }
        // These three overwrite earlier values with NaN, -inf and a value near the bottom of the
        // normal double range.
        processor.getParameters().set (7, std::numeric_limits<double>::quiet_NaN());
        processor.getParameters().set (8, -std::numeric_limits<double>::infinity());
        processor.getParameters().set (11, 1e-300);
    }
}

// Projects hold chunks written by earlier versions, and hosts compare chunks to see
// whether a project changed: the same state gives the same bytes it always gave. The
// golden texts were written by the writer that reached into the processor itself.
TEST_F (PluginStateTest, ChunkBytesAreTheOnesEarlierVersionsWrote)
{
    // A processor that was never prepared must already give the default golden chunk.
    TidewarpAudioProcessor fresh;
    EXPECT_EQ (chunkOf (fresh), goldenChunk ("default-state-chunk.xml"));

    TidewarpAudioProcessor edited;
    editEveryPart (edited);
    const auto text = chunkOf (edited);
    const auto golden = goldenChunk ("edited-state-chunk.xml");
    // Offset of the first differing byte, or the text's length when the text equals or is a prefix
    // of the golden one; the size check then catches the prefix case, and the message shows 120
    // characters from that offset in both texts.
    const auto differ = std::mismatch (text.begin(), text.end(), golden.begin(), golden.end()).first - text.begin();
    EXPECT_TRUE ((size_t) differ == text.size() && text.size() == golden.size())
        << "at " << differ << ": " << text.substr ((size_t) differ, 120) << "\nagainst: " << golden.substr ((size_t) differ, 120);
}

TEST (PluginStateValue, ReaderGivesOnlyThePartsTheDocumentHolds)
{
    // Parses the built-in default text directly, with no processor involved, to see which optional
    // parts the reader fills.
    const auto full = readStateXml (defaultStateXml.data(), (int) defaultStateXml.size());
    ASSERT_TRUE (full.has_value());
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        const auto& stored = full->slots[(size_t) slot];
        // Every slot's scalar fields come back set; bands are present only for indices below the
        // slot's band count, checked up to maxBandsPerSlot.
        EXPECT_TRUE (stored.tempoIndex && stored.cycleMode && stored.enabled && stored.lowerSplitHz && stored.upperSplitHz) << slot;
        for (int band = 0; band < maxBandsPerSlot; ++band)
            EXPECT_EQ (stored.bands[(size_t) band].has_value(), band < bandCountOfType (slot)) << slot << "/" << band;
    }
    EXPECT_EQ (full->slots[4].tempoIndex, 5);
    EXPECT_EQ (full->slots[1].upperSplitHz, 4782.05126953125f);
    EXPECT_EQ (full->slots[0].bands[0]->size(), (size_t) bandSize);
    EXPECT_EQ (full->filterType, 0);   // absent attribute of the root: 0
    ASSERT_TRUE (full->parameters.has_value());
    EXPECT_EQ ((*full->parameters)[9], 0.5);

    // A document whose root tempoIsGlobal is too large for an int, with effect_2 holding tempo 12
    // and enabled 7, and a band element for slot 0 band 1, which slot 0 does not have.
    const auto text = document ("tempoIsGlobal=\"99999999999\"",
                                effect (2, "tempo=\"12\" enabled=\"7\"") + "<EnvelopeSpline_0_Band_1><data_3 value=\"1\"/></EnvelopeSpline_0_Band_1>");
    const auto partial = readStateXml (text.data(), (int) text.size());
    ASSERT_TRUE (partial.has_value());
    EXPECT_FALSE (partial->tempoIsGlobal);               // does not fit an int
    EXPECT_EQ (partial->cycleModeIsGlobal, false);       // missing: 0
    EXPECT_FALSE (partial->parameters);
    // The document has no element for slot 0 band 0, so that band stays absent.
    EXPECT_FALSE (partial->slots[0].bands[0]);
    EXPECT_FALSE (partial->slots[0].bands[1]);           // slot 0 has one band
    EXPECT_FALSE (partial->slots[1].enabled);
    EXPECT_EQ (partial->slots[2].tempoIndex, 12);        // kept as read
    EXPECT_EQ (partial->slots[2].cycleMode, 0);
    // The value "7" reads as enabled, and the written text below spells it back as "1".
    EXPECT_EQ (partial->slots[2].enabled, true);
    EXPECT_EQ (partial->slots[2].lowerSplitHz, 0.0f);

    // The writer writes what is present and nothing else.
    const auto written = writeStateXml (*partial);
    EXPECT_EQ (written.find ("tempoIsGlobal"), std::string::npos);
    // The attributes of an effect element are written in the order tempo, cycleMode, enabled,
    // lowerBandSplitHz; cycleMode and the split appear as 0 because reading an effect element
    // filled them with 0.
    EXPECT_NE (written.find ("<effect_2 tempo=\"12\" cycleMode=\"0\" enabled=\"1\" lowerBandSplitHz=\"0\""), std::string::npos);
    EXPECT_EQ (written.find ("effect_1"), std::string::npos);
    EXPECT_EQ (written.find ("EnvelopeSpline"), std::string::npos);
    EXPECT_EQ (written.find ("params"), std::string::npos);

    // Truncated XML, a null pointer with a non-zero size, and a zero size each give no value.
    EXPECT_FALSE (readStateXml ("<Tidewarp", 9));
    EXPECT_FALSE (readStateXml (nullptr, 10));
    EXPECT_FALSE (readStateXml (text.data(), 0));
}

TEST_F (PluginStateTest, ApplyingAValueChangesOnlyItsPartsAndStoresOnlyFiniteValues)
{
    // Captured before anything is applied, so the refused band can be compared against it later.
    const auto before = processor->captureState();
    // Drains any change mark left from construction, so the later check sees only what applyState
    // marks.
    while (processor->takeParameterChanged (0)) {}

    PluginState state;
    state.slots[0].tempoIndex = 7;                       // outside the table: ignored
    state.slots[0].cycleMode = 3;
    state.slots[3].lowerSplitHz = 100.0f;                // not a multiband slot
    state.slots[3].upperSplitHz = 200.0f;
    state.slots[4].lowerSplitHz = 300.0f;                // half a pair
    state.slots[1].bands[2] = PluginState::BandValues (5, 1.0);   // the wrong size
    // A full-size band whose offsets 7 and 8 hold NaN and -inf; these must be stored as 0 and
    // every other value as 0.25.
    PluginState::BandValues points ((size_t) bandSize, 0.25);
    points[7] = std::numeric_limits<double>::quiet_NaN();
    points[8] = -std::numeric_limits<double>::infinity();
    state.slots[1].bands[1] = points;
    // Only the fields set in the value are applied.
    processor->applyState (state);

    EXPECT_EQ (processor->getTempoIndex (0), 0);
    EXPECT_EQ (processor->getCycleMode (0), 3);
    // Slot 3 keeps its default 400 Hz because it is single-band, and slot 4 keeps its default
    // because only the lower half of its pair was given.
    EXPECT_EQ (processor->getEffectUnit (3).getLowerSplitHz(), 400.0f);
    EXPECT_EQ (processor->getEffectUnit (4).getLowerSplitHz(), 386.920806884765625f);
    // The five-value band for slot 1 band 2 is refused, so it still equals the values captured
    // before.
    EXPECT_EQ (0, std::memcmp (processor->getBandArray (2, 1), before.slots[1].bands[2]->data(), sizeof (double) * bandSize));
    EXPECT_EQ (band (1, 1, 6), 0.25);
    EXPECT_EQ (band (1, 1, 7), 0.0);
    EXPECT_EQ (band (1, 1, 8), 0.0);
    EXPECT_FALSE (processor->takeParameterChanged (0)) << "no parameters in the value, none marked";

    // Adds a full parameter array of 0.5 with NaN at index 3, which must be stored as 0.
    auto& values = state.parameters.emplace();
    values.fill (0.5);
    values[3] = std::numeric_limits<double>::quiet_NaN();
    processor->applyState (state);
    EXPECT_EQ (processor->getParameters().get (3), 0.0);
    EXPECT_EQ (processor->getParameters().get (4), 0.5);
    // Applying a parameter array marks every index as changed, even those whose value stayed the
    // same; takeParameterChanged clears the mark, so the second call for index 4 returns false.
    for (int i = 0; i < numParameters; ++i)
        ASSERT_TRUE (processor->takeParameterChanged (i)) << i;
    EXPECT_FALSE (processor->takeParameterChanged (4));

    // A processor's own state, applied to another, gives the same chunk.
    TidewarpAudioProcessor other;
    // Passing one processor's captured value to a never-prepared instance must give an identical
    // chunk, so the value carries every written part.
    other.applyState (processor->captureState());
    EXPECT_EQ (chunkOf (other), chunkOf (*processor));
}

//==============================================================================
TEST_F (PluginStateTest, ChunkIsTheDocumentTextInItsOrder)
{
    // NaN in parameter 7 shows how the writer spells a non-finite value.
    processor->getParameters().set (7, std::numeric_limits<double>::quiet_NaN());
    const auto text = chunkOf (*processor);

    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    // Lines end in CRLF, the chunk has no trailing NUL, and every byte is ASCII.
    EXPECT_NE (text.find ("\r\n"), std::string::npos);
    EXPECT_NE (text.back(), '\0');
    for (unsigned char c : text)
        ASSERT_LT (c, 0x80);

    // The root attributes come in a fixed order, and filterType is written even though the default
    // text has none.
    EXPECT_NE (text.find ("<Tidewarp data_version=\"1\" filterType=\"0\" tempoIsGlobal=\"0\" cycleModeIsGlobal=\"0\">"), std::string::npos);

    const std::vector<std::string> order {
        "<EnvelopeSpline_0_Band_0", "<effect_0", "<EnvelopeSpline_1_Band_0", "<EnvelopeSpline_1_Band_1",
        "<EnvelopeSpline_1_Band_2", "<effect_1", "<EnvelopeSpline_2_Band_0", "<effect_2",
        "<EnvelopeSpline_3_Band_0", "<effect_3", "<EnvelopeSpline_4_Band_0", "<EnvelopeSpline_4_Band_1",
        "<EnvelopeSpline_4_Band_2", "<effect_4", "<EnvelopeSpline_5_Band_0", "<effect_5", "<params"
    };
    // Each tag is searched from one past the previous match, so the loop passes only if the tags
    // occur in this order: each slot's band elements before its effect element, with params last.
    size_t at = 0;
    for (const auto& tag : order)
    {
        const auto next = text.find (tag, at);
        ASSERT_NE (next, std::string::npos) << tag;
        at = next + 1;
    }
    // Slot 0 has a single band, so no second band element exists for it.
    EXPECT_EQ (text.find ("EnvelopeSpline_0_Band_1"), std::string::npos);

    const auto root = juce::XmlDocument::parse (juce::String (text));
    ASSERT_NE (root, nullptr);
    const auto* effect4 = root->getChildByName ("effect_4");
    ASSERT_NE (effect4, nullptr);
    const char* attributes[] = { "tempo", "cycleMode", "enabled", "lowerBandSplitHz", "upperBandSplitHz" };
    // The effect element must carry exactly these five attributes, in this order.
    ASSERT_EQ (effect4->getNumAttributes(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (effect4->getAttributeName (i), attributes[i]);
    EXPECT_EQ (effect4->getStringAttribute ("tempo"), "5");
    EXPECT_EQ (effect4->getStringAttribute ("lowerBandSplitHz"), "386.920806884765625");

    const auto* params = root->getChildByName ("params");
    ASSERT_NE (params, nullptr);
    // Parameter 2, which is 0 here, has no data element, while the NaN in parameter 7 is written
    // as "nan".
    EXPECT_EQ (params->getChildByName ("data_2"), nullptr);
    ASSERT_NE (params->getChildByName ("data_7"), nullptr);
    EXPECT_EQ (params->getChildByName ("data_7")->getStringAttribute ("value"), "nan");
}

TEST_F (PluginStateTest, RandomisedStatesRoundTripExactlyIntoAFreshInstance)
{
    // Each seed rewrites every part the chunk holds, so a state left from an earlier seed cannot
    // reach the comparison.
    for (unsigned seed = 1; seed <= 3; ++seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        std::uniform_int_distribution<int> pick (0, 1023);

        for (int slot = 0; slot < numEffectSlots; ++slot)
        {
            auto& fx = processor->getEffectUnit (slot);
            for (int b = 0; b < bandCountOfType (slot); ++b)
            {
                double* values = processor->getBandArray (b, slot);
                std::fill (values, values + bandSize, 0.0);
                // About one band in five stays all zero; the others get 200 writes of values in
                // [0, 1) at random indices.
                if (random() % 5 != 0)
                    for (int n = 0; n < 200; ++n)
                        values[pick (random)] = unit (random);
            }
            fx.setTempoMultiplier (tempoMultipliers[(size_t) (random() % 7)]);
            fx.setCycleMode ((int) (random() % 6) - 1);   // -1 and 4 lie outside the table and are kept as read
            if (fx.isMultiband())   // the single-band slots' split is written but never read back
                fx.setBandSplitFrequencies ((float) (20.0 + unit (random) * 2000.0), (float) (2000.0 + unit (random) * 18000.0));
            processor->setEffectEnabled (slot, random() % 2 == 0);
        }
        // Values 0 to 9 can reach past numFilterTypes; such types are kept as read.
        const int filterType = (int) (random() % 10);
        processor->setFilterType (filterType);
        processor->setTempoGlobal (random() % 2 == 0);
        processor->setCycleModeGlobal (random() % 2 == 0);
        for (int i = 0; i < numParameters; ++i)
            processor->getParameters().set (i, random() % 4 == 0 ? 0.0 : random() % 9 == 0 ? 40.0 * unit (random) - 20.0 : unit (random));
        // The filter-type parameter names the type that plays, as every way of setting either
        // leaves it (a type no choice has leaves it as it was set).
        if (filterType < numFilterTypes && filterTypeOfValue (processor->getParameters().get (ParamIndex::filterTypeChoice)) != filterType)
            processor->getParameters().set (ParamIndex::filterTypeChoice, choiceValueOfIndex (filterType));

        // Save, load into a never-prepared instance, then save again; the two chunks must match
        // byte for byte.
        const auto saved = chunkOf (*processor);
        TidewarpAudioProcessor restored;
        load (restored, saved);
        const auto again = chunkOf (restored);
        const auto differ = std::mismatch (saved.begin(), saved.end(), again.begin(), again.end()).first - saved.begin();
        ASSERT_TRUE ((size_t) differ == saved.size() && again.size() == saved.size()) << "seed " << seed << " at " << differ << ": " << saved.substr ((size_t) differ, 120) << "\nagainst: " << again.substr ((size_t) differ, 120);

        // Beyond the text, the restored fields must match directly; bitsOf lets NaN and -0.0
        // parameters compare.
        for (int slot = 0; slot < numEffectSlots; ++slot)
        {
            for (int b = 0; b < bandCountOfType (slot); ++b)
                ASSERT_EQ (0, std::memcmp (restored.getBandArray (b, slot), processor->getBandArray (b, slot), sizeof (double) * bandSize));
            EXPECT_EQ (restored.getEffectUnit (slot).getTempoMultiplier(), processor->getEffectUnit (slot).getTempoMultiplier());
            EXPECT_EQ (restored.getCycleMode (slot), processor->getCycleMode (slot));
            EXPECT_EQ (restored.isEffectEnabled (slot), processor->isEffectEnabled (slot));
        }
        for (int i = 0; i < numParameters; ++i)
            ASSERT_EQ (bitsOf (restored.getParameters().get (i)), bitsOf (processor->getParameters().get (i))) << i;
        EXPECT_EQ (restored.getFilterType(), processor->getFilterType());
        EXPECT_EQ (restored.isTempoGlobal(), processor->isTempoGlobal());
    }
}

//==============================================================================
TEST_F (PluginStateTest, ReaderCasesAndHostileValuesThenProcessingStaysFinite)
{
    // Slot 3's multiplier before any load, for the row that expects it kept.
    const float startMultiplier = processor->getEffectUnit (3).getTempoMultiplier();   // 2 beats
    using Check = std::function<void (TidewarpAudioProcessor&)>;

    // Each row pairs a document text with a check run after loading it into a fresh processor; the
    // loop then also processes noise through that processor.
    const struct { const char* name; std::string text; Check check; } rows[] = {
        { "integer attributes read up to the first other character",
          document ("", effect (0, "tempo=\"3abc\" cycleMode=\" 1\" enabled=\"yes\"")),
          [] (TidewarpAudioProcessor& p) {
              // "3abc" stops at the letter and gives 3, " 1" still gives 1, and "yes" gives 0, so
              // slot 0 ends disabled.
              EXPECT_EQ (p.getTempoIndex (0), 3);
              EXPECT_EQ (p.getCycleMode (0), 1);
              EXPECT_FALSE (p.isEffectEnabled (0));
          } },
        { "missing attributes inside a present element read as 0",
          document ("", effect (3, "")),
          [] (TidewarpAudioProcessor& p) {
              // The root has no filterType attribute, yet the filter type becomes 0 rather than
              // the 3 set before loading.
              EXPECT_EQ (p.getTempoIndex (3), 0);
              EXPECT_EQ (p.getFilterType(), 0);
          } },
        { "tempo indices outside the table keep the multiplier",
          document ("", effect (3, "tempo=\"7\"") + effect (4, "tempo=\"-1\"") + effect (5, "tempo=\"99999999999\"")),
          [startMultiplier] (TidewarpAudioProcessor& p) {
              // Index 7 leaves slot 3's multiplier unchanged, -1 leaves slot 4 at its default
              // index 5, and the overflowing value leaves slot 5 at index 0.
              EXPECT_EQ (p.getEffectUnit (3).getTempoMultiplier(), startMultiplier);
              EXPECT_EQ (p.getTempoIndex (4), 5);
              EXPECT_EQ (p.getTempoIndex (5), 0);
          } },
        { "cycle modes and filter types are kept as read; overflowing integers are refused",
          document ("filterType=\"-5\" tempoIsGlobal=\"99999999999\"",
                    effect (0, "cycleMode=\"17\" enabled=\"1\"") + effect (2, "cycleMode=\"2147483648\" enabled=\"-9999999999\"")),
          [] (TidewarpAudioProcessor& p) {
              // 2147483648 is one past INT_MAX and is refused, leaving slot 2 at its default mode
              // 2; "-9999999999" also overflows, and slot 2 stays at its default disabled state.
              EXPECT_EQ (p.getCycleMode (0), 17);
              EXPECT_EQ (p.getCycleMode (2), 2);
              EXPECT_EQ (p.getFilterType(), -5);
              EXPECT_TRUE (p.isEffectEnabled (0));
              EXPECT_FALSE (p.isEffectEnabled (2));
          } },
        { "filter type far outside the table",
          document ("filterType=\"2147483647\"", ""),
          [] (TidewarpAudioProcessor& p) { EXPECT_EQ (p.getFilterType(), 2147483647); } },
        { "parameters are kept as read (the engine clamps them where it uses them); values that are not numbers read as 0",
          document ("", "<params><data_1 value=\"nan\"/><data_4 value=\"inf\"/><data_6 value=\"-3\"/>"
                        "<data_9 value=\"1e308\"/><data_10 value=\"1e999\"/><data_13 value=\"0.25\"/><data_99 value=\"-inf\"/></params>"),
          [] (TidewarpAudioProcessor& p) {
              const auto& params = p.getParameters();
              // "nan", "inf" and "1e999", which is beyond the double range, give 0, while -3 and
              // 1e308 are finite and kept.
              EXPECT_EQ (params.get (1), 0.0);
              EXPECT_EQ (params.get (4), 0.0);
              EXPECT_EQ (params.get (6), -3.0);
              EXPECT_EQ (params.get (9), 1e308);
              EXPECT_EQ (params.get (10), 0.0);
              EXPECT_EQ (params.get (13), 0.25);
              EXPECT_EQ (params.get (99), 0.0);
              EXPECT_EQ (params.get (0), 0.0);   // a present "params" starts from 0
          } },
        { "band values that are not finite read as 0; data_1023 is the last; 1024 and -1 are ignored",
          document ("", "<EnvelopeSpline_0_Band_0><data_1 value=\"nan\"/><data_2 value=\"-inf\"/><data_31 value=\"1e308\"/>"
                        "<data_1023 value=\"0.5\"/><data_1024 value=\"1\"/><data_-1 value=\"1\"/><data_7x value=\"0.02\"/>"
                        "</EnvelopeSpline_0_Band_0>"),
          [] (TidewarpAudioProcessor& p) {
              const double* v = p.getBandArray (0, 0);
              // Non-finite values become 0, data_1024 and data_-1 fall outside 0 to 1023 and are
              // ignored, "7x" reads as index 7, and index 0 has no element and ends as 0.
              EXPECT_EQ (v[1], 0.0);
              EXPECT_EQ (v[2], 0.0);
              EXPECT_EQ (v[31], 1e308);
              EXPECT_EQ (v[1023], 0.5);
              EXPECT_EQ (v[7], 0.02);
              EXPECT_EQ (v[0], 0.0);
          } },
        { "hostile points: huge, negative and backwards coordinates, odd types",
          document ("", "<EnvelopeSpline_2_Band_0><data_1 value=\"-1e30\"/><data_2 value=\"5\"/><data_7 value=\"0\"/>"
                        "<data_31 value=\"1e30\"/><data_32 value=\"-7\"/><data_37 value=\"0.03\"/><data_33 value=\"1e300\"/>"
                        "<data_61 value=\"-1e300\"/><data_67 value=\"0.02\"/><data_63 value=\"3e9\"/><data_97 value=\"-1e300\"/>"
                        "</EnvelopeSpline_2_Band_0>"
                        "<EnvelopeSpline_4_Band_1><data_31 value=\"0.5\"/><data_37 value=\"21474836.47\"/></EnvelopeSpline_4_Band_1>"),
          [] (TidewarpAudioProcessor& p) { EXPECT_EQ (p.getBandArray (0, 2)[31], 1e30); } },
        { "split frequencies: applied on the multiband slots only, refused when not finite or not positive",
          document ("", effect (0, "lowerBandSplitHz=\"100\" upperBandSplitHz=\"200\"")
                        + effect (1, "lowerBandSplitHz=\"nan\" upperBandSplitHz=\"3000\"")
                        + effect (4, "lowerBandSplitHz=\"1e9\" upperBandSplitHz=\"1e39\"")),
          [] (TidewarpAudioProcessor& p) {
              // Slot 0 is single-band and keeps 400 Hz, slot 1 refuses its pair because the lower
              // value is NaN, and slot 4 refuses its pair because 1e39 is beyond the float range.
              EXPECT_EQ (p.getEffectUnit (0).getLowerSplitHz(), 400.0f);
              EXPECT_EQ (p.getEffectUnit (1).getLowerSplitHz(), 460.101470947265625f);
              EXPECT_EQ (p.getEffectUnit (4).getLowerSplitHz(), 386.920806884765625f);
          } },
        { "split frequencies far above the sample rate still process",
          document ("", effect (1, "lowerBandSplitHz=\"1e9\" upperBandSplitHz=\"3e38\"") + effect (4, "lowerBandSplitHz=\"1e-30\" upperBandSplitHz=\"1e-30\"")),
          [] (TidewarpAudioProcessor& p) {
              // Both values are finite and positive, so they are stored unclamped; processing with
              // them must still stay finite.
              EXPECT_EQ (p.getEffectUnit (1).getLowerSplitHz(), 1e9f);
              EXPECT_EQ (p.getEffectUnit (4).getLowerSplitHz(), 1e-30f);
          } },
        { "another root name is read like a state root",
          "<Spline><spline><data_1 value=\"1\"/></spline></Spline>",
          [] (TidewarpAudioProcessor& p) {
              // Root attributes that are absent read as 0, overriding the 3 and true set before
              // loading, while slots and parameters keep their defaults because no elements for
              // them are present.
              EXPECT_EQ (p.getFilterType(), 0);
              EXPECT_FALSE (p.isTempoGlobal());
              EXPECT_FALSE (p.isCycleModeGlobal());
              EXPECT_EQ (p.getTempoIndex (3), 4);
              EXPECT_TRUE (p.isEffectEnabled (0));
              EXPECT_EQ (p.getParameters().get (ParamIndex::resonance), 0.36199998855590814761);
          } },
        { "an empty band element clears the band; names match without letter case",
          document ("", "<envelopespline_3_band_0/><EFFECT_3 tempo=\"6\"/>"),
          [] (TidewarpAudioProcessor& p) {
              // Element names match regardless of letter case, and a band element with no data
              // children sets all 1024 values to 0.
              for (int i = 0; i < bandSize; ++i)
                  ASSERT_EQ (p.getBandArray (0, 3)[i], 0.0);
              EXPECT_EQ (p.getTempoIndex (3), 6);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh processor per row keeps one row's loaded state out of the next row.
        processor = std::make_unique<TidewarpAudioProcessor>();
        processor->prepareToPlay (44100.0, 512);
        // Non-default root values set before loading show which rows reset them.
        processor->setFilterType (3);
        processor->setTempoGlobal (true);
        processor->setCycleModeGlobal (true);

        load (*processor, row.text);
        row.check (*processor);
        // Every row, whatever values it loaded, must leave processing finite.
        EXPECT_TRUE (processesFinite (*processor));
    }
}

TEST_F (PluginStateTest, TextsThatDoNotParseChangeNothing)
{
    // Non-default values make any partial load visible in the chunk.
    processor->setFilterType (5);
    processor->setTempoGlobal (true);
    const auto before = chunkOf (*processor);

    std::mt19937 random (11);
    // Empty text, non-XML, unclosed roots, a DOCTYPE with an entity, an undefined entity reference
    // and the first half of a valid chunk must each be rejected as a whole.
    std::vector<std::string> texts { "", "not xml", "<Tidewarp filterType=\"1\"", "<Tidewarp filterType=\"1\"><params>",
                                     "<!DOCTYPE Tidewarp [<!ENTITY x \"y\">]><Tidewarp filterType=\"1\"/>",
                                     "<Tidewarp filterType=\"1\">&undefined;</Tidewarp>",
                                     before.substr (0, before.size() / 2) };
    for (int i = 0; i < 20; ++i)
    {
        // Twenty texts of 200 to 599 random bytes, which can include NULs.
        std::string junk (200 + random() % 400, '\0');
        for (auto& c : junk)
            c = (char) (random() % 256);
        texts.push_back (junk);
    }
    // A deeply nested text of 100000 unclosed roots must be refused like the others.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<Tidewarp filterType=\"1\">";
    texts.push_back (deep);

    for (const auto& text : texts)
    {
        load (*processor, text);
        // Each refused text must leave the chunk byte-identical to the one before.
        ASSERT_EQ (chunkOf (*processor), before) << text.substr (0, 60);
    }

    // A null pointer and a negative size are each ignored.
    processor->setStateInformation (nullptr, 100);
    processor->setStateInformation (before.data(), -1);
    EXPECT_EQ (chunkOf (*processor), before);
}

TEST_F (PluginStateTest, MissingElementsKeepTheirPartOfTheState)
{
    // The test reads through this pointer after loading, so it relies on the band storage staying
    // at the same address.
    double* points = processor->getBandArray (0, 0);
    points[200] = 0.125;
    processor->getParameters().set (20, 0.75);
    processor->setEffectEnabled (5, true);
    processor->getEffectUnit (4).setBandSplitFrequencies (300.0f, 3000.0f);

    // The text holds only root attributes and an effect_1 element.
    load (*processor, document ("filterType=\"4\" cycleModeIsGlobal=\"1\"", effect (1, "enabled=\"1\"")));

    // Bands, parameters, slot flags and splits with no element for them keep their edits.
    EXPECT_EQ (points[200], 0.125);
    EXPECT_EQ (processor->getParameters().get (20), 0.75);
    EXPECT_TRUE (processor->isEffectEnabled (5));
    EXPECT_TRUE (processor->isEffectEnabled (1));
    EXPECT_EQ (processor->getEffectUnit (4).getLowerSplitHz(), 300.0f);
    EXPECT_EQ (processor->getTempoIndex (4), 5);
    EXPECT_EQ (processor->getFilterType(), 4);
    EXPECT_TRUE (processor->isCycleModeGlobal());
    // tempoIsGlobal is absent from the root and reads as 0, unlike missing elements, which keep
    // their state.
    EXPECT_FALSE (processor->isTempoGlobal());
}

TEST_F (PluginStateTest, EverySlotKeepsItsOwnTempoAndCycleModeWhateverTheGlobalFlags)
{
    std::string children;
    for (int slot = 0; slot < numEffectSlots; ++slot)
        children += effect (slot, "tempo=\"" + std::to_string (slot + 1) + "\" cycleMode=\"" + std::to_string (slot % 4) + "\"");
    const auto text = document ("tempoIsGlobal=\"1\" cycleModeIsGlobal=\"1\"", children);

    processor->setTempoGlobal (true);
    processor->setCycleModeGlobal (true);
    // Loading with both global flags on must not spread one slot's values to the others.
    load (*processor, text);

    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        EXPECT_EQ (processor->getTempoIndex (slot), slot + 1) << slot;
        EXPECT_EQ (processor->getCycleMode (slot), slot % 4) << slot;
    }
    EXPECT_TRUE (processor->isTempoGlobal());
    EXPECT_TRUE (processor->isCycleModeGlobal());

    // The flags read take effect for later edits.
    processor->setTempo (2, 0);
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->getTempoIndex (slot), 2);
}

//==============================================================================
TEST_F (PluginStateTest, ShapeTextsCarryOneBand)
{
    // Slot 0 band 0 as a shape document: a Spline root with one spline child.
    const auto shape = processor->getShapeXml (0, 0);
    EXPECT_EQ (shape.rfind ("<?xml", 0), 0u);
    const auto root = juce::XmlDocument::parse (juce::String (shape));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "Spline");
    ASSERT_EQ (root->getNumChildElements(), 1);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "spline");

    // Loading the shape into slot 3 copies the band exactly.
    ASSERT_TRUE (processor->loadShapeXml (shape, 3, 0));
    EXPECT_EQ (0, std::memcmp (processor->getBandArray (0, 3), processor->getBandArray (0, 0), sizeof (double) * bandSize));

    // Slot 0 has no band 1, so its shape has a root but no spline child.
    const auto none = juce::XmlDocument::parse (juce::String (processor->getShapeXml (0, 1)));
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->getNumChildElements(), 0);

    // A copy of slot 4 band 1, to confirm the refused loads below leave it untouched.
    std::vector<double> before (processor->getBandArray (1, 4), processor->getBandArray (1, 4) + bandSize);
    EXPECT_FALSE (processor->loadShapeXml (shape, 0, 1));     // slot 0 has one band
    // Slot 9 is out of range.
    EXPECT_FALSE (processor->loadShapeXml (shape, 9, 0));
    // An unclosed document and a root without a spline child are refused.
    EXPECT_FALSE (processor->loadShapeXml ("<Spline><spline>", 4, 1));
    EXPECT_FALSE (processor->loadShapeXml ("<Spline><other/></Spline>", 4, 1));
    EXPECT_EQ (0, std::memcmp (before.data(), processor->getBandArray (1, 4), sizeof (double) * bandSize));

    // Any root name works, the child name matches regardless of letter case, and NaN is stored as
    // 0.
    EXPECT_TRUE (processor->loadShapeXml ("<AnyRoot><SPLINE><data_5 value=\"nan\"/><data_6 value=\"0.5\"/></SPLINE></AnyRoot>", 4, 1));
    EXPECT_EQ (processor->getBandArray (1, 4)[5], 0.0);
    EXPECT_EQ (processor->getBandArray (1, 4)[6], 0.5);

    // An empty spline element clears the whole band.
    EXPECT_TRUE (processor->loadShapeXml ("<Spline><spline/></Spline>", 4, 1));
    for (int i = 0; i < bandSize; ++i)
        ASSERT_EQ (processor->getBandArray (1, 4)[i], 0.0);
}

TEST_F (PluginStateTest, DecimalCommaLocaleSavesAndLoadsTheSameText)
{
    // A host may run with a locale whose decimal separator is a comma; build one.
    const auto folder = juce::File::createTempFile ("locale");
    ASSERT_TRUE (folder.createDirectory());
    const auto definition = folder.getChildFile ("comma.def");
    definition.replaceWithText ("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    const auto command = "localedef -c -i '" + definition.getFullPathName() + "' -f UTF-8 '"
                       + folder.getChildFile ("tw_COMMA.UTF-8").getFullPathName() + "' >/dev/null 2>&1";
    // The exit code is not used; whether the locale works is judged below by setlocale and the
    // formatted probe.
    [[maybe_unused]] const int built = std::system (command.toRawUTF8());

    ::setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
    const bool active = std::setlocale (LC_NUMERIC, "tw_COMMA.UTF-8") != nullptr;
    char probe[16];
    // Confirms the C library actually prints "0,5" under the new locale before relying on it.
    std::snprintf (probe, sizeof (probe), "%.1f", 0.5);

    const auto expectedText = chunkOf (*processor);
    std::string textUnderComma, reloaded;
    if (active && std::string (probe) == "0,5")
    {
        processor->getParameters().set (13, 0.123456789);
        textUnderComma = chunkOf (*processor);
        TidewarpAudioProcessor other;
        load (other, textUnderComma);
        reloaded = chunkOf (other);
        // The value written under the comma locale must read back exactly.
        EXPECT_EQ (other.getParameters().get (13), 0.123456789);
        EXPECT_EQ (readNumberText ("0.5"), 0.5);
        EXPECT_EQ (toTwentyDigitText (0.25), "0.25");
    }

    // Restores the C locale and the environment and deletes the folder before any skip, so later
    // tests run under the usual locale.
    std::setlocale (LC_NUMERIC, "C");
    ::unsetenv ("LOCPATH");
    folder.deleteRecursively();

    if (textUnderComma.empty())
        GTEST_SKIP() << "no decimal-comma locale could be built (localedef missing)";

    EXPECT_EQ (reloaded, textUnderComma);
    // Twenty significant digits with a point, and no comma anywhere in the text.
    EXPECT_NE (textUnderComma.find ("value=\"0.12345678899999999734\""), std::string::npos);
    EXPECT_EQ (textUnderComma.find (','), std::string::npos);
    (void) expectedText;
}

TEST_F (PluginStateTest, StatesLoadWhileTheAudioThreadProcesses)
{
    for (int slot = 0; slot < numEffectSlots; ++slot)
        processor->setEffectEnabled (slot, true);

    // The altered text turns every tempo 0 into 6, every disabled slot into enabled and every
    // cycle mode 2 into 3.
    std::string altered = defaultStateXml;
    for (auto [from, to] : { std::pair<std::string, std::string> { "tempo=\"0\"", "tempo=\"6\"" },
                             { "enabled=\"0\"", "enabled=\"1\"" }, { "cycleMode=\"2\"", "cycleMode=\"3\"" } })
        for (size_t at = altered.find (from); at != std::string::npos; at = altered.find (from, at + to.size()))
            altered.replace (at, from.size(), to);
    const auto plain = defaultStateXml;

    std::atomic<bool> stop { false }, allFinite { true };
    std::atomic<int> blocks { 0 };
    // Spins until the audio thread has finished one more block than when called.
    const auto waitForBlock = [&blocks] {
        const int target = blocks.load() + 1;
        while (blocks.load() < target)
            std::this_thread::yield();
    };
    // The audio thread processes the same processor the main thread loads into, until stop is set.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::mt19937 random (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, dist (random));
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        allFinite.store (false);
            // allFinite is only ever set to false, so one non-finite sample in any block fails the
            // test.
            blocks.fetch_add (1);
        }
    });

    // Every load overlaps processing, however the threads are scheduled.
    for (int i = 0; i < 30; ++i)
    {
        waitForBlock();
        load (*processor, i % 2 == 0 ? altered : plain);
        (void) chunkOf (*processor);
    }
    // One more block after the last load, so the final state is processed before the thread stops.
    waitForBlock();
    stop.store (true);
    audio.join();

    EXPECT_TRUE (allFinite.load());
    // The last load, with i = 29, used the plain text, so slot 0 is back at tempo index 0 and slot
    // 2 at cycle mode 2.
    EXPECT_EQ (processor->getTempoIndex (0), 0);
    EXPECT_EQ (processor->getCycleMode (2), 2);
}

//==============================================================================
TEST (PluginStateRegressions, FuzzerFindingsReplaySafely)
{
    // Inputs the fuzz targets once failed on (plus a few made by hand), kept beside them.
    const auto folder = juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory()
                            .getChildFile ("fuzz").getChildFile ("regressions");
    // Lists files in the folder only, not in its subfolders.
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << folder.getFullPathName();

    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        const auto name = file.getFileName();
        if (! name.startsWith ("shape-") && ! name.startsWith ("state-"))
            continue;   // another target's finding, replayed by its own tests

        if (name.startsWith ("shape-"))
        {
            // As the shape target reads it: the first byte picks the slot and band.
            if (bytes.getSize() < 1)
                continue;
            // With six slots, byte 20 gives slot 20 % 6 = 2 and band (20 / 6) % 3 = 0.
            const auto selector = (unsigned char) bytes[0];
            const std::string text (static_cast<const char*> (bytes.getData()) + 1, bytes.getSize() - 1);
            processor.loadShapeXml (text, selector % numEffectSlots, (selector / numEffectSlots) % 3);
            // Rebuilds the envelope tables for every slot so the processing below uses the shape
            // just loaded.
            processor.updateEnvelopeTables (allEffectSlots, -1);
        }
        else
        {
            // State findings go through the same entry point a host uses.
            processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
        }
        EXPECT_TRUE (processesFinite (processor, 2));
        // Resets to the default state so each finding starts from the same state.
        processor.applyState (defaultState());
    }
}
