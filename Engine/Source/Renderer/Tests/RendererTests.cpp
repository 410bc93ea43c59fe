/*
 * Checks the renderer's frame end against the application's hooks, and its frame counter. A hook
 * application, which is never handed to the renderer, logs each hook by name. FinishFrame must
 * reach whichever one is alive at that moment and call OnBeforePresent, then HasUI, then DrawUI
 * only when HasUI answers true.
 */
#include "Application/Application.h"
#include "Renderer/Renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Appends each hook's name to Calls in call order; WithUI decides what HasUI answers.
class FHookApplication : public FApplication
{
public:
    explicit FHookApplication(bool hasUI)
        : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 1, 0), WithUI(hasUI)
    {
    }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}
    void OnBeforePresent() override { Calls.push_back("OnBeforePresent"); }
    bool HasUI() override
    {
        Calls.push_back("HasUI");
        return WithUI;
    }
    bool DrawUI() override
    {
        Calls.push_back("DrawUI");
        return true;
    }

    bool WithUI;
    std::vector<std::string> Calls;
};
} // namespace

TEST(RendererTest, FinishFrameRunsTheApplicationsHooks)
{
    FComPointer<FRenderer> renderer;
    renderer.Attach(new FRenderer);
    ASSERT_TRUE(renderer->Init());
    {
        FHookApplication application(false);
        renderer->FinishFrame();
        EXPECT_EQ(application.Calls, (std::vector<std::string>{"OnBeforePresent", "HasUI"}));
    }
    {
        FHookApplication application(true);
        renderer->FinishFrame();
        EXPECT_EQ(application.Calls, (std::vector<std::string>{"OnBeforePresent", "HasUI", "DrawUI"}));
    }
    // Without an application there is nobody to call.
    renderer->FinishFrame();
    renderer->Shutdown();
}

TEST(RendererTest, UpdateCountsFrames)
{
    FRenderer renderer;
    const int32_t first = renderer.GetFrameCounter();
    EXPECT_GE(first, 0);
    // The counter may start anywhere in [0, 1024), so only a difference of two after two updates
    // is checked.
    EXPECT_LT(first, 1024);
    renderer.Update(0.5f);
    renderer.Update(0.5f);
    EXPECT_EQ(renderer.GetFrameCounter(), first + 2);
}
