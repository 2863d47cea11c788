/*
 * start checks the host and input, then runs run() on its own thread. run loops the input through
 * the host block by block, adds the blocks and non-finite output samples to atomic counters, and
 * sleeps to keep real time. stop sets the flag and joins, and the destructor calls it. A failing
 * processBlock ends the thread early and leaves its reason in error.
 */
#include "host/AudioThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tidewarp::host
{

AudioThread::AudioThread (VstHost& hostToDrive, AudioData inputToLoop)
    : host (hostToDrive), input (std::move (inputToLoop))
{
}

AudioThread::~AudioThread()
{
    stop();
}

bool AudioThread::start (std::string& startError)
{
    if (thread.joinable())
    {
        startError = "the audio thread is already running";
        return false;
    }
    // The input must hold at least one block, for example 512 frames for blocks of 512.
    if (! host.isResumed() || input.numFrames() < (std::size_t) host.getBlockSize() || input.numChannels() < 1)
    {
        startError = "the host is not prepared, or the input is shorter than a block";
        return false;
    }
    // Cleared so a later start runs again; the block and non-finite counters are not reset and
    // keep adding up.
    stopRequested.store (false);
    error.clear();
    thread = std::thread ([this] { run(); });
    return true;
}

void AudioThread::stop()
{
    stopRequested.store (true);
    if (thread.joinable())
        thread.join();
}

void AudioThread::run()
{
    using Clock = std::chrono::steady_clock;
    const int blockSize = host.getBlockSize();
    const auto frames = input.numFrames();
    // A block lasts blockSize / sampleRate seconds, for example 512 / 44100 ≈ 11.6 ms.
    const auto blockTime = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> ((double) blockSize / host.getSampleRate()));

    std::vector<float> left ((std::size_t) blockSize), right ((std::size_t) blockSize);
    std::vector<float> outLeft ((std::size_t) blockSize), outRight ((std::size_t) blockSize);
    const auto& inLeft = input.channels[0];
    const auto& inRight = input.channels[input.numChannels() > 1 ? 1 : 0];
    std::size_t readPosition = 0;
    auto deadline = Clock::now();

    while (! stopRequested.load())
    {
        for (std::size_t i = 0; i < (std::size_t) blockSize; ++i)
        {
            left[i] = inLeft[readPosition];
            right[i] = inRight[readPosition];
            // Wraps to the first frame at the end, even partway through a block.
            readPosition = readPosition + 1 < frames ? readPosition + 1 : 0;
        }
        const float* ins[2] = { left.data(), right.data() };
        float* outs[2] = { outLeft.data(), outRight.data() };
        // On failure the reason is in error and the thread returns; stop() is still needed to join
        // it.
        if (! host.processBlock (ins, outs, blockSize, nullptr, 0, error))
            return;

        std::int64_t broken = 0;
        for (std::size_t i = 0; i < (std::size_t) blockSize; ++i)
            broken += (std::isfinite (outLeft[i]) ? 0 : 1) + (std::isfinite (outRight[i]) ? 0 : 1);
        nonFinite.fetch_add (broken);
        blocks.fetch_add (1);

        // Real-time pace; after a stall (a slow machine, a debugger) it carries on from now
        // rather than racing through the backlog.
        deadline += blockTime;
        const auto now = Clock::now();
        // More than 8 blocks late (about 93 ms at 11.6 ms a block) counts as a stall.
        if (now > deadline + 8 * blockTime)
            deadline = now;
        std::this_thread::sleep_until (deadline);
    }
}

} // namespace tidewarp::host
