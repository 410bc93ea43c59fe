// What a frame of the demo's shader sections draws: the demo's own composition from the built
// data archive, played by the player on our Direct3D 12 layer (validation on), with the GPU
// event scopes it records counted per frame. Each effect drawn over the frame costs its
// passes and a composite of the whole canvas (a full-screen pass on the software device), so
// the layers a section's picture does not need show here as effects and composites too many.

#include "Player/DemoPlayer.h"
#include "Player/Tests/DemoCompositionTestApplication.h"
#include "Player/Tests/DemoPlayerTestSupport.h"
#include "RHI/RHIContext.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr uint32_t Width = 160, Height = 90;

// The scopes a frame opens: the effects the player draws ("Effect <index> (<type>)", the
// outermost ones) and the composites of effects over the canvas.
class FScopeCounter : public IRHIGPUEventListener
{
public:
    void OnBeginEvent(FRHIContext*, const wchar_t* name) override
    {
        Count(std::string_view(name == std::wstring_view(L"Composite") ? "Composite" : ""));
    }
    void OnBeginEvent(FRHIContext*, std::string_view name) override { Count(name); }
    void OnEndEvent(FRHIContext*) override { --Depth; }

    int Effects = 0;
    int Composites = 0;

private:
    void Count(std::string_view name)
    {
        if (Depth == 0 && name.starts_with("Effect "))
            ++Effects;
        if (name == "Composite")
            ++Composites;
        ++Depth;
    }
    int Depth = 0;
};
} // namespace

TEST(ShaderSectionFrames, EachDrawsTheLayersItsPictureNeeds)
{
    FDemoCompositionApplication app(Width, Height);
    ASSERT_TRUE(app.Mounted);
    ASSERT_TRUE(app.DeviceReady);
    ASSERT_TRUE(app.ScenesReady);
    FRenderer* renderer = app.StartRenderer();
    ASSERT_TRUE(renderer);
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, "Compositions/Demo.zvp");
    ASSERT_TRUE(app.Prepare(player));

    FRHIContext* context = app.GetDevice()->GetPrimaryContext();
    ASSERT_TRUE(context);
    // Each effect the frame draws (the global post-process among them) and each composite.
    const struct
    {
        int Frame;
        int Effects, Composites;
        const char* What;
    } cases[] = {
        {1740, 3, 1, "the plasma into an auxiliary image, the chemicals over the canvas"},
        {1890, 3, 1, "the same with the ripples, a pass of the chemicals"},
        {1980, 3, 1, "the same with the lanterns, another pass of the chemicals"},
        {2220, 3, 2, "the water and a bar's flash added over it"},
        {2250, 2, 1, "the water alone between two flashes"},
        {2460, 2, 1, "the attractor"},
        {2700, 2, 1, "the attractor with its lanterns, tinted by the plasma the chemicals left, over the canvas"},
    };
    FScopeCounter counter;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.What);
        // A few frames before the one counted, as a player comes to it.
        for (int frame = c.Frame - 3; frame <= c.Frame; ++frame)
        {
            counter = FScopeCounter();
            clock.Time = float(frame) / 30.0f;
            app.ClearOutput(0, 0, 0, 1);
            context->SetEventListener(&counter);
            player.Render(1.0f / 30.0f);
            context->SetEventListener(nullptr);
            renderer->FinishFrame(0, 0);
        }
        EXPECT_EQ(counter.Effects, c.Effects) << "frame " << c.Frame;
        EXPECT_EQ(counter.Composites, c.Composites) << "frame " << c.Frame;
    }
    player.Shutdown();
}
