// The command-line host end to end, as the README's demo and a producer run it.

#include "AbiTestSupport.h"
#include "host/EditorWindow.h"
#include "host/PngFile.h"
#include "host/WavFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <vector>

using namespace tidewarp::host;
using tidewarp::abitest::quoted;
using tidewarp::abitest::runTool;

namespace
{

class HostToolTest : public tidewarp::abitest::FolderTest
{
protected:
    HostToolTest() : FolderTest ("tidewarp-host-tool") {}

    const std::string plugin = quoted (TIDEWARP_PLUGIN_PATH);
};

TEST_F (HostToolTest, InfoPrintsIdentityAndEveryParameter)
{
    const auto run = runTool ("info " + plugin);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const char* expected : { "effect name     Tidewarp", "vendor          FenkAudio", "vendor version  160",
                                  "unique id       'TdW1'", "category        effect", "inputs          2",
                                  "outputs         2", "parameters      100", "receiveVstMidiEvent = 1",
                                  "      1  mix", "      9  make up", "     99  not used" })
        EXPECT_NE (run.output.find (expected), std::string::npos) << "missing: " << expected << "\n" << run.output;
}

TEST_F (HostToolTest, RenderWritesTheSignalThroughThePluginAndPrintsLevels)
{
    const auto out = folder + "/demo.wav";
    const auto run = runTool ("render " + plugin + " --signal sine:220 --seconds 2 --bpm 120 --param mix=0.5 --note 22050 --out " + quoted (out));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NE (run.output.find (out), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("peak dBFS"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("-6.02"), std::string::npos) << "the input's peak level\n" << run.output;

    AudioData audio;
    std::string error;
    ASSERT_TRUE (WavFile::read (out, audio, error)) << error;
    EXPECT_EQ (audio.sampleRate, 44100.0);
    ASSERT_EQ (audio.numChannels(), 2);
    EXPECT_EQ (audio.numFrames(), 88200u);
    float peak = 0.0f;
    for (const auto& channel : audio.channels)
        for (const float sample : channel)
        {
            ASSERT_TRUE (std::isfinite (sample));
            peak = std::max (peak, std::fabs (sample));
        }
    EXPECT_GT (peak, 0.01f) << "the render came out silent";
}

TEST_F (HostToolTest, RenderReadsAFileAtItsOwnRate)
{
    const auto in = folder + "/in.wav";
    const auto out = folder + "/out.wav";
    ASSERT_EQ (runTool ("render " + plugin + " --signal noise --seconds 0.5 --rate 48000 --format pcm24 --out " + quoted (in)).exitCode, 0);
    const auto run = runTool ("render " + plugin + " --in " + quoted (in) + " --param 1=0 --block 100 --format pcm24 --out " + quoted (out));
    ASSERT_EQ (run.exitCode, 0) << run.output;

    AudioData before, after;
    std::string error;
    ASSERT_TRUE (WavFile::read (in, before, error)) << error;
    ASSERT_TRUE (WavFile::read (out, after, error)) << error;
    EXPECT_EQ (after.sampleRate, 48000.0);
    EXPECT_EQ (after.channels, before.channels) << "mix 0 passes the file through unchanged";
}

TEST_F (HostToolTest, UsageErrorsExitWithTwoAndSayWhy)
{
    struct Case
    {
        const char* arguments;
        const char* message;
    };
    for (const auto& c : { Case { "", "Usage" },
                           Case { "render PLUGIN", "--out" },
                           Case { "render PLUGIN --out x.wav --param 1=2", "0..1" },
                           Case { "render PLUGIN --out x.wav --note 5:200", "--note" },
                           Case { "render PLUGIN --out x.wav --bogus", "--bogus" },
                           Case { "render PLUGIN --out x.wav --ramp 5=0.1", "--ramp wants INDEX=FIRST:SECOND" },
                           Case { "render PLUGIN --out x.wav --alternate 5=0:1.5", "--alternate wants INDEX=FIRST:SECOND" },
                           Case { "screenshot PLUGIN", "--out" },
                           Case { "screenshot PLUGIN --out x.png --click 5", "--click" },
                           Case { "screenshot PLUGIN --out x.png --click 5,5,middle", "--click" },
                           Case { "screenshot PLUGIN --out x.png --size 0", "--size" },
                           Case { "editor-cycle PLUGIN --count 0", "--count" },
                           Case { "keyboard PLUGIN", "--step" },
                           Case { "keyboard PLUGIN --step key:NoSuchKey", "key:" },
                           Case { "keyboard PLUGIN --step drag:1,2,3", "drag:" },
                           Case { "keyboard PLUGIN --step drag:1,2,3,4,left", "drag:" },
                           Case { "keyboard PLUGIN --step press:5", "press:" },
                           Case { "keyboard PLUGIN --step wheel:5,5,sideways", "wheel:" },
                           Case { "keyboard PLUGIN --step click:1,2,hold=20000", "hold=MS" },
                           Case { "keyboard PLUGIN --step click:1,2,slow,hold=50", "hold=MS" },
                           Case { "keyboard PLUGIN --step key:a,hold=x", "hold=MS" },
                           Case { "keyboard PLUGIN --step wait:-5", "wait:" },
                           Case { "keyboard PLUGIN --step popup:0", "popup:" },
                           Case { "keyboard PLUGIN --step click-other,hold=x", "click-other" },
                           Case { "keyboard PLUGIN --step click-desktop,5", "click-desktop" },
                           Case { "keyboard PLUGIN --step move-desktop,5", "move-desktop" },
                           Case { "keyboard PLUGIN --step hidden", "hide, show, close-editor or open-editor" },
                           Case { "frobnicate PLUGIN", "unknown command" } })
    {
        std::string arguments = c.arguments;
        if (const auto at = arguments.find ("PLUGIN"); at != std::string::npos)
            arguments.replace (at, 6, plugin);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    const auto help = runTool ("--help");
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_NE (help.output.find ("tidewarp-host render PLUGIN --out FILE.wav"), std::string::npos);
    EXPECT_NE (help.output.find ("tidewarp-host keyboard PLUGIN --step STEP"), std::string::npos);
}

TEST_F (HostToolTest, EditorCommandsWithoutADisplayFailAndSaySo)
{
    for (const char* command : { "screenshot PLUGIN --out x.png", "editor-cycle PLUGIN --count 1", "keyboard PLUGIN --step key:space" })
    {
        std::string arguments = command;
        arguments.replace (arguments.find ("PLUGIN"), 6, plugin);
        const auto run = runTool (arguments, "env -u DISPLAY");
        EXPECT_EQ (run.exitCode, 1) << command << "\n" << run.output;
        EXPECT_NE (run.output.find ("DISPLAY is not set"), std::string::npos) << command << "\n" << run.output;
    }
}

// What the editor shows, grabbed from the host's window with the plug-in's window inside it:
// the editor's size, and the plug-in's own paint rather than an empty or unpainted window.
TEST_F (HostToolTest, ScreenshotShowsTheEditorAtItsSizeSetting)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    struct Case
    {
        const char* option;
        int width, height;
    };
    for (const auto& c : { Case { "", 800, 670 }, Case { " --size 150", 1200, 1005 } })
    {
        SCOPED_TRACE (c.width);
        // A home of its own, whose settings file --size writes. XDG_CONFIG_HOME points
        // elsewhere on purpose: the plug-in does not read it, so neither may the tool.
        const auto home = folder + "/home" + std::to_string (c.width);
        const auto png = folder + "/editor" + std::to_string (c.width) + ".png";
        const auto run = runTool ("screenshot " + plugin + " --seconds 1 --out " + quoted (png) + c.option,
                                  "env XDG_CONFIG_HOME=" + quoted (folder + "/not-read") + " HOME=" + quoted (home));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto size = std::to_string (c.width) + "x" + std::to_string (c.height);
        EXPECT_NE (run.output.find ("image      " + size + " " + png), std::string::npos) << run.output;

        RgbImage image;
        std::string error;
        ASSERT_TRUE (PngFile::read (png, image, error)) << error;
        EXPECT_EQ (image.width, c.width);
        EXPECT_EQ (image.height, c.height);
        std::string shows;
        EXPECT_TRUE (tidewarp::abitest::showsTheEditorsPaint (image, shows)) << shows;
    }
}

// The settings menu, opened by a click on the "Menu" button, lies partly below the window:
// the grab with popups covers it, and it is drawn at the editor's scale. The click is a slow
// one: the menu opens at the press and stays open at the release, choosing nothing.
TEST_F (HostToolTest, ScreenshotWithPopupsTakesTheSettingsMenuAtTheEditorsScale)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    struct Case
    {
        int percent, clickX, clickY, windowHeight;
    };
    std::vector<int> reaches;   // how far the grab reaches below the click
    for (const auto& c : { Case { 100, 40, 640, 670 }, Case { 50, 20, 320, 335 } })
    {
        SCOPED_TRACE (c.percent);
        const auto home = folder + "/home" + std::to_string (c.percent);
        const auto png = folder + "/menu" + std::to_string (c.percent) + ".png";
        const auto run = runTool ("screenshot " + plugin + " --seconds 1 --with-popups --size " + std::to_string (c.percent)
                                      + " --click " + std::to_string (c.clickX) + "," + std::to_string (c.clickY) + ",slow --out "
                                      + quoted (png),
                                  "env HOME=" + quoted (home));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_NE (run.output.find ("popups     1 open; the window's top left is at 0,0 in the image"), std::string::npos)
            << run.output;

        RgbImage image;
        std::string error;
        ASSERT_TRUE (PngFile::read (png, image, error)) << error;
        ASSERT_GT (image.height, c.windowHeight) << "the menu below the window is missing";
        reaches.push_back (image.height - c.clickY);

        // Its first item, "Velocity-sensitive mode", was not chosen by the release.
        std::ifstream settings (home + "/.config/Tidewarp/Tidewarp.settings");
        const std::string stored ((std::istreambuf_iterator<char> (settings)), std::istreambuf_iterator<char>());
        EXPECT_NE (stored.find ("name=\"knobVelocitySensitive\" val=\"0\""), std::string::npos) << stored;
    }
    ASSERT_EQ (reaches.size(), 2u);
    EXPECT_NEAR (reaches[1], reaches[0] * 0.5, 2.0);
}

// The curve's menu and a shape's menu in the strip grow and shrink with the editor as the
// settings menu does, down to half size (at 25 % they are shown at 50 %). A menu opens with
// its corner at the press: its height is the run of its light background straight down from
// just inside that corner (the least of a few columns, so that the editor's light play line
// below a menu cannot lengthen it).
TEST_F (HostToolTest, TheCurveAndShapeMenusTakeTheEditorsScale)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    struct Case
    {
        const char* menu;
        int x, y;        // the press at 100 %
        int percent;
        double scale;    // the menu's, against the same menu at 100 %
    };
    const Case cases[] = {
        { "the curve's menu", 200, 100, 100, 1.0 },
        { "the curve's menu", 200, 100, 200, 2.0 },
        { "the curve's menu", 200, 100, 25, 0.5 },
        { "a shape's menu", 190, 427, 100, 1.0 },
        { "a shape's menu", 190, 427, 200, 2.0 },
    };
    const auto isLight = [] (std::uint32_t rgb) { return ((rgb >> 16) & 0xff) > 200 && ((rgb >> 8) & 0xff) > 200 && (rgb & 0xff) > 200; };
    std::map<std::string, int> heightAt100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.menu) + " at " + std::to_string (c.percent) + " %");
        const int x = c.x * c.percent / 100, y = c.y * c.percent / 100;
        const auto home = folder + "/home" + std::to_string (c.percent);
        const auto png = folder + "/menu.png";
        const auto run = runTool ("screenshot " + plugin + " --seconds 1 --with-popups --size " + std::to_string (c.percent) + " --click "
                                      + std::to_string (x) + "," + std::to_string (y) + ",right,slow --out " + quoted (png),
                                  "env HOME=" + quoted (home));
        ASSERT_EQ (run.exitCode, 0) << run.output;
        ASSERT_NE (run.output.find ("popups     1 open; the window's top left is at 0,0 in the image"), std::string::npos) << run.output;

        RgbImage image;
        std::string error;
        ASSERT_TRUE (PngFile::read (png, image, error)) << error;
        int height = image.height;
        for (int column = x + 4; column <= x + 8 && column < image.width; ++column)
        {
            int row = y + 4;
            while (row < image.height && isLight (image.pixel (column, row)))
                ++row;
            height = std::min (height, row - (y + 4));
        }
        ASSERT_GT (height, 10) << "no menu at the press";
        if (c.percent == 100)
            heightAt100[c.menu] = height;
        else
            EXPECT_NEAR (height, heightAt100[c.menu] * c.scale, 4.0);
    }
}

TEST_F (HostToolTest, EditorCycleOpensAndClosesTheEditorWithAudioRunning)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;
    const auto run = runTool ("editor-cycle " + plugin + " --count 3 --idle-ms 50");
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NE (run.output.find ("opened and closed 3 times at 800x670"), std::string::npos) << run.output;
}

// The host's window holds X's keyboard focus, as a DAW's does, and records the key presses
// it receives. Clicks into the editor (the curve's background, a knob, a slot tab, a choice
// box, a choice box's popup and its item) leave every key the editor does not use with the
// host;
// Backspace with a rubber-band box deletes the selection and stays with the editor, keys it
// does not use meanwhile are passed on, and the keyboard goes back to the host afterwards.
TEST_F (HostToolTest, KeysTheEditorDoesNotUseReachTheHostsWindowAfterClicksIntoIt)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    struct Step
    {
        const char* step;
        const char* expected;   // the line the step's key prints, from its start
    };
    const Step steps[] = {
        { "key:space", "key        space: the host's window got space (typed); the host's window had the focus; state unchanged" },
        { "click:200,100", nullptr },   // the curve's background: a box begun and dropped
        { "key:space", "key        space: the host's window got space (typed); the host's window had the focus" },
        { "click:755,615", nullptr },   // the "Mix" knob
        { "key:a+shift", "key        shift+a: the host's window got Shift_L (typed), shift+a (typed); the host's window had the focus" },
        { "click:335,25", nullptr },    // the "Filter" slot tab
        { "key:F5+ctrl", "key        ctrl+F5: the host's window got Control_L (typed), ctrl+F5 (typed); the host's window had the focus" },
        { "drag:70,52,738,398", nullptr },    // a rubber-band box over the curve
        { "key:space", "key        space: the host's window got space (sent)" },
        { "key:BackSpace", "key        BackSpace: did not reach the host's window; the focus was elsewhere; state changed" },
        { "key:Delete", "key        Delete: the host's window got Delete (typed); the host's window had the focus; state unchanged" },
        { "click:690,521", nullptr },   // the tempo choice steps to its next value
        { "key:Tab", "key        Tab: the host's window got Tab (typed); the host's window had the focus" },
        // The trigger choice's popup opens with the right button and "Host synced" is chosen
        // (the item under the pointer as the popup opens, so that a release JUCE takes late
        // for a choice picks the same).
        { "click:710,494,right", nullptr },
        { "popup", nullptr },
        { "click:760,505", nullptr },
        { "key:5", "key        5: the host's window got 5 (typed); the host's window had the focus" },
    };
    std::string arguments = "keyboard " + plugin + " --param 2=0.02";   // a trigger choice other than "Host synced"
    for (const auto& s : steps)
        arguments += std::string (" --step ") + s.step;
    const auto run = runTool (arguments, "env HOME=" + quoted (folder + "/home"));
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The printed lines of the keys, in order, each against what it must say.
    std::vector<std::string> keyLines;
    for (std::size_t start = 0; start < run.output.size();)
    {
        const auto end = std::min (run.output.find ('\n', start), run.output.size());
        const auto line = run.output.substr (start, end - start);
        if (line.rfind ("key ", 0) == 0)
            keyLines.push_back (line);
        start = end + 1;
    }
    std::size_t next = 0;
    for (const auto& s : steps)
    {
        if (s.expected == nullptr)
            continue;
        ASSERT_LT (next, keyLines.size()) << run.output;
        EXPECT_EQ (keyLines[next].rfind (s.expected, 0), 0u) << "after the steps up to " << s.step << ":\n" << keyLines[next];
        ++next;
    }
    if (HasFailure())
        std::printf ("%s", run.output.c_str());
    // The choices took their clicks: the tempo stepped on, and the popup stayed open for its
    // item to be chosen.
    EXPECT_NE (run.output.find ("parameter  0 "), std::string::npos) << run.output;
    EXPECT_NE (run.output.find (": 0.020 -> 0.000 (0.000)"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("focus      the host's window holds the keyboard focus\naudio"), std::string::npos) << run.output;
}

// A host's Touch and Latch automation record what the user does only between the begin and
// the end of a parameter's gesture (audioMasterBeginEdit and audioMasterEndEdit). Every value
// the editor sends (audioMasterAutomate) lies inside one, each control's action is a gesture
// of its own, and every begin is ended: by the release, by a state the host loads under a
// held knob, by the editor closing under one. Controls that change no host parameter (a
// slot's power icon, a global button, the band split, the tempo and trigger choices, whose
// settings are each slot's own) and the host's own automation send nothing at all.
TEST_F (HostToolTest, EveryValueTheUserSetsReachesTheHostInsideAGestureOfItsParameter)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;
    const auto home = "env HOME=" + quoted (folder + "/home");
    const auto loaded = folder + "/mix-quarter.state";
    ASSERT_EQ (runTool ("save-state " + plugin + " " + quoted (loaded) + " --param mix=0.25", home).exitCode, 0);

    struct Case
    {
        const char* what;
        std::vector<std::string> steps;
        std::vector<int> gestures;   // the parameter of each gesture, in order
    };
    // What a click or a wheel notch does may land a moment after it: "changed" waits for it.
    const Case cases[] = {
        { "a drag of the Mix knob", { "press:755,615", "move:755,640", "release" }, { 1 } },
        { "a wheel notch on the Mix knob", { "wheel:755,615,down", "changed" }, { 1 } },
        // The first click re-announces the value, the second resets the knob to the middle.
        { "a double click on the Make up knob", { "click:695,615,double", "changed" }, { 9, 9 } },
        // "Host synced", under the pointer as the popup opens, over the value the host set.
        { "a choice from the trigger choice's popup", { "click:710,494,right", "popup", "click:760,505", "changed" }, {} },
        { "a click that steps the trigger choice", { "click:760,494", "changed" }, {} },
        { "a click that steps the tempo choice", { "click:690,521", "changed" }, {} },
        { "the host's automation", { "param:1=0.3" }, {} },
        { "the \"Filter\" power icon", { "click:285,25", "changed" }, {} },
        { "the \"Global tempo\" button", { "click:80,495", "changed" }, {} },
        { "a band-split drag", { "click:220,25", "drag:313,520,280,520" }, {} },
        { "a click that steps the filter type", { "click:340,25", "click:560,526", "changed" }, { 5 } },
        // The load ends the gesture; the knob's next move begins another.
        { "a state loaded under a held knob", { "press:755,615", "move:755,630", "load-state:" + loaded, "move:755,640", "release" },
          { 1, 1 } },
        { "the editor closed under a held knob", { "press:755,615", "move:755,630" }, { 1 } },
    };

    std::string arguments = "keyboard " + plugin + " --param 9=0.8 --param 2=0.02";
    for (const auto& c : cases)
        for (const auto& step : c.steps)
            arguments += " --step " + quoted (step);
    const auto run = runTool (arguments, home);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The printed lines from the first step on, each case's own; the closing's go to the last.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < run.output.size();)
    {
        const auto end = std::min (run.output.find ('\n', start), run.output.size());
        lines.push_back (run.output.substr (start, end - start));
        start = end + 1;
    }
    const auto isStepLine = [] (const std::string& line) {
        for (const char* prefix : { "press ", "move ", "release", "wheel ", "click ", "drag ", "popup ", "changed ", "state      loaded", "param " })
            if (line.rfind (prefix, 0) == 0)
                return true;
        return false;
    };
    std::vector<std::vector<std::string>> printed (std::size (cases));
    std::size_t caseIndex = 0, stepsLeft = 0;
    bool started = false;
    for (const auto& line : lines)
    {
        if (isStepLine (line))
        {
            if (started && stepsLeft == 0)
                ++caseIndex;
            if (! started || stepsLeft == 0)
                stepsLeft = cases[caseIndex].steps.size();
            started = true;
            --stepsLeft;
        }
        if (! started)
            EXPECT_NE (line.rfind ("edit ", 0), 0u) << "opening the editor sent " << line;
        else if (caseIndex < std::size (cases))
            printed[caseIndex].push_back (line);
    }
    ASSERT_EQ (caseIndex + 1, std::size (cases)) << run.output;

    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        // Each gesture: its begin, at least one change of its parameter, its end, and nothing
        // of another parameter in between.
        std::vector<int> gestures;
        int held = -1, changes = 0;
        std::string fault;   // the first edit out of place
        bool stateChanged = false;
        std::size_t loadLine = 0, closeLine = 0, lastEnd = 0;
        bool loadEnded = false;
        for (std::size_t n = 0; n < printed[i].size(); ++n)
        {
            const auto& line = printed[i][n];
            stateChanged |= line == "state      changed";
            if (line.rfind ("state      loaded", 0) == 0)
                loadLine = n;
            if (loadLine > 0 && n > loadLine && isStepLine (line))
                loadLine = 0;   // past the load step's own lines
            if (loadLine > 0 && line == "edit       end 1 mix")
                loadEnded = true;
            if (line.rfind ("focus      ", 0) == 0)
                closeLine = n;
            int index = -1;
            char kind[8] {};
            if (std::sscanf (line.c_str(), "edit       %7s %d", kind, &index) != 2)
                continue;
            const std::string k = kind;
            const char* wrong = nullptr;
            if (k == "begin")
            {
                wrong = held != -1 ? "a begin inside another gesture" : nullptr;
                gestures.push_back (index);
                held = index;
                changes = 0;
            }
            else if (k == "change")
            {
                wrong = held != index ? "a change outside a gesture of its parameter" : nullptr;
                ++changes;
            }
            else
            {
                wrong = held != index ? "an end without its begin" : changes == 0 ? "a gesture without a change" : nullptr;
                held = -1;
                lastEnd = n;
            }
            if (wrong != nullptr && fault.empty())
                fault = wrong + (": " + line);
        }
        EXPECT_EQ (fault, "");
        EXPECT_EQ (held, -1) << "a gesture left open";
        EXPECT_EQ (gestures, c.gestures);
        EXPECT_TRUE (stateChanged) << "the case changed nothing";
        if (std::any_of (c.steps.begin(), c.steps.end(), [] (const std::string& step) { return step.rfind ("load-state:", 0) == 0; }))
            EXPECT_TRUE (loadEnded) << "the load ended no gesture";
        if (i + 1 == std::size (cases))
            EXPECT_GT (lastEnd, closeLine) << "the last gesture ended before the editor closed";
    }
    // The reset's value, and the popup's choice.
    EXPECT_NE (run.output.find ("edit       change 9 make up = 0.500"), std::string::npos);
    EXPECT_NE (run.output.find ("edit       change 5 filter type = 0.010"), std::string::npos);
    if (HasFailure())
        std::printf ("%s", run.output.c_str());
}

TEST_F (HostToolTest, AFileThatIsNotAPluginFailsCleanly)
{
    const auto notPlugin = folder + "/not-a-plugin.so";
    std::FILE* f = std::fopen (notPlugin.c_str(), "w");
    ASSERT_NE (f, nullptr);
    std::fputs ("not an ELF file", f);
    std::fclose (f);
    const auto run = runTool ("info " + quoted (notPlugin));
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_NE (run.output.find ("cannot load"), std::string::npos) << run.output;
}

} // namespace
