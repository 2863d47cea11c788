// The parameters as a host sees them through the built plug-in: what its generic controls
// and its automation set plays as the editor would set it, and shows in the editor.

#include "AbiTestSupport.h"
#include "host/PngFile.h"
#include "host/WavFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tidewarp::host;
using tidewarp::abitest::runTool;

namespace
{

// Where the editor shows what these tests look at, at 100 %.
struct Area
{
    int x, y, w, h;
};
constexpr Area filterTypeChoice { 430, 520, 150, 13 };
constexpr Area filterKnobs { 180, 485, 230, 80 };   // "base cutoff", "Resonance", "drive"
constexpr Area triggerChoice { 640, 488, 140, 13 };
constexpr Area tempoChoice { 640, 515, 100, 13 };
const char* const filterTab = "click:340,25";
const char* const nextFilterType = "click:560,526";   // the right half of the filter-type choice

class HostParameterTest : public tidewarp::abitest::FolderTest
{
protected:
    HostParameterTest() : FolderTest ("tidewarp-host-parameter") {}

    void SetUp() override
    {
        FolderTest::SetUp();
        home = "env HOME=" + tidewarp::abitest::quoted (folder + "/home");
        filterState = file ("filter-on.state");
        // The default state with the "Filter" slot switched on, so that its type is heard.
        const auto plain = folder + "/plain.state";
        ASSERT_EQ (runTool ("save-state " + plugin + " " + tidewarp::abitest::quoted (plain), home).exitCode, 0);
        auto text = read (plain);
        const auto slot = text.find ("<effect_2 ");
        const auto enabled = text.find ("enabled=\"0\"", slot);
        ASSERT_NE (enabled, std::string::npos) << text;
        text.replace (enabled, 11, "enabled=\"1\"");
        write (filterState, text);
    }

    static std::string read (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    static void write (const std::string& path, const std::string& text)
    {
        std::ofstream out (path, std::ios::binary);
        out << text;
    }

    /** Half a second of a 220 Hz sine through the plug-in, set up by `options`. */
    AudioData render (const std::string& options)
    {
        const auto out = folder + "/render-" + std::to_string (renders++) + ".wav";
        const auto run = runTool ("render " + plugin + " --signal sine:220 --seconds 0.5 " + options + " --out " + tidewarp::abitest::quoted (out), home);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        AudioData audio;
        std::string error;
        EXPECT_TRUE (WavFile::read (out, audio, error)) << error;
        return audio;
    }

    /** The editor opened on filterState with the "Filter" slot shown, then `steps`. */
    tidewarp::abitest::ToolRun editorRun (const std::vector<std::string>& steps, const std::string& options = {})
    {
        std::string arguments = "keyboard " + plugin + " --state " + tidewarp::abitest::quoted (filterState) + " " + options + " --step " + filterTab;
        for (const auto& step : steps)
            arguments += " --step " + tidewarp::abitest::quoted (step);
        auto run = runTool (arguments, home);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return run;
    }

    static RgbImage image (const std::string& path)
    {
        RgbImage picture;
        std::string error;
        EXPECT_TRUE (PngFile::read (path, picture, error)) << error;
        return picture;
    }

    static bool sameIn (const RgbImage& a, const RgbImage& b, Area area)
    {
        if (a.width < area.x + area.w || b.width < area.x + area.w || a.height < area.y + area.h || b.height < area.y + area.h)
            return false;
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x)
                if (a.pixel (x, y) != b.pixel (x, y))
                    return false;
        return true;
    }

    /** The lines of `text` that start with `prefix`. */
    static std::vector<std::string> linesStarting (const std::string& text, const std::string& prefix)
    {
        std::vector<std::string> found;
        std::istringstream lines (text);
        for (std::string line; std::getline (lines, line);)
            if (line.rfind (prefix, 0) == 0)
                found.push_back (line);
        return found;
    }

    static bool endsWith (const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
    }

    static int count (const std::string& text, const std::string& what)
    {
        int n = 0;
        for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
            ++n;
        return n;
    }

    std::string file (const std::string& name) const { return folder + "/" + name; }

    const std::string plugin = tidewarp::abitest::quoted (TIDEWARP_PLUGIN_PATH);
    std::string home;
    std::string filterState;
    int renders = 0;
};

// A host's "filter type" (its generic control, its automation played back) is the editor's
// filter-type pick: the same sound to the bit, with the editor open or not, the same choice
// and knobs on the editor's page, and a value text naming the type that plays, for every
// value a host can send (between two types it is the type the editor's choices read it as,
// past the last it is the last).
TEST_F (HostParameterTest, TheFilterTypeAHostSetsPlaysAndShowsAsTheEditorsPick)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    struct Case
    {
        int type;
        std::vector<std::string> pick;      // the clicks that pick it, from "Transistor ladder"
        std::vector<const char*> values;    // host values that name it
        const char* text;
    };
    const std::string previousFilterType = "click:450,526";
    const Case cases[] = {
        { 3, { nextFilterType, nextFilterType, nextFilterType }, { "0.03", "0.034", "0.0251" }, "SVF 2p low pass" },
        { 6, { previousFilterType, previousFilterType }, { "0.06", "0.0649" }, "SVF notch" },
        { 7, { previousFilterType }, { "0.07", "0.075", "0.5", "1" }, "SVF Peak" },
        { 1, { nextFilterType }, { "0.012" }, "K 2pole" },
    };

    const auto unfiltered = render ("--load-state " + tidewarp::abitest::quoted (filterState));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto tag = std::to_string (c.type);

        // Picked in the editor: one begin, change and end of "filter type" a click, and
        // nothing else reported.
        std::vector<std::string> steps;
        for (const auto& click : c.pick)
        {
            steps.push_back (click);
            steps.push_back ("changed");
        }
        steps.push_back (filterTab);   // the pointer off the choice, and the page built anew
        steps.push_back ("grab:" + file ("pick" + tag + ".png"));
        steps.push_back ("save-state:" + file ("pick" + tag + ".state"));
        const auto picked = editorRun (steps);
        const int clicks = (int) c.pick.size();
        EXPECT_EQ (count (picked.output, "edit       begin 5 filter type"), clicks) << picked.output;
        EXPECT_EQ (count (picked.output, "edit       change 5 filter type"), clicks) << picked.output;
        EXPECT_EQ (count (picked.output, "edit       end 5 filter type"), clicks) << picked.output;
        EXPECT_EQ (count (picked.output, "edit       "), 3 * clicks) << picked.output;
        EXPECT_NE (picked.output.find (std::string ("(") + c.text + ")"), std::string::npos) << picked.output;

        const auto pickSound = render ("--load-state " + tidewarp::abitest::quoted (file ("pick" + tag + ".state")));
        ASSERT_FALSE (tidewarp::abitest::bitExact (pickSound, unfiltered)) << "the pick changed nothing that plays";
        const auto pickImage = image (file ("pick" + tag + ".png"));

        // Set by the host while the editor shows the slot: each value in turn.
        steps = { "grab:" + file ("before" + tag + ".png") };
        for (std::size_t v = 0; v < c.values.size(); ++v)
        {
            const auto at = tag + "-" + std::to_string (v);
            steps.push_back (std::string ("param:5=") + c.values[v]);
            steps.push_back ("grab:" + file ("host" + at + ".png"));
            steps.push_back ("save-state:" + file ("host" + at + ".state"));
        }
        const auto hosted = editorRun (steps);
        EXPECT_EQ (count (hosted.output, "edit       "), 0) << "a host's value was sent back\n" << hosted.output;
        EXPECT_FALSE (sameIn (image (file ("before" + tag + ".png")), pickImage, filterTypeChoice));

        // What the host shows for each value it set.
        const auto texts = linesStarting (hosted.output, "parameter  5 filter type: ");
        EXPECT_EQ (texts.size(), c.values.size()) << hosted.output;
        for (const auto& line : texts)
            EXPECT_TRUE (endsWith (line, std::string ("(") + c.text + ")")) << line;

        for (std::size_t v = 0; v < c.values.size(); ++v)
        {
            SCOPED_TRACE (c.values[v]);
            const auto at = tag + "-" + std::to_string (v);

            const auto shown = image (file ("host" + at + ".png"));
            EXPECT_TRUE (sameIn (shown, pickImage, filterTypeChoice)) << "the choice does not show the type";
            EXPECT_TRUE (sameIn (shown, pickImage, filterKnobs)) << "the knobs are not enabled as the type enables them";
            EXPECT_TRUE (tidewarp::abitest::bitExact (render ("--load-state " + tidewarp::abitest::quoted (file ("host" + at + ".state"))), pickSound))
                << "with the editor open";

            // Without an editor: straight into a render, and into an editor opened afterwards.
            const std::string option = std::string ("--param 5=") + c.values[v];
            const auto run = runTool ("render " + plugin + " --load-state " + tidewarp::abitest::quoted (filterState) + " " + option + " --seconds 0.1 --out "
                                          + tidewarp::abitest::quoted (file ("text.wav")),
                                      home);
            const auto text = linesStarting (run.output, "parameter  5 filter type = ");
            ASSERT_EQ (text.size(), 1u) << run.output;
            EXPECT_TRUE (endsWith (text[0], std::string ("(") + c.text + ")")) << text[0];
            EXPECT_TRUE (tidewarp::abitest::bitExact (render ("--load-state " + tidewarp::abitest::quoted (filterState) + " " + option), pickSound))
                << "without the editor";
        }

        const auto opened = runTool ("screenshot " + plugin + " --state " + tidewarp::abitest::quoted (filterState) + " --param 5=" + c.values.back()
                                         + " --click 340,25 --seconds 1 --out " + tidewarp::abitest::quoted (file ("opened.png")),
                                     home);
        ASSERT_EQ (opened.exitCode, 0) << opened.output;
        const auto shownOnOpening = image (file ("opened.png"));
        EXPECT_TRUE (sameIn (shownOnOpening, pickImage, filterTypeChoice)) << "an editor opened after the host's value";
        EXPECT_TRUE (sameIn (shownOnOpening, pickImage, filterKnobs)) << "an editor opened after the host's value";
    }
}

// A state plays the filter type it was saved with, whatever its parameter 5 says, and the
// host then reads parameter 5 as that type.
TEST_F (HostParameterTest, AStatesFilterTypeOutweighsItsParameterFive)
{
    auto text = read (filterState);
    const auto type = text.find ("filterType=\"0\"");
    ASSERT_NE (type, std::string::npos);
    text.replace (type, 14, "filterType=\"4\"");
    const auto params = text.find ("<params>");
    ASSERT_NE (params, std::string::npos) << text;
    text.insert (params + 8, "<data_5 value=\"0.02\"/>");   // "K 2pole" ... or "Diode ladder"
    const auto disagreeing = file ("disagreeing.state");
    write (disagreeing, text);

    const auto loaded = runTool ("load-state " + plugin + " " + tidewarp::abitest::quoted (disagreeing), home);
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    EXPECT_NE (loaded.output.find ("      5  filter type        0.040  SVF 2p high pass"), std::string::npos) << loaded.output;

    const auto played = render ("--load-state " + tidewarp::abitest::quoted (disagreeing));
    EXPECT_TRUE (tidewarp::abitest::bitExact (played, render ("--load-state " + tidewarp::abitest::quoted (filterState) + " --param 5=0.04")));
    EXPECT_FALSE (tidewarp::abitest::bitExact (played, render ("--load-state " + tidewarp::abitest::quoted (filterState) + " --param 5=0.02")));

    const auto saved = file ("saved.state");
    ASSERT_EQ (runTool ("save-state " + plugin + " " + tidewarp::abitest::quoted (saved) + " --load-state " + tidewarp::abitest::quoted (disagreeing), home).exitCode, 0);
    const auto savedText = read (saved);
    EXPECT_NE (savedText.find ("filterType=\"4\""), std::string::npos);
    EXPECT_NE (savedText.find ("<data_5 value=\"0.039999999105930328369\"/>"), std::string::npos) << savedText;
}

// Each slot has a tempo and a trigger mode of its own, which parameters 0 and 2 cannot carry:
// a host's write to them is stored and changes neither the choices nor the sound, and the
// editor's picks of either choice are not reported to the host.
TEST_F (HostParameterTest, TempoAndTriggerModeAreTheSlotsOwnAndNeverTheHosts)
{
    const auto plain = render ("");
    const auto written = render ("--param 0=0.05 --param 2=0.03");
    EXPECT_TRUE (tidewarp::abitest::bitExact (plain, written));

    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    const std::vector<std::string> steps {
        "grab:" + file ("before.png"),
        "param:0=0.05",   // "3/1"
        "param:2=0.03",   // "Free"
        "grab:" + file ("after.png"),
        "click:760,494", "changed",   // the trigger choice steps on
        "click:720,521", "changed",   // the tempo choice steps on
        "save-state:" + file ("after.state"),
    };
    std::string arguments = "keyboard " + plugin;
    for (const auto& step : steps)
        arguments += " --step " + tidewarp::abitest::quoted (step);
    const auto run = runTool (arguments, home);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto before = image (file ("before.png")), after = image (file ("after.png"));
    EXPECT_TRUE (sameIn (before, after, triggerChoice)) << "the trigger choice shows the host's value";
    EXPECT_TRUE (sameIn (before, after, tempoChoice)) << "the tempo choice shows the host's value";
    EXPECT_EQ (count (run.output, "edit       "), 0) << "the choices were reported to the host\n" << run.output;
    EXPECT_EQ (count (run.output, "state      changed"), 4) << "each step and each click changed the state\n" << run.output;

    // The clicks stepped the slot's own settings on from what it had, not from the host's values.
    const auto state = read (file ("after.state"));
    EXPECT_NE (state.find ("<effect_0 tempo=\"1\" cycleMode=\"1\""), std::string::npos) << state;
}

// The parameters that drive the sound carry the names of their knobs; the others stay "not used".
TEST_F (HostParameterTest, TheHostNamesEveryParameterThatDrivesTheSound)
{
    const std::map<int, std::string> named { { 1, "mix" },          { 4, "resonance" },       { 5, "filter type" },
                                             { 6, "drive" },        { 9, "make up" },         { 10, "base cutoff" },
                                             { 11, "bit crush" },   { 12, "rate reduction" }, { 13, "free tempo" } };
    const auto run = runTool ("info " + plugin, home);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    std::map<int, std::string> listed;
    std::istringstream lines (run.output);
    for (std::string line; std::getline (lines, line);)
    {
        // "  index  name  value  display": the index right-aligned in 5, the name (which may
        // hold blanks) left-aligned in 16.
        int index = -1;
        if (line.size() > 24 && line.rfind ("  ", 0) == 0 && std::sscanf (line.substr (0, 7).c_str(), "%d", &index) == 1)
        {
            std::string name = line.substr (9, 16);
            name.erase (name.find_last_not_of (' ') + 1);
            listed[index] = name;
        }
    }
    ASSERT_EQ (listed.size(), 100u) << run.output;
    for (int index = 0; index < 100; ++index)
    {
        const auto expected = named.count (index) != 0 ? named.at (index) : std::string ("not used");
        EXPECT_EQ (listed[index], expected) << "parameter " << index;
    }
}

} // namespace
