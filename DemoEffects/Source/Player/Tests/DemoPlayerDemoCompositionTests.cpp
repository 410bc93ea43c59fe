// The demo's own composition from the built data archive, played through its section changes
// on our Direct3D 12 layer (validation on) with the global post-processing, read back from the
// output.

#include "DemoCompositionTestApplication.h"
#include "DemoPlayerTestSupport.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffect.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
constexpr uint32_t Width = 160, Height = 90;
}

// Around every section change the frame stays at least half as bright as the darker of the
// two sections a second away from it: the incoming section fades in over the outgoing one
// instead of both fading through black (which left whole frames black, the longest run of
// them where the video section begins at frame 960).
TEST(DemoComposition, NoFrameGoesBlackAtASectionChange)
{
    FDemoCompositionApplication app(Width, Height);
    ASSERT_TRUE(app.Mounted);
    ASSERT_TRUE(app.DeviceReady);
    ASSERT_TRUE(app.ScenesReady);
    FRenderer* renderer = app.StartRenderer();
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, "Compositions/Demo.zvp");
    ASSERT_TRUE(app.Prepare(player));

    // Mean of the output's red, green and blue, from 0 to 1.
    const auto brightness = [&](double frame) {
        clock.Time = float(frame / 30.0);
        app.ClearOutput(0, 0, 0, 1);
        player.Render(1.0f / 30.0f);
        renderer->FinishFrame(0, 0);
        const std::vector<uint8_t> pixels = app.ReadOutput();
        double sum = 0.0;
        for (size_t at = 0; at + 3 < pixels.size(); at += 4)
            sum += pixels[at] + pixels[at + 1] + pixels[at + 2];
        return sum / (double(Width) * Height * 3.0 * 255.0);
    };
    // Played forwards, as the demo plays: from a second before each change to a second and a
    // half after it, the exact change included.
    for (const int change : {480, 960, 1200, 1560, 1680, 2160, 2400, 2880})
    {
        SCOPED_TRACE(change);
        std::vector<std::pair<double, double>> frames;
        for (double frame = change - 30.0; frame <= change + 45.0; frame += 2.5)
            frames.emplace_back(frame, brightness(frame));
        const double floor = 0.5 * std::min(frames.front().second, frames.back().second);
        EXPECT_GT(floor, 0.002);
        for (const auto& [frame, value] : frames)
            EXPECT_GE(value, floor) << "frame " << frame;
    }
    player.Shutdown();
}
