/*
 * Feeds the ray-traced view. BindViewParameters writes the per-view constants, samplers and scene
 * resources from the raycaster's state into a shader's bindings. Render binds the result and
 * history targets, dispatches rays over the top-level structure, then records the unjittered view
 * into the temporal history and reprojects. FRaycasterBottomBinder::Bind runs per hit group: it
 * applies effect parameters, then packs the bottom-level geometry's index format, vertex element
 * offsets and strides into 8-bit fields for the closest-hit shader. Parameter keys are hashed once
 * into function-local statics, and layout faults are logged at most once per geometry through the
 * Reported map, which persists across bindings.
 */
#include "Renderer/SceneRaycaster.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererRRTI.h"
#include "Renderer/RTCore.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHITextureSampler.h"
#include "RHI/RHIVertexDeclaration.h"

#include <cstdlib>

namespace
{
// Hashed names of the view parameters, built once by ViewKeys; the array orders line up with the
// view constant arrays that BindViewParameters walks by index.
struct FViewKeys
{
    FNameKey UberMaterialTextures = ComputeNameKey("IN_UberMaterialTextures");
    FNameKey TotalNumberOfLights = ComputeNameKey("IN_TotalNumberOfLights");
    FNameKey ReflectionEnvSampler = ComputeNameKey("IN_ReflectionEnvSampler");
    FNameKey UberMaterialSampler = ComputeNameKey("IN_UberMaterialSampler");
    FNameKey ReflectionEnv = ComputeNameKey("IN_ReflectionEnv");
    FNameKey LightsInformationsData = ComputeNameKey("IN_LightsInformationsData");
    FNameKey UberMaterialInformationsData = ComputeNameKey("IN_UberMaterialInformationsData");
    FNameKey RtScene = ComputeNameKey("IN_RtScene");
    FNameKey Time = ComputeNameKey("IN_Time");
    FNameKey ViewportSize = ComputeNameKey("IN_ViewportSize");
    FNameKey CameraPosition = ComputeNameKey("IN_CameraPosition");
    FNameKey CameraDirection = ComputeNameKey("IN_CameraDirection");
    FNameKey PrevCameraPosition = ComputeNameKey("IN_PrevCameraPosition");
    FNameKey PrevCameraDirection = ComputeNameKey("IN_PrevCameraDirection");
    FNameKey CameraInfo = ComputeNameKey("IN_CameraInfo");
    FNameKey CameraCut = ComputeNameKey("IN_CameraCut");
    FNameKey CameraPlanes = ComputeNameKey("IN_CameraPlanes");
    // Same order as the view's six matrices, slot for slot: keys.Matrices[i] takes
    // view.Matrices[i].
    FNameKey Matrices[6] = {ComputeNameKey("IN_CameraMatrix"), ComputeNameKey("IN_CameraMatrixInverse"), ComputeNameKey("IN_ProjectionMatrix"),
        ComputeNameKey("IN_ProjectionMatrixInverse"), ComputeNameKey("IN_CameraProjectionMatrix"),
        ComputeNameKey("IN_CameraProjectionMatrixInverse")};
    // Previous camera inverse, projection, projection inverse, camera-projection and its inverse.
    FNameKey PreviousMatrices[5] = {ComputeNameKey("IN_PrevCameraMatrixInverse"), ComputeNameKey("IN_PrevProjectionMatrix"),
        ComputeNameKey("IN_PrevProjectionMatrixInverse"), ComputeNameKey("IN_PrevCameraProjectionMatrix"),
        ComputeNameKey("IN_PrevCameraProjectionMatrixInverse")};
    FNameKey WorldUpAxis = ComputeNameKey("IN_WorldUpAxis");
    // These five keys take FogParameters[0] to [4]; the sixth fog vector is split into the two
    // scalar keys below.
    FNameKey Fog[5] = {ComputeNameKey("IN_ExponentialFogParameters"), ComputeNameKey("IN_ExponentialFogColorParameter"),
        ComputeNameKey("IN_ExponentialFogParametersEx"), ComputeNameKey("IN_InscatteringLightDirection"),
        ComputeNameKey("IN_DirectionalInscatteringColor")};
    FNameKey DirectionalInscatteringStartDistance = ComputeNameKey("IN_DirectionalInscatteringStartDistance");
    FNameKey SkylightForce = ComputeNameKey("IN_SkylightForce");
    FNameKey RandomNumbers = ComputeNameKey("IN_RandomNumbers");
    FNameKey AOCtrl = ComputeNameKey("IN_AOCtrl");
    FNameKey ResultUAV = ComputeNameKey("IN_ResultUAV");
    // One UAV and one SRV key per history target, indexed by Render's loop over
    // FRendererRRTI::TargetsPerSet, so that count cannot exceed three.
    FNameKey HistoryUAV[3] = {ComputeNameKey("IN_History0UAV"), ComputeNameKey("IN_History1UAV"), ComputeNameKey("IN_History2UAV")};
    FNameKey HistorySRV[3] = {ComputeNameKey("IN_History0SRV"), ComputeNameKey("IN_History1SRV"), ComputeNameKey("IN_History2SRV")};
};

// The static is built on the first call, with thread-safe initialisation by the language rules,
// and every later caller gets the same keys without rehashing.
const FViewKeys& ViewKeys()
{
    static const FViewKeys keys;
    return keys;
}

// Hit-group parameter names for the bottom-level binder, hashed once like the view keys.
struct FBinderKeys
{
    FNameKey IndexBufferByteOffset = ComputeNameKey("IN_RTIndexBufferByteOffset");
    FNameKey VertexBufferByteOffset = ComputeNameKey("IN_RTVertexBufferByteOffset");
    FNameKey PositionVertexBufferByteOffset = ComputeNameKey("IN_RTPositionVertexBufferByteOffset");
    FNameKey VertexBufferStrides = ComputeNameKey("IN_RTVertexBufferStrides");
    FNameKey MeshConfigFlags = ComputeNameKey("IN_RTMeshConfigFlags");
    FNameKey VBOffsets = ComputeNameKey("IN_RTVBOffsets");
    FNameKey IndexBuffer = ComputeNameKey("IN_IndexBuffer");
    FNameKey VertexBuffer = ComputeNameKey("IN_VertexBuffer");
    FNameKey PositionOnlyBuffer = ComputeNameKey("IN_PositionOnlyBuffer");
};

const FBinderKeys& BinderKeys()
{
    static const FBinderKeys keys;
    return keys;
}

// Stores the four SIMD lanes into a 16-byte aligned array and writes them as one 16-byte value.
void SetVectorAt(FRHIBaseShader* shader, FRHIBaseShaderCB* bindings, FNameKey key, FVectorXMV value)
{
    alignas(16) float lanes[4];
    VectorStore(lanes, value);
    shader->SetValueAt(shader->FindParameter(key), bindings, lanes, 16);
}

void SetVectorAt(FRHIBaseShader* shader, FRHIBaseShaderCB* bindings, FNameKey key, float x, float y, float z, float w)
{
    const float lanes[4] = {x, y, z, w};
    shader->SetValueAt(shader->FindParameter(key), bindings, lanes, 16);
}

// Writes the 64 bytes of the four rows as they are stored; no transpose happens here.
void SetMatrixAt(FRHIBaseShader* shader, FRHIBaseShaderCB* bindings, FNameKey key, const FGenericMatrixXMV4x4& matrix)
{
    shader->SetValueAt(shader->FindParameter(key), bindings, matrix.Rows, 64);
}

// Draws twice and XORs the second draw, shifted up 16 bits, over the first: 0x1234 then 0x0001
// gives 0x00011234. Each call advances the generator by two draws.
uint32_t RandomWord(FRendererRandom15& random)
{
    const uint32_t low = random.Next();
    const uint32_t high = random.Next();
    return low ^ (high << 16);
}

using FReportedGeometries = std::unordered_map<const FRHIBottomAccStructure*, FComPointer<FRHIBottomAccStructure>>;

// Whether a geometry's layout faults are reported in this binding: in its first binding that
// meets one (it is bound again every frame); the map holds only geometries that had faults.
class FFaultReport
{
public:
    // Keeps a reference to the caller's map, so the report must not outlive it.
    FFaultReport(FReportedGeometries& reported, FRHIBottomAccStructure* structure) : Reported(reported), Structure(structure) {}
    // The map is touched only on the first fault. State 1 means this binding inserted the geometry
    // and so reports; State 2 means it was already there. Later calls reuse the answer, so every
    // fault found in one binding is reported together.
    bool Wanted()
    {
        if (State == 0)
            State = Reported.try_emplace(Structure, Structure).second ? 1 : 2;
        return State == 1;
    }

private:
    FReportedGeometries& Reported;
    FRHIBottomAccStructure* Structure;
    int State = 0;
};

// An element's byte offset in the packed offsets: 8 bits. A larger offset cannot be described
// to the hit shaders: the element is left out and reported.
int32_t ElementOffset(FRHIVertexDeclaration* declaration, const char* name, uint32_t slot, FFaultReport& report)
{
    // A negative offset passes through unreported, and callers skip any negative. A TEXCOORD at
    // byte 24 is kept; one at byte 260 becomes -1.
    const int32_t offset = declaration->GetElementOffset(name, 0, slot);
    if (offset > 255)
    {
        if (report.Wanted())
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__,
                "Ray-traced scene: vertex element %s at byte %d does not fit the hit shaders' 8-bit offsets; it is left out", name, offset);
        return -1;
    }
    return offset;
}

// A stream's vertex stride in the packed strides: 8 bits as well. A larger stride would spill
// into the other stream's: it is left out (0) and reported.
uint32_t PackedStride(uint32_t stride, const char* stream, FFaultReport& report)
{
    // A 48-byte stride is kept. A 300-byte one becomes 0.
    if (stride > 255)
    {
        if (report.Wanted())
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__,
                "Ray-traced scene: %s stride of %u bytes does not fit the hit shaders' 8-bit strides; it is left out", stream, stride);
        return 0;
    }
    return stride;
}
} // namespace

void FSceneRaycaster::BindViewParameters(FRHIBaseShader* shader, FRHIBaseShaderCB* bindings,
    const std::vector<FComPointer<FRHITexture>>& textures)
{
    // Without a shader or bindings nothing is written, not even the random words, so Random does
    // not advance.
    if (!shader || !bindings)
        return;
    const FViewKeys& keys = ViewKeys();
    const FRaycasterViewConstants& view = ViewConstants;
    // Only the first MaxMaterialTextures are bound. An empty list skips SetResourceArray entirely.
    if (!textures.empty())
    {
        FRHIResource* resources[MaxMaterialTextures];
        const uint32_t count = uint32_t(std::min<size_t>(textures.size(), MaxMaterialTextures));
        for (uint32_t i = 0; i < count; ++i)
            resources[i] = textures[i].Get();
        shader->SetResourceArray(keys.UberMaterialTextures, bindings, resources, count);
    }
    shader->SetInt(keys.TotalNumberOfLights, bindings, int32_t(LightCount));
    shader->SetSampler(keys.ReflectionEnvSampler, bindings, ReflectionEnvSampler.Get());
    shader->SetSampler(keys.UberMaterialSampler, bindings, UberMaterialSampler.Get());
    FRHIResource* environment = SkyBoxTexture.Get();
    // The sky box comes first. Without one, the front end's default environment is used; with
    // neither, null is bound.
    if (!environment && FrontEnd)
        environment = FrontEnd->GetDefaultEnvironment().Get();
    shader->SetResource(keys.ReflectionEnv, bindings, environment);
    // Both tables are taken at the current indices, so those indices must be set before binding.
    shader->SetResource(keys.LightsInformationsData, bindings, LightsInformationTextures[LightsInformationIndex].Get());
    shader->SetResource(keys.UberMaterialInformationsData, bindings, UberMaterialTextures[UberMaterialIndex].Get());
    shader->SetResource(keys.RtScene, bindings, Core ? Core->GetTopLevel() : nullptr);
    SetVectorAt(shader, bindings, keys.Time, TimeParameters);
    // X and Y hold the size, Z and W the reciprocals: 1920 by 1080 gives about 0.00052 and
    // 0.00093.
    SetVectorAt(shader, bindings, keys.ViewportSize, view.ViewportWidth, view.ViewportHeight, 1.0f / view.ViewportWidth,
        1.0f / view.ViewportHeight);
    SetVectorAt(shader, bindings, keys.CameraPosition, view.CameraPosition);
    SetVectorAt(shader, bindings, keys.CameraDirection, view.CameraDirection);
    SetVectorAt(shader, bindings, keys.PrevCameraPosition, view.PreviousCameraPosition);
    SetVectorAt(shader, bindings, keys.PrevCameraDirection, view.PreviousCameraDirection);
    // 0.008726647 is pi/360, which turns a full angle in degrees into the half angle in radians:
    // 90 gives about 0.785, whose sine and cosine are both about 0.707.
    const float halfAngle = view.FOV * 0.008726647f;
    SetVectorAt(shader, bindings, keys.CameraInfo, halfAngle, view.Aspect, std::sin(halfAngle), std::cos(halfAngle));
    shader->SetFloat(keys.CameraCut, bindings, view.CameraCut ? 1.0f : 0.0f);
    // The third lane is 0 when Handedness is set and 1 otherwise; the fourth is always 0.
    SetVectorAt(shader, bindings, keys.CameraPlanes, view.NearPlane, view.FarPlane, view.Handedness ? 0.0f : 1.0f, 0.0f);
    for (int i = 0; i < 6; ++i)
        SetMatrixAt(shader, bindings, keys.Matrices[i], view.Matrices[i]);
    // view.PreviousMatrices[0] is not bound: the five keys start at the inverse, so key i takes
    // slot i + 1.
    for (int i = 0; i < 5; ++i)
        SetMatrixAt(shader, bindings, keys.PreviousMatrices[i], view.PreviousMatrices[i + 1]);
    SetVectorAt(shader, bindings, keys.WorldUpAxis, WorldUpAxis);
    for (int i = 0; i < 5; ++i)
        SetVectorAt(shader, bindings, keys.Fog[i], FogParameters[i]);
    // The sixth fog vector packs two scalars: X is the inscattering start distance and Y the
    // skylight force.
    shader->SetFloat(keys.DirectionalInscatteringStartDistance, bindings, VectorGetX(FogParameters[5]));
    shader->SetFloat(keys.SkylightForce, bindings, VectorGetY(FogParameters[5]));
    // Four fresh words per binding, filled from lane 3 down to 0. That is eight draws in all, so
    // each bound shader sees different numbers.
    uint32_t random[4];
    random[3] = RandomWord(Random);
    random[2] = RandomWord(Random);
    random[1] = RandomWord(Random);
    random[0] = RandomWord(Random);
    shader->SetValueAt(shader->FindParameter(keys.RandomNumbers), bindings, random, 16);
    // Lanes in order: distance, coverage, exponent, intensity.
    SetVectorAt(shader, bindings, keys.AOCtrl, AOSettings.Distance, AOSettings.Coverage, AOSettings.Exponent, AOSettings.Intensity);
}

void FSceneRaycaster::Render(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
    FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t debugFlag)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    // With no valid core or result texture nothing is dispatched, and the view constants and
    // history are left untouched.
    if (!device || !Core || !Core->IsValid() || !ResultTexture)
        return;
    const FViewKeys& keys = ViewKeys();
    FRHIContextPrimary* context = device->GetPrimaryContext();
    FRHIBaseShader* rayGen = Core->GetRayGenShader().Get();
    FRHIBaseShaderCB* rayGenBindings = Core->GetRayGenBindings().Get();
    rayGen->SetResourceAt(rayGen->FindParameter(keys.ResultUAV), rayGenBindings, ResultTexture.Get());
    // Without rrti, both slots of every target are bound from empty pointers.
    for (uint32_t i = 0; i < FRendererRRTI::TargetsPerSet; ++i)
    {
        FComPointer<FRHITexture2D> current, previous;
        if (rrti)
        {
            rrti->GetCurrentTarget(current, i);
            rrti->GetPreviousTarget(previous, i);
        }
        rayGen->SetResourceAt(rayGen->FindParameter(keys.HistoryUAV[i]), rayGenBindings, current.Get());
        rayGen->SetResourceAt(rayGen->FindParameter(keys.HistorySRV[i]), rayGenBindings, previous.Get());
    }
    {
        // The GPU event scope ends at the closing brace, right after the dispatch.
        FRHIGPUEventScope event(context, L"DispatchRays");
        Core->GetTopLevel()->DispatchRays(FComPointer<FRHIContext>(context), FComPointer<FRHITexture>(ResultTexture.Get()));
    }
    // Advanced only after the dispatch has been recorded with this frame's current and previous
    // targets.
    if (rrti)
        rrti->AdvanceFrame();

    // The history keeps the matrices without the jitter, and the jittered inverse beside them.
    const FGenericMatrixXMV4x4 jitteredInverse = ViewConstants.Matrices[5];
    // From here on the view constants hold the unjittered projection, even when there is no
    // reprojector.
    ViewConstants.Matrices[2] = ViewConstants.UnjitteredProjection;
    ComputeViewMatrices();
    if (!TemporalReprojector)
        return;
    // The reprojection reads ResultTexture, which the dispatch has just written through a UAV.
    context->UAVBarrier();
    FReprojectionView& history = CurrentHistory;
    history.Position = ViewConstants.CameraPosition;
    history.Direction = ViewConstants.CameraDirection;
    history.Jitter[0] = ViewConstants.Jitter[0];
    history.Jitter[1] = ViewConstants.Jitter[1];
    history.CameraMatrix = ViewConstants.Matrices[0];
    history.CameraMatrixInverse = ViewConstants.Matrices[1];
    history.ProjectionMatrix = ViewConstants.Matrices[2];
    history.ProjectionMatrixInverse = ViewConstants.Matrices[3];
    history.CameraProjectionMatrix = ViewConstants.Matrices[4];
    history.CameraProjectionMatrixInverse = ViewConstants.Matrices[5];
    history.CameraProjectionMatrixInverseWithJitter = jitteredInverse;
    history.FOV = ViewConstants.FOV;
    history.Aspect = ViewConstants.Aspect;
    history.FrameParams[0] = ViewConstants.NearPlane;
    history.FrameParams[1] = ViewConstants.FarPlane;
    history.JitterFlagZ = ViewConstants.Handedness;
    history.JitterFlagW = ViewConstants.CameraCut;
    // On the first frame no earlier history exists, so the frame is marked as a cut and compared
    // with itself.
    if (HistoryFrameCount == 0)
    {
        history.JitterFlagW = 1;
        PreviousHistory = history;
    }
    TemporalReprojector->Reproject(context, CurrentHistory, PreviousHistory, ResultTexture.Get(), nullptr);
    // The view just used becomes the previous view of the next frame.
    PreviousHistory = CurrentHistory;
    ++HistoryFrameCount;
}

void FSceneRaycaster::FRaycasterBottomBinder::Bind(const FRHIRayInstance& instance, const FComPointer<FRHIRayShaderBase>& closestHit,
    FRHIHitGroup& group, void* binderData)
{
    FRHIBaseShader* shader = closestHit.Get();
    FRHIBaseShaderCB* bindings = group.BindingState.Get();
    if (!shader || !bindings)
        return;
    // Effect parameters are applied first, so box structures and geometry without a declaration
    // still get them before returning.
    if (binderData)
        static_cast<FRendererFXParametersInterface*>(binderData)->ApplyToShader(closestHit, group.BindingState);
    FRHIBottomAccStructure* structure = instance.Structure.Get();
    if (!structure || structure->HoldsBoxes())
        return;
    FRHIVertexDeclaration* declaration = structure->GetDeclaration();
    if (!declaration)
        return;
    // Geometries released by everyone else are forgotten (and freed) before their address
    // can be taken by another.
    std::erase_if(Reported, [](const auto& entry) { return entry.second->GetRefCount() == 1; });
    // Created per binding, so each geometry is reported at most once while it stays in the map.
    FFaultReport report(Reported, structure);

    uint32_t flags = 0;
    // Low bits: 1 for 16-bit indices, 2 for 32-bit, and 0 for any other format or when there is no
    // index buffer.
    if (structure->GetIndexBuffer())
        flags = structure->GetIndexFormat() == FRHIPF_R16UInt ? 1u : structure->GetIndexFormat() == FRHIPF_R32UInt ? 2u : 0u;
    // A separate position buffer sets 0x10000 and moves the normal search to stream 1.
    const bool positionOnly = structure->GetPositionBuffer() != nullptr;
    if (positionOnly)
        flags |= 0x10000;

    uint32_t frame = 0;
    // Normal, tangent and binormal of one stream; flags and packed offsets of those found.
    auto packFrame = [&](uint32_t slot, bool withNormal) {
        const char* names[3] = {"NORMAL", "TANGENT", "BINORMAL"};
        int32_t found[3] = {-1, -1, -1};
        for (int i = withNormal ? 0 : 1; i < 3; ++i)
        {
            found[i] = ElementOffset(declaration, names[i], slot, report);
            if (found[i] < 0)
                continue;
            frame |= uint32_t(found[i]) << (8 * i);
            flags |= 0x10;
        }
        // Tangent and binormal right behind the normal, as deformed copies lay them out.
        if (found[0] >= 0 && found[1] == found[0] + 4 && found[2] == found[0] + 8)
            flags |= 0x40;
    };
    if (positionOnly)
    {
        packFrame(1, true);
        // The declaration is asked directly so this test reports nothing. A tangent or binormal in
        // stream 1 means stream 0 is not searched; otherwise stream 0's tangent and binormal fill
        // the frame bytes the first call left empty.
        const bool tangents = declaration->GetElementOffset("TANGENT", 0, 1) >= 0 || declaration->GetElementOffset("BINORMAL", 0, 1) >= 0;
        if (!tangents)
            packFrame(0, false);
    }
    else
        packFrame(0, true);

    uint32_t attributes = 0;
    // Each element found puts its offset into its own byte of attributes (TEXCOORD bits 0–7, COLOR
    // 8–15, BLENDWEIGHTS 16–23) and sets its flag. Only stream 0 is searched.
    const struct
    {
        const char* Name;
        uint32_t Shift;
        uint32_t Flag;
    } others[3] = {{"TEXCOORD", 0, 0x100}, {"COLOR", 8, 0x200}, {"BLENDWEIGHTS", 16, 0x800}};
    for (const auto& element : others)
    {
        const int32_t offset = ElementOffset(declaration, element.Name, 0, report);
        if (offset < 0)
            continue;
        attributes |= uint32_t(offset) << element.Shift;
        flags |= element.Flag;
    }

    const FBinderKeys& keys = BinderKeys();
    shader->SetInt(keys.IndexBufferByteOffset, bindings, int32_t(structure->GetIndexOffset()));
    shader->SetInt(keys.VertexBufferByteOffset, bindings, int32_t(structure->GetVertexOffset()));
    shader->SetInt(keys.PositionVertexBufferByteOffset, bindings, int32_t(structure->GetPositionOffset()));
    const uint32_t vertexStride = PackedStride(structure->GetStride(0), "vertex", report);
    const uint32_t positionStride = PackedStride(structure->GetStride(1), "position", report);
    // A vertex stride of 32 and a position stride of 12 pack to 12 << 8 | 32 = 3104.
    shader->SetInt(keys.VertexBufferStrides, bindings, int32_t(positionStride << 8 | vertexStride));
    shader->SetInt(keys.MeshConfigFlags, bindings, int32_t(flags));
    // Frame offsets, attribute offsets and two zero words, written as one 16-byte value.
    const uint32_t offsets[4] = {frame, attributes, 0, 0};
    shader->SetValueAt(shader->FindParameter(keys.VBOffsets), bindings, offsets, 16);
    shader->SetResource(keys.IndexBuffer, bindings, structure->GetIndexBuffer());
    shader->SetResource(keys.VertexBuffer, bindings, structure->GetVertexBuffer());
    shader->SetResource(keys.PositionOnlyBuffer, bindings, structure->GetPositionBuffer());
}
