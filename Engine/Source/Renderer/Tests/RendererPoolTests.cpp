#include "RendererTestSupport.h"
#include "Application/EngineClock.h"
#include "Core/MathVector.h"
#include "Renderer/RTCore.h"
#include "Renderer/SceneRendererInterface.h"

#include <new>

namespace
{
std::atomic<uint64_t> GTicks{1000};
uint64_t FakeCounter() { return GTicks.load(); }
constexpr uint64_t TicksPerSecond = 1000;

class FRendererPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetEngineCounterSource(&FakeCounter, TicksPerSecond);
        GetEngineTicks(); // the clock's base
        GTicks += 1;
        App = std::make_unique<FRendererTestApplication>("", 64, 64);
        ASSERT_TRUE(App->DeviceReady);
    }
    void TearDown() override
    {
        App.reset();
        SetEngineCounterSource(nullptr, 0);
    }

    FComPointer<FPooledRendertarget> Get(int32_t format, uint8_t persistent = 0)
    {
        return Renderer->GetPooledRendertarget(16, 16, 1, format, 0, format, 0, 0, 0, 0, persistent, 0);
    }
    void Advance(double seconds) { GTicks += uint64_t(seconds * TicksPerSecond); }
    size_t PoolSize() const { return Renderer->GetPool().size(); }

    std::unique_ptr<FRendererTestApplication> App;
    FRenderer* Renderer = nullptr;
};
} // namespace

TEST_F(FRendererPoolTest, FreeTargetsAreReusedForTheSameDescription)
{
    Renderer = App->StartRenderer();
    FComPointer<FPooledRendertarget> first = Get(FRHIPF_R16G16B16A16Float);
    FComPointer<FPooledRendertarget> second = Get(FRHIPF_R16G16B16A16Float);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(first->GetTexture()->Width, 16u);
    EXPECT_EQ(first->GetFramebuffer()->GetColorAttachment(0), first->GetTexture());
    FPooledRendertarget* released = first.Get();
    first.Reset();
    EXPECT_EQ(Get(FRHIPF_R16G16B16A16Float).Get(), released);
    // Another format is another target; the persistent flag is not part of the match.
    FComPointer<FPooledRendertarget> other = Get(FRHIPF_R11G11B10Float);
    EXPECT_NE(other.Get(), released);
    EXPECT_NE(other.Get(), second.Get());
    FComPointer<FPooledRendertarget> persistentAsk = Get(FRHIPF_R16G16B16A16Float, 1);
    EXPECT_EQ(persistentAsk.Get(), released);
    EXPECT_EQ(persistentAsk->GetDesc().Persistent, 0);
    EXPECT_EQ(PoolSize(), 3u);

    // A depth target: the texture as the depth attachment in the view format.
    FComPointer<FPooledRendertarget> depth =
        Renderer->GetPooledRendertarget(32, 32, 1, FRHIPF_R16UNorm, 0, FRHIPF_D16UNorm, 0, 0, 1, 0, 1, 1);
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->GetFramebuffer()->GetDepthAttachment(), depth->GetTexture());
}

// Descriptions are whole values: what lay in memory before them does not matter.
TEST(FPooledRendertargetDescTest, EqualValuesMatchWhateverTheMemoryHeldBefore)
{
    alignas(FPooledRendertargetDesc) uint8_t dirty[sizeof(FPooledRendertargetDesc)];
    memset(dirty, 0xAB, sizeof(dirty));
    FPooledRendertargetDesc* a = new (dirty) FPooledRendertargetDesc;
    FPooledRendertargetDesc b;
    a->Width = b.Width = 640;
    a->Format = b.Format = 7;
    a->DepthTarget = b.DepthTarget = 1;
    EXPECT_TRUE(a->Matches(b));
    b.Persistent = 1;
    EXPECT_TRUE(a->Matches(b));
    b.StoredOnly = 1;
    EXPECT_FALSE(a->Matches(b));
}

TEST_F(FRendererPoolTest, FreeTargetsAreReleasedAfterFiveIdleSeconds)
{
    Renderer = App->StartRenderer();
    FComPointer<FPooledRendertarget> held[4] = {Get(1), Get(2), Get(7), Get(18)};
    FComPointer<FPooledRendertarget> keep = Get(29, 1);
    for (FComPointer<FPooledRendertarget>& target : held)
        target.Reset();
    keep.Reset();
    Renderer->CollectPooledRendertargets(false); // stamps the free targets
    Advance(4.9);
    Renderer->CollectPooledRendertargets(false);
    EXPECT_EQ(PoolSize(), 5u);
    // A use before the five seconds restarts the wait of that target.
    held[0] = Get(1);
    held[0].Reset();
    Advance(0.2);
    Renderer->CollectPooledRendertargets(false); // two released: the targets of formats 2 and 7
    EXPECT_EQ(PoolSize(), 3u);
    Renderer->CollectPooledRendertargets(false); // format 18 goes; format 1 is idle only since now
    EXPECT_EQ(PoolSize(), 2u);
    Get(7); // a new target: the old one of that format is gone
    EXPECT_EQ(PoolSize(), 3u);
    // Forced: every free, non-persistent target at once; the persistent one stays.
    Renderer->CollectPooledRendertargets(true);
    ASSERT_EQ(PoolSize(), 1u);
    EXPECT_EQ(Renderer->GetPool()[0]->GetDesc().Persistent, 1);
    Advance(100);
    Renderer->CollectPooledRendertargets(false);
    Renderer->CollectPooledRendertargets(true);
    EXPECT_EQ(PoolSize(), 1u);
}

namespace
{
std::vector<uint32_t> Filled(uint32_t width, uint32_t height) { return std::vector<uint32_t>(size_t(width) * height, 0xFF808080u); }
} // namespace

TEST_F(FRendererPoolTest, ColorLookupsAreCheckedForTheirSize)
{
    App->Write("System/defaultcolorlockup.dds", MakeDDS2D(1024, 32, Filled(1024, 32)));
    App->Write("Looks/Small.dds", MakeDDS2D(256, 16, Filled(256, 16)));
    App->Write("Looks/Warm.dds", MakeDDS2D(1024, 32, Filled(1024, 32)));
    Renderer = App->StartRenderer();
    ASSERT_EQ(Renderer->GetColorLUTCacheSize(), 1u);
    FRHITexture2D* defaultLUT = Renderer->GetColorLUT("\\system\\defaultcolorlockup.dds").Get();
    ASSERT_TRUE(defaultLUT);
    EXPECT_EQ(defaultLUT->Width, 1024u);
    // The wrong size gives the default and caches nothing; a missing file caches null.
    EXPECT_EQ(Renderer->GetColorLUT("Looks/Small.dds").Get(), defaultLUT);
    EXPECT_EQ(Renderer->GetColorLUTCacheSize(), 1u);
    EXPECT_EQ(Renderer->GetColorLUT("Looks/Missing.dds").Get(), nullptr);
    EXPECT_EQ(Renderer->GetColorLUTCacheSize(), 2u);
    EXPECT_EQ(Renderer->GetColorLUT("looks\\missing.dds").Get(), nullptr);
    EXPECT_EQ(Renderer->GetColorLUTCacheSize(), 2u);
    FRHITexture2D* warm = Renderer->GetColorLUT("Looks/Warm.dds").Get();
    EXPECT_TRUE(warm && warm != defaultLUT);
    EXPECT_EQ(Renderer->GetColorLUTCacheSize(), 3u);
}

// Without any system file every default stays null, and every user of them copes.
TEST_F(FRendererPoolTest, MissingDefaultsStayNullEverywhere)
{
    Renderer = App->StartRenderer();
    EXPECT_FALSE(Renderer->GetFullWhite());
    EXPECT_FALSE(Renderer->GetDefaultAlbedo());
    EXPECT_FALSE(Renderer->GetDefaultEnvironment());
    EXPECT_FALSE(Renderer->GetPermutationTable());
    EXPECT_EQ(Renderer->GetColorLUT("\\system\\defaultcolorlockup.dds").Get(), nullptr);
    EXPECT_EQ(Renderer->GetColorLUTCacheSize(), 1u);
    EXPECT_EQ(Renderer->GetColorLUT("Looks/Missing.dds").Get(), nullptr);
    EXPECT_EQ(Renderer->GetQuadVertexCount(), 6u);

    App->ClearOutput(1, 1, 1, 1);
    const FRendererRect canvas{0, 1600, 0, 900}, whole{0, 1, 0, 1};
    // A null texture without full white samples zero: an opaque quad draws its colour's black.
    Renderer->DrawTexturedQuad(canvas, nullptr, whole, FVector4DFloat(1, 1, 1, 1), 1, 0, 0, 0, App->GetDevice()->GetVirtualFramebuffer());
    EXPECT_EQ(TexelAt(App->ReadOutput(), 64, 10, 10), (std::array<int, 4>{0, 0, 0, 255}));
    Renderer->QueueTexturedQuad(canvas, nullptr, whole, FVector4DFloat(1, 1, 1, 1), 0, 1, 1);
    const FRendererTriangleVertex triangle[3] = {};
    Renderer->AddTriangles(nullptr, triangle, 3, 1);
    Renderer->AddTimedText(0, 0, 0xFFFFFFFFu, 0.0f, "no font");
    Renderer->AddLine(FVector3DFloat(0, 0, 0), FVector3DFloat(100, 100, 0), FVector4DFloat(1, 1, 1, 1));
    Renderer->FinishFrame(0, 0);
    EXPECT_TRUE(Renderer->GetTimedTexts().empty());
}

TEST_F(FRendererPoolTest, SceneRenderersAndCoresFailAsTheirInitDoes)
{
    Renderer = App->StartRenderer();
    EXPECT_FALSE(Renderer->CreateSceneRenderer(64, 64, 16, 16, VectorSet(0, 1, 0, 0)));
    EXPECT_FALSE(Renderer->CreateSceneRaycaster(64, 64, -1, -1, VectorSet(0, 1, 0, 0)));
    EXPECT_FALSE(Renderer->GetDefaultRTCore());
    EXPECT_FALSE(Renderer->GetRTCore("Shaders/Other.efo.dx12"));
}
