/*
 * Draws a 3D volume texture through a cube proxy spanning -1 to 1 on each axis, shaded by a
 * material effect. The constructor builds the cube, creates the volume texture, vertex buffer and
 * declaration, and loads the material. It also finds the first pass of the camera-inside
 * technique. Each setter stores its value and recomputes the parameter content hash.
 * FillMeshInstance decides per fill whether the camera is inside the cube. Draw then swaps the
 * handed-in renderstate for the matching variant of the inside pass. UpdateGeometry refills the
 * volume only when Regenerate is set.
 */
#include "Renderer/SoftVolumeRenderer.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Core/NameKey.h"
#include "EffectSystem/Effect.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererCamera.h"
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

#include <cmath>

namespace
{
// MainView and Inside are technique names: FindInsideState maps variants of the first onto the
// inside pass taken from the second.
struct FSoftVolumeKeys
{
    FNameKey TextureSlot0 = ComputeNameKey("IN_TextureSlot0");
    FNameKey TextureVolume = ComputeNameKey("IN_TextureVolume");
    FNameKey Albedo = ComputeNameKey("IN_Albedo");
    FNameKey Emission = ComputeNameKey("IN_Emission");
    FNameKey Roughness = ComputeNameKey("IN_Roughness");
    FNameKey Absorption = ComputeNameKey("IN_Absorption");
    FNameKey TracingSteps = ComputeNameKey("IN_TracingSteps");
    FNameKey InvVolumeSize = ComputeNameKey("IN_InvVolumeSize");
    FNameKey MainView = ComputeNameKey("MainViewRendering");
    FNameKey Inside = ComputeNameKey("MainViewRenderingCameraInsideVolume");
};

const FSoftVolumeKeys& SoftVolumeKeys()
{
    static const FSoftVolumeKeys keys;
    return keys;
}

// Returns null when there is no application.
FRenderer* FrontEnd()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetRenderer() : nullptr;
}

// (1/width, 1/height, 1/depth, 0) of the volume; zeros without one.
void InverseSize(const FRHITexture3D* volume, float out[4])
{
    // A 64x32x16 volume gives (1/64, 1/32, 1/16, 0).
    out[0] = volume ? 1.0f / float(volume->Width) : 0.0f;
    out[1] = volume ? 1.0f / float(volume->Height) : 0.0f;
    out[2] = volume ? 1.0f / float(volume->Depth) : 0.0f;
    out[3] = 0.0f;
}

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
} // namespace

void FSoftVolumeRenderer::BuildCube(FVolumeVertex (&vertices)[CubeVertexCount])
{
    // Face normals in the order +Z, -Z, +X, -X, +Y, -Y; each face fills six consecutive vertices.
    static const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // Corner signs of t1 and t2 in vertex order.
    static const float signs[6][2] = {{-1, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
    for (int face = 0; face < 6; ++face)
    {
        const float* n = normals[face];
        // The first four normals are perpendicular to Y, so Y serves as up. For the ±Y faces, Y
        // would be parallel to n and give a zero cross product, so Z is used.
        const float up[3] = {0.0f, face < 4 ? 1.0f : 0.0f, face < 4 ? 0.0f : 1.0f};
        float t1[3], t2[3];
        Cross(n, up, t1);
        // t1 = n × up and t2 = n × t1 are unit vectors perpendicular to n, so n ± t1 ± t2 lies on
        // the face. For face 0, t1 = (-1, 0, 0) and t2 = (0, -1, 0), so corner 0 is (1, 1, 1).
        Cross(n, t1, t2);
        const uint32_t packed = PackVolumeNormal(n[0], n[1], n[2]);
        for (int corner = 0; corner < 6; ++corner)
        {
            FVolumeVertex& vertex = vertices[face * 6 + corner];
            for (int axis = 0; axis < 3; ++axis)
                vertex.Position[axis] = n[axis] + signs[corner][0] * t1[axis] + signs[corner][1] * t2[axis];
            vertex.Normal = packed;
        }
    }
}

FSoftVolumeRenderer::FSoftVolumeRenderer(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, const char* effectName)
{
    FVolumeVertex cube[CubeVertexCount];
    BuildCube(cube);
    NeedsGeometryUpdate = 1;
    FApplication* application = FApplication::Get();
    if (FRHIDevice* device = application ? application->GetDevice() : nullptr)
    {
        // A zero dimension creates no volume texture; the code below checks Volume before using
        // it.
        if (width && height && depth)
            Volume = device->CreateTexture3D(width, height, depth, format, 1, false, false, false, true, false, false, false, false, 0);
        VertexBuffer = device->CreateVertexBuffer(sizeof(cube), false, false, false, true, false, 16, cube);
        Declaration = device->CreateVertexDeclaration();
        if (Volume)
            Volume->SetName(L"SoftVolumeRendererVolume");
        if (VertexBuffer)
            VertexBuffer->SetName(L"SoftVolumeRendererVB");
        AddVolumeVertexElements(Declaration.Get());
    }
    Material.Load(effectName);
    // Without a renderer, AlbedoTexture stays empty.
    if (FRenderer* renderer = FrontEnd())
        AlbedoTexture = FComPointer<FRHITexture>(renderer->GetDefaultAlbedo().Get());
    // Parameters must exist before UpdateMaterialHash, which returns early without them.
    Parameters.Attach(new FMaterialParams(this));
    UpdateMaterialHash();
    FEffect* effect = Material.GetEffect();
    // InsidePass stays null when the effect or technique is missing, and Draw then keeps the
    // handed-in renderstate.
    if (FEffectTechnique* inside = effect ? effect->FindTechnique(SoftVolumeKeys().Inside) : nullptr; inside && !inside->GetPasses().empty())
        InsidePass = inside->GetPasses().front();
}

FSoftVolumeRenderer::~FSoftVolumeRenderer()
{
    AlbedoTexture.Reset();
    Parameters.Reset();
    Material.Reset();
    Declaration.Reset();
    VertexBuffer.Reset();
    Volume.Reset();
}

void FSoftVolumeRenderer::SetAlbedoTexture(const FComPointer<FRHITexture>& texture)
{
    FRenderer* renderer = FrontEnd();
    // A null texture falls back to the renderer's default albedo, or to null when there is no
    // renderer.
    AlbedoTexture = texture ? texture : (renderer ? FComPointer<FRHITexture>(renderer->GetDefaultAlbedo().Get()) : nullptr);
    UpdateMaterialHash();
}

void FSoftVolumeRenderer::SetAlbedo(const FVector4DFloat& value)
{
    Albedo = value;
    UpdateMaterialHash();
}

void FSoftVolumeRenderer::SetEmission(const FVector4DFloat& value)
{
    Emission = value;
    UpdateMaterialHash();
}

void FSoftVolumeRenderer::SetRoughness(float value)
{
    Roughness = value;
    UpdateMaterialHash();
}

void FSoftVolumeRenderer::SetTracingSteps(int32_t value)
{
    TracingSteps = value;
    UpdateMaterialHash();
}

void FSoftVolumeRenderer::SetAbsorption(const FVector4DFloat& value)
{
    Absorption = value;
    UpdateMaterialHash();
}

// The hash covers the identities of the albedo and volume textures, not their contents, plus the
// raw bytes of each value. The byte counts assume 16-byte vectors and 4-byte Roughness and
// TracingSteps.
void FSoftVolumeRenderer::UpdateMaterialHash()
{
    if (!Parameters)
        return;
    FMD5Context context;
    FMD5Context::Begin(&context);
    const uint64_t albedo = uint64_t(reinterpret_cast<uintptr_t>(AlbedoTexture.Get()));
    const uint64_t volume = uint64_t(reinterpret_cast<uintptr_t>(Volume.Get()));
    context.UpdateBytes(&albedo, 8);
    context.UpdateBytes(&volume, 8);
    context.UpdateBytes(&Albedo, 16);
    context.UpdateBytes(&Emission, 16);
    context.UpdateBytes(&Roughness, 4);
    context.UpdateBytes(&Absorption, 16);
    context.UpdateBytes(&TracingSteps, 4);
    Parameters->ContentHash = context.FinishKey();
}

bool FSoftVolumeRenderer::IsCameraInside(FVectorXMV localPosition, float nearPlane)
{
    // The ±1 cube is widened by the near plane times InsideMargin. A near plane of 0.1 gives a
    // bound of 1 + 0.1 × InsideMargin.
    const float bound = 1.0f + nearPlane * InsideMargin;
    const float lanes[3] = {VectorGetX(localPosition), VectorGetY(localPosition), VectorGetZ(localPosition)};
    for (float lane : lanes)
        if (!(lane >= -bound && lane <= bound))
            return false;
    return true;
}

bool FSoftVolumeRenderer::FillMeshInstance(FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& world, const FRendererCamera& camera)
{
    if (!Material.FillMeshInstance(instance, world, Parameters.Get(), this, false, "Soft volume"))
        return false;
    // The eye in the cube's space (a point: w = 1).
    const FGenericMatrixXMV4x4& inverse = instance.ToWorldInverse;
    alignas(16) float eye[4];
    VectorStore(eye, camera.Eye);
    alignas(16) float rows[4][4];
    for (int r = 0; r < 4; ++r)
        VectorStore(rows[r], inverse.Rows[r]);
    float local[3];
    for (int axis = 0; axis < 3; ++axis)
        local[axis] = eye[0] * rows[0][axis] + eye[1] * rows[1][axis] + eye[2] * rows[2][axis] + rows[3][axis];
    // CameraInside is overwritten on every fill and read by Draw to choose the renderstate.
    CameraInside = IsCameraInside(VectorSet(local[0], local[1], local[2], 1.0f), camera.NearPlane);
    return true;
}

void FSoftVolumeRenderer::ApplyParametersToProgram(FRHILinkedProgram* program) const
{
    if (!program)
        return;
    const FSoftVolumeKeys& keys = SoftVolumeKeys();
    float inverseSize[4];
    // The inverse size is zeros when there is no volume texture.
    InverseSize(Volume.Get(), inverseSize);
    program->SetVector(keys.InvVolumeSize, inverseSize);
    program->SetVector(keys.Albedo, &Albedo.x);
    program->SetVector(keys.Emission, &Emission.x);
    program->SetFloat(keys.Roughness, Roughness);
    program->SetVector(keys.Absorption, &Absorption.x);
    program->SetInt(keys.TracingSteps, TracingSteps);
    program->SetResource(keys.TextureSlot0, AlbedoTexture.Get());
    program->SetResource(keys.TextureVolume, Volume.Get());
}

void FSoftVolumeRenderer::ApplyParametersToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const
{
    if (!shader || !state)
        return;
    const FSoftVolumeKeys& keys = SoftVolumeKeys();
    float inverseSize[4];
    InverseSize(Volume.Get(), inverseSize);
    shader->SetVector(keys.InvVolumeSize, state.Get(), inverseSize);
    shader->SetVector(keys.Albedo, state.Get(), &Albedo.x);
    shader->SetVector(keys.Emission, state.Get(), &Emission.x);
    shader->SetFloat(keys.Roughness, state.Get(), Roughness);
    shader->SetVector(keys.Absorption, state.Get(), &Absorption.x);
    shader->SetInt(keys.TracingSteps, state.Get(), TracingSteps);
    // Textures are bound only when the shader declares the parameter, while numeric values are
    // always set.
    if (shader->FindParameter(keys.TextureSlot0) >= 0)
        shader->SetResource(keys.TextureSlot0, state.Get(), AlbedoTexture.Get());
    if (shader->FindParameter(keys.TextureVolume) >= 0)
        shader->SetResource(keys.TextureVolume, state.Get(), Volume.Get());
}

void FSoftVolumeRenderer::UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights&, bool)
{
    // Regenerate is cleared before generating, so one request yields one generation. A null
    // context leaves the request pending.
    if (!Regenerate || !context)
        return;
    Regenerate = 0;
    if (Volume)
        GenerateVolume(context, Volume.Get());
}

// Finds which variant of which MainViewRendering pass the handed-in state is, and returns the same
// variant of the inside pass. It returns null when there is no match or no inside pass.
FRHIRenderstate* FSoftVolumeRenderer::FindInsideState(FRHIRenderstate* handedIn) const
{
    FEffect* effect = Material.GetEffect();
    FEffectTechnique* main = effect ? effect->FindTechnique(SoftVolumeKeys().MainView) : nullptr;
    if (!InsidePass || !main)
        return nullptr;
    for (FEffectPass* pass : main->GetPasses())
        for (uint32_t variant = 0; variant < FEffectPass::VariantCount; ++variant)
            if (pass->GetVariant(variant) == handedIn)
                return InsidePass->GetVariant(variant);
    return nullptr;
}

void FSoftVolumeRenderer::Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program, const FRendererBlendWeights&)
{
    if (!context || !VertexBuffer || !Declaration)
        return;
    // When no inside variant matches, the handed-in renderstate is used unchanged.
    if (CameraInside)
        if (FRHIRenderstate* inside = FindInsideState(renderstate))
            renderstate = inside;
    FRHIVertexBuffer* buffers[1] = {VertexBuffer.Get()};
    context->Draw(FRHIPT_TriangleList, renderstate, program, Declaration.Get(), buffers, 1, CubeVertexCount, 0);
}

// Instanced drawing is not available for this renderer; any call logs a fatal message.
void FSoftVolumeRenderer::DrawInstanced(uint32_t, FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Not supported !");
}
