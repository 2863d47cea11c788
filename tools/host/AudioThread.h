#pragma once

#include "host/AudioData.h"
#include "host/VstHost.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tidewarp::host
{

/** Processes audio through a prepared host on a thread of its own, paced to real time, as a
    DAW's audio thread does while the user looks at the editor: blocks of the prepared size
    from `input`, played in a loop (give it a whole number of signal periods so the loop has
    no seam), the output checked for non-finite samples and discarded.

    The host's other calls (the editor's) come from another thread meanwhile; the host must
    stay prepared until stop() returns. */
class AudioThread
{
public:
    AudioThread (VstHost& host, AudioData input);
    ~AudioThread();
    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

    /** Starts processing; false when the host is not prepared or the input is empty. */
    bool start (std::string& error);
    /** Asks the thread to stop and waits for it, at most about one block. */
    void stop();

    std::int64_t blocksProcessed() const noexcept { return blocks.load(); }
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite.load(); }
    /** Why processing stopped early, after stop(); empty when it ran until asked to stop. */
    const std::string& failure() const noexcept { return error; }

private:
    void run();

    VstHost& host;
    AudioData input;
    std::thread thread;
    std::atomic<bool> stopRequested { false };
    std::atomic<std::int64_t> blocks { 0 }, nonFinite { 0 };
    std::string error; // written by the thread only, read after it has been joined
};

} // namespace tidewarp::host
