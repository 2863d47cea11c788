// render: audio through the plug-in into a WAV file, with the levels before and after.

#include "commands/Commands.h"
#include "host/AudioData.h"
#include "host/EditorSession.h"
#include "host/LevelMeter.h"
#include "host/Renderer.h"
#include "host/TestSignal.h"
#include "host/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace tidewarp::host::commands
{
namespace
{

// Builds the automation lanes with every --ramp first and every --alternate after, each kind in
// the order given, whatever the order on the command line. A lane is added before
// ParameterAutomation::parse fills it, and the first text it rejects throws UsageError prefixed
// with its option's name.
std::vector<ParameterAutomation> parseAutomation (const std::vector<std::string>& ramps, const std::vector<std::string>& alternations)
{
    std::vector<ParameterAutomation> lanes;
    for (const auto kind : { ParameterAutomation::Kind::ramp, ParameterAutomation::Kind::alternate })
        for (const auto& text : kind == ParameterAutomation::Kind::ramp ? ramps : alternations)
        {
            std::string error;
            if (! ParameterAutomation::parse (text, kind, lanes.emplace_back(), error))
                throw UsageError { (kind == ParameterAutomation::Kind::ramp ? "--ramp " : "--alternate ") + error };
        }
    return lanes;
}

// Reads each --note as SAMPLE[:NOTE[:VELOCITY]], with the fields filling from the left. For
// example "48000" gives sample 48000, note 60 and velocity 100, and "0:64" gives note 64 at
// velocity 100. Four or more fields, a negative sample and velocity 0 are all rejected.
std::vector<NoteOn> parseNotes (const std::vector<std::string>& texts)
{
    std::vector<NoteOn> notes;
    for (const auto& text : texts)
    {
        const auto fields = splitFields (text, ':');
        // The defaults for the note and the velocity, kept when their fields are left out.
        long long numbers[3] = { 0, 60, 100 };
        bool ok = fields.size() <= 3;
        // Stops at the first field that is not an integer.
        for (size_t i = 0; ok && i < fields.size(); ++i)
            ok = parseInt64 (fields[i], numbers[i]);
        if (! ok || numbers[0] < 0 || numbers[1] < 0 || numbers[1] > 127 || numbers[2] < 1 || numbers[2] > 127)
            throw UsageError { "--note wants SAMPLE[:NOTE[:VELOCITY]] with NOTE 0..127 and VELOCITY 1..127, got '" + text + "'" };
        NoteOn note;
        note.samplePosition = numbers[0];
        note.note = (int) numbers[1];
        note.velocity = (int) numbers[2];
        notes.push_back (note);
    }
    return notes;
}

// Reads each --tempo-change as SAMPLE:BPM, so "88200:90" means 90 bpm from sample 88200. A text
// with no colon is rejected. The negated range test also rejects a NaN tempo, because every
// comparison with NaN is false.
std::vector<TempoChange> parseTempoChanges (const std::vector<std::string>& texts)
{
    std::vector<TempoChange> changes;
    for (const auto& text : texts)
    {
        const auto colon = text.find (':');
        TempoChange change;
        long long sample = -1;
        if (colon == std::string::npos || ! parseInt64 (text.substr (0, colon), sample) || sample < 0
            || ! parseDouble (text.substr (colon + 1), change.bpm) || ! (change.bpm > 0.0 && change.bpm <= 999.0))
            throw UsageError { "--tempo-change wants SAMPLE:BPM with a tempo above 0 and at most 999, got '" + text + "'" };
        change.samplePosition = sample;
        changes.push_back (change);
    }
    return changes;
}

} // namespace

// The render command reads every option, then checks each value against its range. It builds the
// input from a WAV file or a test signal, opens the plug-in, then loads the state and applies the
// parameters. After rendering it writes the WAV and prints a report with input and output levels,
// then saves the state if asked. The check for non-finite samples comes last, so the WAV and any
// saved state are already written when it fails.
int commandRender (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    std::string outPath, inPath, signalText, secondsText, rateText, blockText, bpmText, loadState, saveState, formatText;
    if (! args.value ("--out", outPath))
        throw UsageError { "render needs --out FILE.wav" };
    const bool haveIn = args.value ("--in", inPath);
    const bool haveSignal = args.value ("--signal", signalText);
    const bool haveSeconds = args.value ("--seconds", secondsText);
    const bool haveRate = args.value ("--rate", rateText);
    const bool haveBlock = args.value ("--block", blockText);
    const bool haveBpm = args.value ("--bpm", bpmText);
    const bool haveLoadState = args.value ("--load-state", loadState);
    const bool haveSaveState = args.value ("--save-state", saveState);
    const bool haveFormat = args.value ("--format", formatText);
    const bool stopped = args.flag ("--stopped");
    const bool resumeFirst = args.flag ("--resume-first");
    const bool offline = args.flag ("--offline");
    std::string settleText;
    const bool haveSettle = args.value ("--settle", settleText);
    // These parsers throw UsageError on a bad entry before any other check runs.
    auto parameters = parseParameters (args.values ("--param"));
    RenderSettings settings;
    settings.notes = parseNotes (args.values ("--note"));
    settings.tempoChanges = parseTempoChanges (args.values ("--tempo-change"));
    settings.automation = parseAutomation (args.values ("--ramp"), args.values ("--alternate"));
    // Called only after every option above has been read.
    args.expectNothingElse();

    // --resume-first moves the state load into the afterResume callback, so without a state to
    // load it has nothing to do.
    if (resumeFirst && ! haveLoadState)
        throw UsageError { "--resume-first goes with --load-state" };
    long long settleMs = 0;
    // The upper limit of 600000 ms is ten minutes.
    if (haveSettle && (! parseInt64 (settleText, settleMs) || settleMs < 0 || settleMs > 600000))
        throw UsageError { "--settle wants milliseconds from 0 to 600000" };

    if (haveIn && haveSignal)
        throw UsageError { "give --in or --signal, not both" };
    // The defaults are 4 s, 44100 Hz, blocks of 512, 120 bpm and float WAV output.
    double seconds = 4.0;
    if (haveSeconds && (! parseDouble (secondsText, seconds) || seconds <= 0.0 || seconds > 3600.0))
        throw UsageError { "--seconds wants a length above 0 and at most 3600" };
    double rate = 44100.0;
    if (haveRate && (! parseDouble (rateText, rate) || rate < 8000.0 || rate > 768000.0))
        throw UsageError { "--rate wants a sample rate from 8000 to 768000 Hz" };
    long long block = 512;
    if (haveBlock && (! parseInt64 (blockText, block) || block < 1 || block > VstHost::maxBlockSize))
        throw UsageError { "--block wants a block size from 1 to " + std::to_string (VstHost::maxBlockSize) };
    double bpm = 120.0;
    if (haveBpm && (! parseDouble (bpmText, bpm) || bpm <= 0.0 || bpm > 999.0))
        throw UsageError { "--bpm wants a tempo above 0 and at most 999" };
    WavFormat format = WavFormat::float32;
    if (haveFormat && ! WavFile::parseFormat (formatText, format))
        throw UsageError { "--format wants float, pcm24 or pcm16" };

    std::string error;
    AudioData input;
    std::string inputDescription;
    // With a WAV input the file's own rate is used, and --rate is allowed only when it matches.
    // --seconds then cuts the input, or pads it with zeros, to llround(seconds × rate) frames; for
    // example 2.5 s at 48000 Hz gives 120000 frames.
    if (haveIn)
    {
        if (! WavFile::read (inPath, input, error))
            return fail (error);
        if (haveRate && input.sampleRate != rate)
            return fail (inPath + " is at " + std::to_string ((long) input.sampleRate) + " Hz; resampling is not offered, leave out --rate");
        rate = input.sampleRate;
        if (haveSeconds)
        {
            const auto frames = (std::size_t) std::llround (seconds * rate);
            for (auto& channel : input.channels)
                channel.resize (frames, 0.0f);
        }
        inputDescription = inPath + " (" + std::to_string (input.numChannels()) + (input.numChannels() == 1 ? " channel)" : " channels)");
    }
    else
    {
        // Without --signal the default TestSignal is generated. The length is llround(seconds ×
        // rate) frames, so 4 s at 44100 Hz gives 176400.
        TestSignal signal;
        if (haveSignal && ! TestSignal::parse (signalText, signal, error))
            throw UsageError { error };
        input = signal.generate (rate, (std::size_t) std::llround (seconds * rate));
        inputDescription = signal.describe() + ", peak -6 dBFS";
    }
    // Catches an empty WAV file, and also a length that rounds to zero frames, such as --seconds
    // 0.00005 at 8000 Hz (llround(0.4) = 0).
    if (input.numFrames() == 0)
        return fail ("nothing to render: the input is empty");

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;

    std::size_t stateBytes = 0;
    // Without --resume-first the state is loaded before the parameters, so each --param overrides
    // that parameter's value from the state.
    if (haveLoadState && ! resumeFirst && ! loadStateFile (host, loadState, stateBytes, error))
        return fail (error);
    if (! applyParameters (host, parameters, error))
        return fail (error);

    settings.sampleRate = rate;
    settings.blockSize = (int) block;
    settings.transport.bpm = bpm;
    settings.transport.playing = ! stopped;
    settings.transport.offline = offline;
    // The lambda captures by reference, so the host, the state path and stateBytes must outlive
    // the render. With --resume-first the state is loaded here, after applyParameters has already
    // run, so the state's values win over --param. The settle time is slept here in both cases.
    settings.afterResume = [&] (std::string& problem) {
        if (resumeFirst && ! loadStateFile (host, loadState, stateBytes, problem))
            return false;
        if (settleMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (settleMs));
        return true;
    };

    AudioData output;
    if (! Renderer::render (host, input, settings, output, error))
        return fail ("render failed: " + error);
    // Written before the levels are checked, so a failing render still leaves its file.
    if (! WavFile::write (outPath, output, format, error))
        return fail (error);

    const auto id = host.identity();
    const double length = (double) output.numFrames() / rate;
    std::printf ("%s %lld by %s  (%s)\n", id.effectName.c_str(), (long long) id.vendorVersion, id.vendor.c_str(), path.c_str());
    if (haveLoadState)
        std::printf ("state      %s (%zu bytes)\n", loadState.c_str(), stateBytes);
    std::printf ("input      %s\n", inputDescription.c_str());
    std::printf ("rendered   %.3f s = %zu samples at %g Hz, blocks of %lld\n", length, output.numFrames(), rate, block);
    std::printf ("transport  %g bpm, %s", bpm, stopped ? "stopped" : "playing");
    // The beat count is shown only while playing at a constant tempo; for example 4 s at 120 bpm
    // gives 8.000 beats.
    if (! stopped && settings.tempoChanges.empty())
        std::printf (", %.3f beats", length * bpm / 60.0);
    std::printf ("%s\n", offline ? ", offline" : "");
    for (const auto& change : settings.tempoChanges)
        std::printf ("tempo      %g bpm from sample %lld\n", change.bpm, (long long) change.samplePosition);
    for (const auto& p : parameters)
        std::printf ("parameter  %d %s = %.3f (%s)\n", p.index, host.parameterName (p.index).c_str(), (double) p.value,
                     host.parameterDisplay (p.index).c_str());
    // A note at or beyond the output's last frame is marked as not sent.
    for (const auto& n : settings.notes)
        std::printf ("note-on    %d velocity %d at sample %lld%s\n", n.note, n.velocity, (long long) n.samplePosition,
                     n.samplePosition >= (long long) output.numFrames() ? " (past the end, not sent)" : "");
    std::printf ("output     %s (%s, stereo)\n", outPath.c_str(), WavFile::describe (format));

    const auto before = LevelMeter::measure (input);
    const auto after = LevelMeter::measure (output);
    std::printf ("\n           %-22s%s\n", "input", "output");
    std::printf ("channel    %-11s%-11s%-11s%s\n", "peak dBFS", "RMS dBFS", "peak dBFS", "RMS dBFS");
    std::size_t broken = 0;
    // Each output channel is set beside the input channel of the same index, clamped to the
    // input's last one, so a mono input is shown against both output channels. Every channel after
    // the first is labelled "right".
    for (size_t c = 0; c < after.size(); ++c)
    {
        const auto& in = before[std::min (c, before.size() - 1)];
        std::printf ("%-11s%-11s%-11s%-11s%s\n", c == 0 ? "left" : "right", LevelMeter::formatDb (in.peakDb).c_str(),
                     LevelMeter::formatDb (in.rmsDb).c_str(), LevelMeter::formatDb (after[c].peakDb).c_str(),
                     LevelMeter::formatDb (after[c].rmsDb).c_str());
        // Non-finite samples are totalled over every output channel for the final check.
        broken += after[c].nonFiniteSamples;
    }

    // Saved after the render, so the file holds the plug-in's state as processing left it.
    if (haveSaveState)
    {
        if (! saveStateFile (host, saveState, stateBytes, error))
            return fail (error);
        std::printf ("\nstate saved to %s (%zu bytes)\n", saveState.c_str(), stateBytes);
    }
    // Exits with failure after the report and the files are written.
    if (broken > 0)
        return fail ("the output holds " + std::to_string (broken) + " NaN or infinite samples");
    return exitOk;
}

} // namespace tidewarp::host::commands
