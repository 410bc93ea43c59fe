#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathTypes.h"
#include "Core/NameKey.h"
#include "Filesystem/Archive.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/SceneMeshData.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FScene;
class FSceneManager;
class FSceneMaterial;
class FSceneResource;
class FScenePostprocessingVolume;
class FSceneFogVolume;
class FSceneRendererInterface;
class FSceneMesh;
class FSceneLight;
class FSceneCamera;
struct FZVENode;
struct FZVELight;
struct FZVEMaterial;
struct FZVEMeshData;
struct FZVECamera;

// Makes an object of a type id of FSRT_Custom or above from its record: (scene, archive, type
// id, name override, recursive). Null when the type is not one it knows.
using FSceneCustomResourceLoader = std::function<FComPointer<FSceneGizmo>(
    const FComPointer<FScene>& scene, FArchiveRead& archive, uint32_t type, const std::string& name, bool recursive)>;
// Makes a new custom object: (scene, data, type id). Kept for the scene's users.
using FSceneCustomResourceCreator =
    std::function<FComPointer<FSceneGizmo>(const FComPointer<FScene>& scene, const void* data, uint32_t type)>;

struct FSceneMaterialListEntry
{
    uint64_t Key = 0;
    std::string Name;
};

// One loaded scene: the object tree under its root, the objects by name key, the materials
// by material key, the time range and frame rate, and its one load, at once or as a task.
class FScene final : public FComRefCounted
{
public:
    // Deepest nesting of gizmos a file may hold; deeper records are refused.
    static constexpr uint32_t MaximumLoadDepth = 1024;
    // Update skips times closer than this to the last update (1/120 s).
    static constexpr float MinimumUpdateStep = 0.008333334f;

    // The loader and creator are kept by address: the caller keeps them alive.
    explicit FScene(const FSceneCustomResourceLoader* loader = nullptr, const FSceneCustomResourceCreator* creator = nullptr);
    ~FScene() override;

    // Stores the path and loads it: as a task in queue FTP_Lowest when async (at once when
    // the application has no scheduler), else before returning. Always true.
    bool Start(const std::string& path, bool async);
    // Reads the file at the path by its extension; does not touch the loaded counter.
    void Load();
    // Non-zero once the load has finished; the scene's contents are ready then.
    int32_t GetLoadedCounter() const { return LoadedCounter.load(std::memory_order_acquire); }

    // Evaluates the tree at (time - start time) x frames per second; unless forced, skipped
    // when the time moved by less than MinimumUpdateStep.
    void Update(float time, bool force, const FSceneGizmoTransformHook& hook);
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform);

    // A second object under a registered key is reported at level Fatal with "Object with
    // specified hash already in database !" and not filed; the same object again changes
    // nothing.
    bool RegisterObject(FSceneResource* object);
    void UnregisterObject(FNameKey key);
    // The database's pointer, or an empty one when the key is absent. Valid until the entry
    // is erased.
    const FComPointer<FSceneResource>& FindObject(FNameKey key) const;
    bool HasObject(FNameKey key) const { return Objects.count(key) != 0; }
    size_t GetObjectCount() const { return Objects.size(); }
    // Objects in name-key order.
    std::vector<FComPointer<FSceneResource>> GetObjectsOfType(uint32_t type) const;
    std::vector<FComPointer<FSceneResource>> GetAllObjects() const;
    // Takes the object and its descendants out of the tree and the database. False for an
    // absent key and for the root.
    bool DeleteObject(FNameKey key);
    void VisitObjects(const std::function<bool(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&)>& visit,
                      const std::function<void(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&, bool)>& leave);
    // The name, or the name with a decimal counter in place of its digit suffix, that no
    // object of the scene holds; an empty name starts from "Unnamed0".
    std::string MakeUniqueName(const std::string& name) const;
    // The object's own record (not its children); empty for an absent key.
    std::vector<uint8_t> SerializeObject(FNameKey key) const;

    // Creates a child of the parent (empty pointer and nothing made when the parent is
    // absent); with a non-null archive the child is read from it under the given name.
    const FComPointer<FSceneResource>& CreateGizmo(FNameKey parentKey, const std::string& name, FArchiveRead* archive);
    const FComPointer<FSceneResource>& CreateCamera(FNameKey parentKey, const std::string& name, FArchiveRead* archive);
    const FComPointer<FSceneResource>& CreateLight(FNameKey parentKey, const std::string& name, FArchiveRead* archive);
    const FComPointer<FSceneResource>& CreateFogVolume(FNameKey parentKey, const std::string& name, FArchiveRead* archive);
    const FComPointer<FSceneResource>& CreatePostprocessingVolume(FNameKey parentKey, const std::string& name,
                                                                  FArchiveRead* archive);
    // A mesh is only read from an archive; without one nothing is made.
    const FComPointer<FSceneResource>& CreateMesh(FNameKey parentKey, const std::string& name, FArchiveRead* archive);
    // A mesh built from raw vertices with a material of "Shaders/FXDefault.efo" of its own.
    const FComPointer<FSceneResource>& CreateMeshFromVertices(FNameKey parentKey, const std::string& name,
        const FSceneMeshBuildVertex* vertices, uint32_t available, uint32_t vertexCount, const uint32_t* indices,
        uint32_t indexCount);

    // Reads a uint32 type id and the object of that type (children included); a type id it
    // does not know reads as a gizmo. Null, with the archive marked damaged, when a custom
    // loader makes nothing or the nesting is deeper than MaximumLoadDepth.
    FComPointer<FSceneGizmo> CreateObjectFromArchive(FArchiveRead& archive);

    // Materials.
    FComPointer<FSceneMaterial> FindMaterial(uint64_t key) const;
    // Null when the effect has no "MainViewRendering" technique.
    FComPointer<FSceneMaterial> CreateMaterial(const std::string& name, bool hsVariant, const std::string& effectPath);
    FComPointer<FSceneMaterial> CreateMaterialForEffect(const FSceneMaterial* current, const std::string& effectPath);
    void ReleaseMaterialIfUnused(uint64_t key);
    void PurgeUnusedMaterials();
    const std::vector<FSceneMaterialListEntry>& GetMaterialList();
    size_t GetMaterialCount() const { return Materials.size(); }

    // Mesh data. Built with normals, tangents, binormals and first texture coordinates
    // always; equal content gives the mesh data already held. Null for empty geometry.
    // bounds (two float4, may be null) receives the built box.
    FComPointer<FSceneMeshData> CreateMeshData(const FSceneMeshBuildVertex* vertices, uint32_t available, uint32_t vertexCount,
        const uint32_t* indices, uint32_t indexCount, uint32_t request, FVectorXMV* bounds);
    FComPointer<FSceneMeshData> FindMeshData(uint64_t key) const;
    // Files a material or mesh data made by the caller (one whose values were set after it was
    // made, or mesh data made from a record) under its own key, unless the key is held: the
    // held entry is returned then.
    FComPointer<FSceneMaterial> AddMaterial(const FComPointer<FSceneMaterial>& material);
    FComPointer<FSceneMeshData> AddMeshData(const FComPointer<FSceneMeshData>& data);
    size_t GetMeshDataCount() const { return MeshDatas.size(); }

    // Writes the scene file: header, materials, mesh data and the tree. False, the archive
    // left with a partial file, when mesh data cannot be read back.
    bool Save(FArchiveWrite& archive) const;
    // Fills an empty scene from a scene file; false when the file is damaged, which leaves
    // the scene as empty as it was (no objects, materials or mesh data, its times kept).
    bool ReadSceneFile(FArchiveRead& archive);
    // Writes the file and clears the modified flag. False, with the file untouched and the
    // flag kept, when the scene cannot be saved (mesh data that cannot be read back) or the
    // file cannot be opened.
    bool SaveToFile(const char* path);
    // True when modified, without a path, or when the file's bytes differ from what
    // saving would write now.
    bool HasUnsavedChanges();

    void SetModified() { Modified = 1; }
    bool IsModified() const { return Modified != 0; }

    const std::string& GetPath() const { return Path; }
    const FComPointer<FSceneGizmo>& GetRoot() const { return Root; }
    // Makes the gizmo the root of the tree (it is registered when it has a name).
    void SetRoot(const FComPointer<FSceneGizmo>& root);
    const FSceneCustomResourceLoader* GetLoader() const { return Loader; }
    const FSceneCustomResourceCreator* GetCreator() const { return Creator; }

    // Kept by the volumes themselves, in construction order.
    std::vector<FScenePostprocessingVolume*> PostprocessingVolumes;
    std::vector<FSceneFogVolume*> FogVolumes;
    // The cameras made for this scene, kept by the cameras themselves, so that those that
    // outlive the scene can be told it is gone.
    std::vector<FSceneCamera*> Cameras;

    float StartTime = 0.0f;
    float EndTime = 0.0f;
    float FramesPerSecond = 0.0f;
    float LastUpdateTime = -1000000.0f;
    uint8_t FixedAspect = 0;
    // Low byte and the byte above: numerator and denominator of the fixed aspect (16:9).
    uint32_t AspectWord = 2320;

    // ZVE import (a path with the extension "zve"): a root named "Root" with a flat layer of
    // meshes, lights, cameras and the two default volumes. A file that breaks its structure
    // is refused whole with an error report and the scene stays empty; a wrong magic is
    // reported at level Fatal.
    void ImportZVE();
    // The name, or the name with "_01", "_02"... appended, that no earlier object or material
    // of this import holds and, for an object's name, no object of the scene and no default
    // volume holds; "ZVEUnknown" for an empty one.
    std::string MakeZVEName(const std::string& name, bool objectName = true);
    // Null for a node without vertices or whose geometry builds to nothing.
    FComPointer<FSceneMesh> ImportZVENode(const FZVENode& node, const FZVEMeshData& meshData, const FZVEMaterial& material);
    FComPointer<FSceneLight> ImportZVELight(const FZVELight& light);
    FComPointer<FSceneCamera> ImportZVECamera(const FZVECamera& camera);
    FComPointer<FSceneMaterial> ImportZVEMaterial(const FZVEMaterial& material, bool hsVariant);

private:
    friend class FSceneManager;
    friend class FSceneLoadingTask;

    // Runs the load where it was started and publishes the result, whatever the load did.
    void RunLoad();
    bool ReadSceneFileContents(FArchiveRead& archive);
    // A child of the parent made by make() or, from the archive, by read(archive).
    template <typename TObject, typename TMake, typename TRead>
    const FComPointer<FSceneResource>& CreateChild(FNameKey parentKey, FArchiveRead* archive, TMake&& make, TRead&& read);

    std::string Path;
    std::atomic<int32_t> LoadedCounter{0};
    uint8_t LoadScheduled = 0;
    uint8_t Modified = 1;
    uint32_t LoadDepth = 0;
    std::map<FNameKey, FComPointer<FSceneResource>> Objects;
    std::map<uint64_t, FComPointer<FSceneMaterial>> Materials;
    std::map<uint64_t, FComPointer<FSceneMeshData>> MeshDatas;
    std::vector<FSceneMaterialListEntry> MaterialList;
    FComPointer<FSceneGizmo> Root;
    const FSceneCustomResourceLoader* Loader = nullptr;
    const FSceneCustomResourceCreator* Creator = nullptr;
    // The cache this scene is filed in; it takes itself out when destroyed.
    FComPointer<FSceneManager> Manager;

    // ZVE import scratch, empty outside an import: the names handed out (with a set to find
    // them and the next suffix to try per base name, so that many equal names stay cheap),
    // the materials by file index and the mesh data by (material index << 16) | mesh-data index.
    struct FZVEMeshEntry
    {
        FComPointer<FSceneMeshData> MeshData;
        FVectorXMV BoundsMin;
        FVectorXMV BoundsMax;
    };
    std::set<std::string> ZVENameSet;
    std::map<std::string, int> ZVENextSuffix;
    std::map<uint16_t, FComPointer<FSceneMaterial>> ZVEMaterials;
    std::map<uint32_t, FZVEMeshEntry> ZVEMeshes;
};
