// libFuzzer target: the input (after its first byte, which chooses the reader) is read as a
// gizmo tree as a parent holds it, a tweakables set, a material record, or a material
// parameter description. A record read without damage must save into a form that reads
// back into the same form.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <algorithm>
#include <cstdlib>

namespace
{
std::vector<uint8_t> SaveTree(const FComPointer<FSceneGizmo>& root)
{
    return WriteToBytes([&](FArchiveWrite& archive) {
        archive.WriteValue(root->Type);
        root->Save(archive, true);
    });
}

void ReadTree(const std::vector<uint8_t>& bytes)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = scene->CreateObjectFromArchive(*MakeReader(bytes));
    if (!root)
        return;
    root->Update(nullptr, 0.0f, 2.5f, [](FSceneGizmo*, FGenericMatrixXMV4x4&) {});
    const bool intact = !root->IsDamaged();
    const std::vector<uint8_t> saved = SaveTree(root);
    root->UnregisterFromScene(scene);
    if (!intact)
        return;
    FComPointer<FSceneGizmo> again = scene->CreateObjectFromArchive(*MakeReader(saved));
    if (!again || SaveTree(again) != saved)
        std::abort();
    again->UnregisterFromScene(scene);
}

void ReadTweakables(const std::vector<uint8_t>& bytes)
{
    FComPointer<FMaterialTweakables> set = MakeComPointer<FMaterialTweakables>(*MakeReader(bytes), nullptr, true);
    FComPointer<FMaterialTweakables> child = MakeComPointer<FMaterialTweakables>(set.Get(), true);
    // GetValue writes the stored size of the first entry of a key: room for the largest.
    size_t largest = 1;
    for (const FTweakableValue& value : set->Values)
        largest = std::max<size_t>(largest, value.Size);
    std::vector<uint8_t> out(largest);
    for (const FTweakableValue& value : set->Values)
    {
        set->GetValue(value.Key, out.data());
        child->SetRawValue(value.Key, out.data(), uint32_t(out.size()));
    }
    if (set->IsDamaged())
        return;
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& a) { set->Save(a); });
    FComPointer<FMaterialTweakables> again = MakeComPointer<FMaterialTweakables>(*MakeReader(saved), nullptr, true);
    if (again->IsDamaged() || WriteToBytes([&](FArchiveWrite& a) { again->Save(a); }) != saved)
        std::abort();
}

void ReadMaterial(const std::vector<uint8_t>& bytes)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>(*MakeReader(bytes));
    material->GetInstanceID();
    if (material->IsDamaged())
        return;
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& a) { material->Save(a, false); });
    FComPointer<FSceneMaterial> again = MakeComPointer<FSceneMaterial>(*MakeReader(saved));
    if (again->IsDamaged() || WriteToBytes([&](FArchiveWrite& a) { again->Save(a, false); }) != saved)
        std::abort();
}

void ReadDescription(const std::vector<uint8_t>& bytes)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Fuzz", "", false);
    material->ReadParameterDescription(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (size == 0)
            return;
        const std::vector<uint8_t> bytes(data + 1, data + size);
        switch (data[0] % 4)
        {
        case 0: ReadTree(bytes); break;
        case 1: ReadTweakables(bytes); break;
        case 2: ReadMaterial(bytes); break;
        default: ReadDescription(bytes); break;
        }
    });
}
