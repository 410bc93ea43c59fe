/*
 * Renders the volumetric lighting of visible lights at half resolution, then blends it onto the
 * full-size scene framebuffer. RenderVolumetricLights prepares the half-size target and, when the
 * caller has not, downsamples depth into it. It shrinks the view's viewport to the half size for
 * the light loop and restores it before composing. Each light with VolumetricLight set chooses an
 * effect variant from its feature bits, and a technique and proxy geometry from its type. It then
 * gets its per-frame and per-light shader inputs and is drawn. Shader input names are hashed once
 * into a function-local static shared by every call.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "EffectSystem/Effect.h"
#include "Renderer/SceneRenderView.h"
#include "RHI/RHIContext.h"
#include "RHI/RHILinkedProgram.h"
#include "Renderer/ProgramValues.h"

#include <algorithm>

namespace
{
// The Techniques order is part of the selection in RenderVolumetricLights: 0/1 spot
// outside/inside, 2/3 point, 4 directional, 5/6 rect outside/inside. Reordering the names changes
// which technique each light gets.
struct FVolumetricKeys
{
    FNameKey LightsInformationsData = ComputeNameKey("IN_LightsInformationsData");
    FNameKey BackBufferTexture = ComputeNameKey("IN_BackBufferTexture");
    FNameKey ShadowmapsAtlas = ComputeNameKey("IN_ShadowmapsAtlas");
    FNameKey Time = ComputeNameKey("IN_Time");
    FNameKey ViewportSize = ComputeNameKey("IN_ViewportSize");
    FNameKey CameraPosition = ComputeNameKey("IN_CameraPosition");
    FNameKey CameraDirection = ComputeNameKey("IN_CameraDirection");
    FNameKey CameraNearFarAndFOV = ComputeNameKey("IN_CameraNearFarAndFOV");
    // Paired by index with the matrices array built in RenderVolumetricLights, so both lists must
    // keep the same order.
    FNameKey Matrices[6] = {ComputeNameKey("IN_CameraMatrix"), ComputeNameKey("IN_CameraMatrixInverse"),
        ComputeNameKey("IN_ProjectionMatrix"), ComputeNameKey("IN_ProjectionMatrixInverse"), ComputeNameKey("IN_CameraProjectionMatrix"),
        ComputeNameKey("IN_CameraProjectionMatrixInverse")};
    FNameKey WorldUpAxis = ComputeNameKey("IN_WorldUpAxis");
    FNameKey LightIndex = ComputeNameKey("IN_LightIndex");
    FNameKey VolumeSamplesCount = ComputeNameKey("IN_VolumeSamplesCount");
    FNameKey ScatteringCoef = ComputeNameKey("IN_ScatteringCoef");
    FNameKey ExtinctionCoef = ComputeNameKey("IN_ExtinctionCoef");
    FNameKey SkyExtinctionCoef = ComputeNameKey("IN_SkyExtinctionCoef");
    FNameKey MieG = ComputeNameKey("IN_MieG");
    FNameKey HeightScale = ComputeNameKey("IN_HeightScale");
    FNameKey GroundLevel = ComputeNameKey("IN_GroundLevel");
    FNameKey NoiseVelocity = ComputeNameKey("IN_VolumetricNoiseVelocity");
    // Paired by index with the noise array of per-light values in RenderVolumetricLights.
    FNameKey Noise[5] = {ComputeNameKey("IN_VolumetricNoiseFrequency"), ComputeNameKey("IN_VolumetricNoiseLacunarity"),
        ComputeNameKey("IN_VolumetricNoiseGain"), ComputeNameKey("IN_VolumetricNoiseOutputScale"),
        ComputeNameKey("IN_VolumetricNoiseOutputBias")};
    FNameKey ToWorldspace = ComputeNameKey("IN_ToWorldspace");
    FNameKey ToWorldspaceInverse = ComputeNameKey("IN_ToWorldspaceInverse");
    FNameKey Techniques[7] = {ComputeNameKey("SpotLightOutside"), ComputeNameKey("SpotLightInside"), ComputeNameKey("PointLightOutside"),
        ComputeNameKey("PointLightInside"), ComputeNameKey("DirectionalLight"), ComputeNameKey("RectLightOutside"),
        ComputeNameKey("RectLightInside")};
};

// The keys are computed once, on the first call, instead of hashing every name for every light
// every frame.
const FVolumetricKeys& VolumetricKeys()
{
    static const FVolumetricKeys keys;
    return keys;
}

} // namespace

// Bit 1 is height fog, bit 2 is noise, and bit 4 is shadows, set only when the light casts shadows
// and has a shadow view. The result, 0 to 7, indexes VolumetricLightEffects. For example, fog plus
// shadows with ShadowViewIndex 3 gives 1 | 4 = 5.
uint32_t FSceneRenderer::VolumetricEffectIndex(const FRendererLight& light)
{
    return (light.HeightFog ? 1u : 0u) | (light.VolumetricNoise ? 2u : 0u) | (light.CastsShadows && light.ShadowViewIndex != -1 ? 4u : 0u);
}

// A stored 0 becomes 1, and anything above MaxVolumeSamples becomes MaxVolumeSamples.
uint32_t FSceneRenderer::ClampVolumeSamples(uint32_t samples)
{
    return std::clamp(samples, 1u, MaxVolumeSamples);
}

void FSceneRenderer::RenderVolumetricLights(FRHIContext* context, FSceneRenderView& view, bool halfDepthReady)
{
    FRHIGPUEventScope event(context, L"VolumetricLights");
    context->UnbindFramebuffer();
    // When half-resolution depth is not ready, depth is cleared to 1.0 here and rebuilt by the
    // downsample draw below. Otherwise the existing depth is kept and only color is cleared.
    if (!halfDepthReady)
        HalfSceneFramebuffer->ClearDepthStencil(context, true, 1.0f, false, 0);
    // Color starts as black with alpha 1 before any light adds to it.
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    HalfSceneFramebuffer->ClearColor(context, 0, clear);
    BindWithViewport(context, HalfSceneFramebuffer.Get());
    // The full size is saved because the view's width and height are overwritten with the half
    // target's size, so that the viewport constants describe the target being drawn. They must be
    // put back before leaving, as is done after the loop.
    const float fullWidth = view.ViewportWidth, fullHeight = view.ViewportHeight;
    view.ViewportWidth = float(HalfSceneFramebuffer->GetWidth());
    view.ViewportHeight = float(HalfSceneFramebuffer->GetHeight());
    if (!halfDepthReady)
        DrawScreenQuad(context, DepthDownsampleRenderstate.Get(), DepthDownsampleProgram.Get());

    const FVolumetricKeys& keys = VolumetricKeys();
    // With no shadow atlas, a null resource is bound and the shadow bit is dropped from the
    // variant index.
    FRHITexture2D* atlas = ShadowAtlas ? ShadowAtlas->GetTexture() : nullptr;
    // Size plus reciprocals: a 960x540 half target gives (960, 540, 1/960, 1/540).
    const float viewport[4] = {view.ViewportWidth, view.ViewportHeight, 1.0f / view.ViewportWidth, 1.0f / view.ViewportHeight};
    // FOV is multiplied by pi/180, turning degrees into radians; the fourth lane is 0.
    const float planes[4] = {view.Near, view.Far, view.FOV * 0.017453294f, 0.0f};
    const FGenericMatrixXMV4x4* matrices[6] = {&view.CameraMatrix, &view.CameraMatrixInverse, &view.ProjectionMatrix,
        &view.ProjectionMatrixInverse, &view.CameraProjectionMatrix, &view.CameraProjectionMatrixInverse};
    // The loop index i, not a count of drawn lights, is sent as IN_LightIndex, so skipped lights
    // leave gaps in the indices used.
    for (size_t i = 0; i < VisibleLights.size(); ++i)
    {
        const FRendererLight& light = *VisibleLights[i];
        if (!light.VolumetricLight)
            continue;
        FRHIGPUEventScope lightEvent(context, L"VolumetricLight");
        uint32_t index = VolumetricEffectIndex(light);
        // Without an atlas there is no shadow to sample.
        if (!atlas)
            index &= ~4u;
        // A light whose variant has no effect loaded is skipped without drawing.
        FEffect* effect = VolumetricLightEffects[index].Get();
        if (!effect)
            continue;
        // CameraInside picks the inside technique for spot, point and rect lights; directional
        // lights have only one technique.
        const bool inside = light.CameraInside != 0;
        FRHIVertexBuffer* buffer = nullptr;
        uint32_t vertexCount = 0;
        FNameKey technique = 0;
        // Spot lights draw the cone, and point and rect lights the sphere. Directional lights draw
        // the screen quad as two triangles of 3 vertices. Any other type leaves technique 0 and is
        // skipped below.
        switch (light.Type)
        {
        case FRLT_Spot:
            technique = keys.Techniques[inside ? 1 : 0];
            buffer = LightVolumeConeBuffer.Get();
            vertexCount = LightVolumeConeVertexCount;
            break;
        case FRLT_Point:
            technique = keys.Techniques[inside ? 3 : 2];
            buffer = LightVolumeSphereBuffer.Get();
            vertexCount = LightVolumeSphereVertexCount;
            break;
        case FRLT_Directional:
            technique = keys.Techniques[4];
            buffer = ScreenQuadBuffer.Get();
            vertexCount = 6;
            break;
        case FRLT_Rect:
            technique = keys.Techniques[inside ? 6 : 5];
            buffer = LightVolumeSphereBuffer.Get();
            vertexCount = LightVolumeSphereVertexCount;
            break;
        default:
            break;
        }
        // Only the first pass of the technique is used; a technique without passes skips the
        // light.
        FEffectTechnique* found = technique ? effect->FindTechnique(technique) : nullptr;
        if (!found || found->GetPasses().empty())
            continue;
        FEffectPass* pass = found->GetPasses()[0];
        // BeginUse is always paired with the EndUse after the block, even when the draw itself is
        // skipped.
        pass->BeginUse(true);
        FRHILinkedProgram* program = pass->GetProgram();
        // A draw needs a linked program, proxy geometry and a nonzero vertex count; missing any
        // one skips only the draw.
        if (program && buffer && vertexCount)
        {
            // LightsInformationIndex selects which of the light information textures is current.
            program->SetResource(keys.LightsInformationsData, LightsInformationTextures[LightsInformationIndex].Get());
            // The march reads the scene's distances in the copy's alpha.
            program->SetResource(keys.BackBufferTexture, GetSceneColorCopy(context));
            program->SetResource(keys.ShadowmapsAtlas, atlas);
            SetProgramVector(program, keys.Time, TimeParameters);
            program->SetVector(keys.ViewportSize, viewport);
            SetProgramVector(program, keys.CameraPosition, view.Position);
            SetProgramVector(program, keys.CameraDirection, view.Direction);
            program->SetVector(keys.CameraNearFarAndFOV, planes);
            for (int m = 0; m < 6; ++m)
                SetProgramMatrix(program, keys.Matrices[m], *matrices[m]);
            SetProgramVector(program, keys.WorldUpAxis, WorldUpAxis);
            program->SetInt(keys.LightIndex, int32_t(i));
            // The shaders march this many steps per pixel: a setting cannot make it unbounded.
            program->SetInt(keys.VolumeSamplesCount, int32_t(ClampVolumeSamples(light.VolumeSamplesCount)));
            program->SetFloat(keys.ScatteringCoef, light.ScatteringCoef);
            program->SetFloat(keys.ExtinctionCoef, light.ExtinctionCoef);
            program->SetFloat(keys.SkyExtinctionCoef, light.SkyExtinctionCoef);
            const float g = light.MieG;
            // Precomputed from the light's g: g = 0.5 gives (0.75, 1.25, 1.0, 0.07957747).
            const float mie[4] = {1.0f - g * g, 1.0f + g * g, 2.0f * g, 0.07957747f};
            program->SetVector(keys.MieG, mie);
            program->SetFloat(keys.HeightScale, light.HeightScale);
            program->SetFloat(keys.GroundLevel, light.GroundLevel);
            const float velocity[4] = {light.VolumetricNoiseVelocity.x, light.VolumetricNoiseVelocity.y, light.VolumetricNoiseVelocity.z, 0.0f};
            program->SetVector(keys.NoiseVelocity, velocity);
            const float noise[5] = {light.VolumetricNoiseFrequency, light.VolumetricNoiseLacunarity, light.VolumetricNoiseGain,
                light.VolumetricNoiseOutputScale, light.VolumetricNoiseOutputBias};
            for (int n = 0; n < 5; ++n)
                program->SetFloat(keys.Noise[n], noise[n]);
            // GetVolumeMatrices fills the light volume's to-world matrix and its inverse, which
            // are bound as the ToWorldspace pair.
            FGenericMatrixXMV4x4 toWorld, toVolume;
            light.GetVolumeMatrices(toWorld, toVolume);
            SetProgramMatrix(program, keys.ToWorldspace, toWorld);
            SetProgramMatrix(program, keys.ToWorldspaceInverse, toVolume);
            FRHIVertexBuffer* buffers[1] = {buffer};
            // Every proxy, cone and sphere included, is drawn with ScreenQuadDeclaration as the
            // layout of a single vertex stream.
            context->Draw(FRHIPT_TriangleList, pass->GetVariant(0), program, ScreenQuadDeclaration.Get(), buffers, 1, vertexCount, 0);
        }
        pass->EndUse();
    }
    // The viewport saved before the loop is restored here, before the full-size compose pass.
    context->UnbindFramebuffer();
    view.ViewportWidth = fullWidth;
    view.ViewportHeight = fullHeight;

    // The compose pass draws a screen quad into the full-size scene framebuffer using
    // ComposeVolumetricsRenderstate and ComposeProgram.
    FRHIGPUEventScope compose(context, L"ComposeVolumetrics");
    BindWithViewport(context, SceneFramebuffer.Get());
    DrawScreenQuad(context, ComposeVolumetricsRenderstate.Get(), ComposeProgram.Get());
}
