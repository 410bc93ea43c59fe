#include "SceneManager/Scene.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "SceneManager/SceneFileHeader.h"
#include "SceneManager/SceneMaterial.h"

namespace
{
// Smallest material entry: its key, the resource record with an empty name, an empty effect
// name and three flag bytes.
constexpr uint64_t MinimumMaterialBytes = 8 + 12 + 4 + 3;

FFileSystemManager* ApplicationFiles()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetFileSystemManager() : nullptr;
}
}

void FScene::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(FSAM_SceneBegin);
    FSceneFileHeader header;
    header.StartTime = StartTime;
    header.EndTime = EndTime;
    header.FramesPerSecond = FramesPerSecond;
    for (const FComPointer<FSceneResource>& camera : GetObjectsOfType(FSRT_Camera))
        header.CameraNames.push_back(camera->Name);
    header.Save(archive);
    archive.WriteValue(FixedAspect).WriteValue(AspectWord);
    archive.WriteValue(uint64_t(Materials.size()));
    for (const auto& [key, material] : Materials)
    {
        archive.WriteValue(key);
        material->Save(archive, true);
    }
    // No mesh data is held by this scene model yet.
    archive.WriteValue(uint64_t(0));
    archive.WriteValue(FSAM_Hierarchy);
    if (Root)
    {
        archive.WriteValue(Root->Type);
        Root->Save(archive, true);
    }
    else
    {
        // An empty scene is written with an unnamed empty root, so the file stays readable.
        FComPointer<FSceneGizmo> empty = MakeComPointer<FSceneGizmo>(nullptr, std::string(), FSRT_Gizmo);
        archive.WriteValue(empty->Type);
        empty->Save(archive, true);
    }
    archive.WriteValue(FSAM_SceneEnd);
}

bool FScene::ReadSceneFile(FArchiveRead& archive)
{
    uint32_t marker = 0;
    archive.ReadValue(marker);
    FSceneFileHeader header;
    if (!header.Load(archive))
        return false;
    StartTime = header.StartTime;
    EndTime = header.EndTime;
    FramesPerSecond = header.FramesPerSecond;
    archive.ReadValue(FixedAspect).ReadValue(AspectWord);

    uint64_t materialCount = 0;
    archive.ReadValue(materialCount);
    if (archive.IsDamaged() || materialCount > uint64_t(archive.GetRemaining()) / MinimumMaterialBytes)
    {
        archive.MarkDamaged();
        return false;
    }
    bool materialKeysDiffer = false;
    for (uint64_t i = 0; i < materialCount; ++i)
    {
        uint64_t key = 0;
        archive.ReadValue(key);
        FComPointer<FSceneMaterial> material;
        material.Attach(new FSceneMaterial(archive));
        if (archive.IsDamaged() || material->IsDamaged())
        {
            archive.MarkDamaged();
            return false;
        }
        materialKeysDiffer |= key != material->GetDatabaseKey();
        Materials.emplace(key, material);
    }

    uint64_t meshDataCount = 0;
    archive.ReadValue(meshDataCount);
    // Mesh data records cannot be read by this scene model yet.
    if (archive.IsDamaged() || meshDataCount != 0)
    {
        archive.MarkDamaged();
        return false;
    }

    archive.ReadValue(marker);
    FComPointer<FSceneGizmo> root = CreateObjectFromArchive(archive);
    if (root)
        Root = root;
    archive.ReadValue(marker);
    const bool intact = root && !root->IsDamaged() && !archive.IsDamaged();
    if (Root)
        Root->ResolveReferences(FComPointer<FScene>(this));

    if (materialKeysDiffer)
    {
        std::vector<FComPointer<FSceneMaterial>> held;
        for (const auto& [key, material] : Materials)
            held.push_back(material);
        Materials.clear();
        for (const FComPointer<FSceneMaterial>& material : held)
            Materials.emplace(material->GetDatabaseKey(), material);
    }
    MaterialList.clear();
    Update(StartTime, true, FSceneGizmoTransformHook());
    return intact;
}

void FScene::SaveToFile(const char* path)
{
    FFileSystemManager* files = ApplicationFiles();
    FComPointer<FArchiveWrite> archive = files ? files->OpenArchiveWrite(path) : nullptr;
    if (!archive)
        return;
    Save(*archive);
    Modified = 0;
}

bool FScene::HasUnsavedChanges()
{
    if (Modified || Path.empty())
        return true;
    FFileSystemManager* files = ApplicationFiles();
    std::vector<uint8_t> file;
    if (!files || !files->ReadWholeFile(Path.c_str(), file))
        return true;
    std::vector<uint8_t> current;
    current.reserve(file.size());
    {
        FComPointer<FArchiveWrite> archive = files->OpenArchiveWriteMemory(current);
        if (!archive)
            return true;
        Save(*archive);
    }
    if (current != file)
    {
        Modified = 1;
        return true;
    }
    return false;
}
