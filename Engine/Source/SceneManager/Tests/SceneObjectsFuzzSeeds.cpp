// Seeds for SceneObjectsFuzz: each reader's input as the project's writers make it, after
// the byte that chooses the reader.

#include "Core/MathRoutines.h"
#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstring>

namespace
{
// Builds one seed as SceneObjectsFuzz reads it: the first byte is the kind, which the target takes
// modulo 4 to choose its reader, and the bytes that the write callback puts out follow it. It
// returns what WriteFuzzSeed returns, so that main can chain the seeds.
template <typename TWrite>
bool WriteSeed(const char* directory, const char* name, uint8_t kind, TWrite&& write)
{
    std::vector<uint8_t> bytes = {kind};
    const std::vector<uint8_t> form = WriteToBytes(write);
    bytes.insert(bytes.end(), form.begin(), form.end());
    return WriteFuzzSeed(directory, name, bytes);
}
}

int main(int argc, char** argv)
{
    // argv[1] is the directory that gets the seeds; without it nothing is written and the exit
    // code is 1.
    if (argc < 2)
        return 1;
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), "Root");
    FComPointer<FSceneGizmo> child = MakeComPointer<FSceneGizmo>(scene.Get(), "Child");
    // A gizmo with an empty name, so the tree seed also holds the record form of an unnamed
    // object.
    FComPointer<FSceneGizmo> unnamed = MakeComPointer<FSceneGizmo>(scene.Get(), "");
    // The root gets a transformation track with a key at frame 0 and a translation key at frame 4,
    // so the tree seed holds a track record as well as the plain gizmo fields.
    root->TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>();
    root->TransformationTrack->AddKey(0, MatrixIdentity());
    root->TransformationTrack->TranslationTrack->AddKey(4, _mm_setr_ps(1, 2, 3, 0));
    root->AddChild(nullptr, child);
    child->AddChild(nullptr, unnamed);

    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Stone", "", false);
    const char* description = R"(<Effect>
  <Parameter Name="Roughness" UIName="Roughness" Type="Float" VMin="0" VMax="1" Default="0.5"/>
  <Parameter Name="Tint" Type="Color3" Default="1,0.5,0.25"/>
  <Parameter Name="Steps" Type="Int" VMin="1" VMax="8" Default="4"/>
  <Parameter Name="Lit" Type="Bool" Default="1"/>
  <Parameter Name="Albedo" Type="Texture2DsRGB" Default="Textures/Rock.dds"/>
</Effect>)";
    material->ReadParameterDescription(description, strlen(description));
    const float big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Adds a 32-byte entry, the eight floats of big, under the key "Big", next to the entries that
    // the description declares. The tweakables seed and the material seed then both carry it.
    material->Tweakables->AddValue(ComputeNameKey("Big"), FRHIVT_Float, 4, 2, 32, big, nullptr);
    // Sets HasInstanceID, so the material seed is saved with this flag set.
    material->HasInstanceID = 1;

    // The && chain stops at the first seed that fails to write, and main then returns 1.
    const bool written =
        WriteSeed(argv[1], "gizmo-tree.bin", 0,
                  [&](FArchiveWrite& a) {
                      a.WriteValue(root->Type);
                      root->Save(a, true);
                  }) &&
        WriteSeed(argv[1], "tweakables.bin", 1, [&](FArchiveWrite& a) { material->Tweakables->Save(a); }) &&
        WriteSeed(argv[1], "material.bin", 2, [&](FArchiveWrite& a) { material->Save(a, false); }) &&
        WriteSeed(argv[1], "description.xml", 3, [&](FArchiveWrite& a) { a.WriteBytes(description, int64_t(strlen(description))); });
    return written ? 0 : 1;
}
