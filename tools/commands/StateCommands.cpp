// save-state and load-state: the plug-in's state chunk written to a file or read from one.

#include "commands/Commands.h"

#include <cstdio>

namespace tidewarp::host::commands
{

// Loads --load-state first if given, then applies each --param, then saves. The file therefore
// holds the loaded state with the parameter overrides on top. The same bytes counter ends holding
// the size that was saved.
int commandSaveState (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    const auto file = args.positional ("FILE");
    std::string loadState;
    const bool haveLoadState = args.value ("--load-state", loadState);
    auto parameters = parseParameters (args.values ("--param"));
    args.expectNothingElse();

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;
    std::string error;
    std::size_t bytes = 0;
    if (haveLoadState && ! loadStateFile (host, loadState, bytes, error))
        return fail (error);
    // The save is skipped when a parameter fails to apply.
    if (! applyParameters (host, parameters, error) || ! saveStateFile (host, file, bytes, error))
        return fail (error);
    std::printf ("state saved to %s (%zu bytes)\n", file.c_str(), bytes);
    return exitOk;
}

// Loads the state before printing the parameters, so the listing shows the values from the file.
int commandLoadState (Arguments& args)
{
    const auto path = args.positional ("PLUGIN");
    const auto file = args.positional ("FILE");
    args.expectNothingElse();

    VstHost host;
    if (! openPlugin (host, path))
        return exitFailure;
    std::string error;
    std::size_t bytes = 0;
    if (! loadStateFile (host, file, bytes, error))
        return fail (error);
    std::printf ("state loaded from %s (%zu bytes)\n\n", file.c_str(), bytes);
    printParameters (host);
    return exitOk;
}

} // namespace tidewarp::host::commands
