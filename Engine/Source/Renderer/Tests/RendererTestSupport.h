#pragma once

// A renderer on a device of our Direct3D 12 layer (validation on: a message fails the test),
// with its files served from an archive the test writes (so that names are found by key, as in
// the demo's archive) or from the built data archive, and an off-screen virtual framebuffer as
// the output that the tests read back.

#include "Application/Application.h"
#include "Core/Tests/TestDirectory.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/Tests/RHITestSupport.h"
#include "Renderer/Renderer.h"
#include "SystemContent/DDSWriter.h"
#include "ZipPacker/ZipWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class FRendererTestApplication : public FApplication
{
public:
    // dataPath empty: an archive of what Write adds, mounted by StartRenderer.
    // window null: an off-screen window without swap chain. enable2D: textures shared with 2D
    // drawing (text) can be made.
    FRendererTestApplication(const std::string& dataPath, uint32_t outputWidth, uint32_t outputHeight, FWindowInterface* window = nullptr,
        bool enable2D = false)
        : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0)
    {
        if (dataPath.empty())
        {
            Directory = std::make_unique<FTestDirectory>("renderer");
            Root = Directory->Get();
        }
        FileSystemManager.Attach(new FFileSystemManager);
        if (!dataPath.empty())
            Mounted = FileSystemManager->Mount(dataPath.c_str());
        FD3D12LayerOptions options;
        options.bEnableValidation = GRHIValidation;
        options.OnValidationMessage = FailOnRHIValidationMessage;
        SetD3D12LayerOptions(options);
        Device.Attach(new FRHIDevice);
        DeviceReady = Device->Init(false, 0, 0, window ? window : &TestWindow, 4, true, outputWidth, outputHeight, enable2D);
    }

    ~FRendererTestApplication() override
    {
        if (Renderer)
            Renderer->Shutdown();
        Renderer.Reset();
        if (Device)
            Device->Shutdown();
        Device.Reset();
        SetD3D12LayerOptions(FD3D12LayerOptions{});
        // The manager goes before the directory it serves, which goes with the members.
        FileSystemManager.Reset();
    }

    // Mounts the written files and creates and initialises the renderer.
    FRenderer* StartRenderer()
    {
        if (!Root.empty() && FileCount == 0)
            Mounted = FileSystemManager->Mount(Root.string().c_str()); // nothing written: an empty directory
        else if (!Root.empty())
        {
            const std::vector<uint8_t>& zip = Files.Finish();
            const std::filesystem::path archive = Root / "Data.zva";
            std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
            Mounted = FileSystemManager->Mount(archive.string().c_str());
            EXPECT_TRUE(Mounted);
        }
        Renderer.Attach(new FRenderer);
        EXPECT_TRUE(Renderer->Init());
        return Renderer.Get();
    }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Files.AddEntry("data/" + name, bytes.data(), bytes.size(), FZM_Stored);
        ++FileCount;
    }

    // A 4 x 4 DDS of one texel (red in the lowest byte).
    void WriteSolidTexture(const std::string& name, uint32_t texel)
    {
        Write(name, MakeDDS2D(4, 4, std::vector<uint32_t>(16, texel)));
    }

    // Takes the device from the application, so that frames run as without one, and gives it
    // back.
    FComPointer<FRHIDevice> TakeDevice()
    {
        FComPointer<FRHIDevice> device = Device;
        Device.Reset();
        return device;
    }
    void GiveDeviceBack(const FComPointer<FRHIDevice>& device) { Device = device; }

    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}
    void SetFrameDelta(float delta) { FrameDelta = delta; }
    void OnBeforePresent(bool sync, bool secondFlag) override { PresentFlags.push_back({sync, secondFlag}); }

    std::vector<std::array<bool, 2>> PresentFlags;

    // The output: the virtual framebuffer's RGBA8 texels, rows top to bottom.
    std::vector<uint8_t> ReadOutput() { return ReadTextureThrough(Device.Get(), Device->GetVirtualColorTexture()); }
    void ClearOutput(float r, float g, float b, float a) { Renderer->ClearOutputFramebuffer(FVector4DFloat(r, g, b, a)); }

    FZipWriter Files;
    uint32_t FileCount = 0;
    FTestWindow TestWindow;
    // Where the archive of what Write adds is written, a directory of the application's own.
    std::unique_ptr<FTestDirectory> Directory;
    std::filesystem::path Root;
    bool Mounted = false;
    bool DeviceReady = false;
};

inline uint32_t PackRGBA8(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

// RGBA of texel (x, y) of an image of the given width.
inline std::array<int, 4> TexelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y)
{
    const size_t at = (size_t(y) * width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}
