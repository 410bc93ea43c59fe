/*
 * Owns the engine subsystems: Init creates them in a fixed order, Update ticks each one per frame,
 * Render ends the frame and presents, and Shutdown stops and releases them. The constructor sets a
 * process-wide atomic pointer and the destructor clears it, so Get and the static Current
 * accessors can reach the instance. Other threads hand work to the main thread through
 * RunOnMainThread, which queues it in a mutex-guarded vector. Render and Shutdown drain that
 * vector on the thread Init recorded. An optional frame profiler wraps each frame: BeginFrame in
 * Update, EndFrame and the present timing in Render, and the printed table in Shutdown.
 */
#include "Application/Application.h"

#include "Application/EngineClock.h"
#include "Core/Log.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/Renderer.h"
#include "SceneManager/SceneManager.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "Threading/Scheduler.h"
#include "Threading/Thread.h"

#include <cstdio>

namespace
{
// Atomic, with release stores and acquire loads, so a thread calling Get sees a fully constructed
// instance or null.
std::atomic<FApplication*> GApplication{nullptr};

// Delta of the first two frames, before there is a previous time stamp to measure from.
constexpr float FirstFrameDelta = 1.0f / 16384.0f;

// The virtual framebuffer size of the fixed-size mode; ~0u asks for the window's size.
constexpr uint32_t FixedVirtualWidth = 1280;
constexpr uint32_t FixedVirtualHeight = 548;
constexpr uint32_t WindowSizedVirtual = 0xFFFFFFFFu;
} // namespace

void FMainThreadTask::Run()
{
    // Read before Done is set: from then on a poster may free an item it owns.
    const bool deleteAfterRun = DeleteAfterRun != 0;
    Function(Argument);
    // The acq_rel exchange makes Function's effects visible to a poster that sees Done become 1.
    Done.exchange(1, std::memory_order_acq_rel);
    if (deleteAfterRun)
        delete this;
}

FApplication::FApplication(FInstanceHandle instance, FWindowInterface* window, const char* dataPath,
                           const char* musicPath, bool fullscreen, int32_t adapterIndex, int32_t outputIndex,
                           int32_t maxAnisotropy, uint8_t enable2D, uint8_t fixedSizeVirtualFramebuffer)
    : Window(window),
      Instance(instance),
      DataPath(dataPath ? dataPath : ""),
      MusicPath(musicPath ? musicPath : ""),
      Fullscreen(fullscreen ? 1 : 0),
      AdapterIndex(adapterIndex),
      OutputIndex(outputIndex),
      MaxAnisotropy(maxAnisotropy),
      Enable2D(enable2D),
      FixedSizeVirtualFramebuffer(fixedSizeVirtualFramebuffer)
{
    // The store is unconditional, so the newest instance replaces any earlier registration.
    GApplication.store(this, std::memory_order_release);
}

FApplication::~FApplication()
{
    // Only the registered instance clears the pointer, so destroying a replaced instance leaves
    // the newer registration in place.
    if (GApplication.load(std::memory_order_acquire) != this)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Application pointer is bad !");
    else
        GApplication.store(nullptr, std::memory_order_release);
    // Items still queued belong to their posters: neither run nor freed here. The
    // subsystem pointers are released in reverse member order by their destructors.
}

FApplication* FApplication::Get()
{
    return GApplication.load(std::memory_order_acquire);
}

bool FApplication::Init()
{
    // Stored first, so any RunOnMainThread call made on this thread during the subsystem inits
    // below runs at once instead of queueing.
    MainThreadId.store(FThread::GetCurrentThreadId(), std::memory_order_release);

    FileSystemManager.Attach(new FFileSystemManager);
    if (!FileSystemManager->Mount(DataPath.c_str()))
        return false;

    Scheduler.Attach(new FScheduler);
    if (!Scheduler->Init())
        return false;

    Device.Attach(new FRHIDevice);
    const bool fixedSize = FixedSizeVirtualFramebuffer != 0;
    // With the fixed-size flag the device gets 1280 by 548; otherwise both sizes are
    // WindowSizedVirtual.
    if (!Device->Init(Fullscreen != 0, uint32_t(AdapterIndex), uint32_t(OutputIndex), Window, uint32_t(MaxAnisotropy),
                      true, fixedSize ? FixedVirtualWidth : WindowSizedVirtual,
                      fixedSize ? FixedVirtualHeight : WindowSizedVirtual, Enable2D != 0))
        return false;

    SoundSystem.Attach(new FSoundSystemRenderer);
    if (!SoundSystem->LoadMusic(MusicPath.c_str()))
        return false;

    EffectManager.Attach(new FEffectManager);
    if (!EffectManager->Init())
        return false;

    Renderer.Attach(new FRenderer);
    if (!Renderer->Init())
        return false;

    SceneManager.Attach(new FSceneManager);
    if (!SceneManager->Init())
        return false;

    OnInit();
    return true;
}

void FApplication::UpdateTimer()
{
    const double now = GetEngineTime();
    // A LastFrameTime of 0 means there is no earlier stamp. Otherwise the delta is the gap, for
    // example 12.50 minus 12.48 gives 0.02.
    if (LastFrameTime == 0.0)
        FrameDelta = FirstFrameDelta;
    else
        FrameDelta = float(now - LastFrameTime);
    LastFrameTime = now;
}

void FApplication::EnableFrameProfiler()
{
    // Does nothing if a profiler already exists or there is no device or primary context. A
    // profiler that fails IsValid is dropped, so a later call can try again.
    if (FrameProfiler || !Device || !Device->GetPrimaryContext())
        return;
    FrameProfiler = MakeComPointer<FFrameProfiler>(Device.Get(), Device->GetPrimaryContext());
    if (!FrameProfiler->IsValid())
        FrameProfiler.Reset();
}

bool FApplication::Update()
{
    // Begun before the timer and the subsystem updates, so the profiled frame includes them.
    if (FrameProfiler)
        FrameProfiler->BeginFrame();
    UpdateTimer();

    if (FileSystemManager)
        FileSystemManager->Update(FrameDelta);
    if (Scheduler)
        Scheduler->Update(FrameDelta);
    if (Device)
        Device->Update(FrameDelta);
    if (SoundSystem)
        SoundSystem->Update(FrameDelta);
    if (Renderer)
        Renderer->Update(FrameDelta);
    if (SceneManager)
        SceneManager->Update(FrameDelta);
    // Updated last and without the delta, after the scene manager.
    if (EffectManager)
        EffectManager->Update();

    return OnFrame(FrameDelta);
}

bool FApplication::Render(FWindowInterface* targetWindow, bool vsync, bool followWindowSize)
{
    if (Renderer)
        Renderer->FinishFrame(vsync, followWindowSize);

    // Queued tasks run after the end-of-frame pass and before the context state is cleared and the
    // frame is presented.
    DrainMainThreadQueue();

    if (Device && Device->GetPrimaryContext())
        Device->GetPrimaryContext()->ClearState();

    // At most one reload per Render. A request made while OnEffectsReloaded runs is lost, because
    // the flag is cleared afterwards.
    if (ReloadEffectsRequested)
    {
        if (EffectManager)
            EffectManager->ReloadEffects(nullptr);
        OnEffectsReloaded();
        ReloadEffectsRequested = 0;
    }

    if (!FrameProfiler)
        return Device ? Device->Present(targetWindow, vsync, followWindowSize) : false;
    // The frame's stamps are resolved before the present submits the frame.
    FrameProfiler->EndFrame();
    // Present time is measured only when a profiler exists.
    const double presentStart = GetEngineTime();
    const bool result = Device ? Device->Present(targetWindow, vsync, followWindowSize) : false;
    FrameProfiler->SetPresentMilliseconds((GetEngineTime() - presentStart) * 1000.0);
    return result;
}

void FApplication::Shutdown()
{
    // The profiler is flushed, printed and released before OnShutdown and before the device it was
    // made with shuts down.
    if (FrameProfiler)
    {
        FrameProfiler->Flush();
        const std::string table = FrameProfiler->FormatTable();
        std::fwrite(table.data(), 1, table.size(), stdout);
        std::fflush(stdout);
        FrameProfiler.Reset();
    }
    OnShutdown();
    // Work already queued runs while every subsystem is still up.
    DrainMainThreadQueue();

    if (SceneManager)
        SceneManager->Shutdown();
    if (Renderer)
        Renderer->Shutdown();
    if (SoundSystem)
        SoundSystem->Shutdown();
    if (EffectManager)
        EffectManager->Shutdown();
    if (Scheduler)
        Scheduler->Shutdown();
    if (FileSystemManager)
        FileSystemManager->Shutdown();

    // Work posted while the subsystems stopped.
    DrainMainThreadQueue();

    // Renderer, scene manager and effect manager are released before the device is shut down and
    // released.
    Renderer.Reset();
    SceneManager.Reset();
    EffectManager.Reset();
    if (Device)
    {
        Device->Shutdown();
        Device.Reset();
    }
    SoundSystem.Reset();
    FileSystemManager.Reset();
    Scheduler.Reset();

    // With the id cleared, RunOnMainThread queues from any thread whose id is not 0. Those items
    // wait for a later drain.
    MainThreadId.store(0, std::memory_order_release);
}

void FApplication::RunOnMainThread(FMainThreadTask* task)
{
    // A null task is ignored.
    if (!task)
        return;
    if (uint64_t(FThread::GetCurrentThreadId()) == MainThreadId.load(std::memory_order_acquire))
    {
        task->Run();
        return;
    }
    // The caller does not wait. It can poll the task's Done field to learn when the task has run.
    std::lock_guard<std::mutex> lock(MainThreadQueueLock);
    MainThreadQueue.push_back(task);
}

void FApplication::DrainMainThreadQueue()
{
    // Takes one item per lock and runs it unlocked. Items posted meanwhile, even by a running
    // task, are run in the same drain. The loop returns only when the queue is empty.
    for (;;)
    {
        FMainThreadTask* task;
        {
            std::lock_guard<std::mutex> lock(MainThreadQueueLock);
            if (MainThreadQueue.empty())
                return;
            task = MainThreadQueue.front();
            MainThreadQueue.erase(MainThreadQueue.begin());
        }
        task->Run();
    }
}
