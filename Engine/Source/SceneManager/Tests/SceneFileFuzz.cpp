// libFuzzer target: the input (after its first byte, which chooses the reader) is read as a
// scene file, as one scene object's record as a parent holds it (type word first: cameras,
// lights, volumes, meshes, gizmos, custom nodes), or as a scene file header. What reads without
// damage must save into a form that reads back without damage (a camera's limits, applied
// when read and again when updated, may move its values once, so bytes are not compared).
// Scene files are read on a device, so that their mesh data becomes buffers and the meshes
// after it are read against it; every save, which reads those buffers back, must succeed.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFileHeader.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneFuzzDeviceApplication.h"
#include "SceneManager/Tests/SceneTestNode.h"

#include <cstdlib>

namespace
{
FTestNodeLoader& Loader()
{
    static FTestNodeLoader loader;
    return loader;
}

FSceneFuzzDeviceApplication& Application()
{
    static FSceneFuzzDeviceApplication application;
    return application;
}

std::vector<uint8_t> SaveScene(const FScene& scene)
{
    bool saved = false;
    std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& archive) { saved = scene.Save(archive); });
    if (!saved)
        std::abort();
    return bytes;
}

void ReadSceneFile(const std::vector<uint8_t>& bytes)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>(&Loader().Function, nullptr);
    const bool intact = scene->ReadSceneFile(*MakeReader(bytes));
    // Whatever was read must survive the per-frame work and saving; the update runs at the
    // start time, as the load's own does, so animated values save as they were read.
    scene->Update(scene->StartTime, true, FSceneGizmoTransformHook());
    for (const FComPointer<FSceneResource>& object : scene->GetObjectsOfType(FSRT_Camera))
    {
        FPostprocessingSettings pp;
        FAOSettings ao;
        FFogSettings fog;
        FRendererCamera view;
        static_cast<FSceneCamera*>(object.Get())->GetPostprocessingSettings(pp, ao);
        static_cast<FSceneCamera*>(object.Get())->GetFogSettings(fog);
        static_cast<FSceneCamera*>(object.Get())->SetupRendererCamera(MatrixIdentity(), view);
    }
    const std::vector<uint8_t> saved = SaveScene(*scene);
    if (!intact)
        return;
    FComPointer<FScene> again = MakeComPointer<FScene>(&Loader().Function, nullptr);
    if (!again->ReadSceneFile(*MakeReader(saved)))
        std::abort();
}

std::vector<uint8_t> SaveObject(const FSceneGizmo& object)
{
    return WriteToBytes([&](FArchiveWrite& archive) {
        archive.WriteValue(object.Type);
        object.Save(archive, true);
    });
}

void ReadObject(const std::vector<uint8_t>& bytes)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>(&Loader().Function, nullptr);
    FComPointer<FSceneGizmo> object = scene->CreateObjectFromArchive(*MakeReader(bytes));
    if (!object)
        return;
    scene->SetRoot(object);
    scene->Update(0.5f, true, FSceneGizmoTransformHook());
    const bool intact = !object->IsDamaged();
    const std::vector<uint8_t> saved = SaveObject(*object);
    if (!intact)
        return;
    FComPointer<FScene> other = MakeComPointer<FScene>(&Loader().Function, nullptr);
    FComPointer<FSceneGizmo> again = other->CreateObjectFromArchive(*MakeReader(saved));
    if (!again || again->IsDamaged())
        std::abort();
    // Updated as the first reading was, so tracks and limits give the same values.
    other->SetRoot(again);
    other->Update(0.5f, true, FSceneGizmoTransformHook());
}

void ReadHeader(const std::vector<uint8_t>& bytes)
{
    FSceneFileHeader header;
    if (!header.Load(*MakeReader(bytes)))
        return;
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { header.Save(archive); });
    FSceneFileHeader again;
    if (!again.Load(*MakeReader(saved)) || WriteToBytes([&](FArchiveWrite& archive) { again.Save(archive); }) != saved)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Application().GetDevice())
        std::abort(); // without a device the mesh data would go unread
    return RunFuzzInput([&] {
        if (size == 0)
            return;
        const std::vector<uint8_t> bytes(data + 1, data + size);
        switch (data[0] % 3)
        {
        case 0: ReadSceneFile(bytes); break;
        case 1: ReadObject(bytes); break;
        default: ReadHeader(bytes); break;
        }
        Application().EndInput();
    });
}
