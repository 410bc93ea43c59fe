// The ZVE import: a flat scene from an outside tool's file, converted into this engine's axis
// convention and linear colours.

#include "SceneManager/Scene.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIDevice.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "SceneManager/ZVEFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr const char* DefaultPostprocessingVolumeName = "DefaultPostProcessVolume";
constexpr const char* DefaultFogVolumeName = "DefaultFogVolume";
// This is the upper bound for intensities, distances and radii read from the file.
constexpr float ValueLimit = 1000000.0f;

// A value that is not a number takes the low bound.
float Limit(float value, float low, float high)
{
    // The test is written negated so that NaN, which fails every comparison, takes the low bound.
    // For example, Limit(NaN, 0, 1e6) gives 0 and Limit(2e6, 0, 1e6) gives 1e6.
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

float DecodeSRGB(float c)
{
    // Negative values and NaN become 0 before decoding.
    if (!(c > 0.0f))
        c = 0.0f;
    // This is the standard sRGB-to-linear curve: a straight segment up to 0.04045 and a 2.4 power
    // above it. For example, 0.5 decodes to about 0.214.
    return c <= 0.04045f ? c * 0.07739938f : std::pow(c * 0.9478673f + 0.0521327f, 2.4f);
}

FVector4DFloat DecodeColor(const FVector4DFloat& color)
{
    // Only the colour channels are decoded; alpha passes through unchanged.
    return FVector4DFloat(DecodeSRGB(color.x), DecodeSRGB(color.y), DecodeSRGB(color.z), color.w);
}

// The file's axes to ours, applied to one row: (x, y, z, w) -> (y, z, -x, w).
FVectorXMV ConvertAxes(const FVector4DFloat& row)
{
    // For example, the row (1, 2, 3, 1) becomes (2, 3, -1, 1).
    return _mm_setr_ps(row.y, row.z, -row.x, row.w);
}

FVector4DFloat Negated(const FVector4DFloat& row)
{
    return FVector4DFloat(-row.x, -row.y, -row.z, -row.w);
}

// rows (already reordered by the caller) x the axis conversion.
FGenericMatrixXMV4x4 ConvertTransform(const FVector4DFloat& r0, const FVector4DFloat& r1, const FVector4DFloat& r2,
    const FVector4DFloat& r3)
{
    FGenericMatrixXMV4x4 matrix;
    // Each row is converted on its own, so the caller's row order picks the local axes and the
    // column swap turns them into this engine's axes.
    matrix.Rows[0] = ConvertAxes(r0);
    matrix.Rows[1] = ConvertAxes(r1);
    matrix.Rows[2] = ConvertAxes(r2);
    matrix.Rows[3] = ConvertAxes(r3);
    return matrix;
}

void PlaceObject(FSceneGizmo& object, const FGenericMatrixXMV4x4& transform)
{
    // The world transform is set along with the local one because the objects hang directly under
    // the identity root.
    object.SetLocalTransform(transform);
    object.WorldTransform = transform;
}

struct FZVEEffectChoice
{
    const char* Effect;
    const char* Description;
};

// The flags are tested in a fixed precedence. For unlit materials, additive beats blended, which
// beats alpha-tested. For the lit models, blended beats alpha-tested, and under model 2 full
// roughness combines with either. For example, model 2 with fully-rough, blended and alpha-tested
// flags picks FXDefaultFullyRoughBlend. Any model other than 1 to 3 falls back to the debug
// effect.
FZVEEffectChoice ChooseEffect(uint8_t model, uint8_t flags)
{
    const bool blended = flags & FZMF_Blended;
    const bool additive = flags & FZMF_Additive;
    const bool alphaTested = flags & FZMF_AlphaTested;
    const bool fullyRough = flags & FZMF_FullyRough;
    switch (model)
    {
    case 1:
        if (additive)
            return {"Shaders/FXUnlitBlendAdd.efo", "Shaders/FXUnlitBlendAdd.xml"};
        if (blended)
            return {"Shaders/FXUnlitBlend.efo", "Shaders/FXUnlitBlend.xml"};
        if (alphaTested)
            return {"Shaders/FXUnlitATest.efo", "Shaders/FXUnlitATest.xml"};
        return {"Shaders/FXUnlit.efo", "Shaders/FXUnlit.xml"};
    case 2:
        if (fullyRough && blended)
            return {"Shaders/FXDefaultFullyRoughBlend.efo", "Shaders/FXDefaultFullyRoughBlend.xml"};
        if (fullyRough && alphaTested)
            return {"Shaders/FXDefaultFullyRoughATest.efo", "Shaders/FXDefaultFullyRoughATest.xml"};
        if (fullyRough)
            return {"Shaders/FXDefaultFullyRough.efo", "Shaders/FXDefaultFullyRough.xml"};
        if (blended)
            return {"Shaders/FXDefaultBlend.efo", "Shaders/FXDefaultBlend.xml"};
        if (alphaTested)
            return {"Shaders/FXDefaultATest.efo", "Shaders/FXDefaultATest.xml"};
        return {"Shaders/FXDefault.efo", "Shaders/FXDefault.xml"};
    case 3:
        if (blended)
            return {"Shaders/FXDefaultMROBlend.efo", "Shaders/FXDefaultMROBlend.xml"};
        if (alphaTested)
            return {"Shaders/FXDefaultMROATest.efo", "Shaders/FXDefaultMROATest.xml"};
        return {"Shaders/FXDefaultMRO.efo", "Shaders/FXDefaultMRO.xml"};
    default:
        return {"Shaders/FXPBRDebug.efo", "Shaders/FXPBRDebug.xml"};
    }
}

void SetFloats(FMaterialTweakables& tweakables, const char* name, const float* values, uint8_t count)
{
    // The byte size is count floats, for example 16 for a colour.
    tweakables.SetValue(ComputeNameKey(name), FRHIVT_Float, count, 1, uint32_t(count * sizeof(float)), values);
}

void SetColor(FMaterialTweakables& tweakables, const char* name, const FVector4DFloat& color)
{
    SetFloats(tweakables, name, &color.x, 4);
}

void SetFlag(FMaterialTweakables& tweakables, const char* name, bool flag)
{
    const uint8_t value = flag ? 1 : 0;
    tweakables.SetValue(ComputeNameKey(name), FRHIVT_Bool, 1, 1, 4, &value);
}

void SetTextureFromFile(FMaterialTweakables& tweakables, const char* name, const std::string& path, bool sRGB)
{
    // Without an application or a device the slot is left as the parameter description set it.
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (!device)
        return;
    FComPointer<FRHITexture2D> texture = device->CreateTexture2DFromFile(path.c_str(), true, false, sRGB, 1);
    tweakables.SetTexture(ComputeNameKey(name), FComPointer<FRHITexture>(texture.Get()));
}
} // namespace

void FScene::ImportZVE()
{
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    // If the application, the file system or the file is missing, the import ends before the scene
    // is touched.
    FComPointer<FArchiveRead> archive = files ? files->OpenArchiveRead(Path.c_str()) : nullptr;
    if (!archive)
        return;
    // The whole file is read and checked before the first object exists, so a broken file
    // leaves the scene as it was.
    FZVEFile file;
    if (!file.Parse(*archive))
    {
        // A wrong magic number logs at fatal level; any other parse failure logs the parser's own
        // error at error level.
        if (file.HasWrongMagic())
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to initialize import [%s] as ZVE !", Path.c_str());
        else
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "ZVE import %s refused: %s", Path.c_str(), file.GetError().c_str());
        return;
    }
    // The archive is released once parsing succeeds, because everything below reads only the
    // parsed data.
    archive.Reset();

    // The imported scene gets a fixed timeline of 0 to 60 at 30 frames per second, since the
    // import keys no animation.
    StartTime = 0.0f;
    EndTime = 60.0f;
    FramesPerSecond = 30.0f;
    LastUpdateTime = -1.0f;

    FComPointer<FSceneGizmo> root;
    root.Attach(new FSceneGizmo(this, "Root", FSRT_Gizmo));
    // The new root replaces whatever root the scene had, and every imported object becomes its
    // direct child.
    SetRoot(root);

    for (const FZVENode& node : file.Nodes)
    {
        // A node yields no mesh when its mesh data has no vertices, its material could not be
        // made, or its mesh data failed to build. Such nodes are skipped.
        FComPointer<FSceneMesh> mesh = ImportZVENode(node, file.MeshData[node.MeshDataIndex], file.Materials[node.MaterialIndex]);
        if (mesh)
            root->AddChild(this, FComPointer<FSceneGizmo>(mesh.Get()));
    }
    for (const FZVELight& record : file.Lights)
        root->AddChild(this, FComPointer<FSceneGizmo>(ImportZVELight(record).Get()));
    for (const FZVECamera& record : file.Cameras)
        root->AddChild(this, FComPointer<FSceneGizmo>(ImportZVECamera(record).Get()));

    // A default volume is added only when the scene's list of that kind is empty, which keeps one
    // postprocessing volume and one fog volume available.
    if (PostprocessingVolumes.empty())
    {
        FComPointer<FSceneGizmo> volume;
        volume.Attach(new FScenePostprocessingVolume(this, DefaultPostprocessingVolumeName));
        root->AddChild(this, volume);
    }
    if (FogVolumes.empty())
    {
        FComPointer<FSceneGizmo> volume;
        volume.Attach(new FSceneFogVolume(this, DefaultFogVolumeName));
        root->AddChild(this, volume);
    }
    // References are resolved only once every object exists, and then the scene is updated once at
    // the start time.
    root->ResolveReferences(FComPointer<FScene>(this));
    Update(StartTime, true, FSceneGizmoTransformHook());

    // The name, suffix, material and mesh caches are cleared so that a later import does not share
    // names, materials or mesh data with this one.
    ZVENameSet.clear();
    ZVENextSuffix.clear();
    ZVEMaterials.clear();
    ZVEMeshes.clear();
}

std::string FScene::MakeZVEName(const std::string& name, bool objectName)
{
    // A name is keyed up to its first NUL: what follows one would not tell two names apart.
    std::string base(name.c_str());
    // An empty name, or one that starts with a NUL, becomes "ZVEUnknown".
    if (base.empty())
        base = "ZVEUnknown";
    // An object's name must also differ from the scene's own objects (the root) and from the
    // default volumes made after the import's objects, which a file's object may not take
    // first. Materials are not objects and cannot collide with them.
    const auto taken = [&](const std::string& candidate) {
        // Materials and objects share one name set and one suffix counter per base. So a material
        // named "Box" moves a later object named "Box" on to "Box_01".
        return ZVENameSet.count(candidate) != 0 ||
               (objectName && (HasObject(ComputeNameKey(candidate.c_str())) || candidate == DefaultPostprocessingVolumeName ||
                                  candidate == DefaultFogVolumeName));
    };
    std::string candidate = base;
    // Suffixes below the remembered one were all taken when last tried, and names only
    // accumulate during an import.
    int& counter = ZVENextSuffix.try_emplace(base, 1).first->second;
    // For example, if "Box" is taken and the counter stands at 1, the candidates are "Box_01",
    // then "Box_02", and so on. The counter is left one past the last suffix tried, so the next
    // "Box" starts there. Past 99 the suffix simply grows, as in "Box_100".
    while (taken(candidate))
    {
        char suffix[16];
        snprintf(suffix, sizeof(suffix), "_%02i", counter);
        candidate = base + suffix;
        ++counter;
    }
    ZVENameSet.insert(candidate);
    return candidate;
}

FComPointer<FSceneMesh> FScene::ImportZVENode(const FZVENode& node, const FZVEMeshData& meshData, const FZVEMaterial& material)
{
    if (meshData.Vertices.empty())
        return nullptr;

    auto cachedMaterial = ZVEMaterials.find(node.MaterialIndex);
    if (cachedMaterial == ZVEMaterials.end())
    {
        FComPointer<FSceneMaterial> made = ImportZVEMaterial(material, false);
        cachedMaterial = ZVEMaterials.emplace(node.MaterialIndex, made).first;
        if (made)
        {
            // Only a material that was made is entered in the scene's material table. The material
            // list is cleared and the scene is marked modified.
            Materials.emplace(made->GetDatabaseKey(), made);
            MaterialList.clear();
            Modified = 1;
        }
    }
    const FComPointer<FSceneMaterial> sceneMaterial = cachedMaterial->second;
    if (!sceneMaterial)
        return nullptr;

    // The material index goes in the high 16 bits and the mesh data index in the low 16 bits. For
    // example, material 2 with mesh data 5 gives 0x00020005. Mesh data is cached per material
    // because the material's vertex request shapes the built data.
    const uint32_t key = (uint32_t(node.MaterialIndex) << 16) | node.MeshDataIndex;
    auto cachedMesh = ZVEMeshes.find(key);
    if (cachedMesh == ZVEMeshes.end())
    {
        const uint32_t count = uint32_t(meshData.Vertices.size());
        std::vector<FSceneMeshBuildVertex> vertices(count);
        // Each vertex gets one index, in order, so the file's vertex list is drawn as given.
        std::vector<uint32_t> indices(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const FZVEVertex& from = meshData.Vertices[i];
            FSceneMeshBuildVertex& to = vertices[i];
            // Each vertex is reset first, so fields the file does not carry stay zero.
            to = FSceneMeshBuildVertex{};
            std::copy(from.Position, from.Position + 3, to.Position);
            std::copy(from.Normal, from.Normal + 3, to.Normal);
            std::copy(from.Tangent, from.Tangent + 3, to.Tangent);
            std::copy(from.Binormal, from.Binormal + 3, to.Binormal);
            std::copy(from.Color, from.Color + 4, to.Color0);
            std::copy(from.TexCoord0, from.TexCoord0 + 2, to.TexCoords[0]);
            std::copy(from.TexCoord1, from.TexCoord1 + 2, to.TexCoords[1]);
            indices[i] = i;
        }
        // Normal, tangent, binormal and colour keep their bits; the texture coordinate sets
        // move up past the second colour.
        const uint32_t components = meshData.Components;
        // The flag for the file's first texture coordinate set becomes FSVR_TexCoord0 and the flag
        // for its second becomes the bit above it.
        const uint32_t available = (components & 0x0Fu) | ((components & FZVC_TexCoord0) ? uint32_t(FSVR_TexCoord0) : 0u) |
                                   ((components & FZVC_TexCoord1) ? uint32_t(FSVR_TexCoord0) << 1 : 0u);
        FVectorXMV bounds[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        FComPointer<FSceneMeshData> built = CreateMeshData(vertices.data(), available, count, indices.data(), count,
            sceneMaterial->VertexRequest, bounds);
        // A failed build is not cached, so the next node with the same key tries again.
        if (!built)
            return nullptr;
        // The bounds are cached with the data, so every node sharing this pair reuses the same
        // bounds.
        cachedMesh = ZVEMeshes.emplace(key, FZVEMeshEntry{built, bounds[0], bounds[1]}).first;
    }

    FComPointer<FSceneMesh> mesh;
    // Each node gets its own mesh object under a unique name, while the built data is shared.
    mesh.Attach(new FSceneMesh(this, MakeZVEName(node.Name), sceneMaterial, cachedMesh->second.MeshData,
        cachedMesh->second.BoundsMin, cachedMesh->second.BoundsMax));
    const FVector4DFloat* t = node.Transform;
    PlaceObject(*mesh, ConvertTransform(t[0], t[1], t[2], t[3]));
    mesh->CastsShadows = node.CastsShadows ? 1 : 0;
    return mesh;
}

FComPointer<FSceneLight> FScene::ImportZVELight(const FZVELight& record)
{
    FComPointer<FSceneLight> light;
    light.Attach(new FSceneLight(this, MakeZVEName(record.Name)));
    const FVector4DFloat* t = record.Transform;
    // For a light, row 0 becomes the file's row 1 and row 1 becomes the negated row 0; rows 2 and
    // 3 keep their places.
    PlaceObject(*light, ConvertTransform(t[1], Negated(t[0]), t[2], t[3]));
    light->CastsShadows = record.CastsShadows ? 1 : 0;
    light->Color = DecodeColor(record.Color);
    light->Intensity = Limit(record.Intensity, 0.0f, ValueLimit);
    // Each value set here has its track dropped, which leaves the plain value as the light's
    // setting.
    light->IntensityTrack.reset();

    const auto setAttenuationFar = [&] {
        light->AttenuationFarTrack.reset();
        light->AttenuationFar = Limit(record.AttenuationFar, 0.0f, ValueLimit);
    };
    const auto setSource = [&] {
        light->SourceRadius = Limit(record.SourceRadius, 0.0f, ValueLimit);
        light->SourceLength = Limit(record.SourceLength, 0.0f, ValueLimit);
    };
    switch (record.Kind)
    {
    case 1:
        // Spot lights set the outer angle before the inner one, so the inner angle can be clamped
        // to the final outer angle. For example, half-angles of 30 outer and 40 inner give an
        // outer angle of 60, and the inner angle of 80 is clamped to 60.
        light->SetLightType(FRLT_Spot);
        setSource();
        setAttenuationFar();
        light->AttenuationExp = Limit(record.AttenuationExp, 0.0f, ValueLimit);
        light->InnerAngleDegTrack.reset();
        light->InnerAngleDeg = std::min(1.0f, light->OuterAngleDeg);
        light->OuterAngleDegTrack.reset();
        light->OuterAngleDeg = Limit(record.OuterHalfAngle * 2.0f, light->InnerAngleDeg, 180.0f);
        light->InnerAngleDeg = Limit(record.InnerHalfAngle * 2.0f, 1.0f, light->OuterAngleDeg);
        light->ShadowSoftness = 2.5f;
        break;
    case 2:
        light->SetLightType(FRLT_Point);
        setSource();
        setAttenuationFar();
        light->AttenuationExp = Limit(record.AttenuationExp, 0.0f, ValueLimit);
        light->ShadowSoftness = 2.5f;
        break;
    case 3:
        // Directional lights take no source size or attenuation from the record, only a wider
        // shadow softness.
        light->SetLightType(FRLT_Directional);
        light->ShadowSoftness = 8.0f;
        break;
    case 4:
        light->SetLightType(FRLT_Rect);
        setAttenuationFar();
        light->AttenuationExp = Limit(record.AttenuationExp, 0.0f, ValueLimit);
        setSource();
        light->ShadowSoftness = 2.5f;
        break;
    default:
        // An unknown kind keeps the type and shadow softness the light was built with, though its
        // colour and intensity are still set.
        break;
    }
    return light;
}

FComPointer<FSceneCamera> FScene::ImportZVECamera(const FZVECamera& record)
{
    FComPointer<FSceneCamera> camera;
    camera.Attach(new FSceneCamera(this, MakeZVEName(record.Name)));
    const FVector4DFloat* t = record.Transform;
    // For a camera, the file's rows 1 and 2 swap places before the axis conversion.
    PlaceObject(*camera, ConvertTransform(t[0], t[2], t[1], t[3]));
    camera->YUp = 1;
    // The field of view is scaled by 1.25 and clamped to the range 1 to 180. For example, 60
    // becomes 75.
    camera->FOV = Limit(record.FieldOfView * 1.25f, 1.0f, 180.0f);
    camera->FOVTrack.reset();
    // The near plane, far plane and focus distance are fixed values, because the record carries
    // none. The shadow far plane is clamped into the near-to-far range, which gives 6400.
    camera->NearPlane = 10.0f;
    camera->FarPlane = 6400.0f;
    camera->FocusDistance = 500.0f;
    camera->FocusDistanceTrack.reset();
    camera->ShadowsFarPlane = Limit(6400.0f, camera->NearPlane, camera->FarPlane);
    return camera;
}

FComPointer<FSceneMaterial> FScene::ImportZVEMaterial(const FZVEMaterial& record, bool hsVariant)
{
    const uint8_t model = record.ShadingModel;
    const uint8_t flags = record.Flags;
    const FZVEEffectChoice choice = ChooseEffect(model, flags);
    FComPointer<FSceneMaterial> material;
    material.Attach(new FSceneMaterial(MakeZVEName(record.Name, false), choice.Effect, hsVariant));
    // The parameter file sets the effect's defaults first; the record's values below overwrite
    // only what they name.
    FSceneMaterial::ReadParameterFile(material.Get(), choice.Description);
    material->IsTwoSided = (flags & FZMF_TwoSided) ? 1 : 0;
    // Without tweakables the material is returned with only its two-sided flag set.
    if (!material->Tweakables)
        return material;

    FMaterialTweakables& tweakables = *material->Tweakables;
    const bool blended = flags & FZMF_Blended;
    const bool opacityFromAlpha = flags & FZMF_OpacityFromAlbedoAlpha;
    if (model == 1)
    {
        SetColor(tweakables, "IN_SolidEmission", DecodeColor(record.ColorB));
        // For unlit materials, FactorsC's x, y and z become the emission's saturation, power and
        // multiplier.
        SetFloats(tweakables, "IN_SolidEmissionSaturation", &record.FactorsC.x, 1);
        SetFloats(tweakables, "IN_SolidEmissionPower", &record.FactorsC.y, 1);
        SetFloats(tweakables, "IN_SolidEmissionMultiplier", &record.FactorsC.z, 1);
        // Only the blended and additive unlit variants get the opacity flag and a linear depth
        // threshold of 1.
        if (blended || (flags & FZMF_Additive))
        {
            SetFlag(tweakables, "IN_OpacityFromAlbedoAlpha", opacityFromAlpha);
            const float threshold = 1.0f;
            SetFloats(tweakables, "IN_OutputLinearZThreshold", &threshold, 1);
        }
    }
    else if (model == 2 || model == 3)
    {
        SetColor(tweakables, "IN_AlbedoTint", DecodeColor(record.ColorA));
        SetColor(tweakables, "IN_SolidEmission", DecodeColor(record.ColorB));
        // The metal and roughness factors are passed through undecoded, because they are not sRGB
        // colours.
        SetColor(tweakables, "IN_MRFactors", record.FactorsC);
        if (blended)
            SetFlag(tweakables, "IN_OpacityFromAlbedoAlpha", opacityFromAlpha);
    }
    else
    {
        SetColor(tweakables, "IN_AlbedoColor", DecodeColor(record.ColorA));
        SetColor(tweakables, "IN_SolidEmission", DecodeColor(record.ColorB));
        SetColor(tweakables, "IN_MRSFactors", record.FactorsC);
    }

    // Only the albedo slot is loaded as sRGB. The normal and MRO slots are linear, and any empty
    // path falls back to the matching system texture. The debug model gets no textures.
    if (model >= 1 && model <= 3)
        SetTextureFromFile(tweakables, "IN_TextureSlot0",
            record.AlbedoTexture.empty() ? std::string("System/DefaultAlbedo.dds") : record.AlbedoTexture, true);
    if (model == 2 || model == 3)
        SetTextureFromFile(tweakables, "IN_TextureSlot1",
            record.NormalTexture.empty() ? std::string("System/DefaultNormalmap.dds") : record.NormalTexture, false);
    if (model == 3)
        SetTextureFromFile(tweakables, "IN_TextureSlot2",
            record.MROTexture.empty() ? std::string("System/DefaultMRO.dds") : record.MROTexture, false);
    return material;
}
