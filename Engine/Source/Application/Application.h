#pragma once

#include "Core/ComPointer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FWindowInterface;
class FFileSystemManager;
class FSceneManager;
class FRenderer;
class FRHIDevice;
class FSoundSystemRenderer;
class FScheduler;
class FEffectManager;
class FFrameProfiler;
struct ID3D12GraphicsCommandList;

// The module instance handle of the executable (opaque to the engine).
using FInstanceHandle = void*;

// A piece of work that must run on the main thread. The poster owns it unless
// DeleteAfterRun is set; then it must come from the global operator new and is freed
// after it ran.
struct FMainThreadTask
{
    std::function<void(void*)> Function;
    void* Argument = nullptr;
    // 0 until Function has returned, then 1.
    std::atomic<int32_t> Done{0};
    uint8_t DeleteAfterRun = 0;

    // Calls Function with Argument (an empty Function throws std::bad_function_call),
    // sets Done and, with DeleteAfterRun, frees the item.
    void Run();
};

// The application base: owns the engine subsystems, keeps the frame timer and runs the
// main-thread queue. One instance per process, reachable through Get.
class FApplication
{
public:
    // Becomes the global instance, whatever instance was registered before.
    FApplication(FInstanceHandle instance, FWindowInterface* window, const char* dataPath, const char* musicPath,
                 bool fullscreen, int32_t adapterIndex, int32_t outputIndex, int32_t maxAnisotropy, uint8_t enable2D,
                 uint8_t fixedSizeVirtualFramebuffer);
    FApplication(const FApplication&) = delete;
    FApplication& operator=(const FApplication&) = delete;
    // "Application pointer is bad !" when another object is the global instance.
    virtual ~FApplication();

    static FApplication* Get();
    // The running application's subsystems, or null without one (tools and tests run the
    // engine's pieces without an application).
    static FRHIDevice* CurrentDevice()
    {
        FApplication* application = Get();
        return application ? application->GetDevice() : nullptr;
    }
    static FFileSystemManager* CurrentFileSystem()
    {
        FApplication* application = Get();
        return application ? application->GetFileSystemManager() : nullptr;
    }
    static FEffectManager* CurrentEffectManager()
    {
        FApplication* application = Get();
        return application ? application->GetEffectManager() : nullptr;
    }
    static FRenderer* CurrentRenderer()
    {
        FApplication* application = Get();
        return application ? application->GetRenderer() : nullptr;
    }

    // Creates the subsystems in order on the calling thread, which becomes the main thread.
    // False at the first subsystem that fails; what was created stays held.
    bool Init();
    // The frame timer, the subsystems' per-frame updates, then OnFrame. False ends the run.
    bool Update();
    // End-of-frame pass, main-thread queue, reload on request, present. Returns the
    // device's Present result.
    bool Render(FWindowInterface* targetWindow, bool vsync, bool followWindowSize);
    // Stops and releases the subsystems in order; work posted meanwhile still runs.
    void Shutdown();

    // Times each frame's GPU event scopes, main-thread work and present from the next frame
    // on (the device must exist); Shutdown writes the table of where the time went to
    // standard output. Nothing is stamped without it.
    void EnableFrameProfiler();
    FFrameProfiler* GetFrameProfiler() const { return FrameProfiler.Get(); }

    // From the main thread the item runs at once; from any other thread it is queued and
    // runs, oldest first, at the next drain. Never waits.
    void RunOnMainThread(FMainThreadTask* task);
    // The frame-timer step of Update on its own.
    void UpdateTimer();

    virtual void OnInit() = 0;
    virtual void OnEffectsReloaded() {}
    virtual bool OnFrame(float frameDelta) = 0;
    // Called first by the renderer's end-of-frame pass with the two flags of the present call.
    virtual void OnBeforePresent(bool sync, bool secondFlag) {}
    virtual bool HasUI() { return false; }
    // Adjusts rect {left, right, top, bottom} on the 1600x900 canvas into which the
    // virtual framebuffer is drawn; true to draw it.
    virtual bool GetVirtualFramebufferRect(float rect[4]) { return false; }
    // Draws the UI with the native command list prepared for outside drawing; true when it drew.
    virtual bool DrawUI(ID3D12GraphicsCommandList* commandList) { return false; }
    virtual void OnShutdown() = 0;
    virtual FInstanceHandle GetInstance() { return Instance; }
    virtual FWindowInterface* GetWindow() { return Window; }

    FFileSystemManager* GetFileSystemManager() const { return FileSystemManager.Get(); }
    FSceneManager* GetSceneManager() const { return SceneManager.Get(); }
    FRenderer* GetRenderer() const { return Renderer.Get(); }
    FRHIDevice* GetDevice() const { return Device.Get(); }
    FSoundSystemRenderer* GetSoundSystem() const { return SoundSystem.Get(); }
    FScheduler* GetScheduler() const { return Scheduler.Get(); }
    FEffectManager* GetEffectManager() const { return EffectManager.Get(); }

    float GetFrameDelta() const { return FrameDelta; }
    double GetLastFrameTime() const { return LastFrameTime; }
    const std::string& GetDataPath() const { return DataPath; }
    const std::string& GetMusicPath() const { return MusicPath; }
    bool IsFullscreen() const { return Fullscreen != 0; }
    uint64_t GetMainThreadId() const { return MainThreadId.load(std::memory_order_acquire); }
    void RequestReloadEffects() { ReloadEffectsRequested = 1; }

protected:
    void DrainMainThreadQueue();

    FWindowInterface* Window;
    FInstanceHandle Instance;
    double LastFrameTime = 0.0;
    float FrameDelta = 0.0f;
    std::string DataPath;
    std::string MusicPath;
    uint8_t Fullscreen;
    int32_t AdapterIndex;
    int32_t OutputIndex;
    int32_t MaxAnisotropy;
    std::atomic<uint64_t> MainThreadId{0};
    uint8_t ReloadEffectsRequested = 0;
    uint8_t Enable2D;
    uint8_t FixedSizeVirtualFramebuffer;

    // Destroyed in reverse order, like the explicit releases of the destructor.
    FComPointer<FFileSystemManager> FileSystemManager;
    FComPointer<FSceneManager> SceneManager;
    FComPointer<FRenderer> Renderer;
    FComPointer<FRHIDevice> Device;
    FComPointer<FSoundSystemRenderer> SoundSystem;
    FComPointer<FScheduler> Scheduler;
    FComPointer<FEffectManager> EffectManager;
    FComPointer<FFrameProfiler> FrameProfiler;

    // Held only while an item is appended or taken, never while one runs.
    std::mutex MainThreadQueueLock;
    std::vector<FMainThreadTask*> MainThreadQueue;
};
