/*
 * Drives the demo's frames. For the first seven frames only the loading text is drawn. The eighth
 * creates the scene renderer, the optional loading picture and the player. Each later frame does
 * one of three things: it prepares the player's next effect, keeps the loading screen up until its
 * timer runs out, or renders the composition. LoadingTimer is shared by three methods:
 * CreatePlayer arms it, DrawLoadingScreen starts the jingle and counts it down, and OnFrame holds
 * playback back until it reaches 0. The player reads time through PlayClock, which by default is
 * the music position, and the run ends once that clock comes within 0.1 s of the music's length.
 */
#include "QUIBApplication.h"

#include "Core/Log.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayer.h"
#include "RHI/RHIDevice.h"
#include "Renderer/Renderer.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "Threading/Thread.h"

#include <algorithm>

namespace
{
// LoadingTimer above this means the loading picture is up but the jingle has not been started;
// CreatePlayer arms the timer at 2,000,000 to get there.
constexpr float JingleNotStarted = 1000000.0f;
// The most the loading timer moves in one frame, so a long frame cannot cut the loading screen
// short: 6 s always takes about 120 frames, at 0.05 s or at 0.5 s a frame.
constexpr float MaxLoadingStep = 0.05f;
constexpr float DefaultLoadingSeconds = 6.0f;
constexpr float EndBeforeMusicEnd = 0.1f;
}

float FQUIBApplication::FSoundTimeProvider::GetTime()
{
    // Without a sound system the clock reads 0, so the player still gets a time.
    FSoundSystemRenderer* sound = FApplication::Get()->GetSoundSystem();
    return sound ? sound->GetTime() : 0.0f;
}

FQUIBApplication::FQUIBApplication(FInstanceHandle instance, FWindowInterface* window, const char* dataPath,
                                   const char* musicPath, bool fullscreen, int32_t adapterIndex, int32_t outputIndex,
                                   int32_t maxAnisotropy, uint8_t rayTracing, int32_t sceneRendererParameter1,
                                   int32_t sceneRendererParameter2)
    : FApplication(instance, window, dataPath, musicPath, fullscreen, adapterIndex, outputIndex, maxAnisotropy, 1, 0),
      SceneRendererParameter1(sceneRendererParameter1),
      SceneRendererParameter2(sceneRendererParameter2),
      RayTracing(rayTracing)
{
}

FQUIBApplication::~FQUIBApplication()
{
    LoadingScreen.Reset();
    SceneRenderer.Reset();
}

void FQUIBApplication::OnInit()
{
}

void FQUIBApplication::CreatePlayer()
{
    FRenderer* renderer = GetRenderer();
    const uint32_t width = renderer->GetOutputWidth();
    const uint32_t height = renderer->GetOutputHeight();
    // A ray-traced run on a device without ray tracing is fatal here, before any scene renderer
    // exists.
    if (RayTracing && !GetDevice()->GetRayTracingDevice())
        LogMessage(FLL_Fatal, "Demo/Source/QUIBApplication", __LINE__, "This application needs DXR support !");
    const FVectorXMV settings = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
    SceneRenderer = RayTracing
                        ? renderer->CreateSceneRaycaster(width, height, SceneRendererParameter1, SceneRendererParameter2, settings)
                        : renderer->CreateSceneRenderer(width, height, SceneRendererParameter1, SceneRendererParameter2, settings);
    if (GetFileSystemManager()->Exists("System/LoadScreen.png"))
        LoadingScreen = GetDevice()->CreateTexture2DFromFile("System/LoadScreen.png", false, false, false, -1);
    // With a picture the timer starts above JingleNotStarted, so the next DrawLoadingScreen starts
    // the jingle; without one it is 0 and playback may start as soon as the player is prepared.
    LoadingTimer = LoadingScreen ? 2000000.0f : 0.0f;
    // The player is given the clock PlayClock points to at this moment.
    Player = new FDemoPlayer(PlayClock, CompositionPath.c_str());
    // A demo without its composition would play black frames to the music and end as if
    // all were well.
    if (!Player->GetCompositionProblem().empty())
    {
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Composition \"%s\": %s",
                   CompositionPath.c_str(), Player->GetCompositionProblem().c_str());
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot play the composition !");
    }
    Player->Init(SceneRenderer);
}

bool FQUIBApplication::OnFrame(float frameDelta)
{
    ++FrameCounter;
    if (FrameCounter == 8)
        CreatePlayer();

    FSoundSystemRenderer* sound = GetSoundSystem();
    if (Player && sound->IsReady())
    {
        // Only one of the three branches runs per frame: prepare one more effect, wait for the
        // loading timer, or play. Until the sound system is ready, only the loading screen is
        // drawn.
        if (!Player->IsPrepared())
            Player->PrepareNext();
        else if (PlayedFrameCounter == 0)
        {
            // While held here, control falls through to DrawLoadingScreen, which keeps counting
            // the timer down.
            if (LoadingTimer <= 0.0f)
            {
                PlayedFrameCounter = 1;
                Player->OnPlaybackStart();
            }
        }
        else
        {
            // The music starts only on the fourth played frame, so the first played frames render
            // in preroll at time 0.
            if (sound->GetTime() > 0.0f)
                TimeProvider.Preroll = 0;
            ++PlayedFrameCounter;
            // Releases the loading picture once playing; on later frames this resets an empty
            // pointer.
            LoadingScreen.Reset();
            Player->Render(frameDelta);
            // A music of no length (or none) ends the run at once; a length that is not a
            // number would never end it.
            const float duration = sound->GetDuration();
            // Example: for a 1 s music the run ends on the first frame whose clock reads 0.9 s or
            // more. This is worked out before the music starts below, so a music shorter than 0.1
            // s ends the run on the second played frame without ever being played.
            const bool ended = !(PlayClock->GetTime() + EndBeforeMusicEnd < duration);
            if (PlayedFrameCounter == 4)
            {
                // Waits for the GPU before the music starts, then the jingle is stopped and the
                // music takes its place.
                GetDevice()->WaitForGPU();
                sound->StopOneShot();
                sound->Play();
            }
            return !ended;
        }
    }

    DrawLoadingScreen(frameDelta);
    // After the eighth frame, a missing player ends the run.
    return !(FrameCounter > 8 && !Player);
}

void FQUIBApplication::DrawLoadingScreen(float frameDelta)
{
    FRenderer* renderer = GetRenderer();
    renderer->ClearOutputFramebuffer(FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f));
    if (LoadingScreen)
    {
        // Example: at 0.5 s frames the timer still drops only 0.05. The first draw after
        // CreatePlayer takes it from 2,000,000 to 1,999,999.95, still above JingleNotStarted, so
        // the jingle starts right below.
        LoadingTimer -= std::min(frameDelta, MaxLoadingStep);
        // Opacity stays at 1 until the last second of the timer, then the picture fades out with
        // it.
        const float opacity = std::clamp(LoadingTimer, 0.0f, 1.0f);
        renderer->QueueTexturedQuad(FRendererRect{0.0f, 1600.0f, 0.0f, 900.0f}, LoadingScreen.Get(),
                                    FRendererRect{0.0f, 1.0f, 0.0f, 1.0f}, FVector4DFloat(1.0f, 1.0f, 1.0f, opacity), 0, 1,
                                    0);
        if (LoadingTimer > JingleNotStarted)
        {
            // The timer becomes the value PlayOneShot returns for the jingle, or 6 s when there is
            // no jingle file.
            if (GetFileSystemManager()->Exists("Music/Startup.ogg"))
                LoadingTimer = GetSoundSystem()->PlayOneShot("Music/Startup.ogg");
            else
                LoadingTimer = DefaultLoadingSeconds;
        }
    }
    else
        renderer->AddTimedText(752, 442, 0xFFFFFFFFu, 0.0f, ".:|Loading|:.");
    FThread::Sleep(5);
}

void FQUIBApplication::OnShutdown()
{
    // The sound stops before the player is shut down and deleted.
    if (FSoundSystemRenderer* sound = GetSoundSystem())
        sound->Stop();
    if (Player)
    {
        Player->Shutdown();
        delete Player;
        Player = nullptr;
    }
    SceneRenderer.Reset();
}

bool FQUIBApplication::GetVirtualFramebufferRect(float rect[4])
{
    // The height is 9/21 of rect[1], truncated, then rounded down to a multiple of 4 by the mask;
    // the rest is split evenly above and below. Example: {0, 1600, 0, 900} gives 685.7, then 684,
    // so rect[2] = 108 and rect[3] = 792.
    const float height = float(uint32_t(int32_t(rect[1] * 0.42857143f)) & 0xFFFCu);
    rect[2] = (rect[3] - height) * 0.5f;
    rect[3] = rect[3] - rect[2];
    return true;
}
