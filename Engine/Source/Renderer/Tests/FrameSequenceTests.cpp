// Whole frames of the rasterising renderer: the passes in the order the primary context's GPU
// events show them (the depth pre-pass and the shadow maps recorded on workers appear where
// their commands join the frame), the same image whether workers record those passes or the
// main thread does, and a frame that finishes while every worker that serves the renderer's
// queue is busy. Also run under ThreadSanitizer.

#include "SceneRendererFixture.h"

#include "RHI/RHIContextPrimary.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
constexpr uint32_t SequenceFrameWidth = 64, SequenceFrameHeight = 48;

// The GPU event scopes a context records, with their nesting depth, in recording order.
class FEventRecorder : public IRHIGPUEventListener
{
public:
    void OnBeginEvent(FRHIContext*, const wchar_t* name) override
    {
        std::string narrow;
        for (const wchar_t* c = name; *c; ++c)
            narrow.push_back(char(*c));
        Add(narrow);
    }
    void OnBeginEvent(FRHIContext*, std::string_view name) override { Add(std::string(name)); }
    void OnEndEvent(FRHIContext*) override { --Depth; }

    // The scopes directly inside the first scope of that name.
    std::vector<std::string> Inside(const std::string& parent) const
    {
        std::vector<std::string> names;
        int parentDepth = -1;
        for (const auto& [depth, name] : Events)
        {
            if (parentDepth < 0)
            {
                if (name == parent)
                    parentDepth = depth;
                continue;
            }
            if (depth <= parentDepth)
                break;
            if (depth == parentDepth + 1)
                names.push_back(name);
        }
        return names;
    }

    std::vector<std::pair<int, std::string>> Events;

private:
    void Add(std::string name)
    {
        Events.emplace_back(Depth, std::move(name));
        ++Depth;
    }
    int Depth = 0;
};

struct FSceneChoice
{
    bool ShadowCaster = true;
    bool DepthPrePass = true;
    bool AmbientOcclusion = true;
    bool GeometryUpdate = true;
    // Instances beyond 32 hand the shadow lists to a worker.
    uint32_t ExtraInstances = 31;
};

class FFrameSequenceTest : public FSceneRendererTest
{
protected:
    // A lit wall with a floor in front of it (a corner for the ambient occlusion), a red
    // occluder between them and a spot light, a half-transparent green pane, and small grey
    // pebbles far to the side; the sky box behind.
    void Submit(const FSceneChoice& choice)
    {
        FRendererCamera camera = MakeTestCamera(FOV, float(SequenceFrameWidth) / float(SequenceFrameHeight));
        camera.ShadowsFarPlane = 60.0f;
        AO.Intensity = choice.AmbientOcclusion ? 1.0f : 0.0f;
        AO.Distance = 2.0f;
        AO.Coverage = 1.0f;
        AO.Exponent = 1.0f;
        BeginFrame(camera, true);
        FSceneMeshData* wallMesh = Square(6.0f);
        wallMesh->NeedsGeometryUpdate = choice.GeometryUpdate ? 1 : 0;
        FRendererMeshInstance& wall = AddTestInstance(*Renderer, wallMesh, LitWhite(), 20, 0, 0);
        wall.CastsShadows = 1;
        wall.WritesDepth = choice.DepthPrePass ? 1 : 0;
        AddTestInstance(*Renderer, FloorMesh(), LitWhite(), 0, 0, 0).WritesDepth = choice.DepthPrePass ? 1 : 0;
        FRendererMeshInstance& occluder = AddTestInstance(*Renderer, Square(1.0f), Material(1.0f, 0.0f, 0.0f), 14, 0, 0);
        occluder.CastsShadows = 1;
        occluder.WritesDepth = choice.DepthPrePass ? 1 : 0;
        AddTestInstance(*Renderer, Square(1.5f), Material(0.0f, 1.0f, 0.0f, 0.5f, "Shaders/FXUnlitBlend.efo"), 10, -1.5f, 2.5f);
        FSceneMeshData* pebble = Square(0.1f);
        FSceneMaterial* grey = Material(0.25f, 0.25f, 0.25f);
        for (uint32_t i = 0; i < choice.ExtraInstances; ++i)
            AddTestInstance(*Renderer, pebble, grey, 30, -20.0f + 0.5f * float(i), 60).CastsShadows = 1;

        AddWallLight(FRLT_Spot, choice.ShadowCaster);
    }

    FSceneMeshData* FloorMesh()
    {
        std::vector<FSceneMeshBuildVertex> vertices = {MakeVertex(1, -2, -8), MakeVertex(20, -2, -8), MakeVertex(1, -2, 8), MakeVertex(20, -2, 8)};
        for (FSceneMeshBuildVertex& vertex : vertices)
        {
            vertex.Normal[0] = 0.0f;
            vertex.Normal[1] = 1.0f;
        }
        const uint32_t indices[12] = {0, 1, 3, 0, 3, 2, 0, 3, 1, 0, 2, 3};
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device);
        EXPECT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 12, 0x27, nullptr));
        Meshes.push_back(mesh);
        return mesh.Get();
    }

    // One frame with the recorder listening to the primary context.
    FEventRecorder RecordFrame(const FSceneChoice& choice)
    {
        FEventRecorder recorder;
        Submit(choice);
        FRHIContextPrimary* context = Device->GetPrimaryContext();
        IRHIGPUEventListener* previous = context->GetEventListener();
        context->SetEventListener(&recorder);
        Frame.Render(FrontEnd, Renderer.Get());
        context->SetEventListener(previous);
        return recorder;
    }

    // Two frames of the whole scene (the second starts its tasks while the first's are done).
    std::vector<std::array<float, 4>> RenderTwice()
    {
        for (int frame = 0; frame < 2; ++frame)
        {
            Submit(FSceneChoice());
            Frame.Render(FrontEnd, Renderer.Get());
        }
        return ReadOutput();
    }
};

// A task that holds its worker until the gate opens.
class FGateTask : public FTask
{
public:
    FGateTask(std::atomic<bool>& open, std::atomic<int>& started) : FTask(MakeTaskQueueFlags(FTP_Highest)), Open(open), Started(started) {}
    void Execute() override
    {
        Started.fetch_add(1);
        while (!Open.load())
            FThread::Sleep(1);
    }

private:
    std::atomic<bool>& Open;
    std::atomic<int>& Started;
};
} // namespace

TEST_F(FFrameSequenceTest, PassesRunInTheFrameOrder)
{
    struct FCase
    {
        const char* Name;
        int32_t Samples;
        bool Workers;
        FSceneChoice Choice;
        std::vector<std::string> Expected;
    };
    const FSceneChoice everything;
    FSceneChoice noCaster, noDepthPrePass, noOcclusion, noUpdate;
    noCaster.ShadowCaster = false;
    noDepthPrePass.DepthPrePass = false;
    noOcclusion.AmbientOcclusion = false;
    noUpdate.GeometryUpdate = false;
    const FCase cases[] = {
        {"everything, multisampled, on workers", 4, true, everything,
            {"SkyBox", "ComputeElements", "ZPrePass", "ComputeLightTiles", "SSAO", "ShadowMaps", "RenderMainView", "ResolveColor"}},
        {"everything, inline", 1, false, everything,
            {"SkyBox", "ComputeElements", "ZPrePass", "ComputeLightTiles", "SSAO", "ShadowMaps", "RenderMainView"}},
        {"no shadow-casting light", 1, true, noCaster, {"SkyBox", "ComputeElements", "ZPrePass", "ComputeLightTiles", "SSAO", "RenderMainView"}},
        {"nothing for the depth pre-pass", 1, true, noDepthPrePass,
            {"SkyBox", "ComputeElements", "ComputeLightTiles", "SSAO", "ShadowMaps", "RenderMainView"}},
        {"no ambient occlusion, multisampled", 4, true, noOcclusion,
            {"SkyBox", "ComputeElements", "ZPrePass", "ComputeLightTiles", "ShadowMaps", "RenderMainView", "ResolveColor"}},
        {"no geometry update, small scene", 1, true, [] { FSceneChoice c; c.GeometryUpdate = false; c.ExtraInstances = 0; return c; }(),
            {"SkyBox", "ZPrePass", "ComputeLightTiles", "SSAO", "ShadowMaps", "RenderMainView"}},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        if (!Start(SequenceFrameWidth, SequenceFrameHeight, c.Samples, c.Workers))
            return;
        const FEventRecorder recorder = RecordFrame(c.Choice);
        EXPECT_EQ(recorder.Inside("RenderScene"), c.Expected);
        EXPECT_TRUE(recorder.Inside("RenderMainView") == std::vector<std::string>{"RenderTransparency"} ||
                    (c.Samples > 1 && recorder.Inside("RenderMainView") == std::vector<std::string>{"ResolveColor", "RenderTransparency"}))
            << "the pane is the one transparent instance";
        // The light took a shadow view only when it casts.
        EXPECT_EQ(Scene->ShadowViews.size(), c.Choice.ShadowCaster ? 1u : 0u);
        TearDown();
    }
}

TEST_F(FFrameSequenceTest, WorkersAndTheMainThreadDrawTheSameFrame)
{
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        std::vector<std::array<float, 4>> frames[2];
        for (int workers = 0; workers < 2; ++workers)
        {
            if (!Start(SequenceFrameWidth, SequenceFrameHeight, samples, workers != 0))
                return;
            frames[workers] = RenderTwice();
            TearDown();
        }
        ASSERT_EQ(frames[0].size(), size_t(SequenceFrameWidth) * SequenceFrameHeight);
        EXPECT_TRUE(frames[0] == frames[1]);
        // The frame is a real one: the red occluder, the green pane over the wall, shadowed and
        // lit parts of the wall all show.
        size_t red = 0, green = 0, lit = 0, dark = 0;
        for (const std::array<float, 4>& texel : frames[0])
        {
            red += texel[0] > 0.9f && texel[1] < 0.1f;
            green += texel[1] > texel[0] + 0.2f && texel[1] > texel[2] + 0.2f;
            lit += texel[0] > 0.2f && std::fabs(texel[0] - texel[1]) < 0.02f && std::fabs(texel[1] - texel[2]) < 0.02f;
            dark += texel[0] < 0.02f && texel[1] < 0.02f && texel[2] < 0.02f;
        }
        EXPECT_GT(red, 10u);
        EXPECT_GT(green, 10u);
        EXPECT_GT(lit, 100u);
        EXPECT_GT(dark, 10u);
    }
}

// Both workers that serve the renderer's queue are held by other tasks, so one worker is left,
// which serves only the lowest queue: the frame must still finish, with the same image.
TEST_F(FFrameSequenceTest, TheFrameFinishesWhileEveryWorkerOfItsQueueIsBusy)
{
    if (!Start(SequenceFrameWidth, SequenceFrameHeight, 1, false))
        return;
    const std::vector<std::array<float, 4>> inline_ = RenderTwice();
    TearDown();

    if (!Start(SequenceFrameWidth, SequenceFrameHeight, 1, true))
        return;
    std::atomic<bool> open{false};
    std::atomic<int> started{0};
    FGateTask gates[2] = {{open, started}, {open, started}};
    for (FGateTask& gate : gates)
        App->GetScheduler()->Schedule(&gate);
    while (started.load() < 2)
        FThread::Sleep(1);

    // Were the frame to wait for a worker, the gates would open only when this gives up.
    std::atomic<bool> frameDone{false}, gaveUp{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!frameDone.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!frameDone.load())
        {
            gaveUp.store(true);
            open.store(true);
        }
    });
    const std::vector<std::array<float, 4>> held = RenderTwice();
    frameDone.store(true);
    watchdog.join();
    EXPECT_FALSE(gaveUp.load()) << "the frame waited for a worker that could not come";
    open.store(true);
    for (FGateTask& gate : gates)
        gate.WaitUntilDone();
    EXPECT_TRUE(held == inline_);
    TearDown();
}
