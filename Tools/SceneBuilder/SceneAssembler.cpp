/*
 * Turns a parsed scene description into a live FScene. AssembleScene sets the timing and root,
 * builds every material first because meshes and particle systems look them up by name, then
 * records each object's rest world transform so that skinned meshes can take bind poses from bones
 * made later. It then walks the object tree, creating a node of each described type with a
 * per-frame sampled transform track, resolves references and updates the scene at its start time.
 * Assembly stops at the first failure, leaving the reason in the caller's error string.
 * Blend-shape meshes and particle systems are made by writing records into memory archives and
 * reading them back through the engine's loaders.
 */
#include "SceneBuilder/SceneAssembler.h"

#include "Core/MathRoutines.h"
#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneEffectsFactory.h"
#include "SceneEffects/SceneMetaBalls.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "SceneEffects/ShaderBasedEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>

namespace
{
constexpr float DegreesToRadians = std::numbers::pi_v<float> / 180.0f;

uint32_t FrameOf(float time)
{
    // Times are rounded to the nearest frame, halves away from zero: a key 1.5 frames in lands on
    // frame 2.
    return uint32_t(std::lround(time * SceneDescriptionFramesPerSecond));
}

// The track's value at the time: linear between keys, held before the first and after the last.
void EvaluateTrack(const FSceneDescriptionTrack& track, float time, float* out)
{
    const std::vector<FSceneDescriptionKey>& keys = track.Keys;
    // next ends on the first key later than time. The track must hold at least one key for front()
    // and back().
    size_t next = 0;
    while (next < keys.size() && keys[next].Time <= time)
        ++next;
    for (uint32_t c = 0; c < track.Components; ++c)
    {
        if (next == 0)
            out[c] = keys.front().Value[c];
        else if (next == keys.size())
            out[c] = keys.back().Value[c];
        else
        {
            const FSceneDescriptionKey& a = keys[next - 1];
            const FSceneDescriptionKey& b = keys[next];
            // Keys at 0 and 2 with values 0 and 10 give 2.5 at time 0.5. Since a.Time <= time <
            // b.Time, the divisor is never zero, even with duplicate key times.
            out[c] = a.Value[c] + (b.Value[c] - a.Value[c]) * (time - a.Time) / (b.Time - a.Time);
        }
    }
}

void EvaluateProperty(const FSceneDescriptionObject& object, const char* property, const float* rest, float time, float* out)
{
    // Without a track the rest value's three components are copied; a track writes only its own
    // Components.
    if (const FSceneDescriptionTrack* track = object.FindTrack(property))
        EvaluateTrack(*track, time, out);
    else
        std::copy(rest, rest + 3, out);
}

FGenericMatrixXMV4x4 MakeRows(const float rows[3][3], const float position[3])
{
    // Row-vector layout: rows 0 to 2 are the basis and row 3 holds the translation with w = 1.
    FGenericMatrixXMV4x4 matrix;
    for (int r = 0; r < 3; ++r)
        matrix.Rows[r] = _mm_setr_ps(rows[r][0], rows[r][1], rows[r][2], 0.0f);
    matrix.Rows[3] = _mm_setr_ps(position[0], position[1], position[2], 1.0f);
    return matrix;
}

// Rotation about X, then Y, then Z (row vectors: Rx Ry Rz), angles in degrees.
FGenericMatrixXMV4x4 MakeEulerRotation(const float degrees[3])
{
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    FGenericMatrixXMV4x4 result = MatrixIdentity();
    for (int axis = 0; axis < 3; ++axis)
    {
        const float angle = degrees[axis] * DegreesToRadians, c = std::cos(angle), s = std::sin(angle);
        float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // a and b are the two other axes taken cyclically; for Y (axis 1) they are Z and X, so a
        // 90 degree turn sends row vector (1, 0, 0) to (0, 0, -1).
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        rows[a][a] = c;
        rows[a][b] = s;
        rows[b][a] = -s;
        rows[b][b] = c;
        // Multiplying on the right with row vectors applies X first, then Y, then Z.
        result = MatrixMultiply(result, MakeRows(rows, zero));
    }
    return result;
}
} // namespace

FGenericMatrixXMV4x4 MakeDescribedTransform(const FSceneDescriptionObject& object, float time)
{
    float scale[3], rotation[3], position[3];
    // Each property is sampled from its track at time, or taken from the rest value; Target itself
    // has no track and stays fixed.
    EvaluateProperty(object, "Scale", object.Scale, time, scale);
    EvaluateProperty(object, "Rotation", object.Rotation, time, rotation);
    EvaluateProperty(object, "Position", object.Position, time, position);
    FGenericMatrixXMV4x4 turn;
    const float toTarget[3] = {object.Target[0] - position[0], object.Target[1] - position[1], object.Target[2] - position[2]};
    // The target is used only when it lies more than 1e-4 away in summed absolute components;
    // otherwise the Euler rotation applies.
    if (object.HasTarget && std::fabs(toTarget[0]) + std::fabs(toTarget[1]) + std::fabs(toTarget[2]) > 1e-4f)
    {
        // The axes of a view from the position towards the target (right, up, towards),
        // turned so that the object's own viewing axis points there: a y-up render camera
        // looks along its local +X with +Y up and +Z to the right; a light shines along its
        // local -Y.
        const FVectorXMV eye = _mm_setr_ps(position[0], position[1], position[2], 1.0f);
        const FVectorXMV direction = _mm_setr_ps(toTarget[0], toTarget[1], toTarget[2], 0.0f);
        // When looking straight up or down, the y-up vector would be parallel to the direction, so
        // z serves as up instead.
        const bool vertical = std::fabs(toTarget[0]) < 1e-4f && std::fabs(toTarget[2]) < 1e-4f;
        const FVectorXMV up = vertical ? _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f) : _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
        // The inverse of the view matrix holds the view's right, up and forward axes in world
        // space in rows 0 to 2.
        const FGenericMatrixXMV4x4 view = MatrixInverse(MatrixLookToLH(eye, direction, up));
        const FVectorXMV right = view.Rows[0], upward = view.Rows[1], towards = view.Rows[2];
        const FVectorXMV zero = _mm_setzero_ps();
        turn = MatrixIdentity();
        if (object.Type == FSRT_Camera)
        {
            turn.Rows[0] = towards;
            turn.Rows[1] = upward;
            turn.Rows[2] = _mm_sub_ps(zero, right);
        }
        else
        {
            turn.Rows[0] = right;
            turn.Rows[1] = _mm_sub_ps(zero, towards);
            turn.Rows[2] = upward;
        }
        for (int row = 0; row < 3; ++row) // directions: no translation part
            turn.Rows[row] = _mm_and_ps(turn.Rows[row], _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
    }
    else // no target, or standing on it: the rotation
        turn = MakeEulerRotation(rotation);
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const float scaling[3][3] = {{scale[0], 0, 0}, {0, scale[1], 0}, {0, 0, scale[2]}};
    // Scale comes first, then the turn; row 3 is then overwritten, so the position is applied
    // unscaled and unrotated: scale (2, 1, 1) and position (5, 0, 0) put local (1, 0, 0) at the
    // rotated (2, 0, 0) plus 5 on x.
    FGenericMatrixXMV4x4 result = MatrixMultiply(MakeRows(scaling, zero), turn);
    result.Rows[3] = _mm_setr_ps(position[0], position[1], position[2], 1.0f);
    return result;
}

FProceduralMesh MakeDescribedMesh(const FSceneDescriptionMesh& mesh)
{
    FProceduralMesh made;
    // An unrecognised shape leaves the mesh empty. The plane takes the x and z sizes with the same
    // cell count both ways; the terrain uses Size[0] as its side; the tube's bone count is the
    // number of bone names, which MakeTubeMesh clamps to 1 to 4.
    if (mesh.Shape == "box")
        made = MakeBoxMesh(mesh.Size[0], mesh.Size[1], mesh.Size[2]);
    else if (mesh.Shape == "sphere")
        made = MakeSphereMesh(mesh.Radius, mesh.Segments, mesh.Rings);
    else if (mesh.Shape == "torus")
        made = MakeTorusMesh(mesh.Radius, mesh.MinorRadius, mesh.Segments, mesh.Sides);
    else if (mesh.Shape == "plane")
        made = MakePlaneMesh(mesh.Size[0], mesh.Size[2], mesh.Cells, mesh.Cells);
    else if (mesh.Shape == "terrain")
        made = MakeTerrainMesh(mesh.Size[0], mesh.Cells, mesh.Height, mesh.Seed);
    else if (mesh.Shape == "tube")
        made = MakeTubeMesh(mesh.Radius, mesh.Length, mesh.Sides, mesh.Rings, uint32_t(mesh.Bones.size()));
    return made;
}

namespace
{
// Records pass through memory archives of the application's file system.
template <typename TWrite>
std::vector<uint8_t> WriteRecord(TWrite&& write)
{
    std::vector<uint8_t> bytes;
    {
        // The inner block ends the archive's lifetime before bytes leaves the function.
        FComPointer<FArchiveWrite> archive = FApplication::Get()->GetFileSystemManager()->OpenArchiveWriteMemory(bytes);
        write(*archive);
    }
    return bytes;
}

// State shared by one AssembleScene call: references to the caller's description, scene and error
// string, materials by name (all filled before any object) and rest world transforms by object
// name (all filled before any mesh reads them).
struct FAssembly
{
    const FSceneDescription& Description;
    FScene& Scene;
    std::string& Error;
    std::map<std::string, FComPointer<FSceneMaterial>> Materials;
    // Rest world transforms by object name: the bind pose of skinned meshes.
    std::map<std::string, FGenericMatrixXMV4x4> RestWorld;

    // Returns false so that callers can write return assembly.Fail(...).
    bool Fail(const std::string& reason)
    {
        Error = reason;
        return false;
    }
};

bool AssembleMaterial(FAssembly& assembly, const FSceneDescriptionMaterial& described)
{
    // An effect is read from its compiled file (the name with ".dx11"), which the effect
    // compiler writes into the output directory before the scenes are built.
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    const std::string compiled = described.Effect + ".dx11";
    // The compiled effect is checked only when a file system exists; without an application the
    // check is skipped.
    if (files && !files->Exists(compiled.c_str()))
        return assembly.Fail("material " + described.Name + ": effect \"" + described.Effect + "\" not found (" +
                             files->DescribeMissing(compiled.c_str()) + "; the output directory must hold the built shaders)");
    // Made here rather than by FScene::CreateMaterial, which files it under the key of its
    // default values before they are set.
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>(described.Name, described.Effect, false);
    if (!material->HasMainViewTechnique || !material->Tweakables)
        return assembly.Fail("material " + described.Name + ": \"" + described.Effect + "\" has no main-view technique");
    // The parameter file name drops the last four characters of the effect name and appends
    // ".xml".
    const std::string parameters = described.Effect.substr(0, described.Effect.size() - 4) + ".xml";
    FSceneMaterial::ReadParameterFile(material.Get(), parameters.c_str());
    for (const FSceneDescriptionParameter& parameter : described.Parameters)
    {
        // Parameters are matched by name key, and the last matching tweakable wins; its byte size
        // must equal four per given number, so a three-component parameter takes exactly three
        // numbers.
        const uint64_t key = ComputeNameKey(parameter.Name.c_str());
        const FTweakableValue* found = nullptr;
        for (const FTweakableValue& value : material->Tweakables->Values)
            if (value.Key == key)
                found = &value;
        if (!found || found->Size != parameter.Value.size() * sizeof(float))
            return assembly.Fail("material " + described.Name + ": the effect has no parameter " + parameter.Name + " of " +
                                 std::to_string(parameter.Value.size()) + " numbers");
        material->Tweakables->SetRawValue(key, parameter.Value.data(), found->Size);
    }
    // What AddMaterial returns is stored, and that is the pointer meshes and particle systems
    // receive.
    assembly.Materials[described.Name] = assembly.Scene.AddMaterial(material);
    return true;
}

// Mesh data whose positions and normals stand in their own slot, with one blend-shape target
// of the mesh's bulge: the layout the morph pass deforms.
FComPointer<FSceneMeshData> MakeBlendShapedMeshData(FAssembly& assembly, const FProceduralMesh& mesh, const FSceneDescriptionMesh& described,
    uint32_t request, FVectorXMV* bounds)
{
    // Builds the mesh as usual, saves it and reads it back as a record, so the interleaved layout
    // the build chose can be split afterwards.
    FComPointer<FSceneMeshData> built = MakeComPointer<FSceneMeshData>();
    if (!built->Build(mesh.Vertices.data(), mesh.Available, uint32_t(mesh.Vertices.size()), mesh.Indices.data(),
            uint32_t(mesh.Indices.size()), request, bounds))
        return nullptr;
    FFileSystemManager* files = FApplication::Get() ? FApplication::Get()->GetFileSystemManager() : nullptr;
    if (!files)
        return nullptr;
    std::vector<uint8_t> bytes = WriteRecord([&](FArchiveWrite& archive) { built->Save(archive); });
    FSceneMeshDataRecord source;
    if (!source.Read(*files->OpenArchiveReadMemory(bytes)))
        return nullptr;
    FSceneMeshDataRecord record;
    record.Key = source.Key ^ 0xB1E9D5A4E5C0FFEEull; // the same geometry with a target is other content
    record.IndexFormat = source.IndexFormat;
    record.VertexCount = source.VertexCount;
    record.TriangleCount = source.TriangleCount;
    std::copy(source.BoundsMin, source.BoundsMin + 4, record.BoundsMin);
    std::copy(source.BoundsMax, source.BoundsMax + 4, record.BoundsMax);
    record.IndexData = source.IndexData;
    // All source elements live in slot 0 with this stride.
    const uint32_t stride = source.Declaration->GetStride(0);
    // Every element but the position and the normal moves up to close the gap they leave.
    struct FMove
    {
        int32_t From;
        int32_t To;
        uint32_t Size;
    };
    std::vector<FMove> moves;
    // at is the running offset in the new slot-0 layout and ends as its stride: an element at
    // source offset 16 after a 12-byte position and 4-byte normal moves to 0.
    int32_t at = 0;
    for (const FRHIVertexElement& element : source.Declaration->GetVertexElements())
    {
        const uint32_t size = FSceneMeshDataRecord::GetVertexFormatSize(element.Format);
        if (std::strcmp(element.SemanticName, "POSITION") == 0 || std::strcmp(element.SemanticName, "NORMAL") == 0)
            continue;
        record.Declaration->AddElement(element.SemanticName, element.SemanticIndex, uint32_t(element.Format), at, 0, false, 0);
        moves.push_back({element.ByteOffset, at, size});
        at += int32_t(size);
    }
    const int32_t positionAt = source.Declaration->GetElementOffset("POSITION", 0, 0);
    const int32_t normalAt = source.Declaration->GetElementOffset("NORMAL", 0, 0);
    // Fails when either element is missing or nothing else would remain in slot 0.
    if (positionAt < 0 || normalAt < 0 || at == 0)
        return nullptr;
    // Slot 1 carries the float position at 0 and the packed normal at 12, matching the 16 bytes
    // copied into BaseData per vertex below.
    record.Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 1, false, 0);
    record.Declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 1, false, 0);
    record.Declaration->Build();
    record.VertexData.resize(size_t(at) * record.VertexCount);
    record.BaseData.resize(size_t(FSceneMeshDataRecord::BlendShapeStride) * record.VertexCount);
    // Each vertex's target delta is written as six floats, position delta then normal delta,
    // starting at v * 6.
    std::vector<float> deltas(size_t(FSceneMeshDataRecord::BlendTargetStride / 4) * record.VertexCount, 0.0f);
    for (uint32_t v = 0; v < record.VertexCount; ++v)
    {
        const uint8_t* vertex = source.VertexData.data() + size_t(v) * stride;
        for (const FMove& move : moves)
            std::memcpy(record.VertexData.data() + size_t(v) * uint32_t(at) + uint32_t(move.To), vertex + move.From, move.Size);
        uint8_t* base = record.BaseData.data() + size_t(v) * FSceneMeshDataRecord::BlendShapeStride;
        std::memcpy(base, vertex + positionAt, 12);
        std::memcpy(base + 12, vertex + normalAt, 4);
        uint32_t packed = 0;
        // The normal is unpacked from the built vertex, so the bulge follows the normal the mesh
        // actually stores after Build.
        std::memcpy(&packed, vertex + normalAt, 4);
        float normal[3];
        FSceneMeshData::UnpackUnitVector(packed, normal);
        BulgeDelta(normal, described.Bulge, described.BulgeAmount, &deltas[size_t(v) * 6]);
    }
    record.Channels.resize(1);
    record.Channels[0].push_back({0.0f, 1.0f, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(deltas.data()),
                                                  reinterpret_cast<const uint8_t*>(deltas.data() + deltas.size()))});
    std::vector<uint8_t> shaped = WriteRecord([&](FArchiveWrite& archive) { record.Write(archive); });
    // The rebuilt record is loaded through the ordinary mesh-data reader, and a record it reports
    // as damaged yields null.
    FComPointer<FSceneMeshData> result = MakeComPointer<FSceneMeshData>(*files->OpenArchiveReadMemory(shaped));
    if (result->IsDamaged())
        return nullptr;
    return assembly.Scene.AddMeshData(result);
}

bool AssembleMesh(FAssembly& assembly, const FSceneDescriptionObject& described, FSceneGizmo& parent)
{
    const FSceneDescriptionMesh& mesh = described.Mesh;
    // No material name gives a null material and a request of 0; a name not built maps to a null
    // entry.
    FComPointer<FSceneMaterial> material = mesh.Material.empty() ? nullptr : assembly.Materials[mesh.Material];
    const FProceduralMesh made = MakeDescribedMesh(mesh);
    uint32_t request = material ? material->VertexRequest : 0;
    if (!mesh.Bones.empty())
        request |= FSVR_Skinning;
    FVectorXMV bounds[2] = {};
    FComPointer<FSceneMeshData> data =
        mesh.BulgeAmount != 0.0f
            ? MakeBlendShapedMeshData(assembly, made, mesh, request | FSVR_Normal | FSVR_Tangent | FSVR_Binormal | FSVR_TexCoord0, bounds)
            : assembly.Scene.CreateMeshData(made.Vertices.data(), made.Available, uint32_t(made.Vertices.size()), made.Indices.data(),
                  uint32_t(made.Indices.size()), request, bounds);
    if (!data)
        return assembly.Fail("mesh " + described.Name + ": the geometry did not build");
    FComPointer<FSceneMesh> node = MakeComPointer<FSceneMesh>(&assembly.Scene, described.Name, material, data, bounds[0], bounds[1]);
    node->CastsShadows = mesh.CastsShadows ? 1 : 0;
    for (const std::string& bone : mesh.Bones)
    {
        node->BoneKeys.push_back(ComputeNameKey(bone.c_str()));
        // The inverse bind matrix is the inverse of the bone's rest world transform; at() throws
        // if the bone names no described object.
        node->InverseBindMatrices.push_back(MatrixInverse(assembly.RestWorld.at(bone)));
    }
    node->Bones.resize(node->BoneKeys.size());
    // Skin matrices start as identity and Bones gets one slot per bone key.
    node->SkinMatrices.assign(node->BoneKeys.size(), MatrixIdentity());
    if (const FSceneDescriptionTrack* weight = described.FindTrack("BlendWeight"))
    {
        auto track = std::make_unique<FSceneScalarAnimationTrack>();
        for (const FSceneDescriptionKey& key : weight->Keys)
            track->AddKey(FrameOf(key.Time), key.Value[0]);
        node->BlendWeightTracks.push_back(std::move(track));
        // One weight for the single bulge target, animated from the first component of each key.
        node->BlendWeights.assign(1, 0.0f);
    }
    parent.AddChild(&assembly.Scene, FComPointer<FSceneGizmo>(node));
    return true;
}

std::unique_ptr<FSceneScalarAnimationTrack> MakeScalarTrack(const FSceneDescriptionObject& object, const char* property)
{
    const FSceneDescriptionTrack* described = object.FindTrack(property);
    // Null leaves the light or camera property unanimated.
    if (!described)
        return nullptr;
    auto track = std::make_unique<FSceneScalarAnimationTrack>();
    for (const FSceneDescriptionKey& key : described->Keys)
        track->AddKey(FrameOf(key.Time), key.Value[0]);
    return track;
}

// Transforms sampled at every frame from the start to the last transform key, then reduced
// to the keys that matter.
void AssembleTransform(const FSceneDescriptionObject& object, FSceneGizmo& gizmo)
{
    // The time-0 transform is set even when nothing is animated.
    gizmo.SetLocalTransform(MakeDescribedTransform(object, 0.0f));
    float last = -1.0f;
    for (const char* property : {"Position", "Rotation", "Scale"})
        if (const FSceneDescriptionTrack* track = object.FindTrack(property))
            last = std::max(last, track->Keys.back().Time);
    if (last < 0.0f)
        return;
    auto track = std::make_unique<FSceneTransformationAnimationTrack>();
    // One key per frame from 0 through the last transform key, so the baked track also carries
    // target aiming and Euler order exactly; Reduce then drops the keys that add nothing.
    for (uint32_t frame = 0; frame <= FrameOf(last); ++frame)
        track->AddKey(frame, MakeDescribedTransform(object, float(frame) / SceneDescriptionFramesPerSecond));
    track->Reduce();
    gizmo.TransformationTrack = std::move(track);
}

void AssembleLight(const FSceneDescriptionObject& object, FSceneLight& light)
{
    const FSceneDescriptionLight& described = object.Light;
    light.SetLightType(described.Kind);
    light.Color = {described.Color[0], described.Color[1], described.Color[2], described.Color[3]};
    light.Intensity = described.Intensity;
    light.AttenuationFar = described.AttenuationFar;
    light.InnerAngleDeg = described.InnerAngleDeg;
    light.OuterAngleDeg = described.OuterAngleDeg;
    light.SourceRadius = described.SourceRadius;
    light.SourceLength = described.SourceLength;
    light.CastsShadows = described.CastsShadows ? 1 : 0;
    light.VolumetricLight = described.Volumetric ? 1 : 0;
    if (const FSceneDescriptionTrack* color = object.FindTrack("Color"))
    {
        light.ColorTrack = std::make_unique<FSceneVectorAnimationTrack>();
        for (const FSceneDescriptionKey& key : color->Keys)
            light.ColorTrack->AddKey(FrameOf(key.Time), _mm_setr_ps(key.Value[0], key.Value[1], key.Value[2], described.Color[3]));
    }
    light.IntensityTrack = MakeScalarTrack(object, "Intensity");
    light.AttenuationFarTrack = MakeScalarTrack(object, "AttenuationFar");
    light.InnerAngleDegTrack = MakeScalarTrack(object, "InnerAngleDeg");
    light.OuterAngleDegTrack = MakeScalarTrack(object, "OuterAngleDeg");
}

void AssembleCamera(const FSceneDescriptionObject& object, FSceneCamera& camera)
{
    const FSceneDescriptionCamera& described = object.Camera;
    camera.FOV = described.FOV;
    camera.NearPlane = described.NearPlane;
    camera.FarPlane = described.FarPlane;
    // The shadow range follows the far plane.
    camera.ShadowsFarPlane = described.FarPlane;
    camera.FocusDistance = described.FocusDistance;
    camera.FocalRegion = described.FocalRegion;
    camera.FOVTrack = MakeScalarTrack(object, "FOV");
    camera.FocusDistanceTrack = MakeScalarTrack(object, "FocusDistance");
    camera.FocalRegionTrack = MakeScalarTrack(object, "FocalRegion");
}

FVector4DFloat Vector4(const float* values, float w)
{
    return FVector4DFloat(values[0], values[1], values[2], w);
}

// The procedural objects, made by their own classes (a particle system, which has no plain
// constructor, through the factory from the record its reader takes) and hung under the parent.
bool AssembleProcedural(FAssembly& assembly, const FSceneDescriptionObject& described, FSceneGizmo& parent)
{
    FScene& scene = assembly.Scene;
    const FSceneDescriptionProcedural& made = described.Procedural;
    FComPointer<FSceneGizmo> node;
    if (described.Type == FSRT_AerosolVolume)
    {
        FComPointer<FSceneSoftNoise> noise;
        noise.Attach(new FSceneSoftNoise(&scene, described.Name));
        noise->GridWidth = made.Grid[0];
        noise->GridHeight = made.Grid[1];
        noise->GridDepth = made.Grid[2];
        noise->TimeScale = made.TimeScale;
        noise->Frequency = made.Frequency;
        noise->Lacunarity = made.Lacunarity;
        noise->Gain = made.Gain;
        noise->OutputScale = made.OutputScale;
        noise->OutputBias = made.OutputBias;
        noise->Albedo = Vector4(made.Albedo, 0.0f);
        noise->Emission = Vector4(made.Emission, 0.0f);
        // Absorption keeps its fourth component; albedo and emission get 0 there.
        noise->Absorption = Vector4(made.Absorption, made.Absorption[3]);
        noise->TracingSteps = int32_t(made.TracingSteps);
        noise->Dirty = 1;
        node = FComPointer<FSceneGizmo>(noise.Get());
    }
    else if (described.Type == FSRT_MetaBalls)
    {
        FComPointer<FSceneMetaBalls> balls;
        balls.Attach(new FSceneMetaBalls(&scene, described.Name));
        balls->SetGridSize(made.Grid[0], made.Grid[1], made.Grid[2]);
        balls->SetBallCount(uint32_t(made.Balls.size()));
        for (uint32_t i = 0; i < made.Balls.size(); ++i)
        {
            balls->SetBallValue(i, Vector4(made.Balls[i].Value, made.Balls[i].Value[3]));
            balls->SetBallGizmoName(i, made.Balls[i].Gizmo);
        }
        balls->SetAlbedoTint(Vector4(made.Albedo, made.Albedo[3]));
        balls->SetSolidEmission(Vector4(made.Emission, made.Emission[3]));
        node = FComPointer<FSceneGizmo>(balls.Get());
    }
    else if (described.Type == FSRT_ParticleAttractor)
    {
        // Points come in triples; a leftover one or two numbers are dropped. Each point is padded
        // to four floats with w = 1, 16 bytes each.
        const uint32_t count = uint32_t(made.Points.size() / 3);
        std::vector<float> points;
        for (uint32_t i = 0; i < count; ++i)
            points.insert(points.end(), {made.Points[i * 3], made.Points[i * 3 + 1], made.Points[i * 3 + 2], 1.0f});
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(points.data());
        FComPointer<FParticlesAttractor> attractor;
        attractor.Attach(new FParticlesAttractor(&scene, described.Name, count, std::vector<uint8_t>(bytes, bytes + points.size() * 4)));
        node = FComPointer<FSceneGizmo>(attractor.Get());
    }
    else if (described.Type == FSRT_ParticleSystem)
    {
        FComPointer<FSceneGizmo> gizmo;
        // A gizmo without a scene only writes the standard gizmo header of the record.
        gizmo.Attach(new FSceneGizmo(nullptr, described.Name, FSRT_ParticleSystem));
        const FComPointer<FSceneMaterial>& material = assembly.Materials[made.Material];
        std::vector<uint8_t> record = WriteRecord([&](FArchiveWrite& archive) {
            gizmo->Save(archive, false);
            // The values follow in the order the particle system's reader takes them, so any
            // change here must keep that order.
            archive.WriteValue(made.Attraction).WriteValue(uint8_t(0)).WriteValue(1.0f).WriteValue(uint8_t(0));
            archive.WriteValue(FVector4DFloat(made.Swirl, 0.0f, 0.0f, 0.0f)).WriteValue(uint8_t(0));
            // A missing material writes key 0, which the check after creation reports.
            archive.WriteValue(material ? material->GetDatabaseKey() : uint64_t(0));
            archive.WriteString(made.Attractor).WriteString(std::string("FXParticlesSetup")).WriteString(std::string("FXParticlesUpdate"));
            archive.WriteValue(Vector4(made.BoxMin, 0.0f)).WriteValue(Vector4(made.BoxMax, 0.0f)).WriteValue(made.Count);
            const float sizeA[2] = {made.Size[0], made.Size[1]}, sizeB[2] = {0.0f, 0.0f};
            archive.WriteValue(sizeA).WriteValue(sizeB);
            for (int slot = 0; slot < 4; ++slot)
                archive.WriteString(std::string()).WriteValue(uint8_t(0)).WriteValue(uint8_t(0));
            archive.WriteValue(uint8_t(0));
        });
        FFileSystemManager* files = FApplication::Get()->GetFileSystemManager();
        node = CreateSceneEffectFromArchive(FComPointer<FScene>(&scene), *files->OpenArchiveReadMemory(record), FSRT_ParticleSystem,
            std::string(), false);
        // The cast relies on the factory making an FAttractableParticles for FSRT_ParticleSystem.
        if (!node || !static_cast<FAttractableParticles*>(node.Get())->GetMaterial())
            return assembly.Fail("particle system " + described.Name + ": its record was refused or its material not found");
    }
    else if (described.Type == FSRT_ShaderEffect)
    {
        FComPointer<FShaderBasedEffect> effect;
        effect.Attach(new FShaderBasedEffect(&scene, described.Name));
        effect->CastsShadows = made.CastsShadows ? 1 : 0;
        effect->SetEffectName(made.Description.c_str());
        // The effect must load with at least one technique.
        if (!effect->GetEffect() || effect->GetEffect()->GetTechniques().empty())
            return assembly.Fail("shader effect " + described.Name + ": \"" + made.Description + "\" names no effect that loads");
        node = FComPointer<FSceneGizmo>(effect.Get());
    }
    // A procedural type none of the branches handles leaves node null.
    if (!node)
        return assembly.Fail("object " + described.Name + " was not made");
    parent.AddChild(&scene, node);
    return true;
}

template <typename T>
T* Made(const FComPointer<FSceneResource>& object)
{
    return static_cast<T*>(object.Get());
}

bool AssembleObject(FAssembly& assembly, const FSceneDescriptionObject& described, FSceneGizmo& parent)
{
    FScene& scene = assembly.Scene;
    if (described.Type == FSRT_Mesh)
    {
        if (!AssembleMesh(assembly, described, parent))
            return false;
    }
    else if (described.Type == FSRT_Light)
        AssembleLight(described, *Made<FSceneLight>(scene.CreateLight(parent.NameKey, described.Name, nullptr)));
    else if (described.Type == FSRT_Camera)
        AssembleCamera(described, *Made<FSceneCamera>(scene.CreateCamera(parent.NameKey, described.Name, nullptr)));
    else if (described.Type == FSRT_VolumePostprocessing)
    {
        auto* volume = Made<FScenePostprocessingVolume>(scene.CreatePostprocessingVolume(parent.NameKey, described.Name, nullptr));
        volume->PostprocessingSettings = described.Postprocessing;
        volume->AOSettings = described.AmbientOcclusion;
        volume->Enabled = described.Enabled ? 1 : 0;
    }
    else if (described.Type == FSRT_VolumeFog)
    {
        auto* volume = Made<FSceneFogVolume>(scene.CreateFogVolume(parent.NameKey, described.Name, nullptr));
        volume->FogSettings = described.Fog;
        volume->Enabled = described.Enabled ? 1 : 0;
    }
    else if (described.Type > FSRT_Custom)
    {
        if (!AssembleProcedural(assembly, described, parent))
            return false;
    }
    else
        scene.CreateGizmo(parent.NameKey, described.Name, nullptr);
    // The node is found again by the key of its name rather than through what the creator
    // returned, which covers every branch alike.
    FSceneGizmo* gizmo = static_cast<FSceneGizmo*>(scene.FindObject(ComputeNameKey(described.Name.c_str())).Get());
    if (!gizmo)
        return assembly.Fail("object " + described.Name + " was not made");
    // The transform and visibility are applied for every type; children follow with this node as
    // parent, stopping at the first failure.
    AssembleTransform(described, *gizmo);
    gizmo->Visible = described.Visible ? 1 : 0;
    for (const FSceneDescriptionObject& child : described.Children)
        if (!AssembleObject(assembly, child, *gizmo))
            return false;
    return true;
}

void CollectRestWorld(FAssembly& assembly, const FSceneDescriptionObject& object, const FGenericMatrixXMV4x4& parent)
{
    // Row vectors: the local transform first, then the parent's world. A repeated name overwrites
    // the earlier entry.
    const FGenericMatrixXMV4x4 world = MatrixMultiply(MakeDescribedTransform(object, 0.0f), parent);
    assembly.RestWorld[object.Name] = world;
    for (const FSceneDescriptionObject& child : object.Children)
        CollectRestWorld(assembly, child, world);
}
} // namespace

bool AssembleScene(const FSceneDescription& description, FScene& scene, std::string& error)
{
    FAssembly assembly{description, scene, error, {}, {}};
    scene.StartTime = description.StartTime;
    scene.EndTime = description.EndTime;
    scene.FramesPerSecond = SceneDescriptionFramesPerSecond;
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(&scene, "Root");
    scene.SetRoot(root);
    for (const FSceneDescriptionMaterial& material : description.Materials)
        if (!AssembleMaterial(assembly, material))
            return false;
    // Rest transforms of the whole tree are gathered before any node exists, so a mesh may name
    // bones described after it.
    for (const FSceneDescriptionObject& object : description.Objects)
        CollectRestWorld(assembly, object, MatrixIdentity());
    for (const FSceneDescriptionObject& object : description.Objects)
        if (!AssembleObject(assembly, object, *root))
            return false;
    // Runs once every node exists, so references between objects may point at any of them.
    root->ResolveReferences(FComPointer<FScene>(&scene));
    scene.Update(scene.StartTime, true, {});
    return true;
}
