#pragma once

#include "engine/EnvelopeSegment.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <string>
#include <vector>

/** The shapes the browser offers: nine factory shapes compiled in, and the user's shape
    files in the folder "shapes" under the settings folder (one shape text per
    "*.tidewarpshape" file).

    A shape is named by its id: "init:" followed by a factory name, or the full path of a
    user file. Everything read from a file is outside input: files are read only when they
    are regular files of at most `maxShapeFileBytes`, their text reaches the XML parser only
    through the engine's guarded parse, and a text counts as a shape only when every value
    it stores is finite and every point value lies in 0..1, as the spline editor keeps them.
    Deleting touches nothing but a regular shape file directly inside the shapes folder, and
    moves it to the desktop's trash when there is one.

    The listing runs on the message thread (it only reads the folder and the files'
    attributes); reading and parsing a file may run on any thread.
*/
namespace ShapeLibrary
{
    inline constexpr const char* factoryPrefix = "init:";
    inline constexpr const char* fileExtension = ".tidewarpshape";
    inline constexpr const char* filePattern = "*.tidewarpshape";

    /** A folder of thousands of files must not make the strip endless: at most this many
        files are listed (and read, off the message thread, when they change). */
    constexpr int maxListedShapeFiles = 512;

    /** The longest shape text the writer produces (every one of the 1024 values with all its
        digits) is about 55 KB, twice that as UTF-16; a quarter of a mebibyte leaves room for
        hand-edited files and keeps a full folder cheap to read. */
    constexpr juce::int64 maxShapeFileBytes = 256 * 1024;

    /** What tells one state of a file from another: which file it is, its size and its
        modification and change times. A file rewritten in any way gets a new stamp. */
    struct FileStamp
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 size = -1, modifiedNs = 0, changedNs = 0;

        bool operator== (const FileStamp& other) const noexcept
        {
            return device == other.device && inode == other.inode && size == other.size
                && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
        }
        bool operator!= (const FileStamp& other) const noexcept { return ! operator== (other); }
    };

    using Points = std::array<double, BandPoints::arraySize>;

    /** The nine factory names, in the order the strip shows them. */
    const std::vector<std::string>& factoryShapeNames();

    /** Each factory name with its shape text. */
    const std::map<std::string, std::string>& factoryShapes();

    /** <settings folder>/shapes; not created. */
    juce::File getShapesFolder();

    /** The shapes folder, created (with any missing parents) when it is missing. */
    juce::File createShapesFolder();

    /** Creates the shapes folder, then returns the full paths of the shape files in it in
        the platform's order: regular files only (no folders, no symbolic links, no devices),
        not hidden, not in sub-folders, named "*.tidewarpshape" by the platform's case rules;
        at most `maxListedShapeFiles`. */
    std::vector<std::string> listShapeFiles();

    /** The stamp of a regular file itself (a symbolic link is not followed); false for
        anything else. */
    bool getShapeFileStamp (const std::string& path, FileStamp& stamp);

    /** Reads a user shape file whole as text: UTF-8 with or without a byte-order mark, or
        UTF-16 of either byte order with its mark; text is UTF-8 without a mark. Bytes without
        a mark are taken as they are (the guarded parse judges them). False, with text empty,
        when the path is not absolute, is not a regular file (a symbolic link, a folder, a
        pipe or device), holds more than `maxShapeFileBytes` (then nothing of it is read),
        cannot be read, or is UTF-16 cut short or with a lone surrogate. Never blocks on a
        pipe. When given, stamp receives the stamp of what was read (of the file as listed
        when it was not opened). Safe on any thread. */
    bool readShapeFile (const std::string& path, std::string& text, FileStamp* stamp = nullptr);

    /** Reads a shape text (root element of any name with a child "spline") into points.
        False when it is empty, does not pass the guarded parse, has no "spline" child, or
        stores a value that is not finite or a point value outside 0..1; points are then all
        0. */
    bool parseShapeText (const std::string& text, Points& points);

    /** The text of a shape id: the factory text, or the file's content. False when a user
        file cannot be read (see readShapeFile). */
    bool readShapeText (const std::string& id, std::string& text);

    /** Whether the path names a file that delete may touch: written in plain form (absolute,
        no "." or ".." parts), its folder exactly the shapes folder, a name that is not hidden
        and ends in ".tidewarpshape", and a regular file itself (not a symbolic link), found
        in the shapes folder itself (not through a link put in the folder's place). */
    bool isDeletableShapeFile (const std::string& path);

    enum class DeleteResult
    {
        movedToTrash,   // in the desktop's home trash, with an entry the desktop restores it from
        deleted,        // there is no trash: gone
        refused,        // not a deletable shape file: nothing touched
        failed          // a deletable shape file that could not be moved or deleted: still there
    };

    /** Moves a deletable shape file to the desktop's home trash ($XDG_DATA_HOME/Trash, laid
        out as freedesktop.org desktops share it) when that folder exists, else deletes
        it. Everything is done relative to the shapes folder opened once, without following
        links, so a folder or file replaced by a link meanwhile leads nowhere outside. A move
        that fails (a trash on another file system, say) deletes nothing. */
    DeleteResult deleteShapeFile (const std::string& path);

    /** The chosen file, with ".tidewarpshape" appended to its name when it does not end so
        (the shape would not be listed otherwise). */
    juce::File withShapeExtension (const juce::File& chosen);

    /** Writes text to a hidden temporary file beside target, flushes it to disk and renames
        it over target, then flushes the folder, so that target is either the old file or the
        whole new one, even after a crash. A replaced file's permission bits are kept (a
        read-only file is replaced all the same and stays read-only); a new file gets the
        user's defaults (0666 less the umask). False when anything fails; the old file is then
        untouched and no temporary file is left. */
    bool writeShapeFile (const juce::File& target, const std::string& text);

    /** What the strip and menus call a shape: the factory name, or the file name without
        folder (either separator) and without its last ".tidewarpshape". */
    std::string getDisplayName (const std::string& id);
}

/** True when id, or the text after its first "init:", names a factory shape. */
bool isFactoryShape (const std::string& id);

/** The factory shape text for id (same name rule as isFactoryShape); empty for any other
    id. Never throws. */
std::string getFactoryShapeXml (const std::string& id);
