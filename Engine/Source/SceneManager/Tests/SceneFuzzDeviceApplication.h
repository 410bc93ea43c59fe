#pragma once

// What the scene-file fuzz target and its seed writer need for mesh data: an application
// holding a device without a window (the software Vulkan device will do), no data and no
// effects. The calling thread counts as the main thread, so GPU read-backs run inline.

#include "Application/Application.h"
#include "Application/WindowInterface.h"
#include "RHI/RHIDevice.h"
#include "Threading/Thread.h"

class FSceneFuzzDeviceApplication : public FApplication
{
public:
    FSceneFuzzDeviceApplication() : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0)
    {
        MainThreadId.store(uint64_t(FThread::GetCurrentThreadId()), std::memory_order_release);
        Device.Attach(new FRHIDevice);
        if (!Device->Init(false, 0, 0, &Offscreen, 4, false, 0xFFFFFFFFu, 0xFFFFFFFFu, false))
            Device.Reset();
    }
    ~FSceneFuzzDeviceApplication() override
    {
        if (Device)
            Device->Shutdown();
        Device.Reset();
        MainThreadId.store(0, std::memory_order_release);
    }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    // Lets the device finish and free what the last input released, as a frame would.
    void EndInput()
    {
        if (!Device)
            return;
        Device->WaitForGPU();
        Device->Update(0.0f);
    }

private:
    class FOffscreenWindow : public FWindowInterface
    {
    public:
        FWindowHandle GetHandle() override { return nullptr; }
        FWindowRect GetClientRect() override { return {0, 64, 0, 64}; }
        FWindowRect Resize(const FWindowRect& rect) override { return rect; }
        bool PumpMessages() override { return true; }
    };
    FOffscreenWindow Offscreen;
};
