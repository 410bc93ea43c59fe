// The scene host with the ray-traced renderer, against the recording ray-tracing stand-ins: the
// render-target ring (RRTI) is made by the first frame that needs it at the host's size and
// handed to the renderer, which binds it as the history targets of the ray generation shader;
// a resize makes it again at the new size; a rasterising renderer gets none.

#include "Core/Tests/LogCapture.h"
#include "Player/SceneRenderingEffect.h"
#include "Renderer/RendererRRTI.h"
#include "Renderer/SceneRaycaster.h"
#include "Renderer/Tests/RaycasterTestSupport.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHITopAccStructure.h"
#include "SceneEffects/RTProceduralEffect.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* ScenePath = "Scenes/Traced.zv";

// A scene of one ray-traced sphere, as the scene writes it.
std::vector<uint8_t> TracedSceneFile()
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    FComPointer<FRTProceduralEffect> orb;
    orb.Attach(new FRTProceduralEffect(scene.Get(), "Orb"));
    orb->AssignIntersectorName("Sphere");
    root->AddChild(scene.Get(), FComPointer<FSceneGizmo>(orb.Get()));
    scene->FramesPerSecond = 30.0f;
    return WriteToBytes([&](FArchiveWrite& archive) { EXPECT_TRUE(scene->Save(archive)); });
}

// The least renderer that is not ray-traced.
class FRasterRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return false; }
};

class FSceneHostRayTracingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRaycasterTestSetup setup;
        setup.Scenes = true;
        setup.Files = {{ScenePath, TracedSceneFile()}};
        App = std::make_unique<FRaycasterTestApplication>(BuildRaycasterLibrary({}), setup);
    }

    void Frame(FSceneRenderingEffect& host)
    {
        FComPointer<FRTCore> core;
        FComPointer<FMaterialTweakables> tweakables;
        FComPointer<FPooledRendertarget> output;
        host.Render(1.0f / 30.0f, 0.0f, core, tweakables, output, false, nullptr, false, nullptr, false, nullptr,
            FSceneGizmoTransformHook());
    }

    // The resource the ray generation shader's binding state holds for a parameter.
    FRHIResource* RayGenBinding(const char* name, bool unorderedAccess)
    {
        const FRTCore* core = App->FrontEnd->GetDefaultRTCore().Get();
        const FRHIBaseShader* shader = core->GetRayGenShader().Get();
        const int32_t index = shader->FindParameter(ComputeNameKey(name));
        EXPECT_GE(index, 0) << name;
        if (index < 0)
            return nullptr;
        const uint32_t reg = shader->GetParameters()[size_t(index)].OffsetOrRegister;
        const FRHIBaseShaderCB* bindings = core->GetRayGenBindings().Get();
        return unorderedAccess ? bindings->UAVs[reg].Get() : bindings->Resources[reg].Get();
    }

    // Six targets of the size, float32 then two float16 per set.
    static void ExpectTargets(const FRendererRRTI& ring, uint32_t width, uint32_t height)
    {
        const uint32_t formats[3] = {FRHIPF_R32G32B32A32Float, FRHIPF_R16G16B16A16Float, FRHIPF_R16G16B16A16Float};
        for (uint32_t i = 0; i < 2 * FRendererRRTI::TargetsPerSet; ++i)
        {
            SCOPED_TRACE(i);
            ASSERT_TRUE(ring.Targets[i]);
            EXPECT_EQ(ring.Targets[i]->Width, width);
            EXPECT_EQ(ring.Targets[i]->Height, height);
            EXPECT_EQ(ring.Targets[i]->Format, formats[i % 3]);
        }
    }

    std::unique_ptr<FRaycasterTestApplication> App;
};
} // namespace

TEST_F(FSceneHostRayTracingTest, TheFirstTracedFrameMakesTheTargetsAndAResizeMakesThemAgain)
{
    FLogCapture log;
    FSceneRenderingEffect host(ScenePath, "", true, true);
    FComPointer<FSceneRendererInterface> none;
    host.Init(none);
    ASSERT_TRUE(host.IsReady());
    ASSERT_TRUE(host.GetSceneRenderer());
    ASSERT_TRUE(host.GetSceneRenderer()->IsRayTraced());
    const uint32_t width = App->FrontEnd->GetOutputWidth(), height = App->FrontEnd->GetOutputHeight();
    ASSERT_EQ(host.GetWidth(), width);

    // None before the first frame, and a resize before it makes none.
    EXPECT_FALSE(host.GetRRTI());
    host.OnResize(none);
    EXPECT_FALSE(host.GetRRTI());

    // The first frame makes them at the host's size and the renderer traces with them: the
    // current set as the history it writes, the other as the one it reads; then the ring moves.
    Frame(host);
    const FComPointer<FRendererRRTI> ring = host.GetRRTI();
    ASSERT_TRUE(ring);
    ExpectTargets(*ring, width, height);
    EXPECT_EQ(ring->GetFrameCounter(), 1u);
    EXPECT_EQ(RayGenBinding("IN_History0UAV", true), ring->Targets[0].Get());
    EXPECT_EQ(RayGenBinding("IN_History0SRV", false), ring->Targets[3].Get());
    ASSERT_EQ(App->Recorder().Dispatches.size(), 1u);
    EXPECT_EQ(App->Recorder().Dispatches[0].Desc.Width, width);
    // The scene's sphere was traced.
    EXPECT_EQ(App->FrontEnd->GetDefaultRTCore()->GetTopLevel()->GetInstances().size(), 1u);

    // The next frame keeps them and reads what the last one wrote.
    Frame(host);
    EXPECT_EQ(host.GetRRTI().Get(), ring.Get());
    EXPECT_EQ(ring->GetFrameCounter(), 2u);
    EXPECT_EQ(RayGenBinding("IN_History0UAV", true), ring->Targets[3].Get());
    EXPECT_EQ(RayGenBinding("IN_History0SRV", false), ring->Targets[0].Get());

    // A resize makes them again at the new size, before any frame; the renderer is made anew.
    App->Device->ResizeVirtualFramebuffer(40, 24);
    App->FrontEnd->OnResize();
    host.OnResize(none);
    const FComPointer<FRendererRRTI> resized = host.GetRRTI();
    ASSERT_TRUE(resized);
    EXPECT_NE(resized.Get(), ring.Get());
    ExpectTargets(*resized, 40, 24);
    EXPECT_EQ(resized->GetFrameCounter(), 0u);
    ASSERT_TRUE(host.GetSceneRenderer());
    EXPECT_EQ(host.GetSceneRenderer()->GetOutputTexture()->Width, 40u);
    Frame(host);
    EXPECT_EQ(host.GetRRTI().Get(), resized.Get());
    EXPECT_EQ(resized->GetFrameCounter(), 1u);
    EXPECT_EQ(RayGenBinding("IN_History0UAV", true), resized->Targets[0].Get());
    ASSERT_EQ(App->Recorder().Dispatches.size(), 3u);
    EXPECT_EQ(App->Recorder().Dispatches[2].Desc.Width, 40u);
    EXPECT_EQ(App->Recorder().Dispatches[2].Desc.Height, 24u);

    // Handed a rasterising renderer, the host still makes the targets that existed again at
    // the resize, and its next frame lets them go.
    FComPointer<FSceneRendererInterface> raster = MakeComPointer<FRasterRenderer>();
    host.OnResize(raster);
    EXPECT_TRUE(host.GetRRTI());
    Frame(host);
    EXPECT_FALSE(host.GetRRTI());
    EXPECT_EQ(App->Recorder().Dispatches.size(), 3u);
    EXPECT_TRUE(FLogCapture::Fatals().empty());
    host.ReleaseScene();
}
