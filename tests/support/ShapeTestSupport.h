#pragma once

// Shape files for the browser's tests: the shapes folder of the test's private settings
// folder, files written into it, and a table of files that must never count as shapes.

#include "widgets/ShapeLibrary.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace shapetest
{
    inline juce::File folder() { return ShapeLibrary::getShapesFolder(); }

    inline std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

    /** Writes text as a shape file into the shapes folder (created) and returns it. */
    inline juce::File writeShape (const juce::String& fileName, const std::string& text)
    {
        folder().createDirectory();
        auto file = folder().getChildFile (fileName);
        file.replaceWithData (text.data(), text.size());
        return file;
    }

    /** A shape text that is valid except for one more entry, appended after the others (a
        later entry wins). */
    inline std::string sineWithEntry (int index, const char* value)
    {
        auto text = juce::String (getFactoryShapeXml ("sine"));
        text = text.replace ("</spline>", "<data_" + juce::String (index) + " value=\"" + value + "\"/></spline>");
        return text.toStdString();
    }

    /** The text as UTF-16 with its byte-order mark, as a text editor saves it. */
    inline std::string asUtf16 (const std::string& text, bool littleEndian)
    {
        const auto decoded = juce::String::fromUTF8 (text.data(), (int) text.size());
        const auto units = decoded.toUTF16();
        std::string bytes = littleEndian ? "\xff\xfe" : "\xfe\xff";
        for (auto p = units; ! p.isEmpty(); ++p)
        {
            const auto unit = (juce::uint16) *p.getAddress();
            const char low = (char) (unit & 0xff), high = (char) (unit >> 8);
            bytes += littleEndian ? low : high;
            bytes += littleEndian ? high : low;
        }
        return bytes;
    }

    /** The sine shape filled with blanks inside its "spline" element to exactly size bytes. */
    inline std::string sineOfSize (size_t size)
    {
        auto text = getFactoryShapeXml ("sine");
        text.insert (text.rfind ("</spline>"), std::string (size - text.size(), ' '));
        return text;
    }

    struct HostileFile
    {
        const char* what;
        std::function<void (const juce::File&)> make;   // creates the file at the given path
    };

    inline void writeText (const juce::File& file, const std::string& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (text.data(), text.size());
    }

    /** Files that must give no preview and must never change a band, each named x.tidewarpshape
        by the caller. Every text but the listed fault is a valid shape, so that the fault is
        what refuses it. */
    inline std::vector<HostileFile> hostileFiles()
    {
        const auto sine = getFactoryShapeXml ("sine");
        return {
            { "empty", [] (const juce::File& f) { writeText (f, ""); } },
            { "not XML", [] (const juce::File& f) { writeText (f, "Spline spline data_1 = 0.5 <<< not a document"); } },
            { "no spline child", [] (const juce::File& f) { writeText (f, "<Spline><splines><data_2 value=\"0.5\"/></splines></Spline>"); } },
            { "foreign document", [] (const juce::File& f) { writeText (f, "<?xml version=\"1.0\"?><html><body>hello</body></html>"); } },
            { "NaN point value", [] (const juce::File& f) { writeText (f, sineWithEntry (32, "nan")); } },
            { "NaN past the points", [] (const juce::File& f) { writeText (f, sineWithEntry (700, "NaN")); } },
            { "infinite value", [] (const juce::File& f) { writeText (f, sineWithEntry (33, "inf")); } },
            { "value above 1", [] (const juce::File& f) { writeText (f, sineWithEntry (32, "1.5")); } },
            { "value below 0", [] (const juce::File& f) { writeText (f, sineWithEntry (34, "-0.25")); } },
            { "2 MiB", [sine] (const juce::File& f) { writeText (f, sine + std::string (2 << 20, ' ')); } },
            { "one byte over the size limit", [] (const juce::File& f) {
                  writeText (f, sineOfSize ((size_t) ShapeLibrary::maxShapeFileBytes + 1));
              } },
            { "UTF-8 mark, then no XML", [] (const juce::File& f) { writeText (f, "\xef\xbb\xbfSpline <<< not a document"); } },
            { "two UTF-8 marks", [sine] (const juce::File& f) { writeText (f, "\xef\xbb\xbf\xef\xbb\xbf" + sine); } },
            { "UTF-16 mark over UTF-8 text", [sine] (const juce::File& f) { writeText (f, "\xff\xfe" + sine); } },
            { "UTF-16 cut in a character", [sine] (const juce::File& f) { writeText (f, asUtf16 (sine, true) + "<"); } },
            { "UTF-16 with a lone surrogate", [sine] (const juce::File& f) {
                  // Text inside "spline", where any other character would be taken.
                  auto text = asUtf16 (sine, false);
                  text.insert (2 + 2 * sine.rfind ("</spline>"), std::string ("\xd8\x00", 2));
                  writeText (f, text);
              } },
            { "deep nesting", [] (const juce::File& f) {
                  const int depth = 100000;
                  std::string text = "<Spline><spline>";
                  for (int i = 0; i < depth; ++i) text += "<a>";
                  for (int i = 0; i < depth; ++i) text += "</a>";
                  writeText (f, text + "<data_2 value=\"0.5\"/></spline></Spline>");
              } },
            { "DOCTYPE with entities", [] (const juce::File& f) {
                  writeText (f, "<?xml version=\"1.0\"?><!DOCTYPE Spline [<!ENTITY v \"0.5\">]>"
                                "<Spline><spline><data_2 value=\"&v;\"/></spline></Spline>");
              } },
            { "symbolic link to a shape elsewhere", [sine] (const juce::File& f) {
                  const auto target = f.getParentDirectory().getParentDirectory().getChildFile ("elsewhere.tidewarpshape");
                  writeText (target, sine);
                  f.getParentDirectory().createDirectory();
                  ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
              } },
            { "named pipe", [] (const juce::File& f) {
                  f.getParentDirectory().createDirectory();
                  ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0);
              } },
            { "folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); } },
            { "missing", [] (const juce::File&) {} },
        };
    }
}
