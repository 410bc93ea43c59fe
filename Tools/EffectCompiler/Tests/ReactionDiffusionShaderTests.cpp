// The demo's reaction-diffusion step (Shaders/FXReactionDiffusion_Step.efo.dx11, as built)
// on our Direct3D 12 layer with validation on: one dispatch over a state the test writes,
// read back and compared with the same four Gray-Scott steps computed on the CPU in double
// precision.

#include "Core/NameKey.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHITexture.h"
#include "RHI/Tests/RHITestShaders.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/Tests/RendererTestSupport.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int Width = 40; // not a multiple of the 24-cell tiles, so the last tiles wrap
constexpr int Height = 24;
constexpr int Steps = 4;

struct FState
{
    std::vector<double> U, V;
};

// Exactly representable in half floats, so the state the GPU reads is the state the CPU
// starts from: a block of V straddling the torus's left and right edges, U lowered there.
const char* const GFillSource = R"(
[[vk::image_format("rgba16f")]] RWTexture2D<float4> Target : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    uint width, height;
    Target.GetDimensions(width, height);
    if (id.x >= width || id.y >= height)
        return;
    bool block = (id.x < 6u || id.x + 3u >= width) && id.y >= 5u && id.y < 12u;
    float v = block ? 0.5 + float((id.x + id.y) % 4u) / 8.0 : 0.0;
    Target[id.xy] = float4(block ? 0.5 : 1.0, v, 0.0, 1.0);
}
)";

// Widens the half-float state into a float target for reading back.
const char* const GWidenSource = R"(
Texture2D<float4> Source : register(t0);
[[vk::image_format("rgba32f")]] RWTexture2D<float4> Target : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    uint width, height;
    Target.GetDimensions(width, height);
    if (id.x < width && id.y < height)
        Target[id.xy] = Source.Load(int3(id.xy, 0));
}
)";

FState FilledState()
{
    FState state{std::vector<double>(Width * Height, 1.0), std::vector<double>(Width * Height, 0.0)};
    for (int y = 5; y < 12; ++y)
        for (int x = 0; x < Width; ++x)
            if (x < 6 || x + 3 >= Width)
            {
                state.U[y * Width + x] = 0.5;
                state.V[y * Width + x] = 0.5 + double((x + y) % 4) / 8.0;
            }
    return state;
}

// Gray-Scott on the torus with the 3 x 3 Laplacian, Du 1, Dv 0.5, a time step of 1, values
// kept in [0, 1].
FState GrayScott(FState state, double feed, double kill, int steps)
{
    const auto at = [](int x, int y) { return ((y + Height) % Height) * Width + (x + Width) % Width; };
    for (int step = 0; step < steps; ++step)
    {
        FState next = state;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
            {
                double lapU = 0.0, lapV = 0.0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const double weight = (dx == 0 && dy == 0) ? -1.0 : ((dx == 0 || dy == 0) ? 0.2 : 0.05);
                        lapU += weight * state.U[at(x + dx, y + dy)];
                        lapV += weight * state.V[at(x + dx, y + dy)];
                    }
                const double u = state.U[at(x, y)], v = state.V[at(x, y)];
                const double reaction = u * v * v;
                next.U[at(x, y)] = std::clamp(u + lapU - reaction + feed * (1.0 - u), 0.0, 1.0);
                next.V[at(x, y)] = std::clamp(v + 0.5 * lapV + reaction - (feed + kill) * v, 0.0, 1.0);
            }
        state = next;
    }
    return state;
}

class FReactionDiffusionShaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FRendererTestApplication>(FWS_GENERATED_DATA_DIR, 64, 64);
        ASSERT_TRUE(App->DeviceReady);
        ASSERT_TRUE(App->Mounted);
        Device = App->GetDevice();
        ASSERT_TRUE(LoadComputeShaderFile("Shaders/FXReactionDiffusion_Step.efo.dx11", Step, StepBindings));
        for (FComPointer<FRHITexture2D>* state : {&Previous, &Next})
            *state = Device->CreateTexture2D(Width, Height, FRHIPF_R16G16B16A16Float, 1, false, false, false, true, false, false, false,
                false, 0, false);
        Wide = Device->CreateTexture2D(Width, Height, FRHIPF_R32G32B32A32Float, 1, false, false, false, true, false, false, false, false,
            0, false);
        ASSERT_TRUE(Previous && Next && Wide);
    }
    void TearDown() override
    {
        Step.Reset();
        StepBindings.Reset();
        Previous.Reset();
        Next.Reset();
        Wide.Reset();
        App.reset();
    }

    // Runs a shader compiled from the test's source over the state textures.
    void RunOwn(const char* source, FRHITexture2D* input, FRHITexture2D* output)
    {
        const std::vector<uint8_t> bytes = CompileShaderBytes(source, "cs_5_0");
        FComPointer<FRHIComputeShader> shader = Device->CreateComputeShaderFromBytecode(bytes.data(), bytes.size());
        ASSERT_TRUE(shader);
        FComPointer<FRHIBaseShaderCB> bindings;
        shader->CreateBindingState(bindings);
        if (input)
            shader->SetResource(ComputeNameKey("Source"), bindings.Get(), input);
        shader->SetResource(ComputeNameKey("Target"), bindings.Get(), output);
        Device->GetPrimaryContext()->Dispatch(shader.Get(), bindings.Get(), (Width + 7) / 8, (Height + 7) / 8, 1);
        Device->GetPrimaryContext()->UAVBarrier();
    }

    // One dispatch of the demo's step at effect time `time` with frame delta `delta`.
    void RunStep(float time, float delta, const float randoms[4], float feed = 0.055f, float kill = 0.062f)
    {
        const float timeVector[4] = {time, delta, std::sin(time), std::cos(time)};
        Step->SetVector(ComputeNameKey("IN_Time"), StepBindings.Get(), timeVector);
        Step->SetVector(ComputeNameKey("IN_Randoms"), StepBindings.Get(), randoms);
        Step->SetFloat(ComputeNameKey("IN_Feed"), StepBindings.Get(), feed);
        Step->SetFloat(ComputeNameKey("IN_Kill"), StepBindings.Get(), kill);
        Step->SetResource(ComputeNameKey("IN_Result"), StepBindings.Get(), Previous.Get());
        Step->SetResource(ComputeNameKey("OUT_Result"), StepBindings.Get(), Next.Get());
        Device->GetPrimaryContext()->UAVBarrierAll();
        Device->GetPrimaryContext()->Dispatch(Step.Get(), StepBindings.Get(), (Width + 23) / 24, (Height + 23) / 24, 1);
        Device->GetPrimaryContext()->UAVBarrier();
    }

    // The state in `Next`: (U, V, z, w) per cell, rows top to bottom.
    std::vector<std::array<float, 4>> ReadNext()
    {
        RunOwn(GWidenSource, Next.Get(), Wide.Get());
        const std::vector<uint8_t> bytes = ReadTextureThrough(Device, Wide.Get());
        std::vector<std::array<float, 4>> texels(size_t(Width) * Height);
        EXPECT_EQ(bytes.size(), texels.size() * 16);
        std::memcpy(texels.data(), bytes.data(), std::min(bytes.size(), texels.size() * 16));
        return texels;
    }

    std::unique_ptr<FRendererTestApplication> App;
    FRHIDevice* Device = nullptr;
    FComPointer<FRHIComputeShader> Step;
    FComPointer<FRHIBaseShaderCB> StepBindings;
    FComPointer<FRHITexture2D> Previous, Next, Wide;
};

const float NoRandoms[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Between beats (phase 0.4 of a beat, long after the frame delta) the dispatch is four plain
// steps, across tile borders and around both edges of the torus.
TEST_F(FReactionDiffusionShaderTest, DispatchAdvancesFourGrayScottStepsOnTheTorus)
{
    RunOwn(GFillSource, nullptr, Previous.Get());
    RunStep(5.2f, 0.02f, NoRandoms, 0.055f, 0.062f);
    const std::vector<std::array<float, 4>> texels = ReadNext();
    const FState expected = GrayScott(FilledState(), 0.055, 0.062, Steps);
    double largest = 0.0;
    for (int i = 0; i < Width * Height; ++i)
    {
        // Half floats keep about three decimal digits.
        EXPECT_NEAR(texels[i][0], expected.U[i], 2e-3) << "U at " << i % Width << ", " << i / Width;
        EXPECT_NEAR(texels[i][1], expected.V[i], 2e-3) << "V at " << i % Width << ", " << i / Width;
        EXPECT_EQ(texels[i][3], 1.0f);
        largest = std::max(largest, std::fabs(expected.V[i] - FilledState().V[i]));
    }
    // The state did move: the comparison is not with an unchanged texture.
    EXPECT_GT(largest, 0.05);
}

// The feed and kill rates come from the effect's parameters.
TEST_F(FReactionDiffusionShaderTest, FeedAndKillAreTheEffectParameters)
{
    RunOwn(GFillSource, nullptr, Previous.Get());
    RunStep(5.2f, 0.02f, NoRandoms, 0.03f, 0.05f);
    const std::vector<std::array<float, 4>> texels = ReadNext();
    const FState expected = GrayScott(FilledState(), 0.03, 0.05, Steps);
    for (int i = 0; i < Width * Height; ++i)
    {
        EXPECT_NEAR(texels[i][0], expected.U[i], 2e-3) << i;
        EXPECT_NEAR(texels[i][1], expected.V[i], 2e-3) << i;
    }
}

// On the first frame of a beat a drop of V (U 0.5, V 1 within 4 cells, wrapping) falls where
// the frame's randoms say, before the steps run; an empty state (U 1, V 0) otherwise stays
// empty.
TEST_F(FReactionDiffusionShaderTest, DropFallsOnTheFirstFrameOfABeat)
{
    // Effect time 2.01 s is 0.01 s into the fifth beat, within a frame delta of 0.02 s.
    const float randoms[4] = {-0.5f, 0.5f, 0.0f, 0.0f}; // centre (10, 18) on 40 x 24
    const char* const emptySource = R"(
[[vk::image_format("rgba16f")]] RWTexture2D<float4> Target : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { Target[id.xy] = float4(1.0, 0.0, 0.0, 1.0); }
)";
    RunOwn(emptySource, nullptr, Previous.Get());
    RunStep(2.01f, 0.02f, randoms);
    FState dropped{std::vector<double>(Width * Height, 1.0), std::vector<double>(Width * Height, 0.0)};
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
        {
            const double dx = std::min(std::fabs(x - 10.0), Width - std::fabs(x - 10.0));
            const double dy = std::min(std::fabs(y - 18.0), Height - std::fabs(y - 18.0));
            if (dx * dx + dy * dy < 16.0)
            {
                dropped.U[y * Width + x] = 0.5;
                dropped.V[y * Width + x] = 1.0;
            }
        }
    const FState expected = GrayScott(dropped, 0.055, 0.062, Steps);
    std::vector<std::array<float, 4>> texels = ReadNext();
    for (int i = 0; i < Width * Height; ++i)
    {
        EXPECT_NEAR(texels[i][0], expected.U[i], 2e-3) << i;
        EXPECT_NEAR(texels[i][1], expected.V[i], 2e-3) << i;
    }
    EXPECT_GT(texels[18 * Width + 10][1], 0.5f);

    // Half-way through the beat nothing falls: the empty state stays empty.
    RunOwn(emptySource, nullptr, Previous.Get());
    RunStep(2.25f, 0.02f, randoms);
    texels = ReadNext();
    for (int i = 0; i < Width * Height; ++i)
    {
        EXPECT_NEAR(texels[i][0], 1.0f, 1e-3) << i;
        EXPECT_EQ(texels[i][1], 0.0f) << i;
    }
}

// At effect time 0 (the warm-up, or the effect's first frame) and wherever the previous
// state was never written by the step (alpha other than 1), the state is seeded whatever the
// input held: U near 1 and spots of V.
TEST_F(FReactionDiffusionShaderTest, SeedsAtTheStartAndOverUnwrittenStates)
{
    const char* const junkSource = R"(
[[vk::image_format("rgba16f")]] RWTexture2D<float4> Target : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { Target[id.xy] = float4(0.3, 0.7, 0.0, 0.25); }
)";
    const auto seeded = [&](float time, const char* source) {
        RunOwn(source, nullptr, Previous.Get());
        RunStep(time, time > 0.0f ? 0.02f : 0.0f, NoRandoms);
        return ReadNext();
    };
    const std::vector<std::array<float, 4>> fromFilled = seeded(0.0f, GFillSource);
    const std::vector<std::array<float, 4>> fromJunk = seeded(0.0f, junkSource);
    const std::vector<std::array<float, 4>> unwritten = seeded(5.2f, junkSource);
    EXPECT_EQ(fromFilled, fromJunk);
    EXPECT_EQ(unwritten, fromJunk);
    double meanU = 0.0;
    float mostV = 0.0f;
    for (const std::array<float, 4>& texel : fromJunk)
    {
        meanU += texel[0];
        mostV = std::max(mostV, texel[1]);
    }
    EXPECT_GT(meanU / fromJunk.size(), 0.8);
    EXPECT_GT(mostV, 0.2f);
}
} // namespace
