/*
 * Tests shader-library support. It covers stage and ray shaders built from the exports of a DXIL
 * library, their reflected parameter tables, merging parameter layouts across a set of ray
 * shaders, shared root signatures, and writing local root arguments into descriptor heaps and a
 * constant ring. Libraries are built in memory with FDxcLibraryBuilder and wrapped under a
 * ComputeDataKey key. FRHIDeviceTest runs without the ray-tracing device and FRayTracingDeviceTest
 * runs with it. FRayArgumentsTest prepares one ray-generation shader with a binding state, two
 * descriptor heaps and a ring, and each of its Write calls yields a 56-byte argument record that
 * FLocalArguments splits into fields.
 */
#include "RHITestSupport.h"
#include "D3D12/D3D12DescriptorHeap.h"
#include "RayTracingFakes.h"

#include "RHI/RHIRayConstantRing.h"
#include "RHI/RHIRayDescriptorHeap.h"
#include "ShaderCompiler/Tests/DxcLibraryBuilder.h"

#include <array>
#include <cstring>

namespace
{
// Stand-in bodies (our compiler has no library target): each gives its function the
// resources and constant buffers listed.
const char* GRayGenBody = R"(
cbuffer Frame : register(b0) { float4 Tint; float Scale; };
Texture2DArray<float4> Albedo : register(t1);
Texture2DArray<float4> Normals : register(t2);
SamplerState Linear : register(s1);
RWTexture2D<float4> Output : register(u0);
[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.xy] = (Albedo.SampleLevel(Linear, float3(0.5, 0.5, 0), 0) + Normals.SampleLevel(Linear, float3(0.5, 0.5, 0), 0)) * Tint * Scale;
}
)";

// Uses b0, t3, s1 and u0. Reflection counts slots up to the highest register, so this body ends
// with four resource slots even though only t3 is declared.
const char* GMissBody = R"(
cbuffer Frame : register(b0) { float4 Tint; float Scale; };
TextureCube<float4> Sky : register(t3);
SamplerState Linear : register(s1);
RWTexture2D<float4> Output : register(u0);
[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.xy] = Sky.SampleLevel(Linear, float3(0, 0, 1), 0) * Tint;
}
)";

// Uses only b1 and u2, which gives two constant-buffer slots and three UAV slots.
const char* GComputeBody = R"(
cbuffer Params : register(b1) { float Gain; };
RWByteAddressBuffer Output : register(u2);
[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    Output.Store(id.x * 4, asuint(Gain * id.x));
}
)";

// Adds five exports in order, so Fill is export 4. Miss gets one function parameter, payload, with
// the semantic PAYLOAD. Shadow and Hit have no body, so they declare no resources of their own.
std::vector<uint8_t> BuildLibrary()
{
    FDxcLibraryBuilder builder;
    // EXPECT rather than ASSERT: a failed add is reported together with the compiler's errors, and
    // the build still runs.
    EXPECT_TRUE(builder.AddFunction("\x01?RayGen@@YAXXZ", kLibraryStageRayGeneration, GRayGenBody)) << builder.Errors;
    EXPECT_TRUE(builder.AddFunction("\x01?Miss@@YAXUPayload@@@Z", kLibraryStageMiss, GMissBody, "cs_5_0", "main",
        {{"payload", "PAYLOAD"}}))
        << builder.Errors;
    EXPECT_TRUE(builder.AddFunction("\x01?Shadow@@YAXUPayload@@@Z", kLibraryStageMiss));
    EXPECT_TRUE(builder.AddFunction("\x01?Hit@@YAXXZ", kLibraryStageClosestHit));
    EXPECT_TRUE(builder.AddFunction("\x01?Fill@@YAXXZ", kLibraryStageCompute, GComputeBody)) << builder.Errors;
    return builder.Build();
}

FComPointer<FRHIShadersLibrary> MakeLibrary(FRHIDevice* device, const std::vector<uint8_t>& bytes)
{
    // Wraps the bytes directly, with neither the device's library cache nor a ray-tracing device.
    // The key is the same ComputeDataKey that CreateShadersLibrary stores, as the cache test
    // checks.
    return MakeComPointer<FRHIShadersLibrary>(device, bytes.data(), uint32_t(bytes.size()), ComputeDataKey(bytes.data(), bytes.size()));
}

// A library of functions that each declare the given HLSL (in a cs_5_0 body writing u7).
FComPointer<FRHIShadersLibrary> LibraryOf(FRHIDevice* device, const std::vector<std::string>& declarations,
    const std::vector<std::string>& uses)
{
    // Function i is named F<i>. Its body writes uses[i] into the sink, so every declared name is
    // actually used and survives into reflection. Both vectors must have the same length.
    FDxcLibraryBuilder builder;
    for (size_t i = 0; i < declarations.size(); ++i)
    {
        const std::string body = declarations[i] +
            "\nRWStructuredBuffer<float4> Sink : register(u7);\n[numthreads(1, 1, 1)] void main() { Sink[0] = " + uses[i] + "; }\n";
        EXPECT_TRUE(builder.AddFunction("\x01?F" + std::to_string(i) + "@@YAXXZ", kLibraryStageClosestHit, body)) << builder.Errors
                                                                                                                << body;
    }
    std::vector<uint8_t> bytes = builder.Build();
    return MakeLibrary(device, bytes);
}
} // namespace

TEST_F(FRHIDeviceTest, StageShadersComeFromLibraryExports)
{
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(Device.Get(), BuildLibrary());
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), library.Get(), "Fill");
    // The bytecode is the 4-byte export index; the function reflects like any stage.
    ASSERT_EQ(shader->GetBytecode().size(), 4u);
    uint32_t index = 0;
    std::memcpy(&index, shader->GetBytecode().data(), 4);
    // Fill was the fifth function added in BuildLibrary, hence export index 4.
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(shader->GetLibrary(), library.Get());
    EXPECT_EQ(shader->GetExportName(), library->GetExports()[4].ExportName);
    EXPECT_GE(shader->FindParameter(ComputeNameKey("Gain")), 0);
    EXPECT_GE(shader->FindParameter(ComputeNameKey("Output")), 0);
    // Two constant buffers because b1 is the highest buffer register; three UAVs because u2 is the
    // highest UAV register.
    EXPECT_EQ(shader->GetConstantBufferCount(), 2u);
    EXPECT_EQ(shader->GetUAVCount(), 3u);
    EXPECT_NE(shader->GetRootSignature(), nullptr);

    // A name the library lacks, or one of another stage: a shader without bytecode, silently.
    FComPointer<FRHIComputeShader> missing = MakeComPointer<FRHIComputeShader>(Device.Get(), library.Get(), "Absent");
    EXPECT_TRUE(missing->GetBytecode().empty());
    FComPointer<FRHIVertexShader> wrongStage = MakeComPointer<FRHIVertexShader>(Device.Get(), library.Get(), "Fill");
    EXPECT_TRUE(wrongStage->GetBytecode().empty());
    EXPECT_EQ(wrongStage->GetTemplate(), nullptr);

    // The factory shares them by export name and library; misses give null and stay uncached.
    FComPointer<FRHIComputeShader> a = Device->CreateComputeShaderFromLibrary(library, "Fill");
    FComPointer<FRHIComputeShader> b = Device->CreateComputeShaderFromLibrary(library, "Fill");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
    // Fill is a compute export, so asking for a fragment shader from it fails like an absent name
    // does. A null library fails too.
    EXPECT_FALSE(Device->CreateComputeShaderFromLibrary(library, "Absent"));
    EXPECT_FALSE(Device->CreateFragmentShaderFromLibrary(library, "Fill"));
    EXPECT_FALSE(Device->CreateVertexShaderFromLibrary(nullptr, "Fill"));
}

TEST_F(FRHIDeviceTest, RayShadersReflectTheirFunctionAndItsParameters)
{
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(Device.Get(), BuildLibrary());
    FComPointer<FRHIRayMissShader> miss = MakeComPointer<FRHIRayMissShader>(Device.Get(), library, "Miss");
    ASSERT_TRUE(miss->HasBytecode());
    EXPECT_EQ(miss->GetType(), FRHIRT_RayMissShader);
    EXPECT_GE(miss->FindParameter(ComputeNameKey("Sky")), 0);
    EXPECT_GE(miss->FindParameter(ComputeNameKey("Tint")), 0);
    // Four resource slots, t0 to t3, because t3 is the highest texture register in the miss body.
    EXPECT_EQ(miss->GetResourceCount(), 4u);
    // Function parameters become input records with the semantic as second name.
    ASSERT_EQ(miss->GetInputSignature().size(), 1u);
    const FRHIShaderParameter& payload = miss->GetInputSignature()[0];
    EXPECT_STREQ(payload.Name, "payload");
    EXPECT_STREQ(payload.SecondName, "PAYLOAD");
    EXPECT_EQ(payload.Key, ComputeNameKey("payload"));
    // A function parameter has neither a register nor a buffer; 0xFFFFFFFF and slot 255 mark that.
    EXPECT_EQ(payload.OffsetOrRegister, 0xFFFFFFFFu);
    EXPECT_EQ(payload.ConstantBufferSlot, 255);
    // Constants are read from buffers: the template has one per used slot.
    ASSERT_NE(miss->GetTemplate(), nullptr);
    // Frame on b0 is used, so template slot 0 holds a buffer with a real GPU address.
    ASSERT_TRUE(miss->GetTemplate()->ConstantBuffers[0].Buffer);
    EXPECT_NE(miss->GetTemplate()->ConstantBuffers[0].Buffer->GetGPUAddress(), 0u);

    // A function of another kind, or none: no bytecode and no message.
    EXPECT_FALSE(MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "Miss")->HasBytecode());
    EXPECT_FALSE(MakeComPointer<FRHIRayGenShader>(Device.Get(), library, "Nothing")->HasBytecode());
    FComPointer<FRHIRayHitShader> hit = MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "Hit");
    ASSERT_TRUE(hit->HasBytecode());
    // Hit has no body declaring resources, so it has no bindings at all, while Miss reads Sky,
    // Tint and more.
    EXPECT_TRUE(hit->HasNoBindings());
    EXPECT_FALSE(miss->HasNoBindings());
}

TEST_F(FRHIDeviceTest, AddedParametersMarkTheirSlotsAndKeepEveryName)
{
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(Device.Get(), BuildLibrary());
    FComPointer<FRHIRayMissShader> miss = MakeComPointer<FRHIRayMissShader>(Device.Get(), library, "Miss");
    ASSERT_TRUE(miss->HasBytecode());
    const size_t before = miss->GetParameters().size();
    const uint32_t constantBuffers = miss->GetConstantBufferCount();

    auto describe = [](const char* name, uint32_t type, uint32_t reg, uint8_t slot) {
        FRHIShaderParameterDesc desc;
        desc.Name = name;
        desc.Key = ComputeNameKey(name);
        desc.Type = type;
        desc.OffsetOrRegister = reg;
        desc.ConstantBufferSlot = slot;
        return desc;
    };
    // Five of the six entries are new. Sky is already known from reflection, so its type, register
    // 40 and the SecondName set below are all ignored.
    std::vector<FRHIShaderParameterDesc> added = {
        describe("Extra", FRHIVT_Texture2D, 9, 255),
        describe("Structured", 74, 11, 255),
        describe("Target", FRHIVT_RWResource, 3, 255),
        describe("Point", FRHIVT_Sampler, 5, 255),
        describe("Value", FRHIVT_Float, 48, 2), // a constant: no slot of its own
        describe("Sky", FRHIVT_Texture3D, 40, 255), // known key: left as it is
    };
    added.back().SecondName = "ignored";
    miss->AddParameters(added);

    // Five new names added to the reflected ones; the Sky entry adds none.
    EXPECT_EQ(miss->GetParameters().size(), before + 5);
    const FRHIBaseShaderCB* layout = miss->GetTemplate();
    // Each new entry marks its own register: Extra at t9, Structured at t11, Target at u3 and
    // Point at s5.
    EXPECT_TRUE(layout->ResourceUsed[9]);
    EXPECT_TRUE(layout->ResourceUsed[11]);
    EXPECT_TRUE(layout->UAVUsed[3]);
    EXPECT_TRUE(layout->SamplerUsed[5]);
    EXPECT_FALSE(layout->ResourceUsed[40 % 64]);
    // Counts grow to the highest marked register plus one: t11 gives 12 resources, u3 gives 4 UAVs
    // and s5 gives 6 samplers. Value sits in buffer slot 2 at offset 48 and marks nothing, so the
    // buffer count stays the same.
    EXPECT_EQ(miss->GetResourceCount(), 12u);
    EXPECT_EQ(miss->GetUAVCount(), 4u);
    EXPECT_EQ(miss->GetSamplerCount(), 6u);
    EXPECT_EQ(miss->GetConstantBufferCount(), constantBuffers);
    const int32_t sky = miss->FindParameter(ComputeNameKey("Sky"));
    ASSERT_GE(sky, 0);
    // Sky keeps its reflected register 3 rather than the ignored 40.
    EXPECT_EQ(miss->GetParameters()[size_t(sky)].OffsetOrRegister, 3u);
    // Old and new names stay readable, the table stays sorted and every key is found.
    for (size_t i = 0; i < miss->GetParameters().size(); ++i)
    {
        const FRHIShaderParameter& parameter = miss->GetParameters()[i];
        ASSERT_NE(parameter.Name, nullptr);
        EXPECT_EQ(ComputeNameKey(parameter.Name), parameter.Key) << parameter.Name;
        EXPECT_EQ(miss->FindParameter(parameter.Key), int32_t(i)) << parameter.Name;
    }
    EXPECT_STREQ(miss->GetInputSignature()[0].Name, "payload");
    EXPECT_STREQ(miss->GetInputSignature()[0].SecondName, "PAYLOAD");
    // Adding the same list again changes nothing.
    miss->AddParameters(added);
    EXPECT_EQ(miss->GetParameters().size(), before + 5);
}

TEST_F(FRHIDeviceTest, RayTracingRowsAreNullWithoutTheRayTracingDevice)
{
    // FRHIDeviceTest has no ray-tracing device, so every library and ray-shader factory below
    // returns null and caches nothing.
    ASSERT_EQ(Device->GetRayTracingDevice(), nullptr);
    const std::vector<uint8_t> bytes = BuildLibrary();
    EXPECT_FALSE(Device->CreateShadersLibrary(bytes.data(), uint32_t(bytes.size())));
    EXPECT_FALSE(Device->CreateShadersLibraryFromSource("Shaders/RayTracing.hlsl", "lib_6_3"));
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(Device.Get(), bytes);
    EXPECT_FALSE(Device->CreateRayGenShader(library, "RayGen"));
    EXPECT_FALSE(Device->CreateRayMissShader(library, "Miss"));
    EXPECT_FALSE(Device->CreateRayHitShader(library, "Hit"));
    EXPECT_FALSE(Device->CreateRayAnyHitShader(library, "Hit"));
    EXPECT_FALSE(Device->CreateRayIntersectionShader(library, "Hit"));
    EXPECT_EQ(Device->GetCachedShadersLibraryCount(), 0u);
    // Stage shaders from a library need only the device.
    EXPECT_TRUE(Device->CreateComputeShaderFromLibrary(library, "Fill"));
}

TEST_F(FRayTracingDeviceTest, LibrariesAndRayShadersAreSharedThroughTheirCaches)
{
    ASSERT_NE(Device->GetRayTracingDevice(), nullptr);
    const std::vector<uint8_t> bytes = BuildLibrary();
    // The device caches libraries under the bytes' data key, so handing it the same bytes again
    // returns the same object.
    FComPointer<FRHIShadersLibrary> library = Device->CreateShadersLibrary(bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->GetLibraryKey(), ComputeDataKey(bytes.data(), bytes.size()));
    EXPECT_EQ(Device->CreateShadersLibrary(bytes.data(), uint32_t(bytes.size())).Get(), library.Get());
    // No compiler: the source row gives nothing.
    EXPECT_FALSE(Device->CreateShadersLibraryFromSource("Shaders/RayTracing.hlsl", "lib_6_3"));

    FComPointer<FRHIRayGenShader> rayGen = Device->CreateRayGenShader(library, "RayGen");
    ASSERT_TRUE(rayGen);
    EXPECT_EQ(Device->CreateRayGenShader(library, "RayGen").Get(), rayGen.Get());
    EXPECT_TRUE(Device->CreateRayMissShader(library, "Miss"));
    // Two different miss exports give two cache entries under the miss type.
    EXPECT_TRUE(Device->CreateRayMissShader(library, "Shadow"));
    EXPECT_TRUE(Device->CreateRayHitShader(library, "Hit"));
    // Wrong kind or unknown name: null, nothing cached.
    EXPECT_FALSE(Device->CreateRayAnyHitShader(library, "Hit"));
    EXPECT_FALSE(Device->CreateRayMissShader(library, "RayGen"));
    // The failed any-hit and miss requests above added no entries.
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayGenShader), 1u);
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayMissShader), 2u);
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayHitShader), 1u);
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayAnyHitShader), 0u);

    // The purge drops what only the caches hold; held objects stay.
    library = nullptr;
    // With the local library pointer gone, the miss shaders are held only by the cache and are
    // dropped. rayGen still holds the ray-generation shader, which keeps its library alive.
    Device->PurgeResourceCaches();
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayGenShader), 1u);
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayMissShader), 0u);
    EXPECT_EQ(Device->GetCachedShadersLibraryCount(), 1u); // the ray-generation shader holds it
    rayGen = nullptr;
    // Once the last outside reference is gone, a single purge drops both the shader and the
    // library it held.
    Device->PurgeResourceCaches();
    EXPECT_EQ(Device->GetCachedRayShaderCount(FRHIRT_RayGenShader), 0u);
    EXPECT_EQ(Device->GetCachedShadersLibraryCount(), 0u);
}

TEST_F(FRHIDeviceTest, SetsShareOneLayoutAndOneRootSignature)
{
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(Device.Get(), BuildLibrary());
    FComPointer<FRHIRayGenShader> rayGen = MakeComPointer<FRHIRayGenShader>(Device.Get(), library, "RayGen");
    FComPointer<FRHIRayMissShader> miss = MakeComPointer<FRHIRayMissShader>(Device.Get(), library, "Miss");
    FComPointer<FRHIRayMissShader> shadow = MakeComPointer<FRHIRayMissShader>(Device.Get(), library, "Shadow");
    FComPointer<FRHIRayHitShader> hit = MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "Hit");

    FComPointer<FRHIBaseShaderCB> rayGenState;
    // The last argument asks for a binding state: true fills rayGenState here, and false, as in
    // the hit call below, leaves the target null.
    rayGen->PrepareRootSignatures(rayGenState, nullptr, nullptr, 0, true);
    ASSERT_TRUE(rayGenState);
    FRHIRayShaderBase* missSet[] = {shadow.Get()};
    FComPointer<FRHIBaseShaderCB> missState;
    // miss is prepared with rayGen as the shader whose signatures are shared and shadow as the
    // rest of its set, which lets shadow take on miss's layout as checked further down.
    miss->PrepareRootSignatures(missState, FComPointer<FRHIRayShaderBase>(rayGen.Get()), missSet, 1, true);
    ASSERT_TRUE(missState);
    FComPointer<FRHIBaseShaderCB> none;
    hit->PrepareRootSignatures(none, FComPointer<FRHIRayShaderBase>(rayGen.Get()), nullptr, 0, false);
    EXPECT_FALSE(none);

    // One empty global and one fixed local root signature for every ray shader. The set's
    // other members get their global one when they are prepared themselves.
    ASSERT_NE(rayGen->GetGlobalRootSignature(), nullptr);
    EXPECT_EQ(shadow->GetGlobalRootSignature(), nullptr);
    shadow->PrepareRootSignatures(none, FComPointer<FRHIRayShaderBase>(rayGen.Get()), nullptr, 0, false);
    for (FRHIRayShaderBase* shader : std::initializer_list<FRHIRayShaderBase*>{miss.Get(), shadow.Get(), hit.Get()})
        EXPECT_EQ(shader->GetGlobalRootSignature(), rayGen->GetGlobalRootSignature());
    ASSERT_NE(rayGen->GetLocalRootSignature(), nullptr);
    EXPECT_NE(rayGen->GetLocalRootSignature(), rayGen->GetGlobalRootSignature());
    // Both miss shaders end up on the ray-generation shader's local signature object, not a copy
    // of it.
    EXPECT_EQ(miss->GetLocalRootSignature(), rayGen->GetLocalRootSignature());
    EXPECT_EQ(shadow->GetLocalRootSignature(), rayGen->GetLocalRootSignature());
    // 56 bytes: four 8-byte constant-buffer addresses plus three 8-byte descriptor-table handles,
    // the layout FLocalArguments mirrors.
    EXPECT_EQ(rayGen->GetLocalRootArgumentSize(), 56u);
    // Asked without a binding state, the hit shader has no local signature yet; a shader
    // without bindings still gets the fixed one when asked.
    EXPECT_EQ(hit->GetLocalRootSignature(), nullptr);
    hit->CreateLocalRootSignature(nullptr, nullptr, 0, false);
    EXPECT_EQ(hit->GetLocalRootSignature(), rayGen->GetLocalRootSignature());

    // The occlusion miss shader (no resources of its own) took the miss shader's layout: the
    // shared binding state feeds both by name.
    EXPECT_EQ(shadow->GetParameters().size(), miss->GetParameters().size());
    const int32_t sky = shadow->FindParameter(ComputeNameKey("Sky"));
    ASSERT_GE(sky, 0);
    EXPECT_EQ(shadow->GetParameters()[size_t(sky)].OffsetOrRegister, 3u);
    EXPECT_EQ(shadow->GetResourceCount(), miss->GetResourceCount());
    // Shadow's counts follow miss's: s1 gives 2 samplers, u0 gives 1 UAV and b0 gives 1 buffer.
    EXPECT_EQ(shadow->GetSamplerCount(), 2u);
    EXPECT_EQ(shadow->GetUAVCount(), 1u);
    EXPECT_EQ(shadow->GetConstantBufferCount(), 1u);
    EXPECT_FALSE(shadow->HasNoBindings());
    EXPECT_EQ(shadow->GetTemplate()->ConstantBuffers[0].Name, "Frame");
    EXPECT_TRUE(shadow->GetTemplate()->ConstantBuffers[0].Buffer);
    // Frame holds a float4 and a float, 20 bytes, and its size is rounded up to a multiple of 16,
    // giving 32.
    EXPECT_EQ(missState->ConstantBuffers[0].Size, 32u);
}

TEST_F(FRHIDeviceTest, UnifyingLayoutsMergesOrRefuses)
{
    // Each case compiles F0 and F1 from two declaration sets and says whether their layouts merge.
    // The failing cases are a buffer name clash in size or slot, one parameter on two registers,
    // two names on one register of any kind, and two variables at one offset.
    const struct
    {
        const char* What;
        std::vector<std::string> Declarations;
        std::vector<std::string> Uses;
        bool Merges;
    } sets[] = {
        {"disjoint resources and buffers append",
            {"cbuffer A : register(b0) { float4 X; }; Texture2D<float4> T : register(t0);",
                "cbuffer B : register(b1) { float4 Y; }; SamplerState S : register(s2); RWTexture2D<float4> U : register(u1);"
                " Texture2D<float4> T : register(t0);"},
            {"X + T.Load(int3(0, 0, 0))", "Y + U[uint2(0, 0)] + T.SampleLevel(S, float2(0, 0), 0)"}, true},
        {"same buffer and parameter in both",
            {"cbuffer A : register(b0) { float4 X; };", "cbuffer A : register(b0) { float4 X; };"}, {"X", "X"}, true},
        {"same buffer name, other size",
            {"cbuffer A : register(b0) { float4 X; };", "cbuffer A : register(b0) { float4 X; float4 Z; };"}, {"X", "X + Z"},
            false},
        {"one buffer slot, two names",
            {"cbuffer A : register(b0) { float4 X; };", "cbuffer B : register(b0) { float4 Y; };"}, {"X", "Y"}, false},
        {"one parameter on two registers",
            {"Texture2D<float4> T : register(t0);", "Texture2D<float4> T : register(t1);"},
            {"T.Load(int3(0, 0, 0))", "T.Load(int3(0, 0, 0))"}, false},
        {"two textures on one register",
            {"Texture2D<float4> T1 : register(t3);", "Texture2D<float4> T2 : register(t3);"},
            {"T1.Load(int3(0, 0, 0))", "T2.Load(int3(0, 0, 0))"}, false},
        {"two UAVs on one register",
            {"RWTexture2D<float4> U1 : register(u2);", "RWTexture2D<float4> U2 : register(u2);"},
            {"U1[uint2(0, 0)]", "U2[uint2(0, 0)]"}, false},
        {"two samplers on one register",
            {"SamplerState S1 : register(s4); Texture2D<float4> T : register(t0);",
                "SamplerState S2 : register(s4); Texture2D<float4> T : register(t0);"},
            {"T.SampleLevel(S1, float2(0, 0), 0)", "T.SampleLevel(S2, float2(0, 0), 0)"}, false},
        {"two variables at one offset",
            {"cbuffer A : register(b0) { float4 X; };", "cbuffer A : register(b0) { float4 Y; };"}, {"X", "Y"}, false},
    };
    for (const auto& set : sets)
    {
        FComPointer<FRHIShadersLibrary> library = LibraryOf(Device.Get(), set.Declarations, set.Uses);
        FComPointer<FRHIRayHitShader> first = MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "F0");
        FComPointer<FRHIRayHitShader> second = MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "F1");
        ASSERT_TRUE(first->HasBytecode() && second->HasBytecode()) << set.What;
        // The list also holds a null entry and first itself; the expected results match the
        // two-shader case, so both entries are skipped.
        FRHIRayShaderBase* others[] = {nullptr, second.Get(), first.Get()};
        EXPECT_EQ(first->UnifyParameterLayout(others, 3), set.Merges) << set.What;
        if (!set.Merges)
            continue;
        // Both shaders end with one table and one set of buffers.
        ASSERT_EQ(first->GetParameters().size(), second->GetParameters().size()) << set.What;
        for (size_t i = 0; i < first->GetParameters().size(); ++i)
        {
            const FRHIShaderParameter& a = first->GetParameters()[i];
            const FRHIShaderParameter& b = second->GetParameters()[i];
            EXPECT_EQ(a.Key, b.Key) << set.What;
            EXPECT_STREQ(a.Name, b.Name) << set.What;
            EXPECT_EQ(a.OffsetOrRegister, b.OffsetOrRegister) << set.What;
            EXPECT_EQ(a.Type, b.Type) << set.What;
            if (i)
            {
                EXPECT_LT(first->GetParameters()[i - 1].Key, a.Key) << set.What; // still sorted
            }
        }
        // Every template slot up to MaxConstantBuffers is compared, not only the used ones, so the
        // empty slots must match too.
        for (uint32_t j = 0; j < FRHIBaseShaderCB::MaxConstantBuffers; ++j)
        {
            EXPECT_EQ(first->GetTemplate()->ConstantBuffers[j].Name, second->GetTemplate()->ConstantBuffers[j].Name) << set.What;
            EXPECT_EQ(first->GetTemplate()->ConstantBuffers[j].Size, second->GetTemplate()->ConstantBuffers[j].Size) << set.What;
        }
        EXPECT_EQ(first->GetConstantBufferCount(), second->GetConstantBufferCount()) << set.What;
        EXPECT_EQ(first->GetResourceCount(), second->GetResourceCount()) << set.What;
        EXPECT_EQ(first->GetUAVCount(), second->GetUAVCount()) << set.What;
        EXPECT_EQ(first->GetSamplerCount(), second->GetSamplerCount()) << set.What;
    }

    // The appending set in detail: each shader gained the other's buffer slot, parameters
    // and used registers (u7, the bodies' sink, is common).
    FComPointer<FRHIShadersLibrary> library = LibraryOf(Device.Get(), sets[0].Declarations, sets[0].Uses);
    FComPointer<FRHIRayHitShader> first = MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "F0");
    FComPointer<FRHIRayHitShader> second = MakeComPointer<FRHIRayHitShader>(Device.Get(), library, "F1");
    // Before merging, F0 declares no sampler; after merging it has F1's s2.
    EXPECT_EQ(first->GetSamplerCount(), 0u);
    FRHIRayShaderBase* others[] = {second.Get()};
    ASSERT_TRUE(first->UnifyParameterLayout(others, 1));
    for (FRHIRayHitShader* shader : {first.Get(), second.Get()})
    {
        for (const char* name : {"X", "Y", "T", "S", "U", "Sink"})
            EXPECT_GE(shader->FindParameter(ComputeNameKey(name)), 0) << name;
        // After merging: b0 and b1 give 2 buffers, t0 gives 1 resource, s2 gives 3 samplers, and
        // u1 with the shared sink at u7 gives 8 UAVs.
        EXPECT_EQ(shader->GetConstantBufferCount(), 2u);
        EXPECT_EQ(shader->GetResourceCount(), 1u);
        EXPECT_EQ(shader->GetSamplerCount(), 3u);
        EXPECT_EQ(shader->GetUAVCount(), 8u);
        EXPECT_TRUE(shader->GetTemplate()->SamplerUsed[2]);
        EXPECT_TRUE(shader->GetTemplate()->UAVUsed[1]);
        EXPECT_EQ(shader->GetTemplate()->ConstantBuffers[1].Name, "B");
        // Slot 1 now holds buffer B with a real buffer in first's template as well, not just its
        // name.
        EXPECT_TRUE(shader->GetTemplate()->ConstantBuffers[1].Buffer);
    }
    // A binding state of either sets what the other declared.
    FComPointer<FRHIBaseShaderCB> state;
    first->CreateBindingState(state);
    ASSERT_TRUE(state);
    const float y[4] = {1, 2, 3, 4};
    // Y belongs to F1's buffer B in slot 1. A state made from first still places it at offset 0 of
    // that buffer.
    first->SetVector(ComputeNameKey("Y"), state.Get(), y);
    EXPECT_EQ(std::memcmp(state->ConstantBuffers[1].Data, y, 16), 0);
}

namespace
{
// What a descriptor record of the layer holds (its handles are the records' addresses).
struct FRecord
{
    int Kind;
    bool UnorderedAccess;
    bool Null;
    // Compared by address, so two records match only when they view the same resource object.
    const void* Resource;
    uint64_t ImageView;
    uint64_t BufferView;
    uint64_t Buffer;
    uint64_t Sampler;
    // The defaulted equality compares every field, which EXPECT_EQ uses; the stream operator lets
    // a failed comparison print the records.
    bool operator==(const FRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FRecord& record)
{
    return out << "{kind " << record.Kind << ", uav " << record.UnorderedAccess << ", null " << record.Null << ", resource "
               << record.Resource << ", image view " << record.ImageView << ", buffer " << record.Buffer << ", sampler "
               << record.Sampler << "}";
}

// The device and heap type go unused: the handle converts straight to the layer's descriptor
// through ToDescriptor, and each field is widened to a comparable integer.
FRecord RecordAt(FRHIDevice*, D3D12_CPU_DESCRIPTOR_HANDLE handle, D3D12_DESCRIPTOR_HEAP_TYPE)
{
    const FD3D12Descriptor& d = *ToDescriptor(handle);
    return {int(d.Kind), d.bUnorderedAccess, d.bNull, d.Resource, uint64_t(d.ImageView), uint64_t(d.BufferView),
        uint64_t(d.Buffer), uint64_t(d.Sampler)};
}

// The 56-byte local argument record: four constant-buffer GPU addresses, then the GPU handles of
// the resource, UAV and sampler tables.
struct FLocalArguments
{
    uint64_t ConstantBuffers[4];
    uint64_t ResourceTable;
    uint64_t UAVTable;
    uint64_t SamplerTable;
};
// Keeps this layout in step with the 56-byte size that GetLocalRootArgumentSize reports.
static_assert(sizeof(FLocalArguments) == 56);

FLocalArguments ReadArguments(const uint8_t* bytes)
{
    FLocalArguments arguments;
    // memcpy is used because the source is a byte array with no alignment for uint64_t fields.
    std::memcpy(&arguments, bytes, sizeof(arguments));
    return arguments;
}
} // namespace

class FRayArgumentsTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        Library = MakeLibrary(Device.Get(), BuildLibrary());
        RayGen = MakeComPointer<FRHIRayGenShader>(Device.Get(), Library, "RayGen");
        // Fills State with the ray-generation shader's binding state, which every test here uses
        // unless it makes its own.
        RayGen->PrepareRootSignatures(State, nullptr, nullptr, 0, true);
        ResourceHeap = std::make_unique<FRHIRayDescriptorHeap>(Device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 256, 200);
        SamplerHeap = std::make_unique<FRHIRayDescriptorHeap>(Device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 128, 120);
        // A 0x10000-byte (64 KiB) ring, far more than the tests allocate.
        Ring = std::make_unique<FRHIRayConstantRing>(Device.Get(), 0x10000);
    }
    void TearDown() override
    {
        // Heaps, ring, state and shaders are released before the base fixture shuts the device
        // down, so none of them outlives the device that created them.
        Ring.reset();
        SamplerHeap.reset();
        ResourceHeap.reset();
        State = nullptr;
        RayGen = nullptr;
        Library = nullptr;
        FRHIDeviceTest::TearDown();
    }

    FComPointer<FRHITexture2DArray> MakeArray()
    {
        // A 4 by 4 texture with 2 layers; the tests take both its SRV and its UAV.
        FComPointer<FRHITexture2DArray> texture =
            Device->CreateTexture2DArray(4, 4, 2, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, true, false, false, false, false,
                0);
        EXPECT_TRUE(texture);
        EXPECT_NE(texture->GetSRV(), 0u);
        return texture;
    }

    std::array<uint8_t, 56> Write(FRHIBaseShaderCB* state)
    {
        std::array<uint8_t, 56> bytes{};
        // Each call appends one record's descriptor blocks to the heaps and may take ring space.
        // Addresses persists across calls: it gains the state buffer's entry on first use, and
        // clearing it begins a new dispatch.
        RayGen->WriteLocalRootArguments(Primary, state, bytes.data(), *ResourceHeap, *SamplerHeap, *Ring, Addresses);
        return bytes;
    }

    FRecord Record(D3D12_CPU_DESCRIPTOR_HANDLE handle) { return RecordAt(Device.Get(), handle, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV); }
    // The index is into the device's own descriptor allocator, where views such as GetSRV and the
    // null views live.
    FRecord ResourceRecord(uint32_t index) { return Record(Device->GetResourceAllocator().GetCPUHandle(index)); }

    FComPointer<FRHIShadersLibrary> Library;
    FComPointer<FRHIRayGenShader> RayGen;
    FComPointer<FRHIBaseShaderCB> State;
    std::unique_ptr<FRHIRayDescriptorHeap> ResourceHeap;
    std::unique_ptr<FRHIRayDescriptorHeap> SamplerHeap;
    std::unique_ptr<FRHIRayConstantRing> Ring;
    // Shared by every Write of one dispatch; the constants test clears it to start the next one.
    std::map<ID3D12Resource*, uint64_t> Addresses;
};

TEST_F(FRayArgumentsTest, ArgumentsPointAtTheRecordsBlocksAndCopiedDescriptors)
{
    ASSERT_TRUE(State);
    // Slots: b0; t1, t2 (t0 unused); u0; s1 (s0 unused).
    ASSERT_EQ(RayGen->GetResourceCount(), 3u);
    ASSERT_EQ(RayGen->GetUAVCount(), 1u);
    ASSERT_EQ(RayGen->GetSamplerCount(), 2u);
    FComPointer<FRHITexture2DArray> albedo = MakeArray();
    FComPointer<FRHITexture2DArray> output = MakeArray();
    FComPointer<FRHITextureSampler> sampler = Device->CreateTextureSampler();
    RayGen->SetResource(ComputeNameKey("Albedo"), State.Get(), albedo.Get());
    RayGen->SetResource(ComputeNameKey("Output"), State.Get(), output.Get());
    RayGen->SetSampler(ComputeNameKey("Linear"), State.Get(), sampler.Get());
    // Normals (t2) stays unbound.

    // A marker in the block's first position shows that the unused slot t0 is not written.
    const D3D12_CPU_DESCRIPTOR_HANDLE markerSource = Device->GetResourceAllocator().GetCPUHandle(Device->GetNullUAV());
    Device->GetD3DDevice()->CopyDescriptorsSimple(1, ResourceHeap->GetCPUHandle(0), markerSource,
        D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const FRecord marker = Record(markerSource);

    // The resource block holds t0 to t2 at positions 0 to 2 and u0 at position 3, four descriptors
    // in all. The sampler block holds s0 and s1.
    const FLocalArguments arguments = ReadArguments(Write(State.Get()).data());
    FRHIConstantBuffer* buffer = State->ConstantBuffers[0].Buffer.Get(); // the state's own
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(arguments.ConstantBuffers[0], buffer->GetGPUAddress());
    // Only b0 is used, so the other three constant-buffer addresses are zero.
    EXPECT_EQ(arguments.ConstantBuffers[1], 0u);
    EXPECT_EQ(arguments.ConstantBuffers[2], 0u);
    EXPECT_EQ(arguments.ConstantBuffers[3], 0u);
    EXPECT_EQ(arguments.ResourceTable, ResourceHeap->GetGPUHandle(0).ptr);
    EXPECT_EQ(arguments.UAVTable, ResourceHeap->GetGPUHandle(3).ptr);
    EXPECT_EQ(arguments.SamplerTable, SamplerHeap->GetGPUHandle(0).ptr);
    EXPECT_EQ(ResourceHeap->GetCursor(), 4u);
    EXPECT_EQ(SamplerHeap->GetCursor(), 2u);

    // Slot t0 is unused and left untouched, so it still shows the marker.
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(0)), marker);
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(1)), ResourceRecord(albedo->GetSRV()));
    // Normals at t2 is unbound and gets the device's null SRV.
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(2)), ResourceRecord(Device->GetNullSRV()));
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(3)), ResourceRecord(output->GetUAV()));
    // UpdateDescriptor returns the sampler's index in the sampler allocator, whose record must
    // match the one copied into sampler position 1.
    const uint32_t samplerIndex = sampler->UpdateDescriptor();
    ASSERT_NE(samplerIndex, 0u);
    EXPECT_EQ(RecordAt(Device.Get(), SamplerHeap->GetCPUHandle(1), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER),
        RecordAt(Device.Get(), Device->GetSamplerAllocator().GetCPUHandle(samplerIndex), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER));

    // The next record gets the next block.
    const FLocalArguments next = ReadArguments(Write(State.Get()).data());
    // The second record's blocks start right after the first's: resource position 4 and sampler
    // position 2.
    EXPECT_EQ(next.ResourceTable, ResourceHeap->GetGPUHandle(4).ptr);
    EXPECT_EQ(next.SamplerTable, SamplerHeap->GetGPUHandle(2).ptr);
}

TEST_F(FRayArgumentsTest, UnboundedListAndUAVsKeepTheirOwnPlaces)
{
    FComPointer<FRHITexture2DArray> textures[3] = {MakeArray(), MakeArray(), MakeArray()};
    FComPointer<FRHITexture2DArray> output = MakeArray();
    FComPointer<FRHIBuffer> plain =
        MakeComPointer<FRHIBuffer>(Device.Get(), 256u, false, false, false, false, false, 16u, nullptr);
    ASSERT_EQ(plain->GetType(), FRHIRT_Buffer);
    FRHIResource* list[] = {textures[1].Get(), plain.Get(), textures[2].Get()};
    RayGen->SetResourceArray(ComputeNameKey("Albedo"), State.Get(), list, 3);
    // Binding Albedo singly fills its own slot t1, while the array goes after the fixed slots;
    // both coexist.
    RayGen->SetResource(ComputeNameKey("Albedo"), State.Get(), textures[0].Get());
    RayGen->SetResource(ComputeNameKey("Normals"), State.Get(), plain.Get()); // no view of its kind: the default
    RayGen->SetResource(ComputeNameKey("Output"), State.Get(), output.Get());

    const FLocalArguments arguments = ReadArguments(Write(State.Get()).data());
    // Block: t0..t2, then the three list entries, then u0.
    EXPECT_EQ(ResourceHeap->GetCursor(), 7u);
    EXPECT_EQ(arguments.ResourceTable, ResourceHeap->GetGPUHandle(0).ptr);
    // The UAV table follows the three list entries, at position 6.
    EXPECT_EQ(arguments.UAVTable, ResourceHeap->GetGPUHandle(6).ptr);
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(1)), ResourceRecord(textures[0]->GetSRV()));
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(2)), ResourceRecord(Device->GetNullSRV()));
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(3)), ResourceRecord(textures[1]->GetSRV()));
    // The plain buffer in the list has no texture view, so its entry gets the null SRV, like
    // Normals.
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(4)), ResourceRecord(Device->GetNullSRV()));
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(5)), ResourceRecord(textures[2]->GetSRV()));
    EXPECT_EQ(Record(ResourceHeap->GetCPUHandle(6)), ResourceRecord(output->GetUAV()));
}

TEST_F(FRayArgumentsTest, ConstantsGoToTheBufferOnFirstUseAndToTheRingWhenTheyChange)
{
    FRHIConstantBuffer* buffer = State->ConstantBuffers[0].Buffer.Get(); // the state's own
    const float tint[4] = {1, 2, 3, 4};
    RayGen->SetVector(ComputeNameKey("Tint"), State.Get(), tint);

    // Two records of one dispatch with unchanged data read the buffer itself.
    EXPECT_EQ(ReadArguments(Write(State.Get()).data()).ConstantBuffers[0], buffer->GetGPUAddress());
    EXPECT_EQ(ReadArguments(Write(State.Get()).data()).ConstantBuffers[0], buffer->GetGPUAddress());
    EXPECT_EQ(Ring->GetCursor(), 0u);
    // The state's buffer has one entry after the first record of the dispatch, and the repeat adds
    // none.
    ASSERT_EQ(Addresses.size(), 1u);

    // Changed between records: the later one reads a copy in the ring.
    const float changed[4] = {5, 6, 7, 8};
    RayGen->SetVector(ComputeNameKey("Tint"), State.Get(), changed);
    const uint64_t ringAddress = ReadArguments(Write(State.Get()).data()).ConstantBuffers[0];
    EXPECT_EQ(ringAddress, Ring->GetGPUAddress());
    // 32 bytes, the whole Frame buffer, are copied even though only Tint changed.
    EXPECT_EQ(Ring->GetCursor(), 32u);
    EXPECT_EQ(std::memcmp(Ring->GetCPUAddress(), changed, 16), 0);
    // Unchanged since: the ring copy again.
    EXPECT_EQ(ReadArguments(Write(State.Get()).data()).ConstantBuffers[0], ringAddress);

    // The next dispatch uploads the latest data into the buffer and reads the buffer again.
    Addresses.clear();
    Ring->Reset();
    // With Addresses cleared and the ring reset, this record uploads into the buffer and points at
    // it again, using no ring space.
    EXPECT_EQ(ReadArguments(Write(State.Get()).data()).ConstantBuffers[0], buffer->GetGPUAddress());
    EXPECT_EQ(Ring->GetCursor(), 0u);

    // What the GPU buffer holds after the recorded uploads: the latest values.
    const std::vector<uint8_t> held = ReadBufferThrough(Device.Get(), buffer->GetResource(), 32);
    Primary->TransitionResource(buffer->GetResource(), -1, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    ASSERT_EQ(held.size(), 32u);
    // The buffer's first 16 bytes hold the changed Tint, so the upload carried the latest values.
    EXPECT_EQ(std::memcmp(held.data(), changed, 16), 0);
}

TEST_F(FRayArgumentsTest, FatalErrorsOfRecords)
{
    FScopedFatalThrow fatal;
    // A multisampled texture in a UAV slot.
    FComPointer<FRHITexture2DMS> multisampled = Device->CreateTexture2DMS(4, 4, 4, 0, FRHIPF_R8G8B8A8UNorm, true, false, false,
        true, 0);
    ASSERT_TRUE(multisampled);
    FComPointer<FRHIBaseShaderCB> state;
    RayGen->CreateBindingState(state);
    RayGen->SetResource(ComputeNameKey("Output"), state.Get(), multisampled.Get());
    try
    {
        Write(state.Get());
        ADD_FAILURE() << "multisampled UAV accepted";
    }
    catch (const FFatalError& error)
    {
        // The UAV slot rejects the multisampled texture when the record is written, not when
        // SetResource is called.
        EXPECT_STREQ(error.what(), "Multisampled resources cannot be bound to UAV !");
    }

    // Heaps run out: 200 descriptors hold 50 blocks of 4.
    ResourceHeap->Reset();
    SamplerHeap->Reset();
    // Each Write uses four resource descriptors (t0 to t2 and u0), so 50 writes fill all 200 and
    // the 51st must fail.
    for (int i = 0; i < 50; ++i)
        Write(State.Get());
    try
    {
        Write(State.Get());
        ADD_FAILURE() << "heap overrun accepted";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Out of descriptors !");
    }
    // The failed write leaves the cursor within the heap's capacity.
    EXPECT_LE(ResourceHeap->GetCursor(), ResourceHeap->GetCapacity());

    // The ring runs out.
    FRHIRayConstantRing small(Device.Get(), 64);
    const uint8_t data[48] = {};
    EXPECT_EQ(small.Allocate(Primary, data, 40, 16), small.GetGPUAddress());
    try
    {
        small.Allocate(Primary, data, 17, 16);
        ADD_FAILURE() << "ring overrun accepted";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Out of CB temporal storage !");
    }
    EXPECT_EQ(small.Allocate(Primary, data, 16, 16), small.GetGPUAddress() + 48);
}

TEST_F(FRayArgumentsTest, RingCopiesWhatWasAllocatedIntoItsBuffer)
{
    const uint32_t first[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    const uint32_t second[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    EXPECT_EQ(Ring->Allocate(Primary, first, 16, 16), Ring->GetGPUAddress());
    // Eight bytes rounded to 256 reserve 256, so the cursor goes from 16 to 272. The allocation
    // itself starts at 16.
    EXPECT_EQ(Ring->Allocate(Primary, second, 8, 256), Ring->GetGPUAddress() + 16);
    EXPECT_EQ(Ring->GetCursor(), 16u + 256u);
    // Flush copies the allocated data into the ring's GPU buffer, which the readback below checks
    // at offsets 0 and 16.
    Ring->Flush(Primary);

    ID3D12Resource* readback = CreateReadbackBuffer(Device->GetD3DDevice(), 256);
    ASSERT_NE(readback, nullptr);
    ID3D12GraphicsCommandList* list = Primary->GetCommandList()->GetList();
    // The ring's buffer sits in the constant-buffer state. It is moved to copy source for the copy
    // and back afterwards by swapping the barrier's before and after states.
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(Ring->GetGPUBuffer()->GetResource(),
        D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->ResourceBarrier(1, &barrier);
    list->CopyBufferRegion(readback, 0, Ring->GetGPUBuffer()->GetResource(), 0, 32);
    std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
    list->ResourceBarrier(1, &barrier);
    Primary->GetCommandList()->AddCommand(3);
    // Waiting for the GPU makes the copied contents final before the readback buffer is mapped.
    Device->WaitForGPU();
    const uint32_t* mapped = nullptr;
    ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(const_cast<uint32_t**>(&mapped))), S_OK);
    // The two allocations were written back to back at offsets 0 and 16, so second starts 4
    // uint32_t values in.
    EXPECT_EQ(std::memcmp(mapped, first, 16), 0);
    EXPECT_EQ(std::memcmp(mapped + 4, second, 8), 0);
    readback->Unmap(0, nullptr);
    readback->Release();
}
