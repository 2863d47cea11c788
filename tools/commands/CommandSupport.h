#pragma once

// What the host tool's commands share: the exit codes, the parsing of their arguments and
// of the values in them, files read and written whole, and the plug-in opened and set up.

#include "host/VstHost.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tidewarp::host::commands
{

enum ExitCode
{
    exitOk = 0,
    exitFailure = 1,
    exitUsage = 2
};

/** Thrown for a command line the tool cannot take; main prints it and exits with exitUsage. */
struct UsageError
{
    std::string message;
};

/** A finite number, the whole text of it. */
bool parseDouble (const std::string& text, double& value);
/** A whole number in range, the whole text of it. */
bool parseInt64 (const std::string& text, long long& value);

/** The path to give dlopen for the plug-in the user named. */
std::string pluginPath (const std::string& path);
/** The last part of a path. */
std::string fileName (const std::string& path);

bool readFile (const std::string& path, std::vector<char>& bytes, std::string& error);
bool writeFile (const std::string& path, const std::vector<char>& bytes, std::string& error);

/** Command-line arguments after the command word: positionals and --options. Each
    command takes what it knows and then calls expectNothingElse. */
class Arguments
{
public:
    Arguments (int argc, char** argv, int first);

    /** Takes the next word as a positional; throws when it is missing or an option. */
    std::string positional (const char* what);

    /** Takes a flag; whether it was given. */
    bool flag (const std::string& name);

    /** Every value of a repeatable option, in order (--name VALUE or --name=VALUE). */
    std::vector<std::string> values (const std::string& name);

    /** The value of an option given at most once; false when it was not given. */
    bool value (const std::string& name, std::string& result);

    /** Throws for anything no command asked for: a typo must not be ignored silently. */
    void expectNothingElse() const;

private:
    /** Whether an option takes a value after it (every one but the flags). */
    static bool takesValue (const std::string& option);

    std::vector<std::string> words;
};

/** A --param INDEX=VALUE: the index or name as given, resolved against the plug-in later. */
struct ParameterSetting
{
    std::string target;
    int index = -1;
    float value = 0.0f;
};

/** Parses --param values; throws UsageError for one that is not INDEX=VALUE in 0..1. */
std::vector<ParameterSetting> parseParameters (const std::vector<std::string>& texts);
/** Resolves names and checks indices against the loaded plug-in, then sets the values. */
bool applyParameters (VstHost& host, std::vector<ParameterSetting>& settings, std::string& error);

/** Loads the plug-in; prints why not and returns false when it cannot. */
bool openPlugin (VstHost& host, const std::string& path);
/** Prints the message and returns exitFailure. */
int fail (const std::string& message);

/** A state chunk read from a file and given to the plug-in (effSetChunk); its size in bytes. */
bool loadStateFile (VstHost& host, const std::string& path, std::size_t& bytes, std::string& error);
/** The plug-in's state chunk (effGetChunk) written to a file; its size in bytes. */
bool saveStateFile (VstHost& host, const std::string& path, std::size_t& bytes, std::string& error);

/** Every parameter with its name, value and display text, one a line. */
void printParameters (VstHost& host);

} // namespace tidewarp::host::commands
