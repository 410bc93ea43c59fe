// Construction of the rasterising scene renderer (what Init makes, and that it fails rather
// than report a half-built renderer) and two passes checked on their own: the bilateral blur's
// mask (the half-resolution depth's distances) and the ambient occlusion's temporal jitter. D3DCompile is wrapped (-Wl,--wrap) so that
// a test can refuse one entry point of one shader text.

#include "SceneRendererFixture.h"

#include "RHI/RHIBaseShaderCB.h"
#include "ShaderCompiler/D3DCompiler.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

extern "C" HRESULT __real__Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_(LPCVOID source,
    SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entry, LPCSTR target, UINT flags1,
    UINT flags2, ID3DBlob** code, ID3DBlob** errors);

namespace
{
// The compile to refuse: an entry point of a text that holds the marker.
std::string GRefusedEntry;
std::string GRefusedMarker;
std::atomic<int> GRefusals{0};
} // namespace

extern "C" HRESULT __wrap__Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_(LPCVOID source,
    SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entry, LPCSTR target, UINT flags1,
    UINT flags2, ID3DBlob** code, ID3DBlob** errors)
{
    if (!GRefusedEntry.empty() && entry && GRefusedEntry == entry &&
        std::string(static_cast<const char*>(source), size).find(GRefusedMarker) != std::string::npos)
    {
        GRefusals.fetch_add(1);
        if (code)
            *code = nullptr;
        if (errors)
            *errors = nullptr;
        return E_FAIL;
    }
    return __real__Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_(
        source, size, name, defines, include, entry, target, flags1, flags2, code, errors);
}

// Texture creation is wrapped too: the n-th creation from the start of a count gives null, as
// a device does (after its report) when it cannot make the texture.
namespace
{
int GTextureCountdown = 0; // 0: none fails
int GTexturesAsked = 0;

bool RefuseThisTexture()
{
    ++GTexturesAsked;
    return GTextureCountdown != 0 && GTexturesAsked == GTextureCountdown;
}
} // namespace

// The wrapped member functions return a C++ object, which the C names of the linker's --wrap
// carry as the members do (the same mangled symbol, the same calling convention).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" FComPointer<FRHITexture2D> __real__ZN10FRHIDevice15CreateTexture2DEjjjjbbbbbbbbjbPKvj(FRHIDevice* device, uint32_t width,
    uint32_t height, uint32_t format, uint32_t mips, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess,
    bool reservedUsage, bool cpuReadable, bool sRGB, bool useClearValue, uint32_t clearFormat, bool sharedWith2D, const void* initialData,
    uint32_t rowPitch);
extern "C" FComPointer<FRHITexture2D> __wrap__ZN10FRHIDevice15CreateTexture2DEjjjjbbbbbbbbjbPKvj(FRHIDevice* device, uint32_t width,
    uint32_t height, uint32_t format, uint32_t mips, bool cpuWritable, bool renderTarget, bool depthStencil, bool unorderedAccess,
    bool reservedUsage, bool cpuReadable, bool sRGB, bool useClearValue, uint32_t clearFormat, bool sharedWith2D, const void* initialData,
    uint32_t rowPitch)
{
    if (RefuseThisTexture())
        return nullptr;
    return __real__ZN10FRHIDevice15CreateTexture2DEjjjjbbbbbbbbjbPKvj(device, width, height, format, mips, cpuWritable, renderTarget,
        depthStencil, unorderedAccess, reservedUsage, cpuReadable, sRGB, useClearValue, clearFormat, sharedWith2D, initialData, rowPitch);
}
extern "C" FComPointer<FRHITexture2DMS> __real__ZN10FRHIDevice17CreateTexture2DMSEjjjjjbbbbj(FRHIDevice* device, uint32_t width,
    uint32_t height, uint32_t sampleCount, uint32_t quality, uint32_t format, bool renderTarget, bool depthStencil, bool sRGB,
    bool useClearValue, uint32_t clearFormat);
extern "C" FComPointer<FRHITexture2DMS> __wrap__ZN10FRHIDevice17CreateTexture2DMSEjjjjjbbbbj(FRHIDevice* device, uint32_t width,
    uint32_t height, uint32_t sampleCount, uint32_t quality, uint32_t format, bool renderTarget, bool depthStencil, bool sRGB,
    bool useClearValue, uint32_t clearFormat)
{
    if (RefuseThisTexture())
        return nullptr;
    return __real__ZN10FRHIDevice17CreateTexture2DMSEjjjjjbbbbj(
        device, width, height, sampleCount, quality, format, renderTarget, depthStencil, sRGB, useClearValue, clearFormat);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace
{
// Reads a float4 constant of a compute binding state.
std::array<float, 4> ReadConstant(const FRHIBaseShader* shader, const FRHIBaseShaderCB* bindings, const char* name)
{
    std::array<float, 4> value{};
    const int32_t index = shader->FindParameter(ComputeNameKey(name));
    EXPECT_GE(index, 0) << name;
    if (index < 0)
        return value;
    const FRHIShaderParameter& parameter = shader->GetParameters()[size_t(index)];
    memcpy(value.data(), bindings->ConstantBuffers[parameter.ConstantBufferSlot].Data + parameter.OffsetOrRegister, 16);
    return value;
}
} // namespace

TEST_F(FSceneRendererTest, InitFailsWhenAScreenPassProgramDoesNotCompile)
{
    struct FCase
    {
        const char* Entry;
        const char* Marker; // a text of the screen passes that holds it
        int32_t Samples;
    };
    const FCase cases[] = {{"", "", 1}, {"", "", 4}, {"PSMainCompose", "PSMainCompose", 1},
        {"PSMainDepthResolve", "PSMainDepthResolve", 4},
        {"VSMain", "PSMainCompose", 1}, {"PSBilateralX", "IN_InvTextureSize", 1}, {"PSBilateralY", "IN_InvTextureSize", 1},
        {"PSMainAvg", "PSMainAvg", 4}, {"PSMainMin", "PSMainMin", 4}, {"PSMain", "IN_UVScaleBias", 1}, {"VSMain", "IN_UVScaleBias", 1},
        {"PSMain", "IN_SkylightForce", 1}};
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "refused " << (*c.Entry ? c.Entry : "nothing") << " of the text with " << c.Marker
                                        << ", samples " << c.Samples);
        GRefusedEntry = c.Entry;
        GRefusedMarker = c.Marker;
        GRefusals = 0;
        App = std::make_unique<FSceneRendererTestApplication>();
        ASSERT_TRUE(App->Mounted && App->DeviceReady);
        FrontEnd = App->StartRenderer();
        FComPointer<FSceneRendererInterface> renderer = FrontEnd->CreateSceneRenderer(16, 8, c.Samples, 0, VectorSet(0, 1, 0, 0));
        const bool refusing = *c.Entry != 0;
        EXPECT_EQ(bool(renderer), !refusing);
        EXPECT_EQ(GRefusals > 0, refusing) << "the case reached its compile";
        renderer.Reset();
        App.reset();
    }
    GRefusedEntry.clear();
}

TEST_F(FSceneRendererTest, InitFailsWithoutASystemComputeShader)
{
    const char* const shaders[] = {
        "Shaders/SYSCalcLightTiles.efo.dx11", "Shaders/SYSCalcLightTilesWithBounds.efo.dx11", "Shaders/SYSCalcSSAO.efo.dx11"};
    FComPointer<FFileSystemManager> built = MakeComPointer<FFileSystemManager>();
    ASSERT_TRUE(built->Mount("Data.exe"));
    for (int leftOut = -1; leftOut < 3; ++leftOut)
    {
        SCOPED_TRACE(leftOut < 0 ? "every shader" : shaders[leftOut]);
        App = std::make_unique<FSceneRendererTestApplication>(false, "");
        ASSERT_TRUE(App->DeviceReady);
        for (int i = 0; i < 3; ++i)
        {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(built->ReadWholeFile(shaders[i], bytes));
            if (i != leftOut)
                App->Write(shaders[i], bytes);
        }
        FrontEnd = App->StartRenderer();
        FComPointer<FSceneRendererInterface> renderer = FrontEnd->CreateSceneRenderer(16, 8, 1, 0, VectorSet(0, 1, 0, 0));
        EXPECT_EQ(bool(renderer), leftOut < 0);
        renderer.Reset();
        App.reset();
    }
}

TEST_F(FSceneRendererTest, InitFailsWhenATargetCannotBeMade)
{
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        App = std::make_unique<FSceneRendererTestApplication>();
        ASSERT_TRUE(App->Mounted && App->DeviceReady);
        FrontEnd = App->StartRenderer();
        // Each texture that Init asks for in turn is the one that cannot be made.
        int refused = 0;
        for (int n = 1; n < 64; ++n)
        {
            GTexturesAsked = 0;
            GTextureCountdown = n;
            FComPointer<FSceneRendererInterface> renderer = FrontEnd->CreateSceneRenderer(16, 8, samples, 0, VectorSet(0, 1, 0, 0));
            GTextureCountdown = 0;
            if (GTexturesAsked < n)
            {
                EXPECT_TRUE(renderer) << "with every texture made";
                break;
            }
            EXPECT_FALSE(renderer) << "texture " << n << " refused";
            ++refused;
        }
        EXPECT_GT(refused, 8);
        // Beyond the largest texture Direct3D 12 makes, Init does not even ask.
        GTexturesAsked = 0;
        EXPECT_FALSE(FrontEnd->CreateSceneRenderer(16385, 8, samples, 0, VectorSet(0, 1, 0, 0)));
        EXPECT_FALSE(FrontEnd->CreateSceneRenderer(8, 1u << 20, samples, 0, VectorSet(0, 1, 0, 0)));
        EXPECT_EQ(GTexturesAsked, 0);
        App.reset();
    }
}

TEST_F(FSceneRendererTest, InitMakesTheTargetsOfTheSizeAndSampleCount)
{
    struct FCase
    {
        uint32_t Width, Height;
        int32_t Samples;
        uint32_t TilesX, TilesY, HalfWidth, HalfHeight;
        bool Multisampled;
    };
    const FCase cases[] = {{1280, 720, 1, 80, 45, 640, 360, false}, {1366, 768, 0, 86, 48, 683, 384, false},
        {33, 17, 4, 3, 2, 16, 8, true}, {1, 1, -1, 1, 1, 1, 1, false}};
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << ", samples " << c.Samples);
        if (!Start(c.Width, c.Height, c.Samples))
            return;
        EXPECT_EQ(Scene->IsMultisampled(), c.Multisampled);
        EXPECT_EQ(Scene->ColorBuffer->GetType(), c.Multisampled ? FRHIRT_Texture2DMS : FRHIRT_Texture2D);
        EXPECT_EQ(Scene->DepthBuffer->GetType(), c.Multisampled ? FRHIRT_Texture2DMS : FRHIRT_Texture2D);
        EXPECT_EQ(bool(Scene->DepthBufferCopy), c.Multisampled);
        EXPECT_EQ(Renderer->GetOutputTexture(),
            c.Multisampled ? Scene->ColorBufferCopy.Get() : static_cast<FRHITexture*>(Scene->ColorBuffer.Get()));
        EXPECT_EQ(Scene->ColorBuffer->Format, uint32_t(FRHIPF_R16G16B16A16Float));
        EXPECT_EQ(Scene->LightsGridAcceleration->Width, c.TilesX);
        EXPECT_EQ(Scene->LightsGridAcceleration->Height, c.TilesY);
        EXPECT_EQ(Scene->ColorBufferHalf->Width, c.HalfWidth);
        EXPECT_EQ(Scene->ColorBufferHalf->Height, c.HalfHeight);
        EXPECT_EQ(Scene->SSAOTarget->Format, uint32_t(FRHIPF_R8UNorm));
        EXPECT_EQ(Scene->LightVolumeConeVertexCount, 144u);
        EXPECT_EQ(Scene->LightVolumeSphereVertexCount, 540u);
        EXPECT_TRUE(Scene->SlaveContext);
        TearDown();
    }
}

TEST_F(FSceneRendererTest, TheBilateralBlurMasksWithTheSceneColoursDistances)
{
    if (!Start(16, 8, 1))
        return;
    ASSERT_FALSE(Scene->IsMultisampled());
    // The scene colour's alpha, the distances: 1 in the left half, the background's 1000000 (as
    // half floats hold it) in the right half, where two pixels must not differ. The
    // half-resolution depth is one distance everywhere and must not serve as the mask.
    std::vector<std::array<float, 4>> colour(16 * 8);
    for (uint32_t i = 0; i < colour.size(); ++i)
        colour[i] = Rgba(0.5f, 0.5f, 0.5f, (i % 16) < 8 ? 1.0f : 1000000.0f);
    // The half-resolution colour: red steps at the same edge, green rises across the frame;
    // blue and alpha are flat, at half floats just below 1 and 3.
    const float flatBlue = 1.0f - 3.0f * std::ldexp(1.0f, -11), flatAlpha = 3.0f - 3.0f * std::ldexp(1.0f, -9);
    std::vector<std::array<float, 4>> half(8 * 4);
    for (uint32_t i = 0; i < half.size(); ++i)
        half[i] = Rgba((i % 8) < 4 ? 1.0f : 0.0f, float(i % 8) * 0.125f, flatBlue, flatAlpha);
    FRHIContextPrimary* primary = Device->GetPrimaryContext();
    FComPointer<FRHITexture2D> sources[2] = {MakeHalfTexture(Device, 16, 8, colour), MakeHalfTexture(Device, 8, 4, half)};
    // The frame's colour: the blur makes the copy it reads, as nothing asked for one before.
    primary->CopyResource(Scene->ColorBuffer.Get(), sources[0].Get());
    primary->CopyResource(Scene->ColorBufferHalf.Get(), sources[1].Get());
    Scene->HalfSceneFramebuffer->ClearDepthStencil(primary, true, 0.5f, false, 0);
    FRendererCamera camera = MakeTestCamera(60.0f, 2.0f);
    camera.ShadowNearPlane = 1.0f; // the blur's error margin
    Renderer->SetCamera(camera);
    Scene->BilateralBlur(primary);
    const std::vector<std::array<float, 4>> blurred = ReadHalfTexels(Device, Scene->ColorBufferHalf.Get());

    // The filter in double precision over the current mask: along x (the mask does not change
    // along y, so the y pass keeps every tap, and the colour does not change along y either).
    const double centreWeight = 0.402619947, taps[4] = {0.054488685, 0.244201342, 0.244201342, 0.054488685};
    const int offsets[4] = {-2, -1, 1, 2};
    auto mask = [](int halfX) { return std::clamp(halfX, 0, 7) < 4 ? 1.0 : 1000000.0; };
    for (int hx = 0; hx < 8; ++hx)
    {
        double weights[4], sum = centreWeight;
        for (int k = 0; k < 4; ++k)
        {
            const double pass = 1.0 - std::clamp((std::fabs(mask(hx + offsets[k]) - mask(hx)) - 1.0) * 5.0, 0.0, 1.0);
            weights[k] = taps[k] * pass;
            sum += weights[k];
        }
        double expected[2] = {0.0, 0.0};
        for (int channel = 0; channel < 2; ++channel)
        {
            expected[channel] = centreWeight * half[size_t(hx)][size_t(channel)];
            for (int k = 0; k < 4; ++k)
                expected[channel] += weights[k] * half[size_t(std::clamp(hx + offsets[k], 0, 7))][size_t(channel)];
            expected[channel] /= sum;
        }
        for (int hy = 0; hy < 4; ++hy)
        {
            EXPECT_NEAR(blurred[size_t(hy) * 8 + hx][0], expected[0], 2e-3) << hx << "," << hy;
            EXPECT_NEAR(blurred[size_t(hy) * 8 + hx][1], expected[1], 2e-3) << hx << "," << hy;
            // Flat, whatever the weights: unchanged, bit for bit (half-resolution layers near
            // opacity 1 leave the scene such a transmittance).
            EXPECT_EQ(blurred[size_t(hy) * 8 + hx][2], flatBlue) << hx << "," << hy;
            EXPECT_EQ(blurred[size_t(hy) * 8 + hx][3], flatAlpha) << hx << "," << hy;
        }
    }
}

TEST_F(FSceneRendererTest, TheAmbientOcclusionJitterStaysWithinMinusOneAndOne)
{
    if (!Start(16, 8, 1))
        return;
    Renderer->SetCamera(MakeTestCamera(60.0f, 2.0f));
    AO.Intensity = 0.6f;
    Renderer->SetAOSettings(AO);
    FRHIContextPrimary* primary = Device->GetPrimaryContext();
    float lowest = 2.0f, highest = -2.0f;
    for (int frame = 0; frame < 200; ++frame)
    {
        Scene->ComputeSSAO(primary);
        const std::array<float, 4> jitter = ReadConstant(Scene->SSAOShader.Get(), Scene->SSAOBindings.Get(), "IN_TemporalJitter");
        ASSERT_EQ(jitter[0], 0.0f);
        ASSERT_EQ(jitter[1], 0.0f);
        for (int lane : {2, 3})
        {
            ASSERT_GE(jitter[size_t(lane)], -1.0f) << "frame " << frame;
            ASSERT_LE(jitter[size_t(lane)], 1.0f) << "frame " << frame;
            lowest = std::min(lowest, jitter[size_t(lane)]);
            highest = std::max(highest, jitter[size_t(lane)]);
        }
    }
    EXPECT_TRUE(Scene->SSAORendered);
    EXPECT_LT(lowest, -0.9f) << "the draws spread over the range";
    EXPECT_GT(highest, 0.9f);
    Device->WaitForGPU();

    // Without intensity the pass does not run.
    Renderer->SetCamera(MakeTestCamera(60.0f, 2.0f));
    AO.Intensity = 0.0f;
    Renderer->SetAOSettings(AO);
    Scene->SSAORendered = false;
    Scene->ComputeSSAO(primary);
    EXPECT_FALSE(Scene->SSAORendered);
}
