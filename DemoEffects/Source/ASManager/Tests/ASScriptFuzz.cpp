// libFuzzer target: the input is a scene script. It is compiled by the script host and, when it
// builds, its four per-frame functions run on small scenes and settings records under a short
// time-out, as the scene player would run them, across a scene that goes away and a new context.

#include "ASManager/ASContext.h"
#include "ASManager/ASManager.h"
#include "ASManager/ASModule.h"
#include "Application/Tests/MemoryArchiveApplication.h"
#include "Core/Tests/FuzzTarget.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"

namespace
{
void DiscardLog(uint8_t, const char*, int32_t, const char*)
{
}

// The script is served from an archive in memory.
FMemoryArchiveApplication& Application()
{
    static FMemoryArchiveApplication* app = new FMemoryArchiveApplication;
    return *app;
}

// A small scene: a light, a camera, a mesh whose material holds a colour, and an empty node.
FComPointer<FScene> MakeScene()
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    scene->EndTime = 4.0f;
    scene->FramesPerSecond = 30.0f;
    FComPointer<FSceneLight> lamp;
    lamp.Attach(new FSceneLight(scene.Get(), "Lamp"));
    FComPointer<FSceneCamera> eye;
    eye.Attach(new FSceneCamera(scene.Get(), "Eye"));
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Stone", "", false);
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    material->Tweakables->AddValue(ComputeNameKey("Tint"), FRHIVT_Float, 4, 1, 16, tint, nullptr);
    FComPointer<FSceneMesh> wall;
    wall.Attach(new FSceneMesh(scene.Get(), "Wall", material, nullptr, VectorSet(-1, -1, -1, 0), VectorSet(1, 1, 1, 0)));
    FComPointer<FSceneGizmo> parent = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Parent"), FSRT_Gizmo);
    for (FSceneGizmo* node : {static_cast<FSceneGizmo*>(lamp.Get()), static_cast<FSceneGizmo*>(eye.Get()),
                              static_cast<FSceneGizmo*>(wall.Get()), parent.Get()})
        root->AddChild(scene.Get(), FComPointer<FSceneGizmo>(node));
    return scene;
}

// One frame as the scene player's host runs it: the records are locals of the frame, and the
// scene is updated after the script.
void RunFrame(FASContext& context, const FComPointer<FScene>& scene, float time)
{
    FPostprocessingSettings pp;
    FAOSettings ao;
    FFogSettings fog;
    context.CallPerFrameUpdates(scene.Get(), &pp, &ao, &fog, time);
    scene->Update(time, true, {});
}

// Two frames on a scene, a third on another after the first is gone (what the script kept of
// it must still be safe to use), then the context goes (the module's globals start again) and
// a new one runs a frame on the second scene.
void RunScript(const uint8_t* data, size_t size)
{
    SetLogHooks(&DiscardLog, &IgnoreFuzzRefusal);
    Application().Serve("Scripts/Fuzz.as", data, size);
    FASManager::CreateInstance();
    FASManager* manager = *FASManager::GetInstance();
    manager->SetTimeoutMilliseconds(10);
    {
        FComPointer<FASModule> module = manager->GetModule("Scripts/Fuzz.as");
        if (module)
        {
            FComPointer<FScene> second = MakeScene();
            FComPointer<FASContext> context = manager->CreateContext(module);
            {
                FComPointer<FScene> first = MakeScene();
                for (float time : {0.5f, 1.5f})
                    RunFrame(*context, first, time);
            }
            RunFrame(*context, second, 2.5f);
            context = manager->CreateContext(module);
            RunFrame(*context, second, 3.5f);
        }
    }
    FASManager::DestroyInstance();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] { RunScript(data, size); });
}
