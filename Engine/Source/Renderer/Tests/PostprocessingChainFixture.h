#pragma once

// The post-processing chain's tests: an application with the built data (or with only the
// chain's own files, some left out), its renderer and engine, float sources and cleared pooled
// targets read back as bytes.

#include "PostprocessingTestApplication.h"

#include "EffectSystem/EffectManager.h"
#include "RHI/RHIContext.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

// An application holding only the post-processing content of the built data, less the files
// left out: without the lens dirt the bloom is added as it is.
class FPostprocessingContentTest : public FPostprocessingChainTest
{
protected:
    void SetUp() override {}
    void Start(const std::vector<std::string>& leftOut, const std::function<void(FPostprocessingTestApplication&)>& more = {})
    {
        App = std::make_unique<FPostprocessingTestApplication>(64, 64, "");
        ASSERT_TRUE(App->DeviceReady);
        ASSERT_TRUE(WritePostprocessingContent(*App, leftOut));
        if (more)
            more(*App);
        Renderer = App->StartRenderer();
        Engine = Renderer->GetPostprocessingEngine();
        ASSERT_TRUE(Engine && Engine->GetEffect());
        Context = App->GetDevice()->GetPrimaryContext();
    }
    // The chain into a float target of the source's size, its texels read back.
    std::vector<uint8_t> RunFloat(FRHITexture2D* source, FPostprocessingSettings settings,
        std::vector<FPostprocessingStep>* steps = nullptr)
    {
        FComPointer<FPooledRendertarget> target = Target(int32_t(source->Width), int32_t(source->Height), FRHIPF_R32G32B32A32Float);
        Engine->SetStepRecorder(steps);
        Engine->Process(source, settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        Engine->SetStepRecorder(nullptr);
        return Read(target.Get());
    }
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

