#pragma once

#include "host/AudioData.h"
#include "host/ParameterAutomation.h"
#include "host/VstHost.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tidewarp::host
{

/** A MIDI note-on at an absolute sample position of a render. */
struct NoteOn
{
    std::int64_t samplePosition = 0;
    int note = 60;
    int velocity = 100;
    int channel = 0;
};

/** A new host tempo from a sample position on. */
struct TempoChange
{
    std::int64_t samplePosition = 0;
    double bpm = 120.0;
};

struct RenderSettings
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    Transport transport;
    std::vector<NoteOn> notes;
    /** Each takes effect at the first block that starts at or after its position. */
    std::vector<TempoChange> tempoChanges;
    /** Parameters written before every block (after the tempo changes), in this order. */
    std::vector<ParameterAutomation> automation;
    /** Runs once the plug-in is resumed, before the first block (a project opened while the
        DAW's engine runs); a false return ends the render with its error. */
    std::function<bool (std::string& error)> afterResume;
};

/** Renders a whole signal through a loaded plug-in block by block, as a DAW's bounce
    does: prepare and resume, then per block the tempo changes, the automated parameters'
    writes and the note-ons that fall inside it (with deltaFrames relative to the block)
    followed by processReplacing, the transport
    advancing with the samples; the plug-in is suspended again at the end. */
class Renderer
{
public:
    /** `input` is taken as stereo: a mono input feeds both channels, channels past the
        second are ignored. `output` gets two channels of the same length. */
    static bool render (VstHost& host, const AudioData& input, const RenderSettings& settings,
                        AudioData& output, std::string& error);
};

} // namespace tidewarp::host
