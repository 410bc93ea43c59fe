/*
 * Owns one scene: a root gizmo tree, a registry of scene objects by name key, and materials and
 * mesh data by key. These are filled from a scene file either on the calling thread or through an
 * FSceneLoadingTask on the application's scheduler. Objects read from an archive are built by
 * CreateObjectFromArchive, which hands custom types to the scene's loader. The calls that change
 * the registry, the tree or the materials set Modified, and Load clears it once a found file has
 * been read. MaterialList caches the keys and names of the materials map; each material change
 * empties it, and GetMaterialList refills it.
 */
#include "SceneManager/Scene.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "EffectSystem/Effect.h"
#include "Filesystem/FilesystemManager.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneManager.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "Threading/Scheduler.h"

#include <cmath>
#include <exception>

// The load of one scene on a scheduler worker. It holds a reference to the scene, so a scene
// released by its users while it loads is destroyed only when the task lets it go, on the
// worker, after the load has been published; the task itself is freed by the scheduler.
class FSceneLoadingTask final : public FTask
{
public:
    explicit FSceneLoadingTask(FScene* scene)
        : FTask(FTF_Pending | FTF_DeleteWhenDone | MakeTaskQueueFlags(FTP_Lowest)), Scene(scene)
    {
    }

    void Execute() override { Scene->RunLoad(); }
    void Finish() override { Scene.Reset(); }

private:
    FComPointer<FScene> Scene;
};

namespace
{
// This static empty pointer lets FindObject and the Create calls return a reference even on a
// miss.
const FComPointer<FSceneResource> EmptyObject;

}

FScene::FScene(const FSceneCustomResourceLoader* loader, const FSceneCustomResourceCreator* creator)
    : Loader(loader), Creator(creator)
{
}

FScene::~FScene()
{
    // First, so the cache never hands this scene out again. A scheduled load holds its own
    // reference, so by now it has finished and published (no wait for the task is needed).
    if (Manager)
        Manager->RemoveScene(this);
    // The objects' unregistering hands out references to this scene: keep them from
    // destroying it a second time.
    AddRef();
    if (Root)
        Root->UnregisterFromScene(FComPointer<FScene>(this));
    Objects.clear();
    MeshDatas.clear();
    Root.Reset();
    Materials.clear();
    MaterialList.clear();
    // Volumes and cameras held elsewhere outlive the lists they stood in.
    for (FScenePostprocessingVolume* volume : PostprocessingVolumes)
        volume->OwningScene = nullptr;
    for (FSceneFogVolume* volume : FogVolumes)
        volume->OwningScene = nullptr;
    for (FSceneCamera* camera : Cameras)
        camera->OwningScene = nullptr;
}

bool FScene::Start(const std::string& path, bool async)
{
    Path = path;
    // async only asks for the scheduler: without an application or a scheduler, the load runs here
    // and Start returns once it is done.
    FApplication* application = async ? FApplication::Get() : nullptr;
    FScheduler* scheduler = application ? application->GetScheduler() : nullptr;
    if (!scheduler)
    {
        RunLoad();
        return true;
    }
    // LoadScheduled is set before the task is queued, so it is already 1 when the worker starts.
    LoadScheduled = 1;
    scheduler->Schedule(new FSceneLoadingTask(this));
    return true;
}

void FScene::RunLoad()
{
    // A failing reader must not keep the scene from counting as loaded: users and the
    // destruction wait on the counter.
    try
    {
        Load();
    }
    catch (const std::exception& error)
    {
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Scene %s failed to load: %s", Path.c_str(), error.what());
    }
    // The count goes up after the load, whether it returned or threw a std::exception. acq_rel
    // publishes the load's writes to a reader that loads the counter with acquire.
    LoadedCounter.fetch_add(1, std::memory_order_acq_rel);
}

void FScene::Load()
{
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    // A missing file system or file leaves the scene empty and Modified as it was.
    if (!files || !files->Exists(Path.c_str()))
        return;
    // The extension picks the reader: zv is the archive form, and zve goes through ImportZVE. Any
    // other extension reads nothing.
    if (FFileSystemManager::HasExtension(Path.c_str(), "zv"))
    {
        FComPointer<FArchiveRead> archive = files->OpenArchiveRead(Path.c_str());
        if (archive && !ReadSceneFile(*archive))
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Scene file %s is damaged", Path.c_str());
    }
    else if (FFileSystemManager::HasExtension(Path.c_str(), "zve"))
        ImportZVE();
    // Reading registers objects, which sets Modified, so clearing it afterwards leaves a freshly
    // loaded scene unmodified.
    Modified = 0;
}

void FScene::Update(float time, bool force, const FSceneGizmoTransformHook& hook)
{
    // An update closer than MinimumUpdateStep to the last one is dropped unless forced, and fabs
    // also drops small steps backwards in time.
    if (!force && std::fabs(time - LastUpdateTime) < MinimumUpdateStep)
        return;
    LastUpdateTime = time;
    if (!Root)
        return;
    // The frame number comes from scene time: time 2.5, StartTime 0.5 and 30 frames per second
    // give frame 60.
    const float frame = (time - StartTime) * FramesPerSecond;
    Root->Update(nullptr, time, frame, hook);
    Root->PostUpdate(FComPointer<FScene>(this), time, frame);
}

void FScene::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    if (Root)
        Root->CollectRenderables(renderer, rootTransform);
}

bool FScene::RegisterObject(FSceneResource* object)
{
    auto found = Objects.find(object->NameKey);
    if (found != Objects.end())
    {
        // Registering the same object again is a no-op that succeeds, while another object under
        // the same key is refused and logged.
        if (found->second.Get() == object)
            return true;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Object with specified hash already in database !");
        return false;
    }
    Objects.emplace(object->NameKey, FComPointer<FSceneResource>(object));
    Modified = 1;
    return true;
}

void FScene::UnregisterObject(FNameKey key)
{
    if (Objects.erase(key))
        Modified = 1;
}

const FComPointer<FSceneResource>& FScene::FindObject(FNameKey key) const
{
    auto found = Objects.find(key);
    // A miss returns the shared empty pointer, never a temporary, so the returned reference stays
    // valid after the call.
    return found == Objects.end() ? EmptyObject : found->second;
}

std::vector<FComPointer<FSceneResource>> FScene::GetObjectsOfType(uint32_t type) const
{
    std::vector<FComPointer<FSceneResource>> result;
    result.reserve(32);
    for (const auto& [key, object] : Objects)
        if (object->Type == type)
            result.push_back(object);
    return result;
}

std::vector<FComPointer<FSceneResource>> FScene::GetAllObjects() const
{
    std::vector<FComPointer<FSceneResource>> result;
    result.reserve(128);
    for (const auto& [key, object] : Objects)
        result.push_back(object);
    return result;
}

bool FScene::DeleteObject(FNameKey key)
{
    auto found = Objects.find(key);
    // Only a gizmo other than the root can be deleted, and only while the scene has a root.
    if (found == Objects.end() || !Root || found->second.Get() == Root.Get() || !found->second->IsGizmo())
        return false;
    const FComPointer<FSceneGizmo> object(static_cast<FSceneGizmo*>(found->second.Get()));
    Root->RemoveObject(object);
    object->UnregisterFromScene(FComPointer<FScene>(this));
    Modified = 1;
    return true;
}

void FScene::VisitObjects(const std::function<bool(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&)>& visit,
                          const std::function<void(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&, bool)>& leave)
{
    if (Root)
        FSceneGizmo::Traverse(Root, nullptr, visit, leave);
}

std::string FScene::MakeUniqueName(const std::string& name) const
{
    const std::string copy = name.empty() ? std::string("Unnamed0") : name;
    if (!HasObject(ComputeNameKey(copy.c_str())))
        return copy;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Up to 7 trailing digits count as the numeric suffix, never the whole name: for "123", i
    // stops at 2, so the suffix is "23" and the base "1".
    size_t suffixLength = 0;
    const size_t limit = std::min<size_t>(copy.size(), 8);
    for (size_t i = 1; i < limit; ++i)
    {
        if (!isDigit(copy[copy.size() - i]))
            break;
        suffixLength = i;
    }
    // If Box12 is taken, the base is Box and the loop tries Box13, Box14 and on until a name key
    // is free. Box gives Box1, and a taken empty name gives Unnamed1.
    const std::string base = copy.substr(0, copy.size() - suffixLength);
    // At most 7 digits: the counter stays well inside int range.
    int64_t counter = suffixLength ? std::stoll(copy.substr(copy.size() - suffixLength)) + 1 : 1;
    // Built as a string of its own length, so a long base name needs no fixed buffer.
    for (;; ++counter)
    {
        std::string candidate = base + std::to_string(counter);
        // Uniqueness is tested by name key, so a name whose key matches another name's key is also
        // passed over.
        if (!HasObject(ComputeNameKey(candidate.c_str())))
            return candidate;
    }
}

std::vector<uint8_t> FScene::SerializeObject(FNameKey key) const
{
    std::vector<uint8_t> bytes;
    const FComPointer<FSceneResource>& object = FindObject(key);
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    FComPointer<FArchiveWrite> writer;
    // Without an application file system, a local manager is made just to get a memory writer.
    if (files)
        writer = files->OpenArchiveWriteMemory(bytes);
    else
    {
        FComPointer<FFileSystemManager> local = MakeComPointer<FFileSystemManager>();
        writer = local->OpenArchiveWriteMemory(bytes);
    }
    if (object && writer)
    {
        bytes.reserve(256);
        object->Save(*writer, false);
    }
    return bytes;
}

template <typename TObject, typename TMake, typename TRead>
const FComPointer<FSceneResource>& FScene::CreateChild(FNameKey parentKey, FArchiveRead* archive, TMake&& make, TRead&& read)
{
    const FComPointer<FSceneResource>& parent = FindObject(parentKey);
    // The parent must exist and be a gizmo; otherwise nothing is created and the shared empty
    // pointer is returned.
    if (!parent || !parent->IsGizmo())
        return EmptyObject;
    FComPointer<FSceneGizmo> child;
    // Attach takes over the new object's initial reference. An archive picks the read path;
    // otherwise make runs.
    child.Attach(archive ? static_cast<FSceneGizmo*>(read(*archive)) : static_cast<FSceneGizmo*>(make()));
    static_cast<FSceneGizmo*>(parent.Get())->AddChild(this, child);
    Modified = 1;
    // The result is the registry's entry for the child's name key, so a child that did not
    // register returns the empty pointer.
    return FindObject(child->NameKey);
}

const FComPointer<FSceneResource>& FScene::CreateGizmo(FNameKey parentKey, const std::string& name, FArchiveRead* archive)
{
    return CreateChild<FSceneGizmo>(
        parentKey, archive, [&] { return new FSceneGizmo(this, name, FSRT_Gizmo); },
        [&](FArchiveRead& a) { return new FSceneGizmo(this, a, FSRT_Gizmo, name, false); });
}

const FComPointer<FSceneResource>& FScene::CreateCamera(FNameKey parentKey, const std::string& name, FArchiveRead* archive)
{
    return CreateChild<FSceneCamera>(
        parentKey, archive, [&] { return new FSceneCamera(this, name); },
        [&](FArchiveRead& a) { return new FSceneCamera(this, a, name, false); });
}

const FComPointer<FSceneResource>& FScene::CreateLight(FNameKey parentKey, const std::string& name, FArchiveRead* archive)
{
    return CreateChild<FSceneLight>(
        parentKey, archive, [&] { return new FSceneLight(this, name); },
        [&](FArchiveRead& a) { return new FSceneLight(this, a, name, false); });
}

const FComPointer<FSceneResource>& FScene::CreateFogVolume(FNameKey parentKey, const std::string& name, FArchiveRead* archive)
{
    return CreateChild<FSceneFogVolume>(
        parentKey, archive, [&] { return new FSceneFogVolume(this, name); },
        [&](FArchiveRead& a) { return new FSceneFogVolume(this, a, name, false); });
}

const FComPointer<FSceneResource>& FScene::CreatePostprocessingVolume(FNameKey parentKey, const std::string& name, FArchiveRead* archive)
{
    return CreateChild<FScenePostprocessingVolume>(
        parentKey, archive, [&] { return new FScenePostprocessingVolume(this, name); },
        [&](FArchiveRead& a) { return new FScenePostprocessingVolume(this, a, name, false); });
}

const FComPointer<FSceneResource>& FScene::CreateMesh(FNameKey parentKey, const std::string& name, FArchiveRead* archive)
{
    // A mesh can only be read from an archive here, and the make path is a stub that is never
    // called.
    if (!archive)
        return EmptyObject;
    return CreateChild<FSceneMesh>(
        parentKey, archive, [] { return static_cast<FSceneMesh*>(nullptr); },
        [&](FArchiveRead& a) { return new FSceneMesh(this, a, name, false); });
}

const FComPointer<FSceneResource>& FScene::CreateMeshFromVertices(FNameKey parentKey, const std::string& name,
    const FSceneMeshBuildVertex* vertices, uint32_t available, uint32_t vertexCount, const uint32_t* indices, uint32_t indexCount)
{
    // Always the make path, since the archive is null; the read stub is never called.
    return CreateChild<FSceneMesh>(
        parentKey, nullptr, [&] { return new FSceneMesh(this, name, vertices, available, vertexCount, indices, indexCount); },
        [](FArchiveRead&) { return static_cast<FSceneMesh*>(nullptr); });
}

void FScene::SetRoot(const FComPointer<FSceneGizmo>& root)
{
    Root = root;
    // An unnamed root is set but not registered, and Modified is set even for a null root.
    if (Root && !Root->Name.empty())
        RegisterObject(Root.Get());
    Modified = 1;
}

FComPointer<FSceneGizmo> FScene::CreateObjectFromArchive(FArchiveRead& archive)
{
    uint32_t type = 0;
    archive.ReadValue(type);
    // LoadDepth counts nested reads; at MaximumLoadDepth the archive is marked damaged instead of
    // reading deeper.
    if (archive.IsDamaged() || LoadDepth >= MaximumLoadDepth)
    {
        archive.MarkDamaged();
        return nullptr;
    }
    ++LoadDepth;
    FComPointer<FSceneGizmo> object;
    // Types from FSRT_Custom up go to the loader when one is set. Otherwise, a type that matches
    // none of the named cases below is read as a plain gizmo.
    if (type >= FSRT_Custom && Loader && *Loader)
    {
        // A loader that throws would unwind through the constructors of the objects being
        // read, which have already filed themselves: its failure counts as an unknown type.
        try
        {
            object = (*Loader)(FComPointer<FScene>(this), archive, type, std::string(), true);
        }
        catch (const std::exception& error)
        {
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Scene object of type %u failed to load: %s", type, error.what());
            object = nullptr;
        }
    }
    else if (type == FSRT_Light)
        object.Attach(new FSceneLight(this, archive, "", true));
    else if (type == FSRT_Camera)
        object.Attach(new FSceneCamera(this, archive, "", true));
    else if (type == FSRT_VolumeFog)
        object.Attach(new FSceneFogVolume(this, archive, "", true));
    else if (type == FSRT_VolumePostprocessing)
        object.Attach(new FScenePostprocessingVolume(this, archive, "", true));
    else if (type == FSRT_Mesh)
        object.Attach(new FSceneMesh(this, archive, "", true));
    else
        object.Attach(new FSceneGizmo(this, archive, FSRT_Gizmo, "", true));
    // The depth is restored before the null check, so a failed read does not leave it raised.
    --LoadDepth;
    // A record that nothing here can read has no length to skip it by: stop reading.
    if (!object)
        archive.MarkDamaged();
    return object;
}

FComPointer<FSceneMaterial> FScene::FindMaterial(uint64_t key) const
{
    auto found = Materials.find(key);
    return found == Materials.end() ? FComPointer<FSceneMaterial>() : found->second;
}

FComPointer<FSceneMaterial> FScene::CreateMaterial(const std::string& name, bool hsVariant, const std::string& effectPath)
{
    FComPointer<FSceneMaterial> material;
    // The name is made unique against the object registry, not against the materials map.
    material.Attach(new FSceneMaterial(MakeUniqueName(name), effectPath, hsVariant));
    // A material with no main-view technique is dropped without being registered, and null is
    // returned.
    if (!material->HasMainViewTechnique)
        return nullptr;
    // The parameter description sits next to the effect, with the path's last four characters
    // replaced: fx/Stone.fxo reads fx/Stone.xml, and a path shorter than four characters gives
    // just .xml.
    const std::string descriptionPath = effectPath.size() >= 4 ? effectPath.substr(0, effectPath.size() - 4) + ".xml" : ".xml";
    FSceneMaterial::ReadParameterFile(material.Get(), descriptionPath.c_str());
    // emplace keeps any material already held under the same database key, yet the new one is
    // still returned.
    Materials.emplace(material->GetDatabaseKey(), material);
    MaterialList.clear();
    Modified = 1;
    return material;
}

FComPointer<FSceneMaterial> FScene::CreateMaterialForEffect(const FSceneMaterial* current, const std::string& effectPath)
{
    // The new material takes the current one's name, made unique, and its hsVariant flag; with no
    // current material the name starts from Unnamed0.
    const bool hsVariant = current && current->Effect && current->Effect->IsHSVariant();
    return CreateMaterial(current ? current->Name : std::string(), hsVariant, effectPath);
}

void FScene::ReleaseMaterialIfUnused(uint64_t key)
{
    auto found = Materials.find(key);
    // A reference count of 1 means only the map still holds the material.
    if (found == Materials.end() || found->second->GetRefCount() != 1)
        return;
    Materials.erase(found);
    MaterialList.clear();
    Modified = 1;
}

void FScene::PurgeUnusedMaterials()
{
    for (auto it = Materials.begin(); it != Materials.end();)
    {
        if (it->second->GetRefCount() == 1)
        {
            it = Materials.erase(it);
            MaterialList.clear();
            Modified = 1;
        }
        else
            ++it;
    }
}

const std::vector<FSceneMaterialListEntry>& FScene::GetMaterialList()
{
    // An empty list is the cache's unfilled state, so with no materials it is rebuilt, still
    // empty, on every call.
    if (MaterialList.empty())
        for (const auto& [key, material] : Materials)
            MaterialList.push_back({key, material->Name});
    return MaterialList;
}

FComPointer<FSceneMeshData> FScene::CreateMeshData(const FSceneMeshBuildVertex* vertices, uint32_t available, uint32_t vertexCount,
    const uint32_t* indices, uint32_t indexCount, uint32_t request, FVectorXMV* bounds)
{
    FComPointer<FSceneMeshData> data = MakeComPointer<FSceneMeshData>();
    // Build refuses geometry without a whole triangle.
    if (!data->Build(vertices, available, vertexCount, indices, indexCount, request | FSVR_Normal | FSVR_Tangent | FSVR_Binormal | FSVR_TexCoord0, bounds))
        return nullptr;
    // An existing entry with the same key wins, and the freshly built data is dropped; Modified is
    // not set here.
    auto [held, inserted] = MeshDatas.emplace(data->Key, data);
    return held->second;
}

FComPointer<FSceneMaterial> FScene::AddMaterial(const FComPointer<FSceneMaterial>& material)
{
    // If the key is already held, the stored material is returned and the argument is not stored.
    auto [held, inserted] = Materials.emplace(material->GetDatabaseKey(), material);
    if (inserted)
    {
        MaterialList.clear();
        Modified = 1;
    }
    return held->second;
}

FComPointer<FSceneMeshData> FScene::AddMeshData(const FComPointer<FSceneMeshData>& data)
{
    auto [held, inserted] = MeshDatas.emplace(data->Key, data);
    if (inserted)
        Modified = 1;
    return held->second;
}

FComPointer<FSceneMeshData> FScene::FindMeshData(uint64_t key) const
{
    auto found = MeshDatas.find(key);
    return found == MeshDatas.end() ? FComPointer<FSceneMeshData>() : found->second;
}
