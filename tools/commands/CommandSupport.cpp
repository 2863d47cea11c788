/*
 * Shared helpers for the host tool's commands: strict whole-string number parsing, path tweaks,
 * whole-file reads and writes, and the Arguments word list that each command consumes piece by
 * piece. A command builds Arguments, takes its positionals, flags and options (each taken word is
 * erased), then calls expectNothingElse so that leftovers become a UsageError. --param texts go
 * through parseParameters at parse time and through applyParameters only once a plug-in is loaded,
 * because names can only be resolved against it. The state helpers chain readFile/writeFile with
 * the host's state calls and stop at the first failure, leaving the error text set.
 */
#include "commands/CommandSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tidewarp::host::commands
{

bool parseDouble (const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    // strtod leaves end on the first character it could not use, so "0.5x" fails here. The
    // isfinite test turns away "inf", "nan" and overflowing input such as "1e999".
    return end != nullptr && *end == '\0' && std::isfinite (value);
}

bool parseInt64 (const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // errno must be cleared first: strtoll sets ERANGE on overflow but never resets it, so a stale
    // value would reject good input.
    errno = 0;
    value = std::strtoll (text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && errno == 0;
}

// dlopen searches the library path for a bare file name; a user means the file here.
std::string pluginPath (const std::string& path)
{
    // "plug.so" becomes "./plug.so", while "lib/plug.so" and "/opt/plug.so" are passed through
    // unchanged.
    return path.find ('/') == std::string::npos ? "./" + path : path;
}

std::string fileName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool readFile (const std::string& path, std::vector<char>& bytes, std::string& error)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        error = "cannot open " + path;
        return false;
    }
    // Reads to end of file. Reaching the end sets eof and fail but not bad, so only bad() marks a
    // read error.
    bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool writeFile (const std::string& path, const std::vector<char>& bytes, std::string& error)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    // Closing flushes the stream. Checking after close catches a failed open, a failed write and a
    // failed flush with the one test.
    out.close();
    if (! out)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<ParameterSetting> parseParameters (const std::vector<std::string>& texts)
{
    std::vector<ParameterSetting> settings;
    for (const auto& text : texts)
    {
        // The last '=' splits the text, so "cutoff=0.25" gives target "cutoff" and value 0.25, and
        // "a=b=0.3" gives target "a=b". A leading '=' (an empty target) is rejected.
        const auto equals = text.rfind ('=');
        double value = 0.0;
        if (equals == std::string::npos || equals == 0 || ! parseDouble (text.substr (equals + 1), value))
            throw UsageError { "--param wants INDEX=VALUE, got '" + text + "'" };
        if (value < 0.0 || value > 1.0)
            throw UsageError { "parameter values lie in 0..1, got '" + text + "'" };
        ParameterSetting setting;
        setting.target = text.substr (0, equals);
        setting.value = (float) value;
        settings.push_back (setting);
    }
    return settings;
}

bool applyParameters (VstHost& host, std::vector<ParameterSetting>& settings, std::string& error)
{
    for (auto& setting : settings)
    {
        long long index = -1;
        // A target that parses as a number is taken as an index, even if a parameter is named that
        // way. Only other targets are looked up by name.
        if (! parseInt64 (setting.target, index))
            index = host.findParameter (setting.target);
        // Settings are applied one at a time. When one fails, the ones before it have already been
        // set on the plug-in.
        if (index < 0 || index >= host.numParameters())
        {
            error = "no parameter '" + setting.target + "' (the plug-in has " + std::to_string (host.numParameters()) + ")";
            return false;
        }
        // The resolved index is stored back in the setting, so callers can print it afterwards.
        setting.index = (int) index;
        host.setParameter (setting.index, setting.value);
    }
    return true;
}

bool openPlugin (VstHost& host, const std::string& path)
{
    std::string error;
    if (host.load (pluginPath (path), error))
        return true;
    std::fprintf (stderr, "tidewarp-host: %s\n", error.c_str());
    return false;
}

int fail (const std::string& message)
{
    std::fprintf (stderr, "tidewarp-host: %s\n", message.c_str());
    return exitFailure;
}

bool loadStateFile (VstHost& host, const std::string& path, std::size_t& bytes, std::string& error)
{
    std::vector<char> state;
    if (! readFile (path, state, error) || ! host.setState (state, error))
        return false;
    bytes = state.size();
    return true;
}

bool saveStateFile (VstHost& host, const std::string& path, std::size_t& bytes, std::string& error)
{
    std::vector<char> state;
    if (! host.getState (state, error) || ! writeFile (path, state, error))
        return false;
    bytes = state.size();
    return true;
}

void printParameters (VstHost& host)
{
    const int count = host.numParameters();
    std::printf ("parameters (%d)\n", count);
    std::printf ("  index  %-16s %7s  %s\n", "name", "value", "display");
    for (int i = 0; i < count; ++i)
    {
        std::string display = host.parameterDisplay (i);
        const std::string label = host.parameterLabel (i);
        // The unit label follows the display text after a space, for example "0.50 dB". When the
        // label is empty, nothing is appended.
        if (! label.empty())
            display += " " + label;
        std::printf ("  %5d  %-16s %7.3f  %s\n", i, host.parameterName (i).c_str(), (double) host.getParameter (i), display.c_str());
    }
}

Arguments::Arguments (int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i)
        words.emplace_back (argv[i]);
}

std::string Arguments::positional (const char* what)
{
    for (auto it = words.begin(); it != words.end(); ++it)
    {
        // A word starting with "--" counts as an option, never as a positional.
        if (it->rfind ("--", 0) == 0)
        {
            // Skip an option together with its value.
            if (it->find ('=') == std::string::npos && takesValue (*it) && std::next (it) != words.end())
                ++it;
            continue;
        }
        std::string word = *it;
        // The positional is erased, so the next call returns the following one.
        words.erase (it);
        return word;
    }
    throw UsageError { std::string ("missing ") + what };
}

bool Arguments::flag (const std::string& name)
{
    for (auto it = words.begin(); it != words.end(); ++it)
        if (*it == name)
        {
            // Only the first occurrence is taken. A repeated flag stays behind and is then
            // reported by expectNothingElse.
            words.erase (it);
            return true;
        }
    return false;
}

std::vector<std::string> Arguments::values (const std::string& name)
{
    std::vector<std::string> found;
    // i advances only when nothing was erased, because erasing shifts the next word into slot i.
    // For example, ["--param", "0=0.5", "--param=cut=1"] yields ["0=0.5", "cut=1"] and leaves no
    // words.
    for (size_t i = 0; i < words.size();)
    {
        if (words[i] == name)
        {
            // A trailing "--name" with no word after it is an error, even if another form of it
            // was given earlier.
            if (i + 1 >= words.size())
                throw UsageError { name + " needs a value" };
            found.push_back (words[i + 1]);
            words.erase (words.begin() + (std::ptrdiff_t) i, words.begin() + (std::ptrdiff_t) i + 2);
        }
        else if (words[i].rfind (name + "=", 0) == 0)
        {
            found.push_back (words[i].substr (name.size() + 1));
            words.erase (words.begin() + (std::ptrdiff_t) i);
        }
        else
            ++i;
    }
    return found;
}

bool Arguments::value (const std::string& name, std::string& result)
{
    // All occurrences are taken first, so a duplicate is detected no matter which of the two forms
    // each occurrence used.
    const auto found = values (name);
    if (found.size() > 1)
        throw UsageError { name + " given more than once" };
    if (found.empty())
        return false;
    result = found.front();
    return true;
}

void Arguments::expectNothingElse() const
{
    if (! words.empty())
        throw UsageError { "unexpected argument '" + words.front() + "'" };
}

bool Arguments::takesValue (const std::string& option)
{
    // Only these three options are flags. Every other "--" word is assumed to consume the next
    // word when it has no '='.
    static const char* const flags[] = { "--stopped", "--help", "--with-popups" };
    for (const auto* f : flags)
        if (option == f)
            return false;
    return true;
}

} // namespace tidewarp::host::commands
