#pragma once

// Small helpers the tests through the built plug-in share.

#include "host/AudioData.h"
#include "host/EditorWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace tidewarp::abitest
{
    /** TIDEWARP_STRESS_SCALE multiplies the work of the stress tests for longer runs on demand. */
    inline int stressScale()
    {
        const char* text = std::getenv ("TIDEWARP_STRESS_SCALE");
        const int scale = text != nullptr ? std::atoi (text) : 1;
        return std::clamp (scale, 1, 1000);
    }

    /** Whether an X display can be reached (editor tests skip without one, saying why). */
    inline bool displayAvailable (std::string& why)
    {
        tidewarp::host::EditorWindow probe;
        return probe.connect (why);
    }

    /** Whether a grab of the host's editor window shows the plug-in's main page: the host
        window's own background shows on less than 1 % of it, and its commonest colour is
        none of that background, the black of the plug-in's empty frame or the white behind
        the editor's "Loading!" text. `why` says what it shows otherwise. */
    inline bool showsTheEditorsPaint (const tidewarp::host::RgbImage& image, std::string& why)
    {
        return tidewarp::host::looksPainted (image, tidewarp::host::EditorWindow::backgroundColour, &why);
    }

    /** The first two channels of both are the same, bit for bit. */
    inline bool bitExact (const tidewarp::host::AudioData& a, const tidewarp::host::AudioData& b)
    {
        if (a.numFrames() != b.numFrames() || a.numChannels() < 2 || b.numChannels() < 2)
            return false;
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.channels[(size_t) c].data(), b.channels[(size_t) c].data(), a.numFrames() * sizeof (float)) != 0)
                return false;
        return true;
    }
}
