#pragma once

// The demo player's clock.
class IDemoTimeProvider
{
public:
    virtual ~IDemoTimeProvider() = default;
    // The demo time in seconds.
    virtual float GetTime() = 0;
    // Handed unchanged to every effect's render call; the demo says true until the music runs.
    virtual bool IsPreroll(float frameTime) = 0;
};
