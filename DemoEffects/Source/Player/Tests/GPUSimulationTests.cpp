// The fluid simulation and the attractor system on our Direct3D 12 layer (validation on),
// checked by what their state textures hold when read back. Shader files come from an archive
// the test writes: the built shaders, or small test shaders that leave marks of what ran.

#include "Core/Tests/LogCapture.h"
#include "DemoPlayerTestSupport.h"
#include "Player/AttractorSystem3D.h"
#include "Player/FluidSim3D.h"
#include "RHI/Tests/RHITestShaders.h"
#include "RHI/RHITexture.h"
#include "Renderer/Tests/RendererTestSupport.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
// Test application that collects shader files in memory and mounts them as one archive. The
// simulations load their shaders when they are constructed (CanRun holds right after
// construction), so MountFiles must come before any simulation is made.
class FSimulationTestApplication : public FRendererTestApplication
{
public:
    FSimulationTestApplication() : FRendererTestApplication("", 64, 64) {}

    // Adds the built shader file Shaders/<name>.efo.dx11.
    void WriteBuiltShader(const std::string& name)
    {
        // Built shaders are taken from the generated data directory on disk. A missing file fails
        // the assertion, which returns from this function without writing anything.
        const std::string path = std::string(FWS_GENERATED_DATA_DIR) + "/Shaders/" + name + ".efo.dx11";
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        Write("Shaders/" + name + ".efo.dx11", std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}));
    }
    // Compiles the HLSL source as a cs_5_0 compute shader and stores the compiled bytes under the
    // given path.
    void WriteShader(const std::string& path, const char* source) { Write(path, CompileShaderBytes(source, "cs_5_0")); }

    void MountFiles()
    {
        // Finishes the archive, so no files can be added after this call.
        const std::vector<uint8_t>& zip = Files.Finish();
        const std::filesystem::path archive = Root / "Data.zva";
        // The temporary stream is flushed and closed at the end of this statement, before Mount
        // opens the file.
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
        ASSERT_TRUE(FileSystemManager->Mount(archive.string().c_str()));
    }
};

// An unsigned small float of the packed format: 5 exponent bits above `mantissaBits`.
float SmallFloat(uint32_t bits, int mantissaBits)
{
    // The format has no sign bit and its exponent bias is 15. An exponent of 0 gives mantissa
    // times 2^(-14-mantissaBits). Example with 6 mantissa bits: bits 15<<6 gives exponent 15 and
    // mantissa 0, so the value is 64 x 2^-6 = 1.0. Exponent 31 is not treated specially.
    const int exponent = int(bits >> mantissaBits) & 31;
    const int mantissa = int(bits & ((1u << mantissaBits) - 1));
    if (exponent == 0)
        return float(std::ldexp(mantissa, -14 - mantissaBits));
    return float(std::ldexp((1 << mantissaBits) + mantissa, exponent - 15 - mantissaBits));
}

std::vector<std::array<float, 4>> HalfTexels(const std::vector<uint8_t>& bytes)
{
    // Eight bytes per texel, read as four halves. Trailing bytes that do not fill a whole texel
    // are dropped.
    std::vector<std::array<float, 4>> texels(bytes.size() / 8);
    for (size_t i = 0; i < texels.size(); ++i)
        for (int c = 0; c < 4; ++c)
        {
            uint16_t half;
            std::memcpy(&half, &bytes[i * 8 + c * 2], 2);
            texels[i][c] = HalfToFloat(half);
        }
    return texels;
}

std::vector<std::array<float, 3>> PackedTexels(const std::vector<uint8_t>& bytes)
{
    // Each 32-bit word holds x in bits 0 to 10 and y in bits 11 to 21, both with 6 mantissa bits,
    // and z in bits 22 to 31 with 5 mantissa bits.
    std::vector<std::array<float, 3>> texels(bytes.size() / 4);
    for (size_t i = 0; i < texels.size(); ++i)
    {
        uint32_t packed;
        std::memcpy(&packed, &bytes[i * 4], 4);
        texels[i] = {SmallFloat(packed & 0x7FF, 6), SmallFloat((packed >> 11) & 0x7FF, 6), SmallFloat(packed >> 22, 5)};
    }
    return texels;
}

std::vector<std::array<float, 4>> FloatTexels(const std::vector<uint8_t>& bytes)
{
    // Sixteen bytes per texel, copied straight into four floats.
    std::vector<std::array<float, 4>> texels(bytes.size() / 16);
    std::memcpy(texels.data(), bytes.data(), texels.size() * 16);
    return texels;
}

// Constant buffer declared at the head of every fluid test shader, so the test shaders see the
// same constants the simulation sets for its built shaders.
const char* const FluidBindings = R"(
cbuffer C : register(b0) { float IN_Time; float IN_DeltaTime; float4 IN_SimulationSize; int4 IN_SimulationSizeInteger; };
)";

// Marks: initialisation sets w to 100; every advection adds 1 to x of both buffers' velocity;
// densities copy the advected x into x (slot 0) and y (slot 1) and the time step into z;
// integration adds 1 to y and densities' w (1) to z.
const std::string GCountInit = std::string(FluidBindings) + R"(
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u4);
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    OUT_Position0[id] = float3(0, 0, 0); OUT_Position1[id] = float3(0, 0, 0);
    OUT_Velocity0[id] = float4(0, 0, 0, 100); OUT_Velocity1[id] = float4(0, 0, 0, 100);
    OUT_Density[id] = float4(0, 0, 0, 0);
}
)";
const std::string GCountAdvection = std::string(FluidBindings) + R"(
Texture3D<float4> IN_Position0 : register(t0); Texture3D<float4> IN_Position1 : register(t1);
Texture3D<float4> IN_Velocity0 : register(t2); Texture3D<float4> IN_Velocity1 : register(t3);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    int4 at = int4(id, 0);
    OUT_Position0[id] = IN_Position0.Load(at).xyz; OUT_Position1[id] = IN_Position1.Load(at).xyz;
    OUT_Velocity0[id] = IN_Velocity0.Load(at) + float4(1, 0, 0, 0);
    OUT_Velocity1[id] = IN_Velocity1.Load(at) + float4(1, 0, 0, 0);
}
)";
// The time step stored in z lets a test read back the time step that the last densities pass
// received.
const std::string GCountDensities = std::string(FluidBindings) + R"(
Texture3D<float4> IN_Position0 : register(t0); Texture3D<float4> IN_Position1 : register(t1);
Texture3D<float4> IN_Velocity0 : register(t2); Texture3D<float4> IN_Velocity1 : register(t3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u0);
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    int4 at = int4(id, 0);
    OUT_Density[id] = float4(IN_Velocity0.Load(at).x, IN_Velocity1.Load(at).x, IN_DeltaTime, 1);
}
)";
const std::string GCountIntegration = std::string(FluidBindings) + R"(
Texture3D<float4> IN_Position0 : register(t0); Texture3D<float4> IN_Position1 : register(t1);
Texture3D<float4> IN_Velocity0 : register(t2); Texture3D<float4> IN_Velocity1 : register(t3);
Texture3D<float4> IN_Density : register(t4);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    int4 at = int4(id, 0);
    float w = IN_Density.Load(at).w;
    OUT_Position0[id] = IN_Position0.Load(at).xyz; OUT_Position1[id] = IN_Position1.Load(at).xyz;
    OUT_Velocity0[id] = IN_Velocity0.Load(at) + float4(0, 1, w, 0);
    OUT_Velocity1[id] = IN_Velocity1.Load(at) + float4(0, 1, w, 0);
}
)";

// One particle of mass 1 at the centre of cell (10, 10, 10) with velocity (0.6, -0.5, 0.3).
const std::string GSingleParticle = std::string(FluidBindings) + R"(
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u4);
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    bool here = all(id == uint3(10, 10, 10));
    OUT_Position0[id] = float3(0.5, 0.5, 0.5); OUT_Position1[id] = float3(0.5, 0.5, 0.5);
    OUT_Velocity0[id] = here ? float4(0.6, -0.5, 0.3, 1.0) : float4(0, 0, 0, 0);
    OUT_Velocity1[id] = float4(0, 0, 0, 0);
    OUT_Density[id] = float4(0, 0, 0, 0);
}
)";

// Five particles that the warm-up step's advection (time step 0.75) brings into cell
// (10, 10, 10), from below (slot 1), from the left (slot 0), the cell's own (slot 0, at rest),
// from above in y (slot 1) and from the far corner (slot 0); masses 1, 2, 0.5, 1.5 and 1.
const std::string GConverging = std::string(FluidBindings) + R"(
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u4);
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    int3 c = int3(id);
    float3 p0 = float3(0.5, 0.5, 0.5), p1 = float3(0.5, 0.5, 0.5);
    float4 v0 = float4(0, 0, 0, 0), v1 = float4(0, 0, 0, 0);
    if (all(c == int3(10, 10, 9))) { p1 = float3(0.5, 0.5, 0.875); v1 = float4(0, 0, 0.5, 1); }
    if (all(c == int3(9, 10, 10))) { p0 = float3(0.75, 0.25, 0.5); v0 = float4(0.625, 0, 0, 2); }
    if (all(c == int3(10, 10, 10))) { v0 = float4(0, 0, 0, 0.5); }
    if (all(c == int3(10, 11, 10))) { p1 = float3(0.5, 0.125, 0.5); v1 = float4(0, -0.5, 0, 1.5); }
    if (all(c == int3(11, 11, 11))) { p0 = float3(0.125, 0.125, 0.125); v0 = float4(-0.25, -0.25, -0.25, 1); }
    OUT_Position0[id] = p0; OUT_Position1[id] = p1;
    OUT_Velocity0[id] = v0; OUT_Velocity1[id] = v1;
    OUT_Density[id] = float4(0, 0, 0, 0);
}
)";

// Both slots of most cells filled from a hash of the cell: places anywhere in the cell,
// velocities up to 2 cells per unit of time, masses 0.5 to 1.5 (or empty).
const std::string GScattered = std::string(FluidBindings) + R"(
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position0 : register(u0);
[[vk::image_format("r11g11b10f")]] RWTexture3D<float3> OUT_Position1 : register(u1);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity0 : register(u2);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Velocity1 : register(u3);
[[vk::image_format("rgba16f")]] RWTexture3D<float4> OUT_Density : register(u4);
float H(uint3 p, uint k)
{
    uint h = (p.x * 73856093u) ^ (p.y * 19349663u) ^ (p.z * 83492791u) ^ (k * 2654435761u);
    h ^= h >> 13; h *= 0x5bd1e995u; h ^= h >> 15;
    return float(h & 0xFFFF) / 65535.0;
}
[numthreads(8, 8, 8)] void main(uint3 id : SV_DispatchThreadID)
{
    OUT_Position0[id] = float3(H(id, 1), H(id, 2), H(id, 3)) * 0.99;
    OUT_Position1[id] = float3(H(id, 4), H(id, 5), H(id, 6)) * 0.99;
    float m0 = H(id, 7) < 0.7 ? 0.5 + H(id, 8) : 0.0;
    float m1 = H(id, 9) < 0.5 ? 0.5 + H(id, 10) : 0.0;
    OUT_Velocity0[id] = float4(float3(H(id, 11), H(id, 12), H(id, 13)) * 4.0 - 2.0, m0);
    OUT_Velocity1[id] = float4(float3(H(id, 14), H(id, 15), H(id, 16)) * 4.0 - 2.0, m1);
    OUT_Density[id] = float4(0, 0, 0, 0);
}
)";

// Known start points: texel (x, y) at (1 + x / 2, 2 + y / 4, 20 + x / 10), speed factor 1.
const char* const GAttractorStart = R"(
cbuffer C : register(b0) { float IN_Time; float IN_DeltaTime; float4 IN_SimulationSize; int4 IN_SimulationSizeInteger; };
RWTexture2D<float4> INOUT_Positions : register(u0);
RWTexture2D<float4> INOUT_Velocities : register(u1);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    if (any(int2(id.xy) >= IN_SimulationSizeInteger.xy)) return;
    INOUT_Positions[id.xy] = float4(1.0 + id.x * 0.5, 2.0 + id.y * 0.25, 20.0 + id.x * 0.1, 1.0);
    INOUT_Velocities[id.xy] = float4(0, 0, 0, 1);
}
)";

// The order matches the simulation's Shaders array: 0 is initialisation, 1 advection, 2 densities
// and 3 integration.
const char* const FluidShaders[] = {
    "FXFluidSim3D_Initialization", "FXFluidSim3D_Advection", "FXFluidSim3D_Densities", "FXFluidSim3D_Integration"};
// The attractor's three built shaders, all required for CanRun.
const char* const AttractorShaders[] = {"FXAttractor_Initialization", "FXAttractor_Integration", "FXAttractor_MinMax"};

class FGPUSimulationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh device and an empty archive. A device that failed to start ends
        // the test at this point.
        App = std::make_unique<FSimulationTestApplication>();
        ASSERT_TRUE(App->DeviceReady);
    }
    void TearDown() override { App.reset(); }

    // Copies the texture's contents back to the CPU through the test device.
    std::vector<uint8_t> Read(FRHITexture* texture) { return ReadTextureThrough(App->GetDevice(), texture); }

    std::unique_ptr<FSimulationTestApplication> App;
};

// The Lorenz system and the step the integration shader takes: RK4 in sub-steps of at most
// 0.005 over the frame's span.
std::array<double, 3> LorenzStep(std::array<double, 3> p, double span)
{
    const auto f = [](const std::array<double, 3>& q) {
        // The Lorenz derivative with sigma 10, rho 28 and beta 8/3.
        return std::array<double, 3>{10.0 * (q[1] - q[0]), q[0] * (28.0 - q[2]) - q[1], q[0] * q[1] - 8.0 / 3.0 * q[2]};
    };
    // Sub-step count is the span over 0.005, rounded up. The 1e-9 keeps an exact multiple from
    // gaining one step through rounding, and the count is at least 1. Example: a span of 1/30
    // gives 6.67, so 7 sub-steps of about 0.00476.
    const int count = std::max(1, int(std::ceil(span / 0.005 - 1e-9)));
    const double h = span / count;
    for (int i = 0; i < count; ++i)
    {
        // One classic fourth-order Runge-Kutta sub-step: four slopes, each from a trial point
        // built from the one before, then weighted 1, 2, 2, 1.
        std::array<double, 3> k1 = f(p), k2, k3, k4, q;
        for (int c = 0; c < 3; ++c)
            q[c] = p[c] + 0.5 * h * k1[c];
        k2 = f(q);
        for (int c = 0; c < 3; ++c)
            q[c] = p[c] + 0.5 * h * k2[c];
        k3 = f(q);
        for (int c = 0; c < 3; ++c)
            q[c] = p[c] + h * k3[c];
        k4 = f(q);
        for (int c = 0; c < 3; ++c)
            p[c] += h / 6.0 * (k1[c] + 2.0 * k2[c] + 2.0 * k3[c] + k4[c]);
    }
    return p;
}

// The test attractor's 12 x 5 start points (1 + x/2, 2 + y/4, 20 + x/10) after `steps` steps of
// 1/30 s, against the positions read back.
void ExpectLorenzSteps(const std::vector<std::array<float, 4>>& points, int steps)
{
    // 12 x 5 start points, the attractor's whole texture.
    ASSERT_EQ(points.size(), 60u);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 12; ++x)
        {
            // The same start point that the test initialisation shader writes for texel (x, y).
            std::array<double, 3> p = {1.0 + x * 0.5, 2.0 + y * 0.25, 20.0 + x * 0.1};
            // The whole run is replayed from the start, one 1/30 s frame at a time.
            for (int s = 0; s < steps; ++s)
                p = LorenzStep(p, 1.0 / 30.0);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(points[y * 12 + x][c], p[c], 1e-3 * (1.0 + std::abs(p[c]))) << x << "," << y << " axis " << c << " after " << steps << " steps";
        }
}

// Emitter position and direction passed to every attractor step.
const float GOrigin[3] = {0.0f, 0.0f, 0.0f};
const float GUp[3] = {0.0f, 1.0f, 0.0f};
} // namespace

TEST_F(FGPUSimulationTest, FirstFluidStepInitialisesWarmsUpThenRunsThreePassesAlternatingBuffers)
{
    App->WriteShader("Shaders/FXFluidSim3D_Initialization.efo.dx11", GCountInit.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Advection.efo.dx11", GCountAdvection.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Densities.efo.dx11", GCountDensities.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Integration.efo.dx11", GCountIntegration.c_str());
    App->MountFiles();
    struct FCase
    {
        bool Preroll;
        float FrameDelta;
        uint32_t StepCount;
        float DeltaTime; // what the last densities pass saw
    };
    // Cases. A 0.01 s frame reaches the densities pass as 0.333. A preroll frame still runs its
    // passes, but with a time step of 0 and not counted. A 0.1 s frame becomes 3.33 and is clamped
    // to 0.75.
    for (const FCase& c : {FCase{false, 0.01f, 2, 0.333f}, FCase{true, 0.01f, 1, 0.0f}, FCase{false, 0.1f, 2, 0.75f}})
    {
        // Three warm-up steps.
        FFluidSim3D fluid(nullptr, nullptr, 32, 32, 32, 3);
        ASSERT_TRUE(fluid.CanRun());
        fluid.Simulate(c.FrameDelta, 0.0f, c.Preroll);
        EXPECT_EQ(fluid.StepCount, c.StepCount);
        // Three warm-up steps and the step itself: four advections, densities and integrations.
        const auto current = HalfTexels(Read(fluid.Velocity00.Get()));
        const auto advected = HalfTexels(Read(fluid.Velocity01.Get()));
        const auto second = HalfTexels(Read(fluid.Velocity10.Get()));
        const auto density = HalfTexels(Read(fluid.Density.Get()));
        ASSERT_EQ(current.size(), 32u * 32u * 32u);
        // The first cell, a middle cell and the last cell, to check that the dispatch covers the
        // whole grid.
        for (size_t i : {size_t(0), current.size() / 2 + 5, current.size() - 1})
        {
            EXPECT_EQ(current[i], (std::array<float, 4>{4, 4, 4, 100})) << i;
            EXPECT_EQ(second[i], (std::array<float, 4>{4, 4, 4, 100})) << i;
            EXPECT_EQ(advected[i], (std::array<float, 4>{4, 3, 3, 100})) << i;
            // Densities copy the advected x of both slots, and each slot has seen 4 advections.
            EXPECT_EQ(density[i][0], 4.0f);
            EXPECT_EQ(density[i][1], 4.0f);
            EXPECT_NEAR(density[i][2], c.DeltaTime, 0.001f);
        }
    }

    // Later steps add one round each; a reload starts over from the initialisation.
    FFluidSim3D fluid(nullptr, nullptr, 32, 32, 32, 1);
    // With one warm-up step, the first call runs 2 rounds (warm-up and step) and the second call
    // runs 1 more.
    fluid.Simulate(0.01f, 0.0f, false);
    fluid.Simulate(0.01f, 0.1f, false);
    EXPECT_EQ(fluid.StepCount, 3u);
    EXPECT_EQ(HalfTexels(Read(fluid.Velocity00.Get()))[7], (std::array<float, 4>{3, 3, 3, 100}));
    // Reloading resets the step count to 0. The next call therefore initialises again and the
    // marks restart at 2.
    fluid.ReloadShaders();
    EXPECT_EQ(fluid.StepCount, 0u);
    fluid.Simulate(0.01f, 0.0f, false);
    EXPECT_EQ(fluid.StepCount, 2u);
    EXPECT_EQ(HalfTexels(Read(fluid.Velocity00.Get()))[7], (std::array<float, 4>{2, 2, 2, 100}));
}

TEST_F(FGPUSimulationTest, FluidKeepsItsMassInAClosedBoxWhileItFlows)
{
    for (const char* name : FluidShaders)
        App->WriteBuiltShader(name);
    App->MountFiles();
    FFluidSim3D fluid(nullptr, nullptr, 32, 32, 32, 1);
    ASSERT_TRUE(fluid.CanRun());
    // The initial block: x and y below 16, every z, one unit of mass per cell.
    const double initial = 16.0 * 16.0 * 32.0;
    const auto massOf = [&](double* outside) {
        // Density x is the mass held in the cell. The flat index is (z * 32 + y) * 32 + x, so x
        // and y come from the low digits.
        const auto density = HalfTexels(Read(fluid.Density.Get()));
        double total = 0.0;
        *outside = 0.0;
        for (size_t i = 0; i < density.size(); ++i)
        {
            EXPECT_TRUE(std::isfinite(density[i][0]) && std::isfinite(density[i][1])) << i;
            total += density[i][0];
            const size_t x = i % 32, y = (i / 32) % 32;
            if (x >= 16 || y >= 16)
                *outside += density[i][0];
        }
        return total;
    };
    double outside = 0.0;
    // The first call includes initialisation and the warm-up step.
    fluid.Simulate(1.0f / 60.0f, 0.0f, false);
    EXPECT_NEAR(massOf(&outside), initial, initial * 0.01);
    // 99 further steps of 1/60 s each.
    for (int step = 1; step < 100; ++step)
        fluid.Simulate(1.0f / 60.0f, step / 60.0f, false);
    EXPECT_NEAR(massOf(&outside), initial, initial * 0.01);
    // The block collapsed and spread: a good part of the mass left its first place.
    EXPECT_GT(outside, initial * 0.05);
}

TEST_F(FGPUSimulationTest, SingleParticleMovesByVelocityTimesTimeStep)
{
    for (const char* name : FluidShaders)
        App->WriteBuiltShader(name);
    App->WriteShader("Shaders/TestSingleParticle.efo.dx11", GSingleParticle.c_str());
    App->MountFiles();
    // The test shader replaces the initialisation. The built advection, densities and integration
    // passes move the particle.
    FFluidSim3D fluid("Shaders/TestSingleParticle.efo.dx11", nullptr, 32, 32, 32, 1);
    // No forces: the velocity field stays uniform.
    fluid.Gravity = fluid.ForceK = fluid.SurfaceTension = fluid.ForceBoundary = 0.0f;
    ASSERT_TRUE(fluid.CanRun());
    fluid.Simulate(0.01f, 0.0f, false);
    // The warm-up step (1/30 s: 1.11, clamped to 0.75) and the step (0.01 s: 0.333).
    const double elapsed = 0.75 + 0.01 * 33.299999;
    const double velocity[3] = {0.6, -0.5, 0.3};
    // Position00 and Velocity00 hold slot 0 of the current state. Velocity10 holds slot 1, read
    // only for its mass.
    const auto places = PackedTexels(Read(fluid.Position00.Get()));
    const auto velocities = HalfTexels(Read(fluid.Velocity00.Get()));
    const auto seconds = HalfTexels(Read(fluid.Velocity10.Get()));
    double mass = 0.0;
    for (size_t i = 0; i < velocities.size(); ++i)
    {
        // Mass is summed over both slots of every cell to check that nothing was lost or
        // duplicated.
        mass += velocities[i][3] + seconds[i][3];
        // Only the particle's cell has mass in slot 0. Every other slot-0 entry is skipped.
        if (velocities[i][3] <= 0.0f)
            continue;
        // Cell coordinates from the flat index: x = i % 32, y = (i / 32) % 32, z = i / 1024.
        const double cell[3] = {double(i % 32), double((i / 32) % 32), double(i / 1024)};
        for (int c = 0; c < 3; ++c)
        {
            // 0.05 absorbs the packed place format's few mantissa bits.
            EXPECT_NEAR(cell[c] + places[i][c], 10.5 + velocity[c] * elapsed, 0.05) << "axis " << c;
            EXPECT_NEAR(velocities[i][c], velocity[c], 0.001) << "axis " << c;
        }
    }
    // Exact comparison works because 1.0 and 0 are exact in half precision and summing them adds
    // no error.
    EXPECT_EQ(mass, 1.0);
}

// Arrivals in one cell: the first in source order (z, then y, then x, then slot) keeps slot
// 0; all later ones merge into slot 1 with their masses added and place and velocity as
// mass-weighted means. Forces are off, and the step itself has a time step of 0.
TEST_F(FGPUSimulationTest, AdvectionKeepsTheFirstArrivalAndMergesTheRestByMass)
{
    for (const char* name : FluidShaders)
        App->WriteBuiltShader(name);
    App->WriteShader("Shaders/TestConverging.efo.dx11", GConverging.c_str());
    App->MountFiles();
    FFluidSim3D fluid("Shaders/TestConverging.efo.dx11", nullptr, 32, 32, 32, 1);
    fluid.Gravity = fluid.ForceK = fluid.SurfaceTension = fluid.ForceBoundary = 0.0f;
    ASSERT_TRUE(fluid.CanRun());
    // A frame time of 0 makes the step itself stand still, so only the warm-up's advection (0.75)
    // moves anything.
    fluid.Simulate(0.0f, 0.0f, false);

    struct FParticle
    {
        double Place[3]; // where it lands, in its new cell
        double Velocity[3];
        double Mass;
    };
    // Source place + velocity x 0.75 for each, in source order.
    const FParticle arrivals[] = {
        {{0.5, 0.5, 9.875 + 0.5 * 0.75 - 10.0}, {0, 0, 0.5}, 1.0},
        {{9.75 + 0.625 * 0.75 - 10.0, 0.25, 0.5}, {0.625, 0, 0}, 2.0},
        {{0.5, 0.5, 0.5}, {0, 0, 0}, 0.5},
        {{0.5, 11.125 - 0.5 * 0.75 - 10.0, 0.5}, {0, -0.5, 0}, 1.5},
        {{11.125 - 0.25 * 0.75 - 10.0, 11.125 - 0.25 * 0.75 - 10.0, 11.125 - 0.25 * 0.75 - 10.0}, {-0.25, -0.25, -0.25}, 1.0},
    };
    double merged[3] = {0, 0, 0}, mergedVelocity[3] = {0, 0, 0}, mergedMass = 0.0;
    // The mass-weighted sums start from the second arrival, because the first keeps slot 0. The
    // merged mass is 2 + 0.5 + 1.5 + 1 = 5.
    for (size_t i = 1; i < std::size(arrivals); ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            merged[c] += arrivals[i].Mass * arrivals[i].Place[c];
            mergedVelocity[c] += arrivals[i].Mass * arrivals[i].Velocity[c];
        }
        mergedMass += arrivals[i].Mass;
    }

    const auto places0 = PackedTexels(Read(fluid.Position00.Get()));
    const auto places1 = PackedTexels(Read(fluid.Position10.Get()));
    const auto velocities0 = HalfTexels(Read(fluid.Velocity00.Get()));
    const auto velocities1 = HalfTexels(Read(fluid.Velocity10.Get()));
    // Flat index of cell (10, 10, 10): 10570.
    const size_t cell = (10 * 32 + 10) * 32 + 10;
    for (int c = 0; c < 3; ++c)
    {
        // The place format keeps 6 (x, y) or 5 (z) mantissa bits.
        EXPECT_NEAR(places0[cell][c], arrivals[0].Place[c], 0.01) << "axis " << c;
        EXPECT_NEAR(velocities0[cell][c], arrivals[0].Velocity[c], 1e-3) << "axis " << c;
        EXPECT_NEAR(places1[cell][c], merged[c] / mergedMass, 0.01) << "axis " << c;
        EXPECT_NEAR(velocities1[cell][c], mergedVelocity[c] / mergedMass, 1e-3) << "axis " << c;
    }
    // Slot 0 keeps the mass-1 arrival from (10, 10, 9). Its lower z puts it first in source order.
    EXPECT_EQ(velocities0[cell][3], 1.0f);
    EXPECT_EQ(velocities1[cell][3], 5.0f);
    // Nothing stays behind: all the mass is in that cell.
    double mass = 0.0;
    for (size_t i = 0; i < velocities0.size(); ++i)
        mass += velocities0[i][3] + velocities1[i][3];
    // 1 + 2 + 0.5 + 1.5 + 1 = 6. Every other cell is empty after the move.
    EXPECT_EQ(mass, 6.0);
}

// The smoothed density of every cell, worked out in double precision from the advected state
// the densities pass read: the kernel exp(A (r / R)^2) over the distance r from the cell centre
// to each particle in the cell and its 26 neighbours, by mass, over the kernel's sum on a full
// lattice; and the mass the cell holds. A grid that is no multiple of 8 and a kernel other
// than the default's.
TEST_F(FGPUSimulationTest, DensitiesAreKernelSumsOverTheNeighbourhood)
{
    for (const char* name : FluidShaders)
        App->WriteBuiltShader(name);
    App->WriteShader("Shaders/TestScattered.efo.dx11", GScattered.c_str());
    App->MountFiles();
    // 36 is not a multiple of the shaders' 8-wide groups, so the last group in each axis is partly
    // outside the grid.
    constexpr int n = 36;
    FFluidSim3D fluid("Shaders/TestScattered.efo.dx11", nullptr, n, n, n, 1);
    // Radius 1.5 and A = -3 give the kernel exp(-3 r^2 / 2.25). The values below use the same
    // numbers.
    fluid.SurfaceTensionRadius = 1.5f;
    fluid.ForceCoefA = -3.0f;
    ASSERT_TRUE(fluid.CanRun());
    // A 0.02 s frame, so the step itself moves particles after the warm-up.
    fluid.Simulate(0.02f, 0.0f, false);

    // Position01, Position11, Velocity01 and Velocity11 hold the advected state that the densities
    // pass read, not the state after integration.
    const auto places0 = PackedTexels(Read(fluid.Position01.Get()));
    const auto places1 = PackedTexels(Read(fluid.Position11.Get()));
    const auto velocities0 = HalfTexels(Read(fluid.Velocity01.Get()));
    const auto velocities1 = HalfTexels(Read(fluid.Velocity11.Get()));
    const auto density = HalfTexels(Read(fluid.Density.Get()));
    ASSERT_EQ(density.size(), size_t(n) * n * n);
    const auto kernel = [](double distanceSquared) { return std::exp(-3.0 * distanceSquared / (1.5 * 1.5)); };
    // Kernel sum over the 27 lattice offsets: 1 + 6 e^(-4/3) + 12 e^(-8/3) + 8 e^(-4), about 1 +
    // 1.582 + 0.834 + 0.147 = 3.562.
    double norm = 0.0;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
                norm += kernel(x * x + y * y + z * z);
    int filled = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const size_t at = (size_t(z) * n + y) * n + x;
                double smoothed = 0.0;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                        {
                            const int sx = x + dx, sy = y + dy, sz = z + dz;
                            // Neighbours outside the grid contribute nothing and there is no
                            // wrap-around. Edge cells keep the same normalising sum.
                            if (sx < 0 || sy < 0 || sz < 0 || sx >= n || sy >= n || sz >= n)
                                continue;
                            const size_t source = (size_t(sz) * n + sy) * n + sx;
                            for (int slot = 0; slot < 2; ++slot)
                            {
                                const auto& place = slot == 0 ? places0[source] : places1[source];
                                const double mass = slot == 0 ? velocities0[source][3] : velocities1[source][3];
                                // Distance from this cell's centre to the particle, whose absolute
                                // place is its source cell plus its fraction.
                                const double d[3] = {sx + place[0] - (x + 0.5), sy + place[1] - (y + 0.5), sz + place[2] - (z + 0.5)};
                                smoothed += mass * kernel(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                            }
                        }
                smoothed /= norm;
                // Density x must equal the mass of both slots of the cell itself, unsmoothed.
                const double mass = double(velocities0[at][3]) + velocities1[at][3];
                filled += mass > 0.0;
                // ASSERT stops at the first mismatching cell instead of reporting tens of
                // thousands. Both tolerances are relative once the value exceeds 1.
                ASSERT_NEAR(density[at][0], mass, 1e-3 * std::max(1.0, mass)) << x << "," << y << "," << z;
                ASSERT_NEAR(density[at][1], smoothed, 2e-3 * std::max(1.0, smoothed)) << x << "," << y << "," << z;
            }
    // More than half the 46656 cells must hold mass, so the comparisons cannot pass on an almost
    // empty grid.
    EXPECT_GT(filled, n * n * n / 2);
}

TEST_F(FGPUSimulationTest, AttractorStepMatchesTheSameStepOnTheCPU)
{
    for (const char* name : AttractorShaders)
        App->WriteBuiltShader(name);
    App->WriteShader("Shaders/TestAttractorStart.efo.dx11", GAttractorStart);
    App->MountFiles();
    // Full precision, so positions are 32-bit floats that FloatTexels reads directly. One warm-up
    // step.
    FAttractorSystem3D attractor("Shaders/TestAttractorStart.efo.dx11", nullptr, 12, 5, 1, true);
    ASSERT_TRUE(attractor.CanRun());
    // Initialisation, one warm-up step of 1/30 s, then (preroll) a step that does not advance.
    attractor.Simulate(GOrigin, GUp, 0.5f, 0.0f, true);
    // The preroll call counts as one step, and its positions are those of the single warm-up step.
    EXPECT_EQ(attractor.StepCount, 1u);
    ExpectLorenzSteps(FloatTexels(Read(attractor.Position.Get())), 1);
    // A non-preroll step of 1/30 s adds exactly one more Lorenz step.
    attractor.Simulate(GOrigin, GUp, 1.0f / 30.0f, 0.1f, false);
    EXPECT_EQ(attractor.StepCount, 2u);
    ExpectLorenzSteps(FloatTexels(Read(attractor.Position.Get())), 2);
}

// Initialising ahead (an effect's warm-up while the demo loads) leaves the state its warm-up
// steps make, and the next step only advances it: it neither initialises again nor repeats
// the warm-up. The warm-up count is raised after initialising, so that a second
// initialisation would show as more steps.
TEST_F(FGPUSimulationTest, AfterInitialisingAheadTheFirstStepOnlyAdvances)
{
    for (const char* name : AttractorShaders)
        App->WriteBuiltShader(name);
    App->WriteShader("Shaders/TestAttractorStart.efo.dx11", GAttractorStart);
    App->WriteShader("Shaders/FXFluidSim3D_Initialization.efo.dx11", GCountInit.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Advection.efo.dx11", GCountAdvection.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Densities.efo.dx11", GCountDensities.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Integration.efo.dx11", GCountIntegration.c_str());
    App->MountFiles();

    // Two warm-up steps this time.
    FAttractorSystem3D attractor("Shaders/TestAttractorStart.efo.dx11", nullptr, 12, 5, 2, true);
    ASSERT_TRUE(attractor.CanRun());
    attractor.Initialise(GOrigin, GUp);
    // Initialising counts as one step, even though it ran both warm-up steps, so the points are 2
    // Lorenz steps along.
    EXPECT_EQ(attractor.StepCount, 1u);
    ExpectLorenzSteps(FloatTexels(Read(attractor.Position.Get())), 2);
    attractor.SimWarmupSteps = 5;
    // Only one more integration follows: 3 Lorenz steps in total and a step count of 2.
    attractor.Simulate(GOrigin, GUp, 1.0f / 30.0f, 0.0f, false);
    EXPECT_EQ(attractor.StepCount, 2u);
    ExpectLorenzSteps(FloatTexels(Read(attractor.Position.Get())), 3);

    // The fluid's counting shaders: x of the velocity counts the advections since the last
    // initialisation, w is 100 from it.
    FFluidSim3D fluid(nullptr, nullptr, 32, 32, 32, 3);
    ASSERT_TRUE(fluid.CanRun());
    // Three warm-up rounds give {3, 3, 3, 100}, and the step count is 1.
    fluid.Initialise();
    EXPECT_EQ(fluid.StepCount, 1u);
    EXPECT_EQ(HalfTexels(Read(fluid.Velocity00.Get()))[11], (std::array<float, 4>{3, 3, 3, 100}));
    fluid.SimWarmupSteps = 6;
    // One round more, and not the six warm-ups set above.
    fluid.Simulate(0.01f, 0.0f, false);
    EXPECT_EQ(fluid.StepCount, 2u);
    EXPECT_EQ(HalfTexels(Read(fluid.Velocity00.Get()))[11], (std::array<float, 4>{4, 4, 4, 100}));
}

TEST_F(FGPUSimulationTest, AttractorPointsStayFiniteAndInsideTheirBounds)
{
    for (const char* name : AttractorShaders)
        App->WriteBuiltShader(name);
    App->MountFiles();
    // 100 x 50 = 5000 points, four warm-up steps, 32-bit positions.
    FAttractorSystem3D attractor(nullptr, nullptr, 100, 50, 4, true);
    attractor.SpeedMin = 0.5f;
    attractor.SpeedMax = 2.0f;
    attractor.ConeSpread = 0.5f;
    ASSERT_TRUE(attractor.CanRun());
    // Two seconds of 1/30 s steps.
    for (int step = 0; step < 60; ++step)
        attractor.Simulate(GOrigin, GUp, 1.0f / 30.0f, step / 30.0f, false);
    const auto points = FloatTexels(Read(attractor.Position.Get()));
    // Two texels: the minimum corner first, then the maximum.
    const auto bounds = FloatTexels(Read(attractor.MinMax.Get()));
    ASSERT_EQ(points.size(), 5000u);
    ASSERT_EQ(bounds.size(), 2u);
    std::array<float, 3> lowest = {INFINITY, INFINITY, INFINITY}, highest = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : points)
        for (int c = 0; c < 3; ++c)
        {
            ASSERT_TRUE(std::isfinite(p[c]));
            EXPECT_GE(p[c], bounds[0][c]);
            EXPECT_LE(p[c], bounds[1][c]);
            lowest[c] = std::min(lowest[c], p[c]);
            highest[c] = std::max(highest[c], p[c]);
        }
    for (int c = 0; c < 3; ++c)
    {
        // The bounds must equal the points' extremes exactly, with no margin.
        EXPECT_EQ(bounds[0][c], lowest[c]);
        EXPECT_EQ(bounds[1][c], highest[c]);
    }
    // On the Lorenz attractor: |x|, |y| below 30, z between 0 and 60.
    EXPECT_GT(lowest[2], -1.0f);
    EXPECT_LT(highest[2], 60.0f);
    // Only x is checked against 30.
    EXPECT_LT(std::max(std::abs(lowest[0]), highest[0]), 30.0f);
}

TEST_F(FGPUSimulationTest, TexturesHaveTheirNamesFormatsAndClampedSizes)
{
    for (const char* name : FluidShaders)
        App->WriteBuiltShader(name);
    for (const char* name : AttractorShaders)
        App->WriteBuiltShader(name);
    App->MountFiles();
    // A record keeps out-of-range values; making the resources brings them into range.
    FFluidSim3D defaults(nullptr, nullptr, 32, 32, 32, 1);
    std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& archive) { defaults.Save(archive); });
    const uint32_t sizes[4] = {500, 10, 33, 1000};
    // The last 16 bytes of a fluid record are size X, Y, Z and the warm-up count.
    std::memcpy(&record[record.size() - 16], sizes, 16);
    FFluidSim3D fluid(*MakeReader(record));
    ASSERT_TRUE(fluid.IsLoaded());
    EXPECT_EQ(fluid.SimSizeX, 500u);
    // Making the resources brings each value into range: 500 becomes 128, 10 becomes 32, 33
    // becomes 36 and 1000 becomes 256.
    ASSERT_TRUE(fluid.CreateResources());
    EXPECT_EQ(fluid.SimSizeX, 128u);
    EXPECT_EQ(fluid.SimSizeY, 32u);
    EXPECT_EQ(fluid.SimSizeZ, 36u);
    EXPECT_EQ(fluid.SimWarmupSteps, 256u);
    EXPECT_EQ(fluid.Position00->Format, uint32_t(FRHIPF_R11G11B10Float));
    EXPECT_EQ(fluid.Velocity11->Format, uint32_t(FRHIPF_R16G16B16A16Float));
    // The density volume takes the clamped Z size.
    EXPECT_EQ(fluid.Density->Depth, 36u);

    FAttractorSystem3D huge(nullptr, nullptr, 100000, 100000, 1, true);
    EXPECT_EQ(huge.SimSizeX, 16384u);
    EXPECT_EQ(huge.SimSizeY, 512u); // 128 MiB of 16-byte texels over 16384 columns
    EXPECT_EQ(huge.Position->Format, uint32_t(FRHIPF_R32G32B32A32Float));
    // Without full precision, positions are half floats.
    FAttractorSystem3D half(nullptr, nullptr, 16, 16, 1, false);
    EXPECT_EQ(half.Position->Format, uint32_t(FRHIPF_R16G16B16A16Float));
    // One texel for the minimum and one for the maximum.
    EXPECT_EQ(half.MinMax->Width, 2u);
    half.Simulate(GOrigin, GUp, 1.0f / 30.0f, 0.0f, false);
    // Read as halves, because the bounds share the half format here.
    const auto bounds = HalfTexels(Read(half.MinMax.Get()));
    EXPECT_LT(bounds[0][2], bounds[1][2]);
}

TEST_F(FGPUSimulationTest, MissingShadersOrZeroParticlesLeaveTheSimulationsInertWithALogLine)
{
    // The archive mounts, but no shader path in it resolves.
    App->Write("Shaders/Readme.txt", {'n', 'o', 'n', 'e'}); // an archive without shaders
    App->MountFiles();
    // The capture starts before construction, because the constructors try to load shaders and
    // write the log lines.
    FLogCapture log;
    FFluidSim3D fluid(nullptr, nullptr, 32, 32, 32, 1);
    FAttractorSystem3D attractor(nullptr, nullptr, 16, 16, 1, true);
    EXPECT_FALSE(fluid.CanRun());
    EXPECT_FALSE(attractor.CanRun());
    // Both calls do nothing, so neither step count moves from 0.
    fluid.Simulate(0.01f, 0.0f, false);
    attractor.Simulate(GOrigin, GUp, 0.01f, 0.0f, false);
    EXPECT_EQ(fluid.StepCount, 0u);
    EXPECT_EQ(attractor.StepCount, 0u);
    const auto logged = [&](const std::string& text) {
        for (const auto& entry : FLogCapture::Entries())
            if (entry.Message.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("FFluidSim3D: compute shader \"Shaders/FXFluidSim3D_Advection.efo.dx11\" is missing"));
    EXPECT_TRUE(logged("FAttractorSystem3D: compute shader \"Shaders/FXAttractor_MinMax.efo.dx11\" is missing"));
    // A zero width is refused: no position texture is made and a log line says so.
    FAttractorSystem3D empty(nullptr, nullptr, 0, 16, 1, true);
    EXPECT_FALSE(empty.Position);
    EXPECT_TRUE(logged("FAttractorSystem3D: 0 x 16 particles refused"));
}

// A fluid size of 0 (what an unreadable description value gives) is the smallest grid, from
// the constructor and from a record alike, and the simulation runs on it.
TEST_F(FGPUSimulationTest, AFluidSizeOfZeroIsTheSmallestGrid)
{
    App->WriteShader("Shaders/FXFluidSim3D_Initialization.efo.dx11", GCountInit.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Advection.efo.dx11", GCountAdvection.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Densities.efo.dx11", GCountDensities.c_str());
    App->WriteShader("Shaders/FXFluidSim3D_Integration.efo.dx11", GCountIntegration.c_str());
    App->MountFiles();
    // A Y size of 0 is raised to 32 by the constructor.
    FFluidSim3D flat(nullptr, nullptr, 32, 0, 32, 1);
    std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& archive) { flat.Save(archive); });
    const uint32_t zero[3] = {0, 0, 0};
    // Zeroes size X, Y and Z in the saved record and keeps the warm-up count of 1.
    std::memcpy(&record[record.size() - 16], zero, 12);
    FFluidSim3D loaded(*MakeReader(record));
    ASSERT_TRUE(loaded.IsLoaded());
    // Making resources from the loaded record raises all three zero sizes to 32.
    EXPECT_TRUE(loaded.CreateResources());
    for (FFluidSim3D* fluid : {&flat, &loaded})
    {
        ASSERT_TRUE(fluid->CanRun());
        EXPECT_EQ(fluid->SimSizeY, 32u);
        fluid->Simulate(0.01f, 0.0f, false);
        // One warm-up round and the step, so each cell's density x counts 2 advections.
        EXPECT_EQ(fluid->StepCount, 2u);
        // One warm-up step and the step itself over every cell of the 32 x 32 x 32 grid.
        const auto density = HalfTexels(Read(fluid->Density.Get()));
        ASSERT_EQ(density.size(), 32u * 32u * 32u);
        for (size_t i : {size_t(0), density.size() / 2 + 5, density.size() - 1})
            EXPECT_EQ(density[i][0], 2.0f) << i;
    }
}

TEST_F(FGPUSimulationTest, ReplacingAShaderTakesOnlyAnotherFileThatCompiles)
{
    for (const char* name : FluidShaders)
        App->WriteBuiltShader(name);
    for (const char* name : AttractorShaders)
        App->WriteBuiltShader(name);
    App->WriteShader("Shaders/TestSingleParticle.efo.dx11", GSingleParticle.c_str());
    // Four bytes that are not a compiled shader.
    App->Write("Shaders/Broken.efo.dx11", {1, 2, 3, 4});
    App->MountFiles();
    FLogCapture log;
    FFluidSim3D fluid(nullptr, nullptr, 32, 32, 32, 1);
    FAttractorSystem3D attractor(nullptr, nullptr, 8, 8, 1, true);
    const FRHIComputeShader* before = fluid.Shaders[0].Get();
    // A missing file and an unreadable file are both refused, and the current shader stays.
    for (const char* path : {"Shaders/Missing.efo.dx11", "Shaders/Broken.efo.dx11"})
    {
        EXPECT_FALSE(fluid.ReplaceInitializationShader(path)) << path;
        EXPECT_FALSE(attractor.ReplaceIntegrationShader(path)) << path;
    }
    // The same file under another spelling is no change either.
    EXPECT_FALSE(fluid.ReplaceInitializationShader("Shaders\\FXFluidSim3D_Initialization.efo.dx11"));
    EXPECT_FALSE(attractor.ReplaceIntegrationShader("Shaders\\FXAttractor_Integration.efo.dx11"));
    // Neither refusal nor the respelled path replaced the loaded shader object.
    EXPECT_EQ(fluid.Shaders[0].Get(), before);
    EXPECT_EQ(fluid.SimInitializator, "Shaders/FXFluidSim3D_Initialization.efo.dx11");
    EXPECT_EQ(attractor.SimIntegrator, "Shaders/FXAttractor_Integration.efo.dx11");
    // A step is taken first, so the check below can tell that replacing the shader keeps the step
    // count.
    fluid.Simulate(0.01f, 0.0f, false);
    EXPECT_TRUE(fluid.ReplaceInitializationShader("Shaders/TestSingleParticle.efo.dx11"));
    EXPECT_EQ(fluid.SimInitializator, "Shaders/TestSingleParticle.efo.dx11");
    // A shader that compiles is taken, and its path is stored.
    EXPECT_NE(fluid.Shaders[0].Get(), before);
    EXPECT_EQ(fluid.StepCount, 2u); // nothing else changes
    EXPECT_TRUE(fluid.CanRun());
}
