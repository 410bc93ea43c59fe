#pragma once

// A renderer test application over the built data archive with an effect manager: what the
// post-processing chain needs (its effect and the system content).

#include "RendererTestSupport.h"

#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"

#include <algorithm>
#include <string>
#include <vector>

class FPostprocessingTestApplication : public FRendererTestApplication
{
public:
    // dataPath empty: the files written before StartRenderer (see WritePostprocessingContent).
    FPostprocessingTestApplication(uint32_t outputWidth = 64, uint32_t outputHeight = 64, const std::string& dataPath = "Data.exe")
        : FRendererTestApplication(dataPath, outputWidth, outputHeight)
    {
        EffectManager.Attach(new FEffectManager);
        EffectManager->Init();
    }
    ~FPostprocessingTestApplication() override
    {
        if (Renderer)
            Renderer->Shutdown();
        Renderer.Reset();
        if (EffectManager)
            EffectManager->Shutdown();
        EffectManager.Reset();
    }
};

// The files the post-processing engine loads, taken from the built data.
inline const std::vector<std::string>& PostprocessingContentFiles()
{
    static const std::vector<std::string> files = {"Shaders/SYSPostprocessing.efo.dx11", "System/defaultcolorlockup.dds",
        "System/DefaultChromaticFlareGradient.dds", "System/BlueChromaticFlareGradient.dds", "System/PinkChromaticFlareGradient.dds",
        "System/DefaultLensDirt.jpg", "System/DefaultBokehShape.dds", "System/FFTBloomKernel0.dds", "System/FFTBloomKernel1.dds",
        "Shaders/SYSBokehExtractor.efo.dx11", "Shaders/SYSBokehSetup.efo.dx11", "Shaders/SYSFFTBloomVertical.efo.dx11",
        "Shaders/SYSFFTBloomConvolution.efo.dx11", "Shaders/SYSFFTBloomKernelTransform.efo.dx11",
        "Shaders/SYSFFTBloomTwoForOneForwardHorizontal.efo.dx11", "Shaders/SYSFFTBloomTwoForOneInverseHorizontal.efo.dx11"};
    return files;
}

// Writes the post-processing files of the built data into an application made with an empty
// data path, all but those left out. False when one could not be read.
inline bool WritePostprocessingContent(FRendererTestApplication& app, const std::vector<std::string>& leftOut)
{
    FComPointer<FFileSystemManager> built;
    built.Attach(new FFileSystemManager);
    if (!built->Mount("Data.exe"))
        return false;
    for (const std::string& name : PostprocessingContentFiles())
    {
        if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end())
            continue;
        std::vector<uint8_t> bytes;
        if (!built->ReadWholeFile(name.c_str(), bytes))
            return false;
        app.Write(name, bytes);
    }
    return true;
}
