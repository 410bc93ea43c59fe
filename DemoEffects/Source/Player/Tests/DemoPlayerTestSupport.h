#pragma once

// What the player tests share: a time provider the test sets.

#include "Player/DemoTimeProvider.h"

class FTestTimeProvider : public IDemoTimeProvider
{
public:
    float GetTime() override { return Time; }
    bool IsPreroll(float) override { return Preroll; }

    float Time = 0.0f;
    bool Preroll = false;
};
