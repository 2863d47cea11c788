#include "widgets/ShapeLibrary.h"

#include "engine/DataArrayXml.h"
#include "services/PropertyProxy.h"

#include <cerrno>
#include <cmath>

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

    bool desktopTrashExists()
    {
        // The same places juce::File::moveToTrash moves files to.
        return juce::File ("~/.Trash").isDirectory() || juce::File ("~/.local/share/Trash/files").isDirectory();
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

    // The iterator reads the folder lazily, so a huge folder is not listed whole. Its pattern
    // ignores letter case on every platform, so the name is checked again by the platform's
    // own rules (on Linux, "x.TIDEWARPSHAPE" is another name and not a shape file).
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

bool ShapeLibrary::isDeletableShapeFile (const std::string& path)
{
    const auto name = juce::String::fromUTF8 (path.c_str());
    if (! isPlainAbsolutePath (name))
        return false;

    const juce::File file (name);
    const auto fileName = file.getFileName();

    return file.getParentDirectory().getFullPathName() == getShapesFolder().getFullPathName()
        && ! fileName.startsWithChar ('.')
        && endsWith (fileName, fileExtension)
        && isRegularFileItself (name);
}

bool ShapeLibrary::deleteShapeFile (const std::string& path)
{
    if (! isDeletableShapeFile (path))
        return false;

    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    return desktopTrashExists() ? file.moveToTrash() : file.deleteFile();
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

    // Hidden, so that the strip never lists a half-written file; deleted by the temporary
    // file's destructor unless it has been renamed over the target.
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto temporaryPath = temporary.getFile().getFullPathName();

    const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    bool ok = writeAll (fd, text.data(), text.size());
    ok = (::fsync (fd) == 0) && ok;
    ok = (::close (fd) == 0) && ok;

    return ok && ::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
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
