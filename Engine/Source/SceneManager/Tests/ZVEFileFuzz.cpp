// libFuzzer target: the input (after its first byte, which chooses) is read as a ZVE file by
// the reader alone, or imported into a scene from a file of an application whose archive is
// held in memory (no device: meshes are skipped, everything else is built). A file the reader
// accepts has every node index inside its lists and, imported, gives a tree whose every object
// is filed under its own name; a refused one leaves the scene empty.

#include "Application/Tests/MemoryArchiveApplication.h"
#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Scene.h"
#include "SceneManager/ZVEFile.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

namespace
{
FMemoryArchiveApplication& Application()
{
    static FMemoryArchiveApplication* application = new FMemoryArchiveApplication;
    return *application;
}

void Read(const std::vector<uint8_t>& bytes)
{
    FZVEFile file;
    if (!file.Parse(*MakeReader(bytes)))
    {
        if (!file.Nodes.empty() || !file.Lights.empty() || !file.Materials.empty() || !file.MeshData.empty() || !file.Cameras.empty())
            std::abort();
        return;
    }
    for (const FZVENode& node : file.Nodes)
        if (node.MeshDataIndex >= file.MeshData.size() || node.MaterialIndex >= file.Materials.size())
            std::abort();
}

void Import(const std::vector<uint8_t>& bytes)
{
    Application().Serve("Fuzz.zve", bytes.data(), bytes.size());
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    scene->Start("Fuzz.zve", false);
    FZVEFile file;
    const bool accepted = file.Parse(*MakeReader(bytes));
    if (!accepted)
    {
        if (scene->GetRoot() || scene->GetObjectCount() != 0 || scene->GetMaterialCount() != 0)
            std::abort();
        return;
    }
    const FComPointer<FSceneGizmo>& root = scene->GetRoot();
    if (!root)
        std::abort();
    // Lights, cameras, the two volumes and whichever meshes were built: each filed once.
    if (root->Children.size() < file.Lights.size() + file.Cameras.size() + 2 || scene->GetObjectCount() != root->Children.size() + 1)
        std::abort();
    for (const FComPointer<FSceneGizmo>& child : root->Children)
        if (scene->FindObject(child->NameKey).Get() != child.Get())
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (size == 0)
            return;
        const std::vector<uint8_t> bytes(data + 1, data + size);
        if (data[0] % 2 == 0)
            Read(bytes);
        else
            Import(bytes);
    });
}
