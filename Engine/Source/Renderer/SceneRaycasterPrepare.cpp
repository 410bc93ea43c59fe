/*
 * Prepares one ray-traced frame on the primary context. Prepare refreshes the camera, fog vectors
 * and view constants, draws the background into the result framebuffer, refills the light table
 * and rebuilds the top-level instances, then binds the view parameters on the core's shaders. The
 * light and uber-material tables are texture pairs, and each frame flips to the other texture
 * before mapping and writing it. BuildInstances writes one material row per instance index and
 * adds the instance under that index, using either the mesh's own bottom structure or one from a
 * per-mesh cache of deformed structures. The call order inside Prepare matters, because later
 * steps read what earlier ones computed.
 */
#include "Renderer/SceneRaycaster.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererLightTableRow.h"
#include "Renderer/RTCore.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIRayAnyHitShader.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHIRayHitShader.h"
#include "RHI/RHIRayIntersectionShader.h"
#include "RHI/RHIRayMissShader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// The largest difference between two camera values that Differs still treats as equal.
constexpr float ChangeTolerance = 0.00006103515625f;

// Parameter names for the sky-box and background-image programs, hashed once on first use.
struct FRaycasterBackgroundKeys
{
    FNameKey Texture = ComputeNameKey("IN_Texture");
    FNameKey UVScaleBias = ComputeNameKey("IN_UVScaleBias");
    FNameKey CameraMatrixInverse = ComputeNameKey("IN_CameraMatrixInverse");
    FNameKey ProjectionMatrix = ComputeNameKey("IN_ProjectionMatrix");
    FNameKey SkylightForce = ComputeNameKey("IN_SkylightForce");
};

const FRaycasterBackgroundKeys& RaycasterBackgroundKeys()
{
    static const FRaycasterBackgroundKeys keys;
    return keys;
}

// Reverses the low 4 bits of i and divides by 16. For example, i = 1 gives 8/16 = 0.5, i = 3 gives
// 12/16 = 0.75 and i = 6 gives 6/16 = 0.375; bits above the fourth are ignored.
float RadicalInverse2(uint32_t i)
{
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
        bits |= ((i >> b) & 1u) << (3 - b);
    return float(bits) / 16.0f;
}

bool Differs(float a, float b)
{
    // Written as a negated <= so that a NaN on either side counts as a change.
    return !(std::fabs(a - b) <= ChangeTolerance);
}
} // namespace

void FSceneRaycaster::ComputeFogParameters()
{
    const FFogSettings& fog = FogSettings;
    FVectorXMV vectors[5];
    // The fog vectors depend on the eye's height along WorldUpAxis, taken as its dot product with
    // the eye position.
    fog.ComputeShaderVectors(VectorGetX(Vector3Dot(WorldUpAxis, Camera.Eye)), vectors);
    for (int i = 0; i < 5; ++i)
        FogParameters[i] = vectors[i];
    // DrawBackground reads lane y back as the sky-box force, so this must run before it.
    FogParameters[5] = VectorSet(fog.DirectionalInscatteringStartDistance, UseSkyBox ? fog.SkylightForce : 0.0f, 0.0f, 0.0f);
}

void FSceneRaycaster::ComputeViewMatrices()
{
    // Needs Matrices[0] (camera) and the jittered Matrices[2] already set, because the projection
    // inverse, the camera-projection product and its inverse are all derived from them.
    FGenericMatrixXMV4x4* m = ViewConstants.Matrices;
    m[3] = MatrixInverse(m[2]);
    m[4] = MatrixMultiply(m[0], m[2]);
    m[5] = MatrixInverse(m[4]);
}

void FSceneRaycaster::UpdateViewConstants()
{
    FRaycasterViewConstants& view = ViewConstants;
    // Jitter: one of 16 points (radical inverse in x, i / 16 in y), only with the temporal pass.
    float jitter[2] = {0.0f, 0.0f};
    if (TemporalJitter && TemporalReprojector)
    {
        // For example, i = 1 on a 1920 x 1080 viewport gives x = (0.5 - 0.5) / 1920 = 0 and y =
        // (0.0625 - 0.5) / 1080, about -0.000405.
        const uint32_t i = Random.Next() % 16u;
        jitter[0] = (RadicalInverse2(i) - 0.5f) / float(Width);
        jitter[1] = (float(i) / 16.0f - 0.5f) / float(Height);
    }

    const FReprojectionView& history = CurrentHistory;
    // The distance the eye has moved since the stored history view.
    const float distance = VectorGetX(Vector3Length(_mm_sub_ps(Camera.Eye, history.Position)));
    // A cut discards the history when there is none yet, when a lens value or the handedness
    // changed, or when the eye moved farther than CutDistance. Handedness is compared with
    // history.JitterFlagZ, and the near and far planes with FrameParams[0] and [1].
    const bool cut = HistoryFrameCount == 0 || Differs(Camera.FOV, history.FOV) || Differs(Camera.Aspect, history.Aspect) ||
                     Differs(Camera.NearPlane, history.FrameParams[0]) || Differs(Camera.FarPlane, history.FrameParams[1]) ||
                     Camera.RightHanded != history.JitterFlagZ || distance > Camera.CutDistance;

    view.CameraPosition = Camera.Eye;
    view.CameraDirection = Camera.Forward;
    view.FOV = Camera.FOV;
    view.Aspect = Camera.Aspect;
    view.NearPlane = Camera.NearPlane;
    view.FarPlane = Camera.FarPlane;
    view.Handedness = Camera.RightHanded;
    view.CameraCut = cut ? 1 : 0;
    view.ViewportWidth = float(Width);
    view.ViewportHeight = float(Height);
    view.Jitter[0] = jitter[0];
    view.Jitter[1] = jitter[1];
    // On a cut the previous view is the current unjittered camera, so reprojection sees no motion.
    if (cut)
    {
        view.PreviousCameraPosition = Camera.Eye;
        view.PreviousCameraDirection = Camera.Forward;
        const FGenericMatrixXMV4x4 previous[6] = {
            Camera.View, Camera.InverseView, Camera.Projection, Camera.InverseProjection, Camera.ViewProjection, Camera.InverseViewProjection};
        std::copy(previous, previous + 6, view.PreviousMatrices);
    }
    else
    {
        // Otherwise the stored history matrices are used, in the same order as Matrices.
        view.PreviousCameraPosition = history.Position;
        view.PreviousCameraDirection = history.Direction;
        const FGenericMatrixXMV4x4 previous[6] = {history.CameraMatrix, history.CameraMatrixInverse, history.ProjectionMatrix,
            history.ProjectionMatrixInverse, history.CameraProjectionMatrix, history.CameraProjectionMatrixInverse};
        std::copy(previous, previous + 6, view.PreviousMatrices);
    }
    // Saved before the jitter is added; the sky-box pass draws with it.
    view.UnjitteredProjection = Camera.Projection;
    view.Matrices[0] = Camera.View;
    view.Matrices[1] = Camera.InverseView;
    view.Matrices[2] = Camera.Projection;
    float third[4];
    VectorStore(third, view.Matrices[2].Rows[2]);
    // Only the first two entries of row 2 change, by the jitter, so with zero jitter Matrices[2]
    // equals the camera projection.
    view.Matrices[2].Rows[2] = VectorSet(third[0] + jitter[0], third[1] + jitter[1], third[2], third[3]);
    // Must follow the jittered Matrices[2] so that the derived inverse and products include the
    // jitter.
    ComputeViewMatrices();
}

void FSceneRaycaster::DrawBackground(FRHIContext* context, const FVectorXMV& clearColor, FRHITexture2D* backgroundImage, const float* rect)
{
    const FRaycasterBackgroundKeys& keys = RaycasterBackgroundKeys();
    // Covers the whole result framebuffer, with depth from 0 to 1.
    const FRHIViewport viewport{0.0f, float(ResultFramebuffer->GetWidth()), 0.0f, float(ResultFramebuffer->GetHeight()), 0.0f, 1.0f};
    if (UseSkyBox)
    {
        FRHIGPUEventScope event(context, L"SkyBox");
        context->BindFramebuffer(ResultFramebuffer.Get());
        context->SetViewport(viewport);
        // Falls back to the front end's default environment when no sky-box texture is set;
        // without a front end the texture stays null.
        FRHIResource* texture = SkyBoxTexture.Get();
        if (!texture && FrontEnd)
            texture = FrontEnd->GetDefaultEnvironment().Get();
        SkyBoxProgram->SetResource(keys.Texture, texture);
        SkyBoxProgram->SetMatrix(keys.CameraMatrixInverse, reinterpret_cast<const float*>(Camera.InverseView.Rows));
        SkyBoxProgram->SetMatrix(keys.ProjectionMatrix, reinterpret_cast<const float*>(ViewConstants.UnjitteredProjection.Rows));
        const bool flipped = Camera.RightHanded != 0;
        // x is the skylight force from FogParameters[5]. y is -1 for a right-handed camera and 1
        // otherwise, and z is 0 for a right-handed camera and 1 otherwise.
        const float force[4] = {VectorGetY(FogParameters[5]), flipped ? -1.0f : 1.0f, flipped ? 0.0f : 1.0f, 0.0f};
        SkyBoxProgram->SetVector(keys.SkylightForce, force);
        DrawScreenQuad(context, SkyBoxProgram.Get());
        // Resources and the framebuffer are unbound after the draw, so no binding carries over
        // into later passes.
        context->UnbindResources(true, true, true, true, true);
        context->UnbindFramebuffer();
    }
    else if (backgroundImage)
    {
        FRHIGPUEventScope event(context, L"BackgroundImage");
        context->BindFramebuffer(ResultFramebuffer.Get());
        context->SetViewport(viewport);
        // Scale is the rect's extent and bias is its start. For example, rect {0.25, 0.75, 0.0,
        // 1.0} gives scale (0.5, 1) and bias (0.25, 0).
        const float scaleBias[4] = {rect[1] - rect[0], rect[3] - rect[2], rect[0], rect[2]};
        BackgroundImageProgram->SetVector(keys.UVScaleBias, scaleBias);
        BackgroundImageProgram->SetResource(keys.Texture, backgroundImage);
        DrawScreenQuad(context, BackgroundImageProgram.Get());
        context->UnbindResources(true, true, true, true, true);
        context->UnbindFramebuffer();
    }
    else
    {
        float color[4];
        VectorStore(color, clearColor);
        // Alpha carries hit distance, so cleared texels read as BackgroundDistance away.
        color[3] = BackgroundDistance;
        ResultFramebuffer->ClearColor(context, 0, color);
    }
}

void FSceneRaycaster::UpdateLightsTable()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    // Flips to the other texture of the pair before writing.
    LightsInformationIndex ^= 1;
    FRHITexture2D* table = LightsInformationTextures[LightsInformationIndex].Get();
    FComPointer<FRHIContext> primary(device->GetPrimaryContext());
    uint32_t rowPitch = 0;
    // If the map fails, LightCount and the table both keep their previous contents.
    uint8_t* mapped = static_cast<uint8_t*>(table->Map(FRHIMM_SyncWaitWrite, 0, &rowPitch, primary));
    if (!mapped)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot map LightsInformationTexture !");
        return;
    }
    // Lights past MaxLights are dropped; for example, 70 lights give 64 rows.
    LightCount = uint32_t(std::min<size_t>(Lights.size(), MaxLights));
    for (uint32_t i = 0; i < LightCount; ++i)
    {
        float texels[LightTableRowTexels][4];
        WriteLightTableRow(texels, Lights[i], Camera, Lights[i].CastsShadows != 0);
        // Each row starts at i * rowPitch, because the texture's pitch can be larger than one
        // row's data.
        memcpy(mapped + size_t(i) * rowPitch, texels, sizeof(texels));
    }
    table->Unmap(0, primary, true);
}

void FSceneRaycaster::Prepare(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
    FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, FVectorXMV& backgroundColor, FComPointer<FRHITexture2D>& backgroundImage,
    float (&backgroundRect)[4])
{
    FRHIDevice* device = FApplication::CurrentDevice();
    // FrontEnd is updated even when the checks below end the frame early.
    if (renderer)
        FrontEnd = renderer.Get();
    if (!device || !Core || !Core->IsValid() || !ResultFramebuffer)
        return;
    FRHIContextPrimary* context = device->GetPrimaryContext();
    // Camera matrices come first, because the fog, view constants and background all read them.
    Camera.UpdateMatrices();
    BeginFrame();
    ComputeFogParameters();
    UpdateViewConstants();
    FApplication* application = FApplication::Get();
    // Wrapped to one hour so the float stays small and sin and cos keep their precision; for
    // example, 3725.5 s becomes 125.5.
    const float time = application ? float(std::fmod(application->GetLastFrameTime(), 3600.0)) : 0.0f;
    // Holds (time, frame delta, sin, cos), with time and delta 0 when there is no application.
    TimeParameters = VectorSet(time, application ? application->GetFrameDelta() : 0.0f, std::sin(time), std::cos(time));

    // Runs after the fog and view constants, because it reads FogParameters[5] and
    // UnjitteredProjection.
    DrawBackground(context, backgroundColor, backgroundImage.Get(), backgroundRect);
    UpdateLightsTable();
    // The top-level instances are rebuilt from scratch each frame.
    Core->GetTopLevel()->ClearInstances();
    BuildInstances(context);

    // Every core shader gets this frame's view; a parameter set given with the core on top.
    struct FShaderBinding
    {
        FRHIBaseShader* Shader;
        FRHIBaseShaderCB* Bindings;
    };
    // The hit and occlusion-hit shaders share the hit bindings, and the miss and occlusion-miss
    // shaders share the miss bindings.
    const FShaderBinding bindings[5] = {{Core->GetHitShader().Get(), Core->GetHitBindings().Get()},
        {Core->GetOcclusionHitShader().Get(), Core->GetHitBindings().Get()},
        {Core->GetRayGenShader().Get(), Core->GetRayGenBindings().Get()}, {Core->GetMissShader().Get(), Core->GetMissBindings().Get()},
        {Core->GetOcclusionMissShader().Get(), Core->GetMissBindings().Get()}};
    // Bound after BuildInstances so that the texture list includes this frame's material textures.
    for (const FShaderBinding& binding : bindings)
        BindViewParameters(binding.Shader, binding.Bindings, MaterialTextures);
    if (RTParameters)
        for (const FShaderBinding& binding : bindings)
            RTParameters->ApplyToShader(FComPointer<FRHIBaseShader>(binding.Shader), FComPointer<FRHIBaseShaderCB>(binding.Bindings));
    // The structure builds recorded above complete before the rays.
    context->UAVBarrier();
}

void FSceneRaycaster::BuildInstances(FRHIContext* context)
{
    FComPointer<FRHIContext> primary(context);
    // Flips to the other table of the pair, as the light table does.
    UberMaterialIndex ^= 1;
    FRHITexture2D* table = UberMaterialTextures[UberMaterialIndex].Get();
    uint32_t rowPitch = 0;
    uint8_t* mapped = static_cast<uint8_t*>(table->Map(FRHIMM_SyncWaitWrite, 0, &rowPitch, primary));
    if (!mapped)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot map UberMaterialInformationTexture !");
        return;
    }
    // The front end's black texture (or null without a front end) is appended before any row is
    // written. If the list is empty at this point, it becomes entry 0, the index
    // AddMaterialTexture returns for null or overflow.
    MaterialTextures.push_back(FrontEnd ? FComPointer<FRHITexture>(FrontEnd->GetFullBlack().Get()) : nullptr);

    FRHITopAccStructure* top = Core->GetTopLevel();
    const FComPointer<FRHIBaseShaderCB>& hitBindings = Core->GetHitBindings();
    // Instances past MaxInstances get neither a row nor an instance.
    const uint32_t count = uint32_t(std::min<size_t>(MeshInstances.size(), MaxInstances));
    for (uint32_t i = 0; i < count; ++i)
    {
        FRendererMeshInstance& instance = MeshInstances[i];
        // Row i belongs to instance i, the same i passed below as the instance ID. An instance
        // skipped before its row is written leaves that row as it was last written.
        uint8_t* row = mapped + size_t(i) * rowPitch;
        if (!instance.Mesh)
            continue;
        bool opaque = true;
        uint64_t hitGroup = 0;
        // An instance with no effect is procedural and is drawn through a registered intersector
        // pair.
        if (!instance.Effect)
        {
            // The two procedural closest-hit shaders are optional together, as the core
            // registers its procedural groups only with both.
            if (!Core->GetProceduralHitShader() || !Core->GetProceduralOcclusionHitShader())
                continue;
            // Both halves of the pair are needed; otherwise the instance is skipped.
            const FRTCore::FIntersectorPair intersector = Core->FindIntersector(instance.IntersectorKey);
            if (!intersector.first || !intersector.second)
                continue;
            WriteProceduralMaterialRow(row, instance);
            if (instance.Mesh->NeedsGeometryUpdate)
                instance.Mesh->UpdateGeometry(primary, instance.GetBlendWeights(), true);
            // Procedural groups get no any-hit shaders, and their instances stay opaque.
            hitGroup = top->AddHitGroup(hitBindings, Core->GetProceduralHitShader(), Core->GetProceduralOcclusionHitShader(), nullptr, nullptr,
                intersector.first, intersector.second, BottomBinder.get(), nullptr);
        }
        else
        {
            opaque = WriteUberMaterialRow(row, instance);
            if (instance.Mesh->NeedsGeometryUpdate)
                instance.Mesh->UpdateGeometry(primary, instance.GetBlendWeights(), true);
            hitGroup = top->AddHitGroup(hitBindings, Core->GetHitShader(), Core->GetOcclusionHitShader(), Core->GetAnyHitShader(),
                Core->GetOcclusionAnyHitShader(), nullptr, nullptr, BottomBinder.get(), nullptr);
            // Without either any-hit shader, nothing could handle a non-opaque material, so the
            // structure is built opaque.
            if (!Core->GetAnyHitShader() && !Core->GetOcclusionAnyHitShader())
                opaque = true;
        }
        // A result of 0 means the group was not added; the row stays written, but no instance is
        // added.
        if (hitGroup == 0)
            continue;

        // Bit 1 is set for every instance and bit 0 only for shadow casters, so a ray masked to
        // bit 0 alone skips non-casters.
        const uint8_t mask = instance.CastsShadows ? 3 : 2;
        FMatrix4X4Float transform;
        for (int r = 0; r < 4; ++r)
            VectorStore(&transform.M[r * 4], instance.ToWorld.Rows[r]);
        // RayTraced meshes use their own bottom structure, deformable meshes take one from the
        // cache, and any other mesh gets no instance.
        if (instance.RayTraced)
        {
            instance.Mesh->BuildAccelerationStructure(primary, opaque);
            FComPointer<FRHIBottomAccStructure> structure = instance.Mesh->GetAccelerationStructure();
            if (structure)
                top->AddInstance(structure, transform, int32_t(i), mask, hitGroup, 0);
        }
        else if (instance.Mesh->IsDeformable())
        {
            // There is one cache entry per mesh UniqueID, created on first use. UsedCount counts
            // the entry's structures taken so far, so each further instance of the same mesh gets
            // its own structure; for example, a third instance of a mesh with two cached
            // structures creates a third.
            FDeformedStructureCacheEntry& entry = DeformedStructureCache[instance.Mesh->UniqueID];
            if (entry.UsedCount == entry.Structures.size())
            {
                FComPointer<FRHIBottomAccStructure> created = instance.Mesh->CreateDeformedAccelerationStructure();
                if (!created)
                    continue;
                entry.Structures.push_back(created);
            }
            instance.DeformedStructure = entry.Structures[entry.UsedCount];
            ++entry.UsedCount;
            // Every use resets the entry's lifetime.
            entry.FramesToLive = DeformedStructureFramesToLive;
            if (!instance.SkinMatrices.empty())
                AllocateSkinMatrices(instance.SkinMatrixTexture, instance.SkinMatrices);
            // Skin matrices are uploaded first so that the update reads this instance's pose.
            instance.Mesh->UpdateDeformedAccelerationStructure(primary, instance.DeformedStructure.Get(), instance.SkinMatrixTexture.Get(),
                instance.GetBlendWeights(), opaque);
            top->AddInstance(instance.DeformedStructure, transform, int32_t(i), mask, hitGroup, 0);
        }
    }
    // The table is unmapped even when every instance was skipped.
    table->Unmap(0, primary, true);
}
