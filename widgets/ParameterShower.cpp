#include "widgets/ParameterShower.h"

#include "services/CheckVersionOnlineThread.h"

#include <charconv>

namespace
{
    // A version text comes from the network: only this much of it is ever laid out.
    constexpr int maxShownVersionLength = 64;

    constexpr juce::uint32 valueTextMilliseconds = 500;
    constexpr juce::uint32 messageMilliseconds = 1000;
    constexpr int valueFlashFrames = 13;
    constexpr int messageFrames = 30;
}

std::string floatToText (float value)
{
    // printf's "%.3f" follows the process locale, which a host may have set to one with
    // a decimal comma; to_chars never does, and rounds the same way.
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), (double) value, std::chars_format::fixed, 3);

    if (result.ec != std::errc())
        return {};

    return std::string (text, result.ptr);
}

ParameterShower::ParameterShower (const juce::String& name,
                                  std::shared_ptr<juce::Font> fontToUse,
                                  std::shared_ptr<EventAggregator> aggregatorToUse,
                                  Clock clockToUse,
                                  VersionSource latestVersionToUse)
    : juce::Component (name),
      EventListener (std::move (aggregatorToUse)),
      font (std::move (fontToUse)),
      label ({}, {}),
      clock (clockToUse ? std::move (clockToUse) : Clock (&juce::Time::getApproximateMillisecondCounter)),
      latestVersion (latestVersionToUse ? std::move (latestVersionToUse)
                                        : VersionSource (&CheckVersionOnlineThread::latestVersion))
{
    label.setText ("hello world", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (label);

    if (font != nullptr)
        label.setFont (*font);

    label.setBounds (0, 0, 1, 1);
    label.setJustificationType (juce::Justification::centred);
    setAlwaysOnTop (true);
    visibleUntil = clock() + valueTextMilliseconds;

    subscribe (EventIds::newerVersionAvailable);
    startTimer (200);
    debugName = "ParameterShower" + name.toStdString();
}

ParameterShower::~ParameterShower()
{
    // The version-check thread may be delivering right now: wait for it, then hear nothing.
    {
        const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
        unsubscribeAll();
    }
    stopTimer();
}

bool ParameterShower::isPast (juce::uint32 time) const
{
    // The counter wraps after 49 days; the wrapped difference stays right across it.
    return (juce::int32) (clock() - time) > 0;
}

void ParameterShower::showValueText (const juce::String& text, bool keepShown)
{
    keep = keepShown;
    label.setBounds (getLocalBounds());

    if (holdFrames > 0.0)
        return;

    flashFrames = valueFlashFrames;
    visibleUntil = clock() + valueTextMilliseconds;
    backdropAlpha = textAlpha = 1.0;
    label.setText (text, juce::sendNotification);
    active = true;
}

void ParameterShower::showMessageText (const juce::String& text)
{
    showValueText (text, false);

    holdFrames = messageFrames;
    flashFrames = messageFrames;
    visibleUntil = clock() + messageMilliseconds;
    backdropAlpha = textAlpha = 1.0;
    label.setText (text, juce::sendNotification);
    active = true;
}

void ParameterShower::paint (juce::Graphics& g)
{
    if (! active)
        return;

    // The bytes drawn in this frame; the decay below shows from the next one.
    const int backdropByte = (int) (backdropAlpha * 100.0) & 0xff;
    const int textByte = (int) (textAlpha * 245.0) & 0xff;

    if (holdFrames > 0.0)
        holdFrames -= 1.0;

    if (backdropByte != 0)
    {
        if (flashFrames > 0)
            --flashFrames;
        else if (! keep)
            backdropAlpha *= 0.85;

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) backdropByte));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }

    if (textByte != 0 && ! keep && flashFrames <= 0 && isPast (visibleUntil))
        textAlpha *= 0.95;

    label.setColour (juce::Label::textColourId,
                     juce::Colour ((juce::uint8) 220, (juce::uint8) 220, (juce::uint8) 220, (juce::uint8) textByte));

    active = backdropByte != 0 || textByte != 0;
}

void ParameterShower::onEvent (int eventId, int)
{
    if (eventId != EventIds::newerVersionAvailable)
        return;

    // Off the message thread: record the message and leave the showing to the timer.
    const auto version = latestVersion();

    if (version.empty())
        return;

    const auto shown = juce::String::fromUTF8 (version.data(), (int) version.size()).substring (0, maxShownVersionLength);
    std::string message = newerVersionPrefix + shown.toStdString();

    const juce::ScopedLock guard (handOverLock);
    pendingMessage = std::move (message);
}

void ParameterShower::timerCallback()
{
    std::string message;
    {
        const juce::ScopedLock guard (handOverLock);
        message.swap (pendingMessage);
    }

    if (! message.empty())
        showMessageText (juce::String::fromUTF8 (message.data(), (int) message.size()));
}
