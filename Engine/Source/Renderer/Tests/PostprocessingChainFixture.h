#pragma once

// The post-processing chain's tests: an application with the built data, its renderer and
// engine, float sources and cleared pooled targets read back as bytes.

#include "PostprocessingTestApplication.h"

#include "EffectSystem/EffectManager.h"
#include "RHI/RHIContext.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"

#include <algorithm>
#include <cmath>
#include <memory>

class FPostprocessingChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FPostprocessingTestApplication>();
        ASSERT_TRUE(App->Mounted);
        ASSERT_TRUE(App->DeviceReady);
        Renderer = App->StartRenderer();
        Engine = Renderer->GetPostprocessingEngine();
        ASSERT_TRUE(Engine && Engine->GetEffect());
        Context = App->GetDevice()->GetPrimaryContext();
    }
    void TearDown() override { App.reset(); }

    // A float RGBA source of w x h texels.
    FComPointer<FRHITexture2D> MakeSource(uint32_t w, uint32_t h, const std::vector<float>& rgba)
    {
        return App->GetDevice()->CreateTexture2D(w, h, FRHIPF_R32G32B32A32Float, 1, false, false, false, false, false, false, false,
            false, 0, false, rgba.data(), w * 16);
    }
    FComPointer<FRHITexture2D> MakeConstant(uint32_t w, uint32_t h, float r, float g, float b, float a)
    {
        std::vector<float> texels;
        for (uint32_t i = 0; i < w * h; ++i)
            texels.insert(texels.end(), {r, g, b, a});
        return MakeSource(w, h, texels);
    }
    FComPointer<FPooledRendertarget> Target(int32_t w, int32_t h, int32_t format = FRHIPF_R8G8B8A8UNorm)
    {
        FComPointer<FPooledRendertarget> target = Renderer->GetPooledRendertarget(w, h, 1, format, 0, format, 0, 0, 0, 0, 0, 0);
        const float zero[4] = {0, 0, 0, 0};
        Context->BindFramebuffer(target->GetFramebuffer());
        target->GetFramebuffer()->ClearColor(Context, 0, zero);
        Context->UnbindFramebuffer();
        return target;
    }
    FEffectPass* Pass(size_t technique, const char* name)
    {
        return Engine->GetEffect()->GetTechniques()[technique]->FindPass(ComputeNameKey(name));
    }
    std::vector<uint8_t> Read(FPooledRendertarget* target) { return ReadTextureThrough(App->GetDevice(), target->GetTexture()); }
    // One pass of the chain's effect over the source into the target, read back.
    std::vector<uint8_t> DrawPass(FEffectPass* pass, FRHITexture2D* source, FPooledRendertarget* target)
    {
        pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), source);
        float size[4];
        MakeTextureSizeVector(source, size);
        pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
        Engine->DrawQuad(pass, Context, target->GetFramebuffer(), nullptr);
        return Read(target);
    }

    // The full chain with only bloom on (classic or FFT) over a square source.
    std::vector<uint8_t> RunBloom(FRHITexture2D* source, float bloom, bool fft, uint32_t kernel = 0)
    {
        FPostprocessingSettings settings;
        settings.FFTBloom = fft ? 1 : 0;
        settings.FFTBloomKernelID = kernel;
        settings.BloomIntensity = bloom;
        settings.BloomClamp = 128.0f;
        settings.ChromaticFlares = 0.0f;
        settings.ChromaticAberration = 0.0f;
        settings.SharpenMask = 0.0f;
        FComPointer<FPooledRendertarget> target = Target(int32_t(source->Width), int32_t(source->Height));
        Engine->Process(source, settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return Read(target.Get());
    }

    std::unique_ptr<FPostprocessingTestApplication> App;
    FRenderer* Renderer = nullptr;
    FPostprocessingEngine* Engine = nullptr;
    FRHIContext* Context = nullptr;
};

// Every stage off: what is left is the composition.
inline FPostprocessingSettings QuietSettings()
{
    FPostprocessingSettings s;
    s.BloomIntensity = 0.0f;
    s.ChromaticFlares = 0.0f;
    s.ChromaticAberration = 0.0f;
    s.SharpenMask = 0.0f;
    return s;
}

inline int ToByte(double v)
{
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

