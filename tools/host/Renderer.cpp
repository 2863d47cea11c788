/*
 * Drives a loaded plug-in over a whole input signal. render validates the notes, resolves the
 * automation lanes against the host, sorts the notes and tempo changes by position, and prepares
 * the host with an event list sized for the busiest block. Then, for each block, it applies the
 * tempo changes that are due, writes every lane, gathers the block's note-ons and calls
 * processBlock, writing straight into a two-channel output. Once prepare has succeeded, every
 * return path suspends the host.
 */
#include "host/Renderer.h"

#include <algorithm>

namespace tidewarp::host
{

bool Renderer::render (VstHost& host, const AudioData& input, const RenderSettings& settings,
                       AudioData& output, std::string& error)
{
    if (input.numChannels() < 1)
    {
        error = "the input has no channels";
        return false;
    }
    for (const auto& note : settings.notes)
        if (note.note < 0 || note.note > 127 || note.velocity < 1 || note.velocity > 127 || note.channel < 0 || note.channel > 15)
        {
            error = "note numbers and velocities must lie in 0..127 and 1..127";
            return false;
        }

    // The lanes are copied so that resolve can set their indexes without touching the caller's
    // settings.
    auto automation = settings.automation;
    for (auto& lane : automation)
        if (! lane.resolve (host, error))
            return false;

    auto notes = settings.notes;
    // stable_sort keeps notes at the same position in the order they were given.
    std::stable_sort (notes.begin(), notes.end(),
                      [] (const NoteOn& a, const NoteOn& b) { return a.samplePosition < b.samplePosition; });

    const auto frames = (std::int64_t) input.numFrames();
    const auto block = (std::int64_t) settings.blockSize;
    // This is a ceiling division: 1000 frames with a block of 512 give 2 blocks. A block size of 0
    // or less gives 0 blocks, and prepare then refuses that size.
    const auto blocks = block > 0 ? (frames + block - 1) / block : 0;

    // The largest number of notes that share one block sizes the event list once.
    int maxEvents = 0;
    // Because the notes are sorted, each run sharing a block index is contiguous. For example,
    // positions 0, 100 and 600 with a block of 512 give runs of 2 and 1, so maxEvents is 2.
    for (std::size_t i = 0, j = 0; i < notes.size(); i = j)
    {
        // Taking the max with 1 keeps this from dividing by zero before prepare has rejected a
        // non-positive block size.
        const auto blockIndex = notes[i].samplePosition / std::max<std::int64_t> (block, 1);
        for (j = i; j < notes.size() && notes[j].samplePosition / std::max<std::int64_t> (block, 1) == blockIndex; ++j) {}
        maxEvents = std::max (maxEvents, (int) (j - i));
    }

    if (! host.prepare (settings.sampleRate, settings.blockSize, maxEvents, error))
        return false;
    host.setTransport (settings.transport);
    if (settings.afterResume && ! settings.afterResume (error))
    {
        host.suspend();
        return false;
    }

    auto tempoChanges = settings.tempoChanges;
    std::stable_sort (tempoChanges.begin(), tempoChanges.end(),
                      [] (const TempoChange& a, const TempoChange& b) { return a.samplePosition < b.samplePosition; });
    std::size_t nextTempo = 0;

    output = AudioData {};
    output.sampleRate = settings.sampleRate;
    output.resize (2, input.numFrames());

    const float* left = input.channels[0].data();
    // A mono input feeds its one channel to both sides.
    const float* right = input.numChannels() > 1 ? input.channels[1].data() : left;

    std::vector<MidiEvent> events;
    events.reserve ((std::size_t) maxEvents);
    std::size_t nextNote = 0;
    // Notes before sample 0 can never fall inside a block, so they are skipped once here.
    while (nextNote < notes.size() && notes[nextNote].samplePosition < 0)
        ++nextNote;

    for (std::int64_t start = 0; start < frames; start += block)
    {
        const int n = (int) std::min (block, frames - start);
        // A change at or before the block's start takes effect now, while one that falls inside
        // the block waits for the next block.
        while (nextTempo < tempoChanges.size() && tempoChanges[nextTempo].samplePosition <= start)
            host.changeTempo (tempoChanges[nextTempo++].bpm);
        for (const auto& lane : automation)
            host.setParameter (lane.index, lane.valueBefore (start / block, blocks));

        events.clear();
        while (nextNote < notes.size() && notes[nextNote].samplePosition < start + n)
        {
            const auto& note = notes[nextNote++];
            MidiEvent event;
            // The delta lies in 0..n-1, because notes before start were consumed by earlier blocks
            // and the loop stops at start + n.
            event.deltaFrames = (int) (note.samplePosition - start);
            event.data[0] = (unsigned char) (0x90 | note.channel);
            event.data[1] = (unsigned char) note.note;
            event.data[2] = (unsigned char) note.velocity;
            events.push_back (event);
        }

        // These are views into the whole buffers at this block's offset; the last block may be
        // shorter, and n carries its length.
        const float* ins[2] = { left + start, right + start };
        float* outs[2] = { output.channels[0].data() + start, output.channels[1].data() + start };
        if (! host.processBlock (ins, outs, n, events.data(), (int) events.size(), error))
        {
            host.suspend();
            return false;
        }
    }

    host.suspend();
    return true;
}

} // namespace tidewarp::host
