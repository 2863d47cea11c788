// info: the plug-in's identity and its parameters.

#include "commands/Commands.h"

#include <cstdint>
#include <cstdio>

namespace tidewarp::host::commands
{
namespace
{

// Returns the words "yes" or "no" for the lines of the info listing.
std::string yesNo (bool value) { return value ? "yes" : "no"; }

// Names each listed flag bit that is set, comma-separated in table order, then appends the whole
// value in hex, two spaces after the names. With no listed bit set the result is only the hex, so
// zero flags give "0x0".
std::string describeFlags (std::int64_t flags)
{
    static const struct { int flag; const char* name; } names[] = {
        { effFlagsHasEditor, "hasEditor" }, { effFlagsCanReplacing, "canReplacing" },
        { effFlagsProgramChunks, "programChunks" }, { effFlagsIsSynth, "isSynth" },
        { effFlagsNoSoundInStop, "noSoundInStop" }, { effFlagsCanDoubleReplacing, "canDoubleReplacing" } };
    std::string text;
    for (const auto& n : names)
        if ((flags & n.flag) != 0)
            text += std::string (text.empty() ? "" : ", ") + n.name;
    char hex[32];
    // At most 16 hex digits, "0x" and two spaces: 20 characters, well inside the 32-byte buffer.
    std::snprintf (hex, sizeof (hex), "%s0x%llx", text.empty() ? "" : "  ", (unsigned long long) flags);
    return text + hex;
}

} // namespace

// Prints the plug-in's identity block, a blank line and then its parameter list. Returns
// exitFailure only when openPlugin fails; the printing itself does not fail.
int commandInfo (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    // Stray arguments are rejected here, before any plug-in is loaded.
    args.expectNothingElse();

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;

    const auto id = host.identity();
    const bool isSynth = id.hasFlag (effFlagsIsSynth);
    // The canDo answer has three values: above zero means yes, below zero means no, and zero means
    // the plug-in did not answer.
    const char* midiAnswer = id.canDoReceiveMidi > 0 ? "yes" : (id.canDoReceiveMidi < 0 ? "no" : "not said");

    std::printf ("%s  (%s)\n", fileName (path).c_str(), path.c_str());
    std::printf ("  effect name     %s\n", id.effectName.c_str());
    std::printf ("  product         %s\n", id.product.c_str());
    std::printf ("  vendor          %s\n", id.vendor.c_str());
    std::printf ("  vendor version  %lld\n", (long long) id.vendorVersion);
    std::printf ("  unique id       '%s' (0x%08x)\n", id.uniqueIdText().c_str(), (unsigned) id.uniqueId);
    std::printf ("  category        %s\n", id.categoryName().c_str());
    std::printf ("  kind            %s\n", isSynth ? "instrument (synth)" : "audio effect, not a synth");
    std::printf ("  has editor      %s\n", yesNo (id.hasFlag (effFlagsHasEditor)).c_str());
    std::printf ("  state chunks    %s\n", yesNo (id.hasFlag (effFlagsProgramChunks)).c_str());
    std::printf ("  canReplacing    %s (64-bit: %s)\n", yesNo (id.hasFlag (effFlagsCanReplacing)).c_str(),
                 yesNo (id.hasFlag (effFlagsCanDoubleReplacing)).c_str());
    std::printf ("  flags           %s\n", describeFlags (id.flags).c_str());
    std::printf ("  inputs          %d\n", id.numInputs);
    std::printf ("  outputs         %d\n", id.numOutputs);
    std::printf ("  parameters      %d\n", id.numParams);
    std::printf ("  programs        %d (current name \"%s\")\n", id.numPrograms, id.programName.c_str());
    std::printf ("  MIDI input      %s (canDo receiveVstMidiEvent = %lld)\n", midiAnswer, (long long) id.canDoReceiveMidi);
    std::printf ("  latency         %d samples\n", id.initialDelay);
    std::printf ("\n");
    printParameters (host);
    return exitOk;
}

} // namespace tidewarp::host::commands
