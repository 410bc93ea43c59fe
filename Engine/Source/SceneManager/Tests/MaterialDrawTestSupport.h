#pragma once

// Drawing a mesh with a material effect of the data archive into a small target, with
// identity transforms so that object space is clip space.

#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHILinkedProgram.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMeshData.h"

#include <gtest/gtest.h>

inline FComPointer<FEffectManager> MakeArchiveEffectManager(FRHIDevice* device, FFileSystemManager* archive)
{
    FEffectSources sources;
    sources.Device = device;
    sources.ReadFile = [archive](const char* name, std::vector<uint8_t>& data) { return archive->ReadWholeFile(name, data); };
    FComPointer<FEffectManager> effects = MakeComPointer<FEffectManager>();
    effects->SetSources(sources);
    return effects;
}

// "FXUnlit" with emission (0.25, 0.5, 1, 1) over a white texture: covered pixels read
// (64, 128, 255, 255).
inline FComPointer<FSceneMaterial> MakeEmissiveUnlitMaterial(FRHIDevice* device, FEffectManager* effects)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Unlit", "Shaders/FXUnlit.efo", false, effects);
    const float emission[4] = {0.25f, 0.5f, 1.0f, 1.0f};
    material->Tweakables->AddValue(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission, nullptr);
    // The alpha holds the surface's distance from the camera along its view: a camera two units
    // before the drawn depths 0 to 1, looking along +z, puts 2 or more there, 1 in bytes.
    const float eye[4] = {0.0f, 0.0f, -2.0f, 1.0f}, view[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    material->Tweakables->AddValue(ComputeNameKey("IN_CameraPosition"), FRHIVT_Float, 4, 1, 16, eye, nullptr);
    material->Tweakables->AddValue(ComputeNameKey("IN_CameraDirection"), FRHIVT_Float, 4, 1, 16, view, nullptr);
    const uint32_t white = 0xFFFFFFFFu;
    FComPointer<FRHITexture> texture(
        device->CreateTexture2D(1, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false, 0, false, &white, 4)
            .Get());
    material->Tweakables->AddTexture(ComputeNameKey("IN_TextureSlot0"), texture, nullptr);
    return material;
}

// An RGBA8 colour target with a depth buffer.
struct FMaterialDrawTarget
{
    FMaterialDrawTarget(FRHIDevice* device, uint32_t width, uint32_t height)
    {
        Colour = device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false, true, 0,
            false);
        Depth = device->CreateTexture2D(width, height, FRHIPF_D32Float, 1, false, false, true, false, false, false, false, true, 0, false);
        Framebuffer = device->CreateFramebuffer("MaterialDraw");
        Framebuffer->SetColorAttachment(0, Colour.Get());
        Framebuffer->SetDepthAttachment(Depth.Get());
        EXPECT_TRUE(Framebuffer->Finalize());
    }

    // Clears to transparent black and depth 1, then draws the mesh with the technique's first
    // pass; skinCache, when given, is bound to "IN_SkinMatrixData".
    void Draw(FRHIContextPrimary* primary, FSceneMaterial* material, const char* techniqueName, FSceneMeshData* mesh,
        FRHIResource* skinCache = nullptr)
    {
        primary->BindFramebuffer(Framebuffer.Get());
        const float black[4] = {0, 0, 0, 0};
        Framebuffer->ClearColor(primary, 0, black);
        Framebuffer->ClearDepthStencil(primary, true, 1.0f, false, 0);
        FEffectTechnique* technique = material->Effect->FindTechnique(ComputeNameKey(techniqueName));
        EXPECT_NE(technique, nullptr) << techniqueName;
        if (technique)
        {
            FEffectPass* pass = technique->GetPasses()[0];
            pass->BeginUse(true);
            FRHILinkedProgram* program = pass->GetProgram();
            material->Tweakables->ApplyToProgram(program);
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            program->SetMatrix(ComputeNameKey("IN_ToWorldspace"), identity);
            program->SetMatrix(ComputeNameKey("IN_ToWorldspaceInverse"), identity);
            program->SetMatrix(ComputeNameKey("IN_CameraProjectionMatrix"), identity);
            if (skinCache)
                program->SetResource(ComputeNameKey("IN_SkinMatrixData"), skinCache);
            mesh->Draw(primary, pass->GetVariant(0), program, FRendererBlendWeights{});
            pass->EndUse();
        }
        primary->UnbindFramebuffer();
    }

    FComPointer<FRHITexture2D> Colour;
    FComPointer<FRHITexture2D> Depth;
    FComPointer<FRHIFramebuffer> Framebuffer;
};
