/*
 * Locates and edits the plug-in's per-user XML properties file with plain string search instead of
 * an XML parser. defaultPath builds the location from the home folder and user-dirs.dirs. setValue
 * does one of two things: it swaps every VALUE element whose escaped name matches for a new
 * self-closing element, or it inserts one inside PROPERTIES. It then writes the result to a
 * per-process temporary file and renames that over the original. Names are compared in their
 * escaped form because the same escaped helper builds both the searched name and the written
 * element.
 */
#include "host/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <unistd.h>

namespace tidewarp::host
{

namespace
{
// At 16 MiB; a larger file is refused rather than read into memory.
constexpr std::uintmax_t maxSettingsBytes = 16u << 20;

// Escapes the four characters that would end or break a double-quoted attribute, so a"b becomes
// a&quot;b. Every other byte, apostrophes included, passes through unchanged.
std::string escaped (const std::string& text)
{
    std::string result;
    for (const char c : text)
    {
        switch (c)
        {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '"': result += "&quot;"; break;
            default: result += c;
        }
    }
    return result;
}

// The value of attribute `name` inside one start tag, or false when the tag has none.
bool attribute (const std::string& tag, const std::string& name, std::string& value)
{
    // Every occurrence of name=" is tried, because the first one may belong to a longer attribute
    // name.
    for (std::size_t at = tag.find (name + "=\""); at != std::string::npos; at = tag.find (name + "=\"", at + 1))
    {
        // Requiring whitespace before the match is what tells name=" apart from the tail of
        // xname=".
        const char before = at > 0 ? tag[at - 1] : ' ';
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r')
            continue; // "xname=" is another attribute
        const auto start = at + name.size() + 2;
        const auto end = tag.find ('"', start);
        // An unterminated value ends the search and counts as no attribute.
        if (end == std::string::npos)
            return false;
        value = tag.substr (start, end - start);
        return true;
    }
    return false;
}

// Replaces every VALUE element named `key` by `element`; false when there is none.
bool replaceElements (std::string& text, const std::string& key, const std::string& element)
{
    bool replaced = false;
    // Resuming from at + 1 skips the element just written, which begins at at, so a replacement is
    // never matched again.
    for (std::size_t at = text.find ("<VALUE"); at != std::string::npos; at = text.find ("<VALUE", at + 1))
    {
        const auto tagEnd = text.find ('>', at);
        if (tagEnd == std::string::npos)
            break;
        const std::string tag = text.substr (at, tagEnd - at);
        std::string name;
        // The stored name is not unescaped, so the key is escaped instead; for a key with '&',
        // both sides then read &amp;.
        if (! attribute (tag, "name", name) || name != escaped (key))
            continue;
        std::size_t end = tagEnd + 1;
        // A tag whose last character before '>' is '/' is self-closing, and the element ends right
        // after its '>'.
        if (text[tagEnd - 1] != '/')
        {
            // A value holding an XML element of its own: it runs to its closing tag.
            const auto close = text.find ("</VALUE>", tagEnd);
            // An element with no closing tag is left in place, and the search goes on.
            if (close == std::string::npos)
                continue;
            // 8 is the length of "</VALUE>".
            end = close + 8;
        }
        text.replace (at, end - at, element);
        replaced = true;
    }
    return replaced;
}
} // namespace

std::string SettingsFile::defaultPath()
{
    namespace fs = std::filesystem;
    std::string home;
    // A non-empty HOME takes precedence; the password database is consulted only when it is unset
    // or empty.
    if (const char* variable = std::getenv ("HOME"); variable != nullptr && *variable != '\0')
        home = variable;
    else if (const auto* user = getpwuid (getuid()); user != nullptr && user->pw_dir != nullptr)
        home = user->pw_dir;
    if (home.empty())
        return {};

    // The same reading of user-dirs.dirs as the plug-in's toolkit: the first line that starts
    // with the name and names an existing folder, "$HOME" replaced, the text after '='
    // trimmed and unquoted.
    std::string folder = home + "/.config";
    std::ifstream dirs (home + "/.config/user-dirs.dirs");
    for (std::string line; std::getline (dirs, line);)
    {
        line.erase (0, line.find_first_not_of (" \t"));
        // rfind from position 0 acts as a prefix test on the trimmed line.
        if (line.rfind ("XDG_CONFIG_HOME", 0) != 0)
            continue;
        // Every "$HOME" is expanded, so "$HOME/cfg" becomes the home folder followed by /cfg.
        for (std::size_t at; (at = line.find ("$HOME")) != std::string::npos;)
            line.replace (at, 5, home);
        const auto equals = line.find ('=');
        std::string value = equals == std::string::npos ? std::string() : line.substr (equals + 1);
        value.erase (0, value.find_first_not_of (" \t\r"));
        value.erase (value.find_last_not_of (" \t\r") + 1);
        // One quote character is dropped from each end, whether or not the two match.
        if (! value.empty() && (value.front() == '"' || value.front() == '\''))
            value.erase (0, 1);
        if (! value.empty() && (value.back() == '"' || value.back() == '\''))
            value.pop_back();
        std::error_code code;
        // A line naming a folder that does not exist is passed over, so a later line may still
        // win; with no match, the folder stays at ~/.config.
        if (! value.empty() && fs::is_directory (value, code))
        {
            folder = value;
            break;
        }
    }
    return folder + "/Tidewarp/Tidewarp.settings";
}

bool SettingsFile::setValue (const std::string& path, const std::string& key, const std::string& value, std::string& error)
{
    namespace fs = std::filesystem;
    if (path.empty() || key.empty())
    {
        error = "no settings file or key";
        return false;
    }

    // Both the key and the value are escaped, so the element is the exact text that
    // replaceElements compares against.
    const std::string element = "<VALUE name=\"" + escaped (key) + "\" val=\"" + escaped (value) + "\"/>";
    std::string text;
    std::error_code code;
    if (fs::exists (path, code))
    {
        // When file_size fails with an error_code, it returns the largest uintmax_t, which exceeds
        // the limit, so a file whose size cannot be read is refused as well.
        if (! fs::is_regular_file (path, code) || fs::file_size (path, code) > maxSettingsBytes)
        {
            error = path + " is not a settings file";
            return false;
        }
        std::ifstream in (path, std::ios::binary);
        text.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
        // Reading to the end sets eofbit together with failbit, so only a failure without eof
        // counts as a read error.
        if (! in && ! in.eof())
        {
            error = "cannot read " + path;
            return false;
        }

        if (! replaceElements (text, key, element))
        {
            // The element goes just before the last </PROPERTIES>, and only when an opening
            // <PROPERTIES comes before it; a find that returns npos is never less than close.
            if (const auto close = text.rfind ("</PROPERTIES>"); close != std::string::npos && text.find ("<PROPERTIES") < close)
                text.insert (close, "  " + element + "\n");
            else if (const auto empty = text.find ("<PROPERTIES/>"); empty != std::string::npos)
                text.replace (empty, 13, "<PROPERTIES>\n  " + element + "\n</PROPERTIES>");
            else
            {
                error = path + " is not a properties file in XML; left as it is";
                return false;
            }
        }
    }
    else
    {
        // Any failure to create the folder shows up as the write below failing.
        fs::create_directories (fs::path (path).parent_path(), code);
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  " + element + "\n</PROPERTIES>\n";
    }

    // The process id keeps the temporary names of hosts running at the same time apart.
    const std::string temporary = path + ".tmp" + std::to_string ((long) getpid());
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (text.data(), (std::streamsize) text.size());
        out.close();
        // The stream is checked after close, so a failed final flush counts as a write error too.
        if (! out)
        {
            fs::remove (temporary, code);
            error = "cannot write " + path;
            return false;
        }
    }
    // rename replaces the target in one step within a file system, so a reader sees either the old
    // file or the new one.
    fs::rename (temporary, path, code);
    if (code)
    {
        fs::remove (temporary, code);
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

} // namespace tidewarp::host
