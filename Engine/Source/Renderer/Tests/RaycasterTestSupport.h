#pragma once

// The ray-traced renderer's tests: a renderer front end on our Direct3D 12 layer with the
// recording stand-ins of the ray-tracing device and command lists installed, over an archive
// the test writes (a ray-tracing library built as a container with stand-in function bodies,
// and the built temporal reprojection shader).

#include "SceneRendererTestSupport.h"

#include "Renderer/RTCore.h"
#include "RHI/Tests/RayTracingFakes.h"
#include "ShaderCompiler/Tests/DxcLibraryBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The closest-hit stand-in reads the instance's geometry description and a few view values;
// the ray generation stand-in the output, the view and the history targets.
inline const char* RaycasterHitBody()
{
    return R"(
cbuffer RTInstance : register(b0)
{
    uint IN_RTIndexBufferByteOffset;
    uint IN_RTVertexBufferByteOffset;
    uint IN_RTPositionVertexBufferByteOffset;
    uint IN_RTVertexBufferStrides;
    uint4 IN_RTVBOffsets;
    uint IN_RTMeshConfigFlags;
    uint IN_TotalNumberOfLights;
    float IN_CameraCut;
    float IN_Padding;
    uint4 IN_RandomNumbers;
    float4 IN_CameraPosition;
};
Texture2D<float4> IN_UberMaterialInformationsData : register(t0);
Texture2D<float4> IN_LightsInformationsData : register(t1);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> IN_HitOutput : register(u0);
[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    uint words = IN_RTIndexBufferByteOffset + IN_RTVertexBufferByteOffset + IN_RTPositionVertexBufferByteOffset +
        IN_RTVertexBufferStrides + IN_RTMeshConfigFlags + IN_TotalNumberOfLights + IN_RTVBOffsets.x + IN_RTVBOffsets.y +
        IN_RandomNumbers.x;
    IN_HitOutput[id.xy] = IN_UberMaterialInformationsData.Load(int3(id.xy, 0)) + IN_LightsInformationsData.Load(int3(id.xy, 0)) +
        float4(float(words), IN_CameraCut, IN_CameraPosition.x, 0.0);
}
)";
}

inline const char* RaycasterRayGenBody()
{
    return R"(
cbuffer RTView : register(b0)
{
    float4 IN_ViewportSize;
    float4 IN_CameraPosition;
    float4 IN_CameraInfo;
    float4 IN_CameraPlanes;
    uint4 IN_RandomNumbers;
    float IN_CameraCut;
    uint IN_TotalNumberOfLights;
    float IN_SkylightForce;
    float IN_DirectionalInscatteringStartDistance;
    float4 IN_ExponentialFogParameters;
    float4 IN_AOCtrl;
    float4x4 IN_ProjectionMatrix;
    float4x4 IN_PrevCameraProjectionMatrix;
};
[[vk::image_format("rgba16f")]] RWTexture2D<float4> IN_ResultUAV : register(u0);
RWTexture2D<float4> IN_History0UAV : register(u1);
Texture2D<float4> IN_History0SRV : register(t0);
[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    float4 value = IN_ViewportSize + IN_CameraPosition + IN_CameraInfo + IN_CameraPlanes + float4(IN_RandomNumbers) +
        IN_ExponentialFogParameters + IN_AOCtrl + IN_ProjectionMatrix[2] + IN_PrevCameraProjectionMatrix[2] + IN_History0SRV.Load(int3(0, 0, 0)) +
        float4(IN_CameraCut, float(IN_TotalNumberOfLights), IN_SkylightForce, IN_DirectionalInscatteringStartDistance);
    IN_ResultUAV[id.xy] = value;
    IN_History0UAV[id.xy] = value;
}
)";
}

struct FRaycasterLibraryOptions
{
    bool Hit = true;
    bool AnyHit = true;
    bool Procedural = true;
    // "RayHitOcclusionProcedural" beside "RayHitProcedural" (the pair is optional together).
    bool ProceduralOcclusion = true;
    // Intersection functions the library exports.
    std::vector<std::string> IntersectionExports = {"SphereIntersection", "SphereOcclusion", "BoxIntersection", "BoxOcclusion"};
    // The private data: the description text, none when empty.
    std::string Description = "RayPayloadInBytes = 32\nMaxTraceRecursion = 2\n"
                              "Intersector = [Sphere:SphereIntersection,SphereOcclusion], [Box:BoxIntersection,BoxOcclusion], "
                              "[Torus:TorusIntersection,TorusOcclusion]\n";
};

inline std::vector<uint8_t> BuildRaycasterLibrary(const FRaycasterLibraryOptions& options)
{
    FDxcLibraryBuilder builder;
    bool ok = builder.AddFunction("RayGeneration", kLibraryStageRayGeneration, RaycasterRayGenBody());
    ok &= builder.AddFunction("RayMiss", kLibraryStageMiss);
    ok &= builder.AddFunction("RayMissOcclusion", kLibraryStageMiss);
    if (options.Hit)
        ok &= builder.AddFunction("RayHit", kLibraryStageClosestHit, RaycasterHitBody());
    ok &= builder.AddFunction("RayHitOcclusion", kLibraryStageClosestHit);
    if (options.AnyHit)
    {
        ok &= builder.AddFunction("RayAnyHit", kLibraryStageAnyHit);
        ok &= builder.AddFunction("RayAnyHitOcclusion", kLibraryStageAnyHit);
    }
    if (options.Procedural)
    {
        ok &= builder.AddFunction("RayHitProcedural", kLibraryStageClosestHit);
        if (options.ProceduralOcclusion)
            ok &= builder.AddFunction("RayHitOcclusionProcedural", kLibraryStageClosestHit);
    }
    for (const std::string& name : options.IntersectionExports)
        ok &= builder.AddFunction(name, kLibraryStageIntersection);
    EXPECT_TRUE(ok) << builder.Errors;
    if (!options.Description.empty())
        builder.AddPart(DXC_PART_PRIVATE_DATA, std::vector<uint8_t>(options.Description.begin(), options.Description.end()));
    return builder.Build();
}

// What a test adds to the application: the temporal reprojection shader (or not), a scene
// manager, and files of its own written into the archive before the renderer starts.
struct FRaycasterTestSetup
{
    bool TemporalShader = true;
    bool Scenes = false;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Files;
};

// The application with the fakes installed for its whole life.
class FRaycasterTestApplication
{
public:
    static constexpr const char* LibraryPath = "Shaders/RaycasterDefaultLibrary.efo.dx12";

    // library empty: no library file in the archive.
    explicit FRaycasterTestApplication(const std::vector<uint8_t>& library, bool temporalShader = true)
        : FRaycasterTestApplication(library, FRaycasterTestSetup{temporalShader, false, {}})
    {
    }
    FRaycasterTestApplication(const std::vector<uint8_t>& library, const FRaycasterTestSetup& setup)
    {
        GetRayTracingRecorder().Clear();
        FRHIDevice::SetRayTracingInterfaceHooks(&CreateFakeRayTracingDevice, &CreateFakeRayTracingList);
        App = std::make_unique<FSceneRendererTestApplication>(false, "", setup.Scenes);
        EXPECT_TRUE(App->DeviceReady);
        if (!library.empty())
            App->Write(LibraryPath, library);
        for (const auto& [path, bytes] : setup.Files)
            App->Write(path, bytes);
        if (setup.TemporalShader)
        {
            FComPointer<FFileSystemManager> built;
            built.Attach(new FFileSystemManager);
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(built->Mount("Data.exe") && built->ReadWholeFile("Shaders/SYSTemporalReprojection.efo.dx11", bytes));
            App->Write("Shaders/SYSTemporalReprojection.efo.dx11", bytes);
        }
        // The black default that every frame's material texture list starts with.
        App->WriteSolidTexture("System/FullBlack.dds", 0xFF000000u);
        FrontEnd = App->StartRenderer();
        Device = App->GetDevice();
    }
    ~FRaycasterTestApplication()
    {
        if (Device)
            Device->WaitForGPU();
        App.reset();
        FRHIDevice::SetRayTracingInterfaceHooks(nullptr, nullptr);
        GetRayTracingRecorder().Clear();
    }

    FRayTracingRecorder& Recorder() { return GetRayTracingRecorder(); }

    std::unique_ptr<FSceneRendererTestApplication> App;
    FRenderer* FrontEnd = nullptr;
    FRHIDevice* Device = nullptr;
};
