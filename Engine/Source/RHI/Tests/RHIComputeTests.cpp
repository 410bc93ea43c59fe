/*
 * Exercises compute shaders on a live device. Two small HLSL kernels are compiled to cs_5_0
 * bytecode and made into shader objects. Each is bound to a texture through a binding state and
 * dispatched on the primary context, and the fixture reads the texture back to check its bytes.
 * The tests also check that a pipeline built ahead of time is the one the first dispatch uses.
 * They check that descriptor tables stay correct when the temporal descriptor heap fills and
 * another heap takes over. Finally, shaders are cached by bytecode, or by source text, entry point
 * and model, until a purge drops the unheld ones.
 */
#include "RHITestShaders.h"

#include <cmath>
#include <utility>

namespace
{
// Each thread writes its own coordinate divided by 8 into red and green, so one 8 x 8 group paints
// an 8 x 8 target with a gradient from 0 to 7/8.
const char* GGradient = R"(
RWTexture2D<float4> Output : register(u0);
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.xy] = float4(id.x / 8.0, id.y / 8.0, 0.0, 1.0);
}
)";

// Every dispatch reads and rewrites the single texel, adding one step of an 8-bit channel, so N
// ordered dispatches leave N/255 in red. Binding at u1 makes the shader's UAV range span u0-u1.
const char* GIncrement = R"(
RWTexture2D<float4> Counter : register(u1);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Counter[uint2(0, 0)] = Counter[uint2(0, 0)] + float4(1.0 / 255.0, 0.0, 0.0, 0.0);
}
)";

// Every kernel in this file is built for the fixed cs_5_0 profile.
std::vector<uint8_t> CompileCompute(const char* source) { return CompileShaderBytes(source, "cs_5_0"); }

// One group of the shader with `target` bound as its "Output".
void DispatchIntoOutput(FRHIContextPrimary* primary, FRHIComputeShader* shader, FRHITexture* target)
{
    // A fresh binding state on each call, so the texture set here is not carried into other
    // dispatches of the same shader.
    FComPointer<FRHIBaseShaderCB> bindings;
    shader->CreateBindingState(bindings);
    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on and
    // fails at its own later checks.
    ASSERT_TRUE(bindings);
    shader->SetResource(ComputeNameKey("Output"), bindings.Get(), target);
    // A single group: the gradient kernel's 8 x 8 threads cover an 8 x 8 target, and the 4 x 4
    // kernels below cover a 4 x 4 one.
    primary->Dispatch(shader, bindings.Get(), 1, 1, 1);
}
} // namespace

TEST_F(FRHIDeviceTest, DispatchWritesThroughTheTemporalHeap)
{
    const std::vector<uint8_t> code = CompileCompute(GGradient);
    FComPointer<FRHIComputeShader> shader = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
    ASSERT_TRUE(shader);
    // Null bytecode of size zero yields no shader instead of a fatal error.
    EXPECT_FALSE(Device->CreateComputeShaderFromBytecode(nullptr, 0));
    FComPointer<FRHITexture2D> target = MakeTarget(8, 8, true);
    DispatchIntoOutput(Primary, shader.Get(), target.Get());
    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            // Expected bytes follow float-to-UNORM rounding. At x = 3, 3/8 x 255 = 95.625, which
            // rounds to 96.
            const uint32_t r = uint32_t(std::lround(x / 8.0 * 255.0));
            const uint32_t g = uint32_t(std::lround(y / 8.0 * 255.0));
            // Pixels pack red in the low byte and alpha in the top byte, so (7, 0) expects
            // 0xFF0000DF, with 223 in red.
            ASSERT_EQ(PixelAt(pixels, y * 8 + x), 0xFF000000u | (g << 8) | r) << x << "," << y;
        }
}

TEST_F(FRHIDeviceTest, APipelineMadeBeforehandIsTheOneTheFirstDispatchUses)
{
    const std::vector<uint8_t> code = CompileCompute(GGradient);
    FComPointer<FRHIComputeShader> shader = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
    ASSERT_TRUE(shader);
    // The device-wide pipeline count shows whether a pipeline was compiled.
    const uint64_t before = Device->GetPipelineStateCount();
    EXPECT_TRUE(shader->CreatePipelineState());
    EXPECT_EQ(Device->GetPipelineStateCount(), before + 1);
    // A second call must find the pipeline made by the first and add nothing.
    EXPECT_TRUE(shader->CreatePipelineState()) << "made once, found again";
    EXPECT_EQ(Device->GetPipelineStateCount(), before + 1);
    // The dispatch finds it rather than compiling a second one, and draws with it.
    FComPointer<FRHITexture2D> target = MakeTarget(8, 8, true);
    DispatchIntoOutput(Primary, shader.Get(), target.Get());
    // Still only one more than before, so the dispatch used the prebuilt pipeline.
    EXPECT_EQ(Device->GetPipelineStateCount(), before + 1);
    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    // A corner, an edge texel, an inner texel and the far corner are enough to show the prebuilt
    // pipeline runs the gradient kernel.
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{7u, 0u}, std::pair{3u, 5u}, std::pair{7u, 7u}})
    {
        const uint32_t r = uint32_t(std::lround(x / 8.0 * 255.0));
        const uint32_t g = uint32_t(std::lround(y / 8.0 * 255.0));
        EXPECT_EQ(PixelAt(pixels, y * 8 + x), 0xFF000000u | (g << 8) | r) << x << "," << y;
    }
}

TEST_F(FRHIDeviceTest, ManyDispatchesRunOutOfAHeapAndKeepTheirDescriptors)
{
    // Each dispatch takes the shader's u0-u1 table (2 descriptors); the heap is filled up in
    // between so later tables come from another one, and every dispatch must still see its own.
    const std::vector<uint8_t> code = CompileCompute(GIncrement);
    FComPointer<FRHIComputeShader> shader = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
    ASSERT_TRUE(shader);
    FComPointer<FRHITexture2D> counter = MakeTarget(1, 1, true);
    const float zero[4] = {0, 0, 0, 0};
    // The counter starts at zero, and the barrier orders the clear before the first increment.
    Primary->ClearUAVFloat(counter.Get(), zero);
    Primary->UAVBarrier();
    FComPointer<FRHIBaseShaderCB> bindings;
    shader->CreateBindingState(bindings);
    ASSERT_TRUE(bindings);
    // One binding state serves all 255 dispatches below.
    shader->SetResource(ComputeNameKey("Counter"), bindings.Get(), counter.Get());
    // Taken before any dispatch so the end can show that the spill reused a free heap and did not
    // create one.
    const size_t heapsBefore = Primary->GetResourceDescriptorPool().GetHeapCount();
    for (int i = 0; i < 200; ++i)
    {
        Primary->Dispatch(shader.Get(), bindings.Get(), 1, 1, 1);
        // Without a barrier between dispatches, the read-modify-write of the one texel could
        // overlap and lose increments, so the final count would fall short of 255.
        Primary->UAVBarrier();
    }
    // Fill the rest of the heap so the next tables come from another one.
    const uint32_t perDispatch = shader->GetResourceCount() + shader->GetUAVCount();
    ASSERT_EQ(perDispatch, 2u);
    // With perDispatch = 2 this requests 0x9000 - 400 - 2 descriptors, counting the 200 tables
    // already taken plus one more table.
    Primary->GetResourceDescriptorPool().Allocate(0x9000 - perDispatch * 200 - perDispatch);
    // 55 more dispatches bring the total to 200 + 55 = 255.
    for (int i = 0; i < 55; ++i)
    {
        Primary->Dispatch(shader.Get(), bindings.Get(), 1, 1, 1);
        Primary->UAVBarrier();
    }
    // Exactly one heap waits on the GPU: the one just filled, tagged and not yet reusable.
    EXPECT_EQ(Primary->GetResourceDescriptorPool().GetInUseCount(), 1u);
    EXPECT_EQ(Primary->GetResourceDescriptorPool().GetHeapCount(), heapsBefore);
    // All 255 dispatches share a single pipeline.
    EXPECT_EQ(Device->GetPipelineStateCount(), 1u);
    const std::vector<uint8_t> pixels = ReadTexture(counter.Get());
    // 255 increments of 1/255 make 1.0, stored as 255 in the red byte.
    EXPECT_EQ(PixelAt(pixels, 0) & 0xFF, 255u);
    // The filled heap was tagged with the submission that used it and is free again.
    Device->WaitForGPU();
    Primary->Flush();
    Primary->ClearUAVFloat(counter.Get(), zero);
    Primary->Flush();
    Device->WaitForGPU();
    Primary->ClearUAVFloat(counter.Get(), zero);
    Primary->Flush();
    // The tagged heap has been handed back, so none is in use.
    EXPECT_EQ(Primary->GetResourceDescriptorPool().GetInUseCount(), 0u);
}

TEST_F(FRHIDeviceTest, ComputeShadersAreSharedByBytecodeUntilPurged)
{
    const std::vector<uint8_t> gradient = CompileCompute(GGradient);
    const std::vector<uint8_t> increment = CompileCompute(GIncrement);
    FComPointer<FRHIComputeShader> a = Device->CreateComputeShaderFromBytecode(gradient.data(), gradient.size());
    FComPointer<FRHIComputeShader> b = Device->CreateComputeShaderFromBytecode(gradient.data(), gradient.size());
    FComPointer<FRHIComputeShader> c = Device->CreateComputeShaderFromBytecode(increment.data(), increment.size());
    // The same bytes give the same object, and different bytes a different one.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_FALSE(Device->CreateComputeShaderFromBytecode(nullptr, 0)); // nothing made, nothing cached
    // Two entries: gradient and increment. The failed call added nothing.
    EXPECT_EQ(Device->GetCachedComputeShaderCount(), 2u);
    // Purging keeps the shader someone still holds and drops the other.
    b.Reset();
    c.Reset();
    Device->PurgeResourceCaches();
    // Only the increment shader is dropped.
    EXPECT_EQ(Device->GetCachedComputeShaderCount(), 1u);
    // The surviving entry is handed back as the very object a still holds.
    EXPECT_EQ(Device->CreateComputeShaderFromBytecode(gradient.data(), gradient.size()), a);
}

TEST_F(FRHIDeviceTest, ComputeShadersFromSourceAreSharedByTextEntryAndModelAndRun)
{
    // Two kernels in one text: each entry point writes its own constant.
    const char* source = R"(
RWTexture2D<float4> Output : register(u0);
[numthreads(4, 4, 1)] void Red(uint3 id : SV_DispatchThreadID) { Output[id.xy] = float4(1.0, 0.0, 0.0, 1.0); }
[numthreads(4, 4, 1)] void Blue(uint3 id : SV_DispatchThreadID) { Output[id.xy] = float4(0.0, 0.0, 1.0, 1.0); }
)";
    FComPointer<FRHIComputeShader> red = Device->CreateComputeShaderFromSource(source, "Red", FRHISM_SM50);
    ASSERT_TRUE(red);
    // Same text, entry point and model return the cached object.
    EXPECT_EQ(Device->CreateComputeShaderFromSource(source, "Red", FRHISM_SM50), red);
    // The key is built from the text, not from where it is stored.
    const std::string copy = source;
    EXPECT_EQ(Device->CreateComputeShaderFromSource(copy.c_str(), "Red", FRHISM_SM50), red);
    FComPointer<FRHIComputeShader> blue = Device->CreateComputeShaderFromSource(source, "Blue", FRHISM_SM50);
    // The model is part of the key, so SM51 makes a new shader from the same entry.
    FComPointer<FRHIComputeShader> red51 = Device->CreateComputeShaderFromSource(source, "Red", FRHISM_SM51);
    ASSERT_TRUE(blue && red51);
    EXPECT_NE(blue, red);
    EXPECT_NE(red51, red);
    // Red at SM50, Blue at SM50 and Red at SM51 make three entries; the two repeat lookups added
    // none.
    EXPECT_EQ(Device->GetCachedComputeShaderCount(), 3u);
    // Text that does not compile gives nothing and leaves nothing cached.
    EXPECT_FALSE(Device->CreateComputeShaderFromSource("this is not HLSL", "Red", FRHISM_SM50));
    EXPECT_FALSE(Device->CreateComputeShaderFromSource(source, "Missing", FRHISM_SM50));
    EXPECT_EQ(Device->GetCachedComputeShaderCount(), 3u);

    FComPointer<FRHITexture2D> target = MakeTarget(4, 4, true);
    // Under the red-low packing, opaque red is 0xFF0000FF and opaque blue is 0xFFFF0000.
    for (const auto& [shader, expected] : {std::pair{red, 0xFF0000FFu}, std::pair{blue, 0xFFFF0000u}})
    {
        DispatchIntoOutput(Primary, shader.Get(), target.Get());
        const std::vector<uint8_t> pixels = ReadTexture(target.Get());
        // 4 x 4 texels at 4 bytes each make 64 bytes.
        ASSERT_EQ(pixels.size(), 64u);
        for (size_t i = 0; i < 16; ++i)
            ASSERT_EQ(PixelAt(pixels, i), expected) << i;
    }
}
