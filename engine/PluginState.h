#pragma once

#include <juce_core/juce_core.h>

#include <string>

class TidewarpAudioProcessor;

/** The processor's state as the host stores it, and the shape text of one band.

    The state document is one XML text (root "Tidewarp") with every band point array, each
    slot's tempo, cycle mode, on/off flag and band-split frequencies, the Filter slot's
    filter type, the two global flags and the 100 parameters; the chunk holds the text's
    bytes, so projects saved by earlier versions stay readable. A shape text carries one
    band point array (root "Spline", child "spline").

    Chunks and shape texts are outside input. A text that does not parse changes nothing; a
    missing element leaves its part of the state as it was; values that would index a table,
    overflow an integer or feed a filter out of range are refused or clamped, while
    everything the processor stores of a valid document comes back exactly.

    The state calls come on the host's thread while the audio thread may be processing: the
    reader stages each array before copying it in, and reaches the units only through their
    setters, which hand the values to the audio thread safely.
*/
struct PluginState
{
    /** Replaces the block's contents with the state document's bytes (no terminating zero). */
    static void write (TidewarpAudioProcessor& processor, juce::MemoryBlock& destData);

    /** Reads a state document and applies it to the processor. */
    static void read (TidewarpAudioProcessor& processor, const void* data, int sizeInBytes);

    /** Applies the embedded default state through `read`; only the "Amp" slot is on afterwards. */
    static void applyDefaultState (TidewarpAudioProcessor& processor);

    /** The shape text of one band; a root without child for a band the slot does not have. */
    static std::string getShapeXml (TidewarpAudioProcessor& processor, int effect, int band);

    /** Reads a shape text into one band point array; does not update the envelopes (the
        callers do). False, with the band unchanged, when the text does not parse, has no
        "spline" child or the slot has no such band. */
    static bool loadShapeXml (TidewarpAudioProcessor& processor, const std::string& shapeText, int effect, int band);
};
