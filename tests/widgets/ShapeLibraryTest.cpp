/*
 * Checks the shape library against the engine and the file system. The factory shapes, read
 * through both the processor's loader and the browser's parser, must match a table value for
 * value, and factory ids and display names follow fixed spelling rules. The ShapeFolderTest
 * fixture wipes the shapes folder's parent before and after each test, and the trash under
 * XDG_DATA_HOME after it, so each test starts with no folder. The folder tests cover listing,
 * reading with a size cap, deleting only plain shape files directly in the folder (into the
 * desktop trash when one exists), and writes that replace a file whole and keep its permission
 * bits. Helpers build the expected 1024-value band from the per-point table, read trash entries
 * and check file modes.
 */
#include "widgets/ShapeLibrary.h"

#include "engine/PluginState.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include "support/ShapeTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
    using shapetest::folder;
    using shapetest::pathOf;

    // Fixture for the tests that touch the user's shapes folder. It works on the folder's parent,
    // so files written beside the folder, such as outside.tidewarpshape or the elsewhere folder,
    // go with it.
    struct ShapeFolderTest : ::testing::Test
    {
        // Starting without the folder matters: the listing test asserts that the folder is absent
        // and that listing creates it.
        void SetUp() override { folder().getParentDirectory().deleteRecursively(); }
        void TearDown() override
        {
            folder().getParentDirectory().deleteRecursively();
            // The delete tests move files into this trash, so it is emptied too; clearing the
            // settings folder alone would leave them behind.
            trashFolder().deleteRecursively();
        }

        /** The home trash the tests' private home has (XDG_DATA_HOME is set there). */
        static juce::File trashFolder() { return juce::File (juce::String::fromUTF8 (std::getenv ("XDG_DATA_HOME"))).getChildFile ("Trash"); }
    };

    // Returns the permission, setuid, setgid and sticky bits of the path itself. lstat does not
    // follow a final symlink, and the mask drops the file-type bits. When lstat fails, the failure
    // is recorded and the zeroed struct gives 0.
    mode_t modeOf (const juce::File& file)
    {
        struct stat info {};
        EXPECT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFullPathName();
        return info.st_mode & 07777;
    }

    /** The value of a "Key=value" line of a trash entry; empty when the line is missing. */
    juce::String entryValue (const juce::StringArray& lines, const juce::String& key)
    {
        // The first line starting with "Key=" wins, and only the text after its first '=' is
        // returned, so a value that itself holds '=' stays whole. "Path" never matches a "PathX="
        // line.
        for (const auto& line : lines)
            if (line.startsWith (key + "="))
                return line.fromFirstOccurrenceOf ("=", false, false);
        return {};
    }

    /** A percent-encoded path back as bytes (UTF-8). */
    std::string percentDecoded (const juce::String& text)
    {
        // Works byte by byte: a '%' followed by two hex digits becomes that byte, so an encoded
        // multi-byte UTF-8 character comes back as its original bytes. Any other '%', such as a
        // trailing "%2", is copied as it stands. Example: "a%20b" gives "a b".
        const auto raw = text.toStdString();
        std::string decoded;
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit ((unsigned char) raw[i + 1]) && std::isxdigit ((unsigned char) raw[i + 2]))
            {
                decoded += (char) std::stoi (raw.substr (i + 1, 2), nullptr, 16);
                // Skips the two digits just consumed; the loop's own increment passes the '%'.
                i += 2;
            }
            else
            {
                decoded += raw[i];
            }
        }
        return decoded;
    }

    /** One point as the factory table lists it: x, y, handle 1 x, y, handle 2 x, y, the
        stored segment type. */
    struct Row
    {
        double x, y, h1x, h1y, h2x, h2y, type;
    };

    struct Expected
    {
        const char* name;
        std::vector<Row> rows;
    };

    // Segment types are stored as hundredths in a double: start 0, linear 0.01, quadratic 0.02,
    // cubic 0.03. bandArrayOf marks unused points with 0.1.
    constexpr double startType = 0.0, linearType = 0.01, quadraticType = 0.02, cubicType = 0.03;

    // The order here is the order factoryShapeNames() must return, since the test compares them by
    // index. Each shape starts with a start point at x 0 and ends at x 1, and its first and last
    // points share one y. The table is built once as a function-local static.
    const std::vector<Expected>& expectedFactoryShapes()
    {
        static const std::vector<Expected> shapes {
            { "initshape", { { 0, 0, 0, 0, 0, 0, startType }, { 1, 0, 0.873529, 0.82243, 0.8, 0.95, linearType } } },
            { "sidechain_long",
              { { 0, 0.928571, 0, 0, 0, 0, startType },
                { 0.044118, 1, 0.011765, 1, 0, 0.991037, quadraticType },
                { 0.355882, 0.822857, 0.225, 0.997143, 0.126471, 0.7, quadraticType },
                { 0.535294, 0.031429, 0.438235, 0.714286, 0.452941, 0.06, cubicType },
                { 0.975, 0, 0.641176, 0, 0, 0.631635, quadraticType },
                { 1, 0.928571, 0.998529, 0.02, 0.8, 0.95, quadraticType } } },
            { "sidechain_medium",
              { { 0, 0.682857, 0, 0, 0, 0, startType },
                { 0.044118, 1, 0.011765, 1, 0, 0.991037, quadraticType },
                { 0.319118, 0.091429, 0.185294, 1, 0.186765, 0.174286, cubicType },
                { 0.982353, 0.002857, 0.404412, 0.031429, 0, 0.631635, quadraticType },
                { 1, 0.682857, 0.998529, 0.02, 0.8, 0.95, quadraticType } } },
            { "sidechain_short",
              { { 0, 0.865714, 0, 0, 0, 0, startType },
                { 0.044118, 1, 0.011765, 1, 0, 0.991037, quadraticType },
                { 0.239706, 0.057143, 0.097059, 1, 0.098529, 0.091429, cubicType },
                { 0.982353, 0.002857, 0.391176, 0.025714, 0, 0.631635, quadraticType },
                { 1, 0.865714, 0.998529, 0.02, 0.8, 0.95, quadraticType } } },
            { "sine",
              { { 0, 0, 0, 0, 0, 0, startType },
                { 0.5, 1, 0.21875, 0, 0.28125, 1, cubicType },
                { 1, 0, 0.71875, 1, 0.78125, 0, cubicType } } },
            { "filtershape_1",
              { { 0, 0.965714, 0, 0, 0, 0, startType },
                { 0.030882, 0.802857, 0.002941, 0.964865, 0.172059, 0.97027, linearType },
                { 0.244118, 0.908571, 0.072059, 0.908571, 0.089706, 0.672973, quadraticType },
                { 1, 0.965714, 0.827941, 0.910811, 0.844118, 0.940541, linearType } } },
            { "filtershape_2",
              { { 0, 0.965714, 0, 0, 0, 0, startType },
                { 0.001471, 0.282857, 0.001471, 0.964865, 0.172059, 0.97027, linearType },
                { 0.551471, 0.977143, 0.020588, 0.965714, 0.207353, 0.954286, cubicType },
                { 1, 0.965714, 0.827941, 0.910811, 0.844118, 0.940541, linearType } } },
            { "filtershape_3",
              { { 0, 0.925714, 0, 0, 0, 0, startType },
                { 0.101471, 0.705714, 0.001471, 0.964865, 0.172059, 0.97027, linearType },
                { 0.594118, 0.877143, 0.207353, 0.954286, 0.207353, 0.954286, linearType },
                { 1, 0.925714, 0.827941, 0.910811, 0.844118, 0.940541, linearType } } },
            { "filtershape_4",
              { { 0, 0.797143, 0, 0, 0, 0, startType },
                { 0.020588, 0.08, 0.001471, 0.964865, 0.172059, 0.97027, linearType },
                { 0.55, 0.808571, 0.022059, 0.797143, 0.205882, 0.785714, cubicType },
                { 1, 0.797143, 0.827941, 0.910811, 0.844118, 0.940541, linearType } } },
        };
        return shapes;
    }

    /** The whole band array the table describes: the listed points with the handle-1 speed
        0.49751243781094534, end markers (0.1) in every later point, 0 everywhere else. */
    std::vector<double> bandArrayOf (const Expected& shape)
    {
        // The band holds 16 points of 30 values. Point p starts at 30p: offsets 1 to 7 hold the
        // row, offset 16 the handle-1 speed, and every other offset stays 0. A point past the
        // table gets only 0.1 at offset 7, its type slot; for the three-point sine, point 3 gets
        // it at index 97. Indices 480 to 1023 are all 0.
        std::vector<double> values (1024, 0.0);
        for (int p = 0; p < 16; ++p)
        {
            const int b = 30 * p;
            if (p < (int) shape.rows.size())
            {
                const auto& r = shape.rows[(size_t) p];
                const double row[] = { r.x, r.y, r.h1x, r.h1y, r.h2x, r.h2y, r.type };
                for (int k = 0; k < 7; ++k)
                    values[(size_t) (b + 1 + k)] = row[k];
                values[(size_t) (b + 16)] = 0.49751243781094534;
            }
            else
            {
                values[(size_t) (b + 7)] = 0.1;
            }
        }
        return values;
    }
}

TEST (ShapeLibraryTest, FactoryShapesReadBackExactlyAsTabled)
{
    TransportGlobals::setSampleRate (44100.0);
    TidewarpAudioProcessor processor;

    const auto& expected = expectedFactoryShapes();
    // Asserting the size first keeps the index into factoryShapeNames() in range inside the loop.
    ASSERT_EQ (ShapeLibrary::factoryShapeNames().size(), expected.size());

    for (size_t s = 0; s < expected.size(); ++s)
    {
        const std::string name = expected[s].name;
        SCOPED_TRACE (name);
        EXPECT_EQ (ShapeLibrary::factoryShapeNames()[s], name);   // the strip's order

        // Through the engine's reader into a band and back, every one of the 1024 values.
        const auto text = getFactoryShapeXml ("init:" + name);
        // Loads the factory text into one band of the processor and reads that band's raw doubles
        // back. Exact equality means any rounding in the reader or in the text fails, and
        // ASSERT_EQ stops at the first differing index.
        ASSERT_TRUE (processor.loadShapeXml (text, 1, 2));
        const double* band = processor.getBandArray (2, 1);
        const auto want = bandArrayOf (expected[s]);
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (band[i], want[(size_t) i]) << "index " << i;

        // A complete shape text of its own: declaration, root "Spline", child "spline".
        EXPECT_TRUE (juce::String (text).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        const auto root = juce::XmlDocument::parse (juce::String (text));
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "Spline");
        ASSERT_EQ (root->getNumChildElements(), 1);
        EXPECT_EQ (root->getChildElement (0)->getTagName(), "spline");

        // The same text the shape browser reads.
        ShapeLibrary::Points points {};
        ASSERT_TRUE (ShapeLibrary::parseShapeText (text, points));
        // The browser's parser must give the same values as the engine's reader, compared over the
        // whole length of Points from the start of the band.
        EXPECT_TRUE (std::equal (points.begin(), points.end(), want.begin()));
    }
}

TEST (ShapeLibraryTest, FactoryNamesAndDisplayNames)
{
    // The "init:" prefix is optional and the match is case-sensitive. A prefix with no name, an
    // empty string or a file path is never a factory shape.
    EXPECT_TRUE (isFactoryShape ("init:sine"));
    EXPECT_TRUE (isFactoryShape ("sine"));
    EXPECT_TRUE (isFactoryShape ("init:filtershape_4"));
    EXPECT_FALSE (isFactoryShape ("init:saw"));
    EXPECT_FALSE (isFactoryShape ("init:"));
    EXPECT_FALSE (isFactoryShape (""));
    EXPECT_FALSE (isFactoryShape ("/home/me/.config/Tidewarp/shapes/sine.tidewarpshape"));
    EXPECT_FALSE (isFactoryShape ("Sine"));

    // Never throws for a name outside the set: an empty text, which no reader takes.
    EXPECT_EQ (getFactoryShapeXml ("init:saw"), "");
    EXPECT_EQ (getFactoryShapeXml ("/tmp/x.tidewarpshape"), "");
    // Both spellings of an id give the same text, and different shapes give different texts.
    EXPECT_EQ (getFactoryShapeXml ("sine"), getFactoryShapeXml ("init:sine"));
    EXPECT_NE (getFactoryShapeXml ("sine"), getFactoryShapeXml ("initshape"));

    // The directory part is cut at either '/' or '\\', only one trailing ".tidewarpshape" is
    // removed, and a name without that extension is kept whole.
    const std::pair<const char*, const char*> names[] = {
        { "init:sine", "sine" },
        { "init:sidechain_short", "sidechain_short" },
        { "/home/me/.config/Tidewarp/shapes/my.tidewarpshape", "my" },
        { "C:\\Users\\me\\shapes\\my.tidewarpshape", "my" },
        { "/a/b.tidewarpshape.tidewarpshape", "b.tidewarpshape" },
        { "/a/plain", "plain" },
        { "bare.tidewarpshape", "bare" },
    };
    for (const auto& [id, display] : names)
        EXPECT_EQ (ShapeLibrary::getDisplayName (id), display) << id;
}

TEST_F (ShapeFolderTest, ListingTakesOnlyVisibleShapeFilesDirectlyInTheFolder)
{
    // SetUp removed the folder, so this checks that listing an absent folder returns nothing and
    // creates the folder.
    ASSERT_FALSE (folder().exists());
    EXPECT_TRUE (ShapeLibrary::listShapeFiles().empty());
    EXPECT_TRUE (folder().isDirectory()) << "listing creates the folder";

    const auto text = getFactoryShapeXml ("sine");
    const auto a = shapetest::writeShape ("a.tidewarpshape", text);
    const auto b = shapetest::writeShape ("with space.tidewarpshape", text);
    // Each file from here on must be left out: a dot file, the extension in another case, another
    // extension, the extension followed by more text, a file named just the extension, a
    // directory, a file in a subfolder, a symlink and a named pipe.
    shapetest::writeShape (".hidden.tidewarpshape", text);
    shapetest::writeShape ("upper.TIDEWARPSHAPE", text);      // Linux names are case-sensitive
    shapetest::writeShape ("other.xml", text);
    shapetest::writeShape ("a.tidewarpshape.bak", text);
    shapetest::writeShape ("tidewarpshape", text);
    ASSERT_TRUE (folder().getChildFile ("dir.tidewarpshape").createDirectory());
    shapetest::writeText (folder().getChildFile ("sub/inner.tidewarpshape"), text);
    // The link points at a, a valid shape in the same folder, so it is left out for being a link,
    // not for its target.
    ASSERT_EQ (::symlink (pathOf (a).c_str(), pathOf (folder().getChildFile ("link.tidewarpshape")).c_str()), 0);
    ASSERT_EQ (::mkfifo (pathOf (folder().getChildFile ("pipe.tidewarpshape")).c_str(), 0644), 0);

    auto listed = ShapeLibrary::listShapeFiles();
    // Sorted because the listing gives no fixed order.
    std::sort (listed.begin(), listed.end());
    EXPECT_EQ (listed, (std::vector<std::string> { pathOf (a), pathOf (b) }));
}

// The files hold just "x", not shapes, so listing does not parse them. With the cap plus 40 files,
// exactly the cap is returned, with no path twice and each one directly in the folder.
TEST_F (ShapeFolderTest, ListingStopsAtItsCap)
{
    folder().createDirectory();
    for (int i = 0; i < ShapeLibrary::maxListedShapeFiles + 40; ++i)
        shapetest::writeShape ("s" + juce::String (i) + ".tidewarpshape", "x");

    const auto listed = ShapeLibrary::listShapeFiles();
    ASSERT_EQ ((int) listed.size(), ShapeLibrary::maxListedShapeFiles);
    EXPECT_EQ (std::set<std::string> (listed.begin(), listed.end()).size(), listed.size());
    for (const auto& path : listed)
        EXPECT_TRUE (juce::File (path).getParentDirectory() == folder());
}

TEST_F (ShapeFolderTest, HostileFilesAreNeverShapes)
{
    // For each faulty file from the support code, reading and parsing must not both succeed, and a
    // failed parse must leave every point value at 0 rather than half filled.
    for (const auto& hostile : shapetest::hostileFiles())
    {
        SCOPED_TRACE (hostile.what);
        const auto file = folder().getChildFile ("x.tidewarpshape");
        hostile.make (file);

        std::string text;
        ShapeLibrary::Points points {};
        const bool read = ShapeLibrary::readShapeFile (pathOf (file), text);
        EXPECT_FALSE (read && ShapeLibrary::parseShapeText (text, points));
        EXPECT_TRUE (std::all_of (points.begin(), points.end(), [] (double v) { return v == 0.0; }));

        // Removes the folder and a file a case may leave beside it, so the next case starts clean.
        folder().deleteRecursively();
        folder().getParentDirectory().getChildFile ("elsewhere.tidewarpshape").deleteFile();
    }

    // The same shape text without its fault is a shape.
    std::string text;
    ShapeLibrary::Points points {};
    // The same sine text in a plain file reads and parses, so the refusals above come from the
    // faults themselves.
    ASSERT_TRUE (ShapeLibrary::readShapeFile (pathOf (shapetest::writeShape ("good.tidewarpshape", getFactoryShapeXml ("sine"))), text));
    EXPECT_TRUE (ShapeLibrary::parseShapeText (text, points));
    EXPECT_FALSE (ShapeLibrary::readShapeFile ("good.tidewarpshape", text)) << "relative paths are not read";
}

TEST_F (ShapeFolderTest, DeleteRefusesEveryPathOutsideTheFolder)
{
    const auto text = getFactoryShapeXml ("sine");
    const auto settings = folder().getParentDirectory();
    const auto outside = settings.getChildFile ("outside.tidewarpshape");
    shapetest::writeText (outside, text);
    const auto inner = shapetest::writeShape ("keep.tidewarpshape", text);
    shapetest::writeText (folder().getChildFile ("sub/deep.tidewarpshape"), text);
    shapetest::writeShape (".hidden.tidewarpshape", text);
    shapetest::writeShape ("notes.txt", text);
    ASSERT_TRUE (folder().getChildFile ("dir.tidewarpshape").createDirectory());
    const auto link = folder().getChildFile ("link.tidewarpshape");
    ASSERT_EQ (::symlink (pathOf (outside).c_str(), pathOf (link).c_str()), 0);

    // Each path below must be refused both by the check and by the delete. Each one is empty,
    // outside the folder, spelled with ".", "..", "//" or "sub/..", nested, hidden, of another
    // extension, a directory, a link, missing, the folder itself, relative, or a factory id.
    // Several of these spellings name the real keep.tidewarpshape, so a kept file reached by
    // another spelling is refused too.
    const std::string shapes = pathOf (folder());
    const std::string refused[] = {
        "",
        pathOf (outside),
        shapes + "/../outside.tidewarpshape",
        shapes + "/./keep.tidewarpshape",
        shapes + "//keep.tidewarpshape",
        shapes + "/sub/../keep.tidewarpshape",
        shapes + "/sub/deep.tidewarpshape",
        shapes + "/.hidden.tidewarpshape",
        shapes + "/notes.txt",
        shapes + "/dir.tidewarpshape",
        shapes + "/link.tidewarpshape",
        shapes + "/missing.tidewarpshape",
        shapes + "/",
        shapes,
        "keep.tidewarpshape",
        "shapes/keep.tidewarpshape",
        "init:sine",
        "sine",
    };
    for (const auto& path : refused)
    {
        EXPECT_FALSE (ShapeLibrary::isDeletableShapeFile (path)) << path;
        EXPECT_EQ (ShapeLibrary::deleteShapeFile (path), ShapeLibrary::DeleteResult::refused) << path;
    }

    // Nothing was removed: the link itself, not just its target, is still in place.
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (inner.existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (folder().getChildFile ("sub/deep.tidewarpshape").existsAsFile());
    EXPECT_TRUE (folder().getChildFile (".hidden.tidewarpshape").existsAsFile());
    EXPECT_TRUE (folder().getChildFile ("notes.txt").existsAsFile());
    EXPECT_TRUE (folder().getChildFile ("dir.tidewarpshape").isDirectory());
}

// Each swap changes what the listed path names after the listing and before the delete. The delete
// must refuse, every file in untouched must keep the sine text, and nothing may reach the trash.
TEST_F (ShapeFolderTest, DeleteNeverReachesThroughALinkPutInPlaceOfTheFolderOrTheFile)
{
    const auto text = getFactoryShapeXml ("sine");
    const auto settings = folder().getParentDirectory();
    const auto elsewhere = settings.getChildFile ("elsewhere");

    struct Swap
    {
        const char* what;
        std::function<void (const juce::File& listed)> replace;   // after the listing
        std::vector<juce::File> untouched;                        // each must still hold the text
    };
    const Swap swaps[] = {
        { "the folder replaced by a link to another folder with the same file",
          [&] (const juce::File&) {
              // The real folder goes aside to "moved" and the folder's path becomes a link to
              // elsewhere, which holds a file of the same name. The listed path still names a
              // file, but only through a link.
              ASSERT_TRUE (folder().moveFileTo (settings.getChildFile ("moved")));
              shapetest::writeText (elsewhere.getChildFile ("x.tidewarpshape"), text);
              ASSERT_EQ (::symlink (pathOf (elsewhere).c_str(), pathOf (folder()).c_str()), 0);
          },
          { elsewhere.getChildFile ("x.tidewarpshape"), settings.getChildFile ("moved/x.tidewarpshape") } },
        { "the file replaced by a link to a file outside",
          [&] (const juce::File& listed) {
              shapetest::writeText (elsewhere.getChildFile ("outside.tidewarpshape"), text);
              // The listed file itself is replaced by a link to a file outside the folder.
              ASSERT_TRUE (listed.deleteFile());
              ASSERT_EQ (::symlink (pathOf (elsewhere.getChildFile ("outside.tidewarpshape")).c_str(), pathOf (listed).c_str()), 0);
          },
          { elsewhere.getChildFile ("outside.tidewarpshape") } },
    };

    // Each swap runs with and without a trash folder, since a delete with a trash moves the file
    // while a delete without one removes it.
    for (const bool withTrash : { false, true })
    {
        for (const auto& swap : swaps)
        {
            SCOPED_TRACE (juce::String (swap.what) + (withTrash ? ", with a trash" : ", without a trash"));
            if (withTrash)
            {
                ASSERT_TRUE (trashFolder().createDirectory());
            }

            shapetest::writeShape ("x.tidewarpshape", text);
            const auto listed = ShapeLibrary::listShapeFiles();
            ASSERT_EQ (listed.size(), 1u);
            swap.replace (juce::File (listed[0]));

            EXPECT_EQ (ShapeLibrary::deleteShapeFile (listed[0]), ShapeLibrary::DeleteResult::refused);
            for (const auto& file : swap.untouched)
                EXPECT_EQ (file.loadFileAsString().toStdString(), text) << file.getFullPathName();
            EXPECT_TRUE (trashFolder().findChildFiles (juce::File::findFiles, true).isEmpty());

            // Clearing the whole settings folder removes the links, the moved folder and elsewhere
            // before the next run.
            settings.deleteRecursively();
            trashFolder().deleteRecursively();
        }
    }
}

TEST_F (ShapeFolderTest, DeleteMovesToTheTrashWithAnEntryTheDesktopRestoresFrom)
{
    const auto text = getFactoryShapeXml ("sine");

    // No trash: deleted, as always.
    const auto first = shapetest::writeShape ("first.tidewarpshape", text);
    ASSERT_FALSE (trashFolder().exists());
    EXPECT_EQ (ShapeLibrary::deleteShapeFile (pathOf (first)), ShapeLibrary::DeleteResult::deleted);
    EXPECT_FALSE (first.exists());
    // A delete without a trash does not create one.
    EXPECT_FALSE (trashFolder().exists());

    // With a trash: files/ and info/ made private, one entry per file, a second file of the
    // same name under a name of its own.
    ASSERT_TRUE (trashFolder().createDirectory());
    // The name holds a space, non-ASCII UTF-8 bytes and a percent sign, so the entry's Path must
    // percent-encode all three. The second file of the same name is trashed with ".2" before the
    // extension, and the two different texts show which file went where.
    const juce::String name = juce::CharPointer_UTF8 ("my shape \xc3\xbc%.tidewarpshape");
    const std::string texts[] = { text, getFactoryShapeXml ("filtershape_3") };
    const char* trashedNames[] = { "my shape \xc3\xbc%.tidewarpshape", "my shape \xc3\xbc%.2.tidewarpshape" };

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto file = shapetest::writeShape (name, texts[i]);
        // Taken just before the delete; the date check below allows one second either side, since
        // the entry holds whole seconds.
        const auto before = std::time (nullptr);
        ASSERT_EQ (ShapeLibrary::deleteShapeFile (pathOf (file)), ShapeLibrary::DeleteResult::movedToTrash);
        EXPECT_FALSE (file.exists());

        const auto trashed = trashFolder().getChildFile ("files").getChildFile (juce::CharPointer_UTF8 (trashedNames[i]));
        EXPECT_EQ (trashed.loadFileAsString().toStdString(), texts[i]);

        const auto entry = trashFolder().getChildFile ("info").getChildFile (trashed.getFileName() + ".trashinfo");
        juce::StringArray lines;
        lines.addLines (entry.loadFileAsString());
        ASSERT_FALSE (lines.isEmpty()) << entry.getFullPathName();
        EXPECT_EQ (lines[0], "[Trash Info]");

        const auto path = entryValue (lines, "Path");
        // Checked with contains because the folder's own path is also encoded. Decoded, the whole
        // value must be the deleted file's path byte for byte.
        EXPECT_TRUE (path.contains ("my%20shape%20%C3%BC%25.tidewarpshape")) << path;
        EXPECT_EQ (percentDecoded (path), pathOf (file));

        // Local time, to the second.
        std::tm date {};
        char rest = 0;
        const auto deleted = entryValue (lines, "DeletionDate").toStdString();
        // The format is YYYY-MM-DDTHH:MM:SS. The trailing %c catches any further character, such
        // as a zone suffix, which would make sscanf return 7 instead of 6.
        ASSERT_EQ (std::sscanf (deleted.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &date.tm_year, &date.tm_mon, &date.tm_mday,
                                &date.tm_hour, &date.tm_min, &date.tm_sec, &rest), 6) << deleted;
        // struct tm counts years from 1900 and months from 0, and a tm_isdst of -1 lets mktime
        // work out daylight saving, so the date is read as local time.
        date.tm_year -= 1900;
        date.tm_mon -= 1;
        date.tm_isdst = -1;
        const auto when = std::mktime (&date);
        EXPECT_GE (when, before - 1) << deleted;
        EXPECT_LE (when, std::time (nullptr) + 1) << deleted;
    }

    // Both folders are private to the user, and the info folder holds one entry per trashed file.
    EXPECT_EQ (modeOf (trashFolder().getChildFile ("files")), 0700u);
    EXPECT_EQ (modeOf (trashFolder().getChildFile ("info")), 0700u);
    EXPECT_EQ (trashFolder().getChildFile ("info").getNumberOfChildFiles (juce::File::findFiles), 2);
}

// When the move into the trash cannot be made, the result is failed, the file keeps its text,
// nothing lands elsewhere and no info entry remains.
TEST_F (ShapeFolderTest, AMoveToTheTrashThatFailsDeletesNothing)
{
    const auto text = getFactoryShapeXml ("sine");
    const auto settings = folder().getParentDirectory();
    const auto elsewhere = settings.getChildFile ("elsewhere");
    const auto* dataHome = std::getenv ("XDG_DATA_HOME");
    const juce::String privateDataHome = juce::String::fromUTF8 (dataHome);

    // A folder on another file system than the shapes folder, when the machine has one.
    const juce::File otherFileSystem ("/dev/shm/tidewarp-trash-test-" + juce::String (::getpid()));
    // A different st_dev for /dev/shm and the shapes folder means the two sit on different file
    // systems, where a rename between them fails.
    const auto haveOtherFileSystem = [] {
        struct stat shm {}, shapes {};
        return ::stat ("/dev/shm", &shm) == 0 && ::stat (pathOf (folder()).c_str(), &shapes) == 0 && shm.st_dev != shapes.st_dev;
    };

    struct Case
    {
        const char* what;
        std::function<bool()> prepare;   // false: the machine cannot show this case
    };
    const Case cases[] = {
        { "files/ is a link to another folder", [&] {
              EXPECT_TRUE (elsewhere.createDirectory());
              EXPECT_TRUE (trashFolder().createDirectory());
              // The trash exists, but its files/ folder is a link to elsewhere, which must stay
              // empty.
              EXPECT_EQ (::symlink (pathOf (elsewhere).c_str(), pathOf (trashFolder().getChildFile ("files")).c_str()), 0);
              return true;
          } },
        { "the trash is on another file system (the rename fails)", [&] {
              if (! haveOtherFileSystem())
                  return false;
              EXPECT_TRUE (otherFileSystem.getChildFile ("Trash").createDirectory());
              ::setenv ("XDG_DATA_HOME", otherFileSystem.getFullPathName().toRawUTF8(), 1);
              return true;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = shapetest::writeShape ("kept.tidewarpshape", text);
        // A case that returns false is reported and skipped rather than failed.
        const bool shown = c.prepare();
        if (shown)
        {
            EXPECT_EQ (ShapeLibrary::deleteShapeFile (pathOf (file)), ShapeLibrary::DeleteResult::failed);
            EXPECT_EQ (file.loadFileAsString().toStdString(), text);
            EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFiles, true).isEmpty());
            EXPECT_TRUE (trashFolder().getChildFile ("info").findChildFiles (juce::File::findFiles, true).isEmpty())
                << "no entry left behind";
        }
        else
        {
            std::cout << "[ NOTE     ] no other file system to hold a trash: " << c.what << " not shown\n";
        }

        ::setenv ("XDG_DATA_HOME", privateDataHome.toRawUTF8(), 1);
        // With XDG_DATA_HOME restored just above, trashFolder() names the private trash again, and
        // the other file system's folder is removed on its own.
        otherFileSystem.deleteRecursively();
        settings.deleteRecursively();
        trashFolder().deleteRecursively();
    }
}

TEST_F (ShapeFolderTest, ChosenNamesGetTheExtensionWhenTheyLackIt)
{
    const auto f = folder();
    // A name without the extension gets it, and one with it is kept. A name with another extension
    // keeps it and gets the shape extension after it, and a default File stays default.
    EXPECT_EQ (ShapeLibrary::withShapeExtension (f.getChildFile ("mine")), f.getChildFile ("mine.tidewarpshape"));
    EXPECT_EQ (ShapeLibrary::withShapeExtension (f.getChildFile ("mine.tidewarpshape")), f.getChildFile ("mine.tidewarpshape"));
    EXPECT_EQ (ShapeLibrary::withShapeExtension (f.getChildFile ("mine.txt")), f.getChildFile ("mine.txt.tidewarpshape"));
    EXPECT_EQ (ShapeLibrary::withShapeExtension (juce::File()), juce::File());
}

TEST_F (ShapeFolderTest, WritingReplacesTheTargetWholeOrNotAtAll)
{
    const std::string oldText = "old shape text";
    const auto target = shapetest::writeShape ("target.tidewarpshape", oldText);
    const auto newText = getFactoryShapeXml ("sidechain_long");

    // Lists the folder's direct entries without following links. After each write only the target
    // may be there, so no temporary file is left behind.
    const auto leftovers = [] {
        return folder().findChildFiles (juce::File::findFiles | juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
    };

    ASSERT_TRUE (ShapeLibrary::writeShapeFile (target, newText));
    EXPECT_EQ (target.loadFileAsString().toStdString(), newText);
    EXPECT_EQ (leftovers().size(), 1) << "no temporary file left";

    // The old text is put back so that each failure below can check that it survives unchanged.
    ASSERT_TRUE (ShapeLibrary::writeShapeFile (target, oldText));   // back, for the failures below

    struct Failure
    {
        const char* what;
        std::function<juce::File()> prepare;   // returns the target to write
        std::function<void()> undo;
    };

    // The file size limit and the SIGXFSZ handler are saved here and restored at the end. With
    // SIGXFSZ ignored, a write past the limit fails instead of ending the process.
    struct rlimit previousLimit {};
    ::getrlimit (RLIMIT_FSIZE, &previousLimit);
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    const Failure failures[] = {
        // The disk takes no more bytes (a file size limit fails the write, for root too).
        { "write fails", [&] {
              struct rlimit small = previousLimit;
              // A 64-byte limit leaves the write of the factory text unable to finish.
              small.rlim_cur = 64;
              ::setrlimit (RLIMIT_FSIZE, &small);
              return target;
          }, [&] { ::setrlimit (RLIMIT_FSIZE, &previousLimit); } },
        { "target is a folder", [&] {
              const auto dir = folder().getChildFile ("dir.tidewarpshape");
              dir.createDirectory();
              return dir;
          }, [] { folder().getChildFile ("dir.tidewarpshape").deleteRecursively(); } },
        { "folder vanished", [&] { return folder().getChildFile ("gone/new.tidewarpshape"); }, [] {} },
    };

    for (const auto& failure : failures)
    {
        SCOPED_TRACE (failure.what);
        const auto where = failure.prepare();
        const bool written = ShapeLibrary::writeShapeFile (where, newText);
        // Undone right after the write and before any check, so the size limit or the directory
        // cannot reach the reads and writes that follow.
        failure.undo();

        EXPECT_FALSE (written);
        EXPECT_EQ (target.loadFileAsString().toStdString(), oldText) << "the old file stays whole";
        EXPECT_EQ (leftovers().size(), 1) << "no temporary file left";
    }

    std::signal (SIGXFSZ, previousHandler);
}

TEST_F (ShapeFolderTest, SavingKeepsTheReplacedFilesPermissionBitsAndANewFileGetsTheDefaults)
{
    const auto newText = getFactoryShapeXml ("sidechain_medium");

    // A read-only file is replaced all the same (the folder is writable) and stays read-only.
    for (const mode_t mode : { 0444u, 0640u, 0604u, 0600u, 0755u })
    {
        SCOPED_TRACE (std::to_string (mode));
        const auto target = shapetest::writeShape ("kept.tidewarpshape", "old");
        ASSERT_EQ (::chmod (pathOf (target).c_str(), mode), 0);

        // Even a file with mode 0444 is replaced, and the mode after the write equals the mode
        // before it.
        ASSERT_TRUE (ShapeLibrary::writeShapeFile (target, newText));
        EXPECT_EQ (target.loadFileAsString().toStdString(), newText);
        EXPECT_EQ (modeOf (target), mode);
        target.deleteFile();
    }

    // A new file: the user's defaults, whatever the umask allows.
    for (const mode_t mask : { 002u, 022u, 077u })
    {
        SCOPED_TRACE (std::to_string (mask));
        // The umask is put back before any assertion, so a failure cannot leave it set. A new file
        // gets 0666 masked by it: 002 gives 0664, 022 gives 0644 and 077 gives 0600.
        const auto previous = ::umask (mask);
        const auto target = folder().getChildFile ("new.tidewarpshape");
        const bool written = ShapeLibrary::writeShapeFile (target, newText);
        ::umask (previous);

        ASSERT_TRUE (written);
        EXPECT_EQ (modeOf (target), 0666u & ~mask);
        target.deleteFile();
    }
}

TEST_F (ShapeFolderTest, TheSizeLimitTakesTheWritersLongestTextEvenAsUtf16)
{
    // Every one of the 1024 values non-zero and written with all its digits, the points
    // within 0..1 as the editor keeps them.
    PluginState::BandValues values ((size_t) BandPoints::arraySize);
    // The first maxPoints * valuesPerPoint values, the points, get a small positive value and the
    // rest a tiny negative one, both with many significant digits, so writeShapeXml writes the
    // longest text it can.
    const auto pointValues = BandPoints::maxPoints * BandPoints::valuesPerPoint;
    for (int i = 0; i < BandPoints::arraySize; ++i)
        values[(size_t) i] = i < pointValues ? 0.00012345678901234567891 : -1.2345678901234567891e-300;
    const auto longest = writeShapeXml (&values);

    struct Case
    {
        const char* what;
        std::string bytes, text;   // the file, and the text it reads as
    };
    const auto atLimit = shapetest::sineOfSize ((size_t) ShapeLibrary::maxShapeFileBytes);
    // The longest text must read back unchanged from its UTF-8 bytes and from its UTF-16 bytes,
    // which take more room. A sine padded to exactly maxShapeFileBytes must still be read, and
    // each case must parse.
    const Case cases[] = {
        { "longest text", longest, longest },
        { "longest text as UTF-16", shapetest::asUtf16 (longest, true), longest },
        { "exactly the limit", atLimit, atLimit },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = shapetest::writeShape ("big.tidewarpshape", c.bytes);
        std::string text;
        ShapeLibrary::Points points {};
        ASSERT_TRUE (ShapeLibrary::readShapeFile (pathOf (file), text));
        EXPECT_TRUE (text == c.text);
        EXPECT_TRUE (ShapeLibrary::parseShapeText (text, points));
    }
}
