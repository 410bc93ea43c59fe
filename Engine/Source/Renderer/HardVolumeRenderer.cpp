/*
 * Builds a 3D texture that GenerateVolume fills, runs the renderer's marching-cubes extractor over
 * it to fill a vertex buffer and an indirect-draw record, and draws that record with the volume
 * vertex declaration. SetSize rebuilds whatever changed and sets flags, so the next UpdateGeometry
 * regenerates and extracts again; Draw stays idle until extraction succeeds. The material setters
 * store textures and vectors and rehash them into the parameters' ContentHash. The same values are
 * bound by name key either to a linked program or to a shader's constant state.
 */
#include "Renderer/HardVolumeRenderer.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/NameKey.h"
#include "Renderer/MarchingCubesExtractor.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererMeshInstance.h"
#include "Renderer/VolumeVertex.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHITexture.h"
#include "RHI/RHIVertexDeclaration.h"

#include <algorithm>
#include <cstring>

namespace
{
struct FHardVolumeKeys
{
    FNameKey TextureSlot0 = ComputeNameKey("IN_TextureSlot0");
    FNameKey TextureSlot1 = ComputeNameKey("IN_TextureSlot1");
    FNameKey AlbedoTint = ComputeNameKey("IN_AlbedoTint");
    FNameKey SolidEmission = ComputeNameKey("IN_SolidEmission");
    FNameKey MRFactors = ComputeNameKey("IN_MRFactors");
    FNameKey UVDensity = ComputeNameKey("IN_UVDensity");
};

// The name keys are computed once, on first use, through a function-local static.
const FHardVolumeKeys& HardVolumeKeys()
{
    static const FHardVolumeKeys keys;
    return keys;
}

// Returns null when there is no application; every caller checks the result.
FRHIDevice* Device()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetDevice() : nullptr;
}

FRenderer* HardVolumeFrontEnd()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetRenderer() : nullptr;
}

// The vertex buffer's capacity for a requested count (-1: the automatic one for the size).
uint32_t VertexCapacity(int32_t maxVertices, uint32_t width, uint32_t height, uint32_t depth)
{
    // Any negative request uses the automatic count; others round down to a multiple of 3 (100
    // gives 99). Both are clamped to LargestVertexCount.
    const uint64_t wanted =
        maxVertices < 0 ? FHardVolumeRenderer::GetAutomaticVertexCount(width, height, depth) : uint32_t(maxVertices) / 3u * 3u;
    return uint32_t(std::min<uint64_t>(wanted, FHardVolumeRenderer::LargestVertexCount));
}
} // namespace

// A 32 x 32 x 32 volume: 32768 cells * 15 / 8 = 61440, which is already a multiple of 3, so the
// count is 61440.
uint64_t FHardVolumeRenderer::GetAutomaticVertexCount(uint32_t width, uint32_t height, uint32_t depth)
{
    // The area of two 32-bit sides fits 64 bits; the cell count times 15 may not.
    const uint64_t area = uint64_t(width) * height;
    if (depth != 0 && area > UINT64_MAX / 15u / depth)
        return UINT64_MAX / 3u * 3u;
    return 3u * (area * depth * 15u / 8u / 3u);
}

FHardVolumeRenderer::FHardVolumeRenderer(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, int32_t maxVertices,
    const char* effectName)
    : Format(format)
{
    NeedsGeometryUpdate = 1;
    // Must come before CreateVertexBuffer, which sizes the buffer from MaxVertexCount.
    MaxVertexCount = VertexCapacity(maxVertices, width, height, depth);
    CreateVolume(width, height, depth);
    CreateVertexBuffer();
    if (FRHIDevice* device = Device())
    {
        // A 16-byte record that the extractor writes and DrawIndirect reads at offset 0.
        DrawArguments = device->CreateVertexBuffer(16, false, false, true, false, true, 16, nullptr);
        if (DrawArguments)
            DrawArguments->SetName(L"HardVolumeRendererVBIData");
        Declaration = device->CreateVertexDeclaration();
        AddVolumeVertexElements(Declaration.Get());
    }
    Material.Load(effectName);
    if (FRenderer* renderer = HardVolumeFrontEnd())
    {
        // Starts with the renderer's default textures, so both slots have something to bind.
        AlbedoTexture = FComPointer<FRHITexture>(renderer->GetDefaultAlbedo().Get());
        NormalmapTexture = FComPointer<FRHITexture>(renderer->GetDefaultNormalmap().Get());
    }
    // Parameters must exist first, because UpdateMaterialHash returns early without them.
    Parameters.Attach(new FMaterialParams(this));
    UpdateMaterialHash();
}

FHardVolumeRenderer::~FHardVolumeRenderer()
{
    NormalmapTexture.Reset();
    AlbedoTexture.Reset();
    Parameters.Reset();
    Material.Reset();
    Declaration.Reset();
    DrawArguments.Reset();
    VertexBuffer.Reset();
    Volume.Reset();
}

void FHardVolumeRenderer::CreateVolume(uint32_t width, uint32_t height, uint32_t depth)
{
    Volume.Reset();
    FRHIDevice* device = Device();
    // With no device or a zero dimension, Volume stays null and UpdateGeometry skips the work.
    if (!device || width == 0 || height == 0 || depth == 0)
        return;
    Volume = device->CreateTexture3D(width, height, depth, Format, 1, false, false, false, true, false, false, false, false, 0);
    if (Volume)
        Volume->SetName(L"HardVolumeRendererVolume");
}

void FHardVolumeRenderer::CreateVertexBuffer()
{
    VertexBuffer.Reset();
    FRHIDevice* device = Device();
    if (!device || MaxVertexCount == 0)
        return;
    // Each vertex takes 16 bytes.
    VertexBuffer = device->CreateVertexBuffer(MaxVertexCount * 16u, false, false, true, false, false, 16, nullptr);
    if (VertexBuffer)
        VertexBuffer->SetName(L"HardVolumeRendererVB");
}

void FHardVolumeRenderer::SetSize(uint32_t width, uint32_t height, uint32_t depth, int32_t maxVertices)
{
    const uint32_t count = VertexCapacity(maxVertices, width, height, depth);
    // A missing volume never counts as the same size.
    const bool sameSize = Volume && Volume->Width == width && Volume->Height == height && Volume->Depth == depth;
    if (sameSize && count == MaxVertexCount)
        return;
    UniqueID = NextUniqueID();
    NeedsGeometryUpdate = 1;
    Regenerate = 1;
    // Draw stays idle until the next UpdateGeometry extracts from the new resources.
    Extracted = 0;
    if (count != MaxVertexCount)
    {
        MaxVertexCount = count;
        CreateVertexBuffer();
    }
    if (!sameSize)
        CreateVolume(width, height, depth);
}

void FHardVolumeRenderer::SetAlbedoTexture(const FComPointer<FRHITexture>& texture)
{
    FRenderer* renderer = HardVolumeFrontEnd();
    // A null texture falls back to the renderer's default; with no renderer it stays null.
    AlbedoTexture = texture ? texture : (renderer ? FComPointer<FRHITexture>(renderer->GetDefaultAlbedo().Get()) : nullptr);
    UpdateMaterialHash();
}

void FHardVolumeRenderer::SetNormalmapTexture(const FComPointer<FRHITexture>& texture)
{
    FRenderer* renderer = HardVolumeFrontEnd();
    NormalmapTexture = texture ? texture : (renderer ? FComPointer<FRHITexture>(renderer->GetDefaultNormalmap().Get()) : nullptr);
    UpdateMaterialHash();
}

void FHardVolumeRenderer::SetAlbedoTint(const FVector4DFloat& value)
{
    AlbedoTint = value;
    UpdateMaterialHash();
}

void FHardVolumeRenderer::SetSolidEmission(const FVector4DFloat& value)
{
    SolidEmission = value;
    UpdateMaterialHash();
}

void FHardVolumeRenderer::SetMRFactors(const FVector4DFloat& value)
{
    MRFactors = value;
    UpdateMaterialHash();
}

void FHardVolumeRenderer::SetUVDensity(const FVector4DFloat& value)
{
    UVDensity = value;
    UpdateMaterialHash();
}

void FHardVolumeRenderer::UpdateMaterialHash()
{
    if (!Parameters)
        return;
    FMD5Context context;
    FMD5Context::Begin(&context);
    // Hashes the texture addresses rather than their contents, followed by the four 16-byte
    // vectors.
    const uint64_t albedo = uint64_t(reinterpret_cast<uintptr_t>(AlbedoTexture.Get()));
    const uint64_t normalmap = uint64_t(reinterpret_cast<uintptr_t>(NormalmapTexture.Get()));
    context.UpdateBytes(&albedo, 8);
    context.UpdateBytes(&normalmap, 8);
    context.UpdateBytes(&AlbedoTint, 16);
    context.UpdateBytes(&SolidEmission, 16);
    context.UpdateBytes(&MRFactors, 16);
    context.UpdateBytes(&UVDensity, 16);
    Parameters->ContentHash = context.FinishKey();
}

bool FHardVolumeRenderer::FillMeshInstance(FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& world, bool castsShadows)
{
    return Material.FillMeshInstance(instance, world, Parameters.Get(), this, castsShadows, "Hard volume");
}

void FHardVolumeRenderer::ApplyParametersToProgram(FRHILinkedProgram* program) const
{
    if (!program)
        return;
    const FHardVolumeKeys& keys = HardVolumeKeys();
    program->SetVector(keys.AlbedoTint, &AlbedoTint.x);
    program->SetVector(keys.SolidEmission, &SolidEmission.x);
    program->SetVector(keys.MRFactors, &MRFactors.x);
    program->SetVector(keys.UVDensity, &UVDensity.x);
    program->SetResource(keys.TextureSlot0, AlbedoTexture.Get());
    program->SetResource(keys.TextureSlot1, NormalmapTexture.Get());
}

void FHardVolumeRenderer::ApplyParametersToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const
{
    if (!shader || !state)
        return;
    const FHardVolumeKeys& keys = HardVolumeKeys();
    shader->SetVector(keys.AlbedoTint, state.Get(), &AlbedoTint.x);
    shader->SetVector(keys.SolidEmission, state.Get(), &SolidEmission.x);
    shader->SetVector(keys.MRFactors, state.Get(), &MRFactors.x);
    shader->SetVector(keys.UVDensity, state.Get(), &UVDensity.x);
    // The textures are bound only when the shader declares them; the vectors are always set.
    if (shader->FindParameter(keys.TextureSlot0) >= 0)
        shader->SetResource(keys.TextureSlot0, state.Get(), AlbedoTexture.Get());
    if (shader->FindParameter(keys.TextureSlot1) >= 0)
        shader->SetResource(keys.TextureSlot1, state.Get(), NormalmapTexture.Get());
}

void FHardVolumeRenderer::UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights&, bool)
{
    if (!Regenerate || !context)
        return;
    // Cleared before the resource checks, so missing resources are not retried each frame; only
    // SetSize sets it again.
    Regenerate = 0;
    if (!Volume || !VertexBuffer || !DrawArguments)
        return;
    GenerateVolume(context, Volume.Get());
    // Makes the volume writes visible before the extractor reads the volume.
    context->UAVBarrier();
    FRenderer* renderer = HardVolumeFrontEnd();
    FMarchingCubesExtractor* extractor = renderer ? renderer->GetMarchingCubesExtractor() : nullptr;
    if (!extractor || !extractor->IsReady())
    {
        // The draw record was never written: drawing it would read whatever the buffer holds.
        if (!MissingExtractorReported)
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Hard volume without the marching-cubes shaders is not drawn !");
        // Set after the first warning, so the message appears only once per instance.
        MissingExtractorReported = true;
        return;
    }
    // Writes the triangles at IsoLevel into VertexBuffer and their draw record into DrawArguments.
    extractor->Extract(context.Get(), Volume.Get(), VertexBuffer.Get(), DrawArguments.Get(), 1, IsoLevel);
    Extracted = 1;
}

void FHardVolumeRenderer::Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program, const FRendererBlendWeights&)
{
    if (!context || !Extracted || !VertexBuffer || !DrawArguments || !Declaration)
        return;
    FRHIVertexBuffer* buffers[1] = {VertexBuffer.Get()};
    // The vertex count comes from the record that the extractor wrote, not from MaxVertexCount.
    context->DrawIndirect(FRHIPT_TriangleList, renderstate, program, Declaration.Get(), buffers, 1, DrawArguments.Get(), 0);
}

void FHardVolumeRenderer::DrawInstanced(uint32_t, FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&)
{
    // Any instanced draw of a hard volume is logged as fatal.
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported !");
}
