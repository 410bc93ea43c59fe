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
// Smallest mesh-data entry: its key, then the record's key, index format, a declaration of
// its slot strides and no elements, the two counts, the bounds, three empty blocks and no
// blend-shape channels.
constexpr uint64_t MinimumMeshDataBytes = 8 + 8 + 4 + (4 * FRHIVertexDeclaration::MaxSlots + 8) + 8 + 32 + 12 + 8;

// The scene's values that a file sets before its databases and tree.
struct FSceneFileFrame
{
    float StartTime, EndTime, FramesPerSecond;
    uint8_t FixedAspect;
    uint32_t AspectWord;
};

// Inserts every value again under the key it gives now; of two with one key the first stays.
template <typename TValue, typename TKeyOf>
void RekeyDatabase(std::map<uint64_t, FComPointer<TValue>>& database, TKeyOf&& keyOf)
{
    std::vector<FComPointer<TValue>> held;
    for (const auto& [key, value] : database)
        held.push_back(value);
    database.clear();
    for (const FComPointer<TValue>& value : held)
        database.emplace(keyOf(*value), value);
}

}

bool FScene::Save(FArchiveWrite& archive) const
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
    archive.WriteValue(uint64_t(MeshDatas.size()));
    for (const auto& [key, data] : MeshDatas)
    {
        archive.WriteValue(key);
        if (!data->Save(archive))
            return false;
    }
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
    return true;
}

bool FScene::ReadSceneFile(FArchiveRead& archive)
{
    const FSceneFileFrame before = {StartTime, EndTime, FramesPerSecond, FixedAspect, AspectWord};
    if (ReadSceneFileContents(archive))
        return true;
    // A scene never keeps half a file: what the damaged file built goes again.
    archive.MarkDamaged();
    if (Root)
        Root->UnregisterFromScene(FComPointer<FScene>(this));
    Root.Reset();
    Objects.clear();
    MeshDatas.clear();
    Materials.clear();
    MaterialList.clear();
    StartTime = before.StartTime;
    EndTime = before.EndTime;
    FramesPerSecond = before.FramesPerSecond;
    FixedAspect = before.FixedAspect;
    AspectWord = before.AspectWord;
    return false;
}

bool FScene::ReadSceneFileContents(FArchiveRead& archive)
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
    if (!archive.ReadCount(materialCount, MinimumMaterialBytes))
        return false;
    bool materialKeysDiffer = false;
    for (uint64_t i = 0; i < materialCount; ++i)
    {
        uint64_t key = 0;
        archive.ReadValue(key);
        FComPointer<FSceneMaterial> material;
        material.Attach(new FSceneMaterial(archive));
        if (archive.IsDamaged() || material->IsDamaged())
            return false;
        materialKeysDiffer |= key != material->GetDatabaseKey();
        Materials.emplace(key, material);
    }

    uint64_t meshDataCount = 0;
    if (!archive.ReadCount(meshDataCount, MinimumMeshDataBytes))
        return false;
    bool meshDataKeysDiffer = false;
    for (uint64_t i = 0; i < meshDataCount; ++i)
    {
        uint64_t key = 0;
        archive.ReadValue(key);
        FComPointer<FSceneMeshData> data;
        data.Attach(new FSceneMeshData(archive));
        if (archive.IsDamaged() || data->IsDamaged())
            return false;
        meshDataKeysDiffer |= key != data->Key;
        MeshDatas.emplace(key, data);
    }

    archive.ReadValue(marker);
    Root = CreateObjectFromArchive(archive);
    archive.ReadValue(marker);
    if (!Root || Root->IsDamaged() || archive.IsDamaged())
        return false;
    Root->ResolveReferences(FComPointer<FScene>(this));

    if (meshDataKeysDiffer)
        RekeyDatabase(MeshDatas, [](const FSceneMeshData& data) { return data.Key; });
    if (materialKeysDiffer)
        RekeyDatabase(Materials, [](const FSceneMaterial& material) { return material.GetDatabaseKey(); });
    MaterialList.clear();
    Update(StartTime, true, FSceneGizmoTransformHook());
    return true;
}

bool FScene::SaveToFile(const char* path)
{
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    if (!files)
        return false;
    // The whole file is made first, so a save that fails leaves the file as it was.
    std::vector<uint8_t> bytes;
    {
        FComPointer<FArchiveWrite> memory = files->OpenArchiveWriteMemory(bytes);
        if (!memory || !Save(*memory))
            return false;
    }
    FComPointer<FArchiveWrite> archive = files->OpenArchiveWrite(path);
    if (!archive || archive->GetStream()->Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
        return false;
    Modified = 0;
    return true;
}

bool FScene::HasUnsavedChanges()
{
    if (Modified || Path.empty())
        return true;
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    std::vector<uint8_t> file;
    if (!files || !files->ReadWholeFile(Path.c_str(), file))
        return true;
    std::vector<uint8_t> current;
    current.reserve(file.size());
    {
        FComPointer<FArchiveWrite> archive = files->OpenArchiveWriteMemory(current);
        if (!archive || !Save(*archive))
            return true;
    }
    if (current != file)
    {
        Modified = 1;
        return true;
    }
    return false;
}
