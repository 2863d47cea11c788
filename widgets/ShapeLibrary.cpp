#include "widgets/ShapeLibrary.h"

#include "engine/DataArrayXml.h"
#include "services/PropertyProxy.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** One listed point of a factory shape: its position, its two handles and the type of
        the segment that ends at it. */
    struct FactoryPoint
    {
        double x, y, handle1X, handle1Y, handle2X, handle2Y;
        SegmentType type;
    };

    struct FactoryShape
    {
        const char* name;
        std::vector<FactoryPoint> points;
    };

    constexpr auto start = SegmentType::start;
    constexpr auto linear = SegmentType::linear;
    constexpr auto quadratic = SegmentType::quadratic;
    constexpr auto cubic = SegmentType::cubic;

    // y is measured from the top of the editor: y = 0 is the envelope's full level.
    const std::vector<FactoryShape>& factoryTable()
    {
        static const std::vector<FactoryShape> table {
            { "initshape",
              { { 0, 0, 0, 0, 0, 0, start },
                { 1, 0, 0.873529, 0.82243, 0.8, 0.95, linear } } },
            { "sidechain_long",
              { { 0, 0.928571, 0, 0, 0, 0, start },
                { 0.044118, 1, 0.011765, 1, 0, 0.991037, quadratic },
                { 0.355882, 0.822857, 0.225, 0.997143, 0.126471, 0.7, quadratic },
                { 0.535294, 0.031429, 0.438235, 0.714286, 0.452941, 0.06, cubic },
                { 0.975, 0, 0.641176, 0, 0, 0.631635, quadratic },
                { 1, 0.928571, 0.998529, 0.02, 0.8, 0.95, quadratic } } },
            { "sidechain_medium",
              { { 0, 0.682857, 0, 0, 0, 0, start },
                { 0.044118, 1, 0.011765, 1, 0, 0.991037, quadratic },
                { 0.319118, 0.091429, 0.185294, 1, 0.186765, 0.174286, cubic },
                { 0.982353, 0.002857, 0.404412, 0.031429, 0, 0.631635, quadratic },
                { 1, 0.682857, 0.998529, 0.02, 0.8, 0.95, quadratic } } },
            { "sidechain_short",
              { { 0, 0.865714, 0, 0, 0, 0, start },
                { 0.044118, 1, 0.011765, 1, 0, 0.991037, quadratic },
                { 0.239706, 0.057143, 0.097059, 1, 0.098529, 0.091429, cubic },
                { 0.982353, 0.002857, 0.391176, 0.025714, 0, 0.631635, quadratic },
                { 1, 0.865714, 0.998529, 0.02, 0.8, 0.95, quadratic } } },
            { "sine",
              { { 0, 0, 0, 0, 0, 0, start },
                { 0.5, 1, 0.21875, 0, 0.28125, 1, cubic },
                { 1, 0, 0.71875, 1, 0.78125, 0, cubic } } },
            { "filtershape_1",
              { { 0, 0.965714, 0, 0, 0, 0, start },
                { 0.030882, 0.802857, 0.002941, 0.964865, 0.172059, 0.97027, linear },
                { 0.244118, 0.908571, 0.072059, 0.908571, 0.089706, 0.672973, quadratic },
                { 1, 0.965714, 0.827941, 0.910811, 0.844118, 0.940541, linear } } },
            { "filtershape_2",
              { { 0, 0.965714, 0, 0, 0, 0, start },
                { 0.001471, 0.282857, 0.001471, 0.964865, 0.172059, 0.97027, linear },
                { 0.551471, 0.977143, 0.020588, 0.965714, 0.207353, 0.954286, cubic },
                { 1, 0.965714, 0.827941, 0.910811, 0.844118, 0.940541, linear } } },
            { "filtershape_3",
              { { 0, 0.925714, 0, 0, 0, 0, start },
                { 0.101471, 0.705714, 0.001471, 0.964865, 0.172059, 0.97027, linear },
                { 0.594118, 0.877143, 0.207353, 0.954286, 0.207353, 0.954286, linear },
                { 1, 0.925714, 0.827941, 0.910811, 0.844118, 0.940541, linear } } },
            { "filtershape_4",
              { { 0, 0.797143, 0, 0, 0, 0, start },
                { 0.020588, 0.08, 0.001471, 0.964865, 0.172059, 0.97027, linear },
                { 0.55, 0.808571, 0.022059, 0.797143, 0.205882, 0.785714, cubic },
                { 1, 0.797143, 0.827941, 0.910811, 0.844118, 0.940541, linear } } },
        };
        return table;
    }

    double storedType (SegmentType type)
    {
        return (double) static_cast<int> (type) / 100.0;
    }

    /** The band point array of a factory shape as the point writer stores it: every listed
        point with the handle-1 speed the writer gives a speed of 0, every later point an end
        marker. */
    ShapeLibrary::Points pointsOf (const FactoryShape& shape)
    {
        using namespace BandPoints;
        ShapeLibrary::Points points {};
        int index = 0;

        for (const auto& p : shape.points)
        {
            points[(size_t) indexOf (index, pointX)] = p.x;
            points[(size_t) indexOf (index, pointY)] = p.y;
            points[(size_t) indexOf (index, handle1X)] = p.handle1X;
            points[(size_t) indexOf (index, handle1Y)] = p.handle1Y;
            points[(size_t) indexOf (index, handle2X)] = p.handle2X;
            points[(size_t) indexOf (index, handle2Y)] = p.handle2Y;
            points[(size_t) indexOf (index, segmentType)] = storedType (p.type);
            points[(size_t) indexOf (index, modulationGroupStart[1] + modulationSpeed)] = handle1ZeroSpeed;
            ++index;
        }

        for (; index < maxPoints; ++index)
            points[(size_t) indexOf (index, segmentType)] = storedType (SegmentType::endMarker);

        return points;
    }

    std::string shapeTextOf (const ShapeLibrary::Points& points)
    {
        juce::XmlElement root ("Spline");
        writeDataArray (points.data(), "spline", root, BandPoints::arraySize);
        return root.toString().toStdString();
    }

    /** The factory name an id refers to: the text after its first "init:", else the id. */
    std::string factoryNameOf (const std::string& id)
    {
        const auto prefix = id.find (ShapeLibrary::factoryPrefix);
        return prefix == std::string::npos ? id : id.substr (prefix + std::char_traits<char>::length (ShapeLibrary::factoryPrefix));
    }

    bool endsWith (const juce::String& text, const char* suffix)
    {
        return juce::File::areFileNamesCaseSensitive() ? text.endsWith (suffix) : text.endsWithIgnoreCase (suffix);
    }

    ShapeLibrary::FileStamp stampOf (const struct stat& info)
    {
        ShapeLibrary::FileStamp stamp;
        stamp.device = (juce::uint64) info.st_dev;
        stamp.inode = (juce::uint64) info.st_ino;
        stamp.size = (juce::int64) info.st_size;
        stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
        stamp.changedNs = (juce::int64) info.st_ctim.tv_sec * 1000000000 + (juce::int64) info.st_ctim.tv_nsec;
        return stamp;
    }

    bool isRegularFileItself (const juce::String& path, juce::int64* size = nullptr)
    {
        struct stat info {};
        if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
            return false;
        if (size != nullptr)
            *size = (juce::int64) info.st_size;
        return true;
    }

    /** A plain absolute path: no empty, "." or ".." parts, so that it means what it says. */
    bool isPlainAbsolutePath (const juce::String& path)
    {
        if (! path.startsWithChar ('/') || path.length() < 2)
            return false;

        juce::StringArray parts;
        parts.addTokens (path.substring (1), "/", "");
        for (const auto& part : parts)
            if (part.isEmpty() || part == "." || part == "..")
                return false;
        return true;
    }

    void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    /** A file's bytes as a text reader takes them: a UTF-8 byte-order mark is dropped, UTF-16
        with its mark (either byte order) becomes UTF-8, and bytes without a mark stay as they
        are. False for UTF-16 that is cut in the middle of a character or holds a lone
        surrogate: no text reader agrees on what that says. */
    bool decodeText (std::string& bytes)
    {
        const auto byte = [&bytes] (size_t i) { return (juce::uint32) (unsigned char) bytes[i]; };
        const auto size = bytes.size();

        if (size >= 3 && byte (0) == 0xef && byte (1) == 0xbb && byte (2) == 0xbf)
        {
            bytes.erase (0, 3);
            return true;
        }

        const bool littleEndian = size >= 2 && byte (0) == 0xff && byte (1) == 0xfe;
        const bool bigEndian = size >= 2 && byte (0) == 0xfe && byte (1) == 0xff;
        if (! littleEndian && ! bigEndian)
            return true;
        if (size % 2 != 0)
            return false;

        const auto unit = [&] (size_t i) { return littleEndian ? byte (i) | (byte (i + 1) << 8) : (byte (i) << 8) | byte (i + 1); };

        std::string text;
        text.reserve (size);
        for (size_t i = 2; i < size; i += 2)
        {
            auto c = unit (i);
            if (c >= 0xdc00 && c < 0xe000)
                return false;
            if (c >= 0xd800 && c < 0xdc00)
            {
                if (i + 2 >= size)
                    return false;
                const auto low = unit (i + 2);
                if (low < 0xdc00 || low >= 0xe000)
                    return false;
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            }
            appendUtf8 (text, c);
        }
        bytes = std::move (text);
        return true;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += written;
            size -= (size_t) written;
        }
        return true;
    }
}

//==============================================================================
const std::vector<std::string>& ShapeLibrary::factoryShapeNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& shape : factoryTable())
            list.emplace_back (shape.name);
        return list;
    }();
    return names;
}

const std::map<std::string, std::string>& ShapeLibrary::factoryShapes()
{
    static const std::map<std::string, std::string> shapes = [] {
        std::map<std::string, std::string> texts;
        for (const auto& shape : factoryTable())
            texts.emplace (shape.name, shapeTextOf (pointsOf (shape)));
        return texts;
    }();
    return shapes;
}

bool isFactoryShape (const std::string& id)
{
    const auto& shapes = ShapeLibrary::factoryShapes();
    return shapes.find (factoryNameOf (id)) != shapes.end();
}

std::string getFactoryShapeXml (const std::string& id)
{
    const auto& shapes = ShapeLibrary::factoryShapes();
    const auto found = shapes.find (factoryNameOf (id));
    return found != shapes.end() ? found->second : std::string();
}

//==============================================================================
juce::File ShapeLibrary::getShapesFolder()
{
    return PropertyProxy::settingsFileFor ("Tidewarp").getParentDirectory().getChildFile ("shapes");
}

juce::File ShapeLibrary::createShapesFolder()
{
    auto folder = getShapesFolder();
    folder.createDirectory();
    return folder;
}

std::vector<std::string> ShapeLibrary::listShapeFiles()
{
    const auto folder = createShapesFolder();
    std::vector<std::string> paths;

    // The iterator reads the folder lazily, so a huge folder is not listed whole. The listing
    // is case-sensitive on Linux: the iterator's own match ignores letter case (JUCE's fnmatch
    // with FNM_CASEFOLD), so each name is checked again by the platform's rules and
    // "x.TIDEWARPSHAPE", another name here, is not a shape file.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, filePattern,
                                                             juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        if ((int) paths.size() >= maxListedShapeFiles)
            break;

        const auto path = entry.getFile().getFullPathName();
        if (endsWith (entry.getFile().getFileName(), fileExtension) && isRegularFileItself (path))
            paths.push_back (path.toStdString());
    }
    return paths;
}

bool ShapeLibrary::getShapeFileStamp (const std::string& path, FileStamp& stamp)
{
    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    stamp = stampOf (info);
    return true;
}

bool ShapeLibrary::readShapeFile (const std::string& path, std::string& text, FileStamp* stamp)
{
    text.clear();
    const auto name = juce::String::fromUTF8 (path.c_str());
    FileStamp listed;

    if (! juce::File::isAbsolutePath (name) || ! getShapeFileStamp (name.toStdString(), listed))
        return false;
    if (stamp != nullptr)
        *stamp = listed;
    if (listed.size > maxShapeFileBytes)
        return false;

    // Checked again on the open file: the name may have been replaced meanwhile. A pipe put
    // in its place must not block the editor, hence no waiting on open.
    const int fd = ::open (name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    if (ok && stamp != nullptr)
        *stamp = stampOf (info);
    ok = ok && (juce::int64) info.st_size <= maxShapeFileBytes;

    if (ok)
    {
        std::string content ((size_t) info.st_size + 1, '\0');
        size_t filled = 0;

        while (filled < content.size())
        {
            const auto got = ::read (fd, content.data() + filled, content.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            filled += (size_t) got;
        }

        // A file that grew past its size while being read is not taken either.
        if (ok && filled <= (size_t) maxShapeFileBytes && filled <= (size_t) info.st_size)
        {
            content.resize (filled);
            ok = decodeText (content);
            if (ok)
                text = std::move (content);
        }
        else
        {
            ok = false;
        }
    }

    ::close (fd);
    return ok;
}

bool ShapeLibrary::parseShapeText (const std::string& text, Points& points)
{
    points.fill (0.0);

    const auto root = parseXmlText (text.data(), text.size());
    if (root == nullptr)
        return false;

    const auto* spline = findChildIgnoringCase (*root, "spline");
    if (spline == nullptr)
        return false;

    Points read {};
    readDataArray (*spline, read.data(), BandPoints::arraySize);

    const auto pointValues = (size_t) (BandPoints::maxPoints * BandPoints::valuesPerPoint);
    for (size_t i = 0; i < read.size(); ++i)
    {
        // NaN fails every comparison, so finiteness is tested on its own.
        if (! std::isfinite (read[i]))
            return false;
        if (i < pointValues && (read[i] < 0.0 || read[i] > 1.0))
            return false;
    }

    points = read;
    return true;
}

bool ShapeLibrary::readShapeText (const std::string& id, std::string& text)
{
    if (isFactoryShape (id))
    {
        text = getFactoryShapeXml (id);
        return true;
    }
    return readShapeFile (id, text);
}

namespace
{
    /** A file descriptor, closed when it goes. */
    struct OpenDescriptor
    {
        explicit OpenDescriptor (int descriptor = -1) noexcept : fd (descriptor) {}
        ~OpenDescriptor() { if (fd >= 0) ::close (fd); }
        OpenDescriptor (const OpenDescriptor&) = delete;
        OpenDescriptor& operator= (const OpenDescriptor&) = delete;

        bool isOpen() const noexcept { return fd >= 0; }
        int fd;
    };

    /** The folder itself: a symbolic link put in its place is not opened. */
    int openFolderAt (int parent, const char* path)
    {
        return ::openat (parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    /** The name of the file a path names when delete may touch it by its text alone: a plain
        absolute path whose folder is the shapes folder, a name that is not hidden and ends in
        ".tidewarpshape". Empty for any other path. The name never holds a '/'. */
    std::string deletableName (const std::string& path)
    {
        const auto text = juce::String::fromUTF8 (path.c_str());
        if (! isPlainAbsolutePath (text))
            return {};

        const juce::File file (text);
        const auto fileName = file.getFileName();
        if (file.getParentDirectory().getFullPathName() != ShapeLibrary::getShapesFolder().getFullPathName()
            || fileName.startsWithChar ('.') || ! endsWith (fileName, ShapeLibrary::fileExtension)
            || fileName.containsChar ('/'))
            return {};
        return fileName.toStdString();
    }

    bool isRegularFileIn (int folder, const std::string& name)
    {
        struct stat info {};
        return ::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode);
    }

    /** The home trash of the desktop: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when the
        variable is not set to an absolute path. */
    juce::File homeTrashFolder()
    {
        const char* dataHome = std::getenv ("XDG_DATA_HOME");
        const auto base = dataHome != nullptr && dataHome[0] == '/' ? juce::File (juce::String::fromUTF8 (dataHome))
                                                                    : juce::File ("~/.local/share");
        return base.getChildFile ("Trash");
    }

    /** A path as a trash entry stores it: every byte outside the unreserved URI characters
        and '/' written as %XX. */
    std::string percentEncoded (const std::string& path)
    {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string encoded;
        for (const char character : path)
        {
            const auto c = static_cast<unsigned char> (character);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
            {
                encoded += (char) c;
            }
            else
            {
                encoded += '%';
                encoded += hex[c >> 4];
                encoded += hex[c & 0x0F];
            }
        }
        return encoded;
    }

    /** Now, in local time, as the trash entry's DeletionDate (YYYY-MM-DDThh:mm:ss). */
    std::string localDeletionDate()
    {
        const std::time_t now = std::time (nullptr);
        std::tm local {};
        char text[32] = {};
        if (::localtime_r (&now, &local) == nullptr || std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local) == 0)
            return {};
        return text;
    }

    /** The name the n-th try gives a trashed file: the name itself, then "name.2.tidewarpshape"
        and so on. */
    std::string trashName (const std::string& name, int attempt)
    {
        if (attempt == 1)
            return name;
        const auto extension = std::char_traits<char>::length (ShapeLibrary::fileExtension);
        return name.substr (0, name.size() - extension) + "." + std::to_string (attempt) + ShapeLibrary::fileExtension;
    }

    /** Renames without replacing anything at the destination; where the file system cannot
        promise that, the trash entry created with O_EXCL already claims the name. */
    bool renameWithoutReplacing (int fromFolder, const char* from, int toFolder, const char* to)
    {
        if (::renameat2 (fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        return ::renameat (fromFolder, from, toFolder, to) == 0;
    }

    constexpr int maxTrashNameAttempts = 1000;

    /** Moves the file `name` of the open shapes folder into the home trash so that the
        desktop can restore it: its entry info/NAME.trashinfo is written first (O_EXCL, so
        that no other trashing program gets the same name), then the file is renamed into
        files/NAME. False on any failure, with the file where it was and no entry left; a
        trash on another file system fails the rename (EXDEV) in the same way. */
    bool moveToHomeTrash (int shapes, const std::string& name, const std::string& originalPath, int trash)
    {
        ::mkdirat (trash, "files", 0700);
        ::mkdirat (trash, "info", 0700);
        const OpenDescriptor files (openFolderAt (trash, "files")), info (openFolderAt (trash, "info"));
        if (! files.isOpen() || ! info.isOpen())
            return false;

        const auto date = localDeletionDate();
        if (date.empty())
            return false;
        const auto entry = "[Trash Info]\nPath=" + percentEncoded (originalPath) + "\nDeletionDate=" + date + "\n";

        for (int attempt = 1; attempt <= maxTrashNameAttempts; ++attempt)
        {
            const auto candidate = trashName (name, attempt);
            const auto entryName = candidate + ".trashinfo";

            struct stat existing {};
            if (::fstatat (files.fd, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
                continue;   // a file without its entry still owns its name

            const int fd = ::openat (info.fd, entryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return false;
            }

            bool written = writeAll (fd, entry.data(), entry.size());
            written = ::fsync (fd) == 0 && written;
            written = ::close (fd) == 0 && written;

            if (written && renameWithoutReplacing (shapes, name.c_str(), files.fd, candidate.c_str()))
                return true;

            const bool nameTaken = written && errno == EEXIST;
            ::unlinkat (info.fd, entryName.c_str(), 0);
            if (! nameTaken)
                return false;
        }
        return false;
    }
}

bool ShapeLibrary::isDeletableShapeFile (const std::string& path)
{
    const auto name = deletableName (path);
    if (name.empty())
        return false;

    const OpenDescriptor shapes (openFolderAt (AT_FDCWD, getShapesFolder().getFullPathName().toRawUTF8()));
    return shapes.isOpen() && isRegularFileIn (shapes.fd, name);
}

ShapeLibrary::DeleteResult ShapeLibrary::deleteShapeFile (const std::string& path)
{
    // Checked and removed relative to the folder opened once: a folder or file replaced by a
    // symbolic link after the listing leads nowhere outside. Should the file itself be
    // replaced by a link between the check and the removal, the link is what goes.
    const auto name = deletableName (path);
    if (name.empty())
        return DeleteResult::refused;

    const auto folder = getShapesFolder().getFullPathName();
    const OpenDescriptor shapes (openFolderAt (AT_FDCWD, folder.toRawUTF8()));
    if (! shapes.isOpen() || ! isRegularFileIn (shapes.fd, name))
        return DeleteResult::refused;

    // A desktop with a trash gets the file back from there; a move that fails removes
    // nothing. Only without a trash is the file deleted, as it always was. (The trash folder
    // is the user's own and may be a link the user made; its files/ and info/ may not.)
    const OpenDescriptor trash (::open (homeTrashFolder().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (trash.isOpen())
    {
        const auto originalPath = (folder + "/").toStdString() + name;
        return moveToHomeTrash (shapes.fd, name, originalPath, trash.fd) ? DeleteResult::movedToTrash : DeleteResult::failed;
    }
    if (errno != ENOENT)
        return DeleteResult::failed;

    return ::unlinkat (shapes.fd, name.c_str(), 0) == 0 ? DeleteResult::deleted : DeleteResult::failed;
}

juce::File ShapeLibrary::withShapeExtension (const juce::File& chosen)
{
    if (chosen == juce::File() || endsWith (chosen.getFileName(), fileExtension))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + fileExtension);
}

bool ShapeLibrary::writeShapeFile (const juce::File& target, const std::string& text)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    const auto folderPath = target.getParentDirectory().getFullPathName();
    const auto name = target.getFileName().toStdString();
    const OpenDescriptor folder (::open (folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! folder.isOpen() || name.empty())
        return false;

    // A replaced file keeps its permission bits (a read-only one stays read-only: the rename
    // needs only the folder to be writable); a new one gets the user's defaults (the umask).
    struct stat old {};
    const bool replaces = ::fstatat (folder.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (old.st_mode);

    // Hidden, so that the strip never lists a half-written file.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = "." + name + ".tmp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
        fd = ::openat (folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = ! replaces || ::fchmod (fd, old.st_mode & 0777) == 0;
    ok = writeAll (fd, text.data(), text.size()) && ok;
    ok = (::fsync (fd) == 0) && ok;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::renameat (folder.fd, temporary.c_str(), folder.fd, name.c_str()) == 0;

    if (! ok)
    {
        ::unlinkat (folder.fd, temporary.c_str(), 0);
        return false;
    }

    // The rename itself reaches the disk too: after a crash the folder holds the old file or
    // the new one, never neither. A folder that cannot be flushed (some file systems refuse)
    // fails the save only on an error of the disk itself.
    return ::fsync (folder.fd) == 0 || errno != EIO;
}

std::string ShapeLibrary::getDisplayName (const std::string& id)
{
    if (isFactoryShape (id))
    {
        const auto prefix = id.rfind (factoryPrefix);
        return prefix == std::string::npos ? id : id.substr (prefix + std::char_traits<char>::length (factoryPrefix));
    }

    const auto separator = id.find_last_of ("/\\");
    auto name = separator == std::string::npos ? id : id.substr (separator + 1);
    const auto extension = name.rfind (fileExtension);
    if (extension != std::string::npos)
        name.erase (extension);
    return name;
}
