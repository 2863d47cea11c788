// The plug-in's editor through its VST 2 entry point, driven as a Linux DAW drives it:
// effEditGetRect, effEditOpen into the host's X window, effEditIdle, effEditClose.

#include "AbiTestSupport.h"
#include "host/EditorWindow.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace tidewarp::host;

namespace
{

// Idles the editor until `done` holds or a generous deadline passes (an editor's first paint
// under a sanitizer on a busy machine takes seconds); true when it held.
template <typename Condition>
bool idleUntil (VstHost& host, EditorWindow& window, Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        host.idleEditor();
        window.pumpEvents();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

TEST (PluginEditorTest, OpensIntoTheHostsWindowPaintsItAndClosesTwice)
{
    std::string error;
    EditorWindow window;
    if (! window.connect (error))
        GTEST_SKIP() << error;

    VstHost host;
    ASSERT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (host.hasEditor());
    ASSERT_TRUE (host.prepare (44100.0, 512, 0, error)) << error;

    // Twice: the second opening must find everything the first one left as it was.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening);
        int width = 0, height = 0;
        ASSERT_TRUE (host.editorRect (width, height, error)) << error;
        EXPECT_EQ (width, 800);
        EXPECT_EQ (height, 670);

        ASSERT_TRUE (window.create (width, height, "PluginEditorTest", error)) << error;
        host.setEditorResizeHandler ([&] (int w, int h) { return window.resize (w, h); });
        ASSERT_TRUE (host.openEditor (window.windowId(), error)) << error;

        // Until the plug-in's window covers the host's and its main page has painted.
        RgbImage image;
        std::string shows;
        EXPECT_TRUE (idleUntil (host, window, [&] { return window.grab (image, error) && tidewarp::abitest::showsTheEditorsPaint (image, shows); }))
            << "the editor's main page never painted: " << shows << " " << error;
        EXPECT_EQ (image.width, 800);
        EXPECT_EQ (image.height, 670);
        EXPECT_EQ (host.editorSizeRequests(), 0) << "at its own size the editor asks for no other";

        host.closeEditor();
        EXPECT_FALSE (host.isEditorOpen());
        host.setEditorResizeHandler (nullptr);
        window.destroy();
    }

    // Audio still runs after the editor has gone.
    std::vector<float> left (512, 0.25f), right (512, 0.25f), outLeft (512), outRight (512);
    const float* ins[2] = { left.data(), right.data() };
    float* outs[2] = { outLeft.data(), outRight.data() };
    EXPECT_TRUE (host.processBlock (ins, outs, 512, nullptr, 0, error)) << error;
}

} // namespace
