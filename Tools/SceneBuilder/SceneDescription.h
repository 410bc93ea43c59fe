#pragma once

#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/RendererLight.h"
#include "SceneManager/SceneResource.h"

#include <cstdint>
#include <string>
#include <vector>

// A scene's text description (XML) read into plain values, checked before anything of the
// engine is made (SceneAssembler.h builds the scene from it):
//
//   <Scene name="Garden" start="0" end="20">
//     <Material name="Moss" effect="Shaders/FXDefault.efo">
//       <Parameter name="IN_AlbedoTint" value="0.3 0.5 0.2 1"/>
//     </Material>
//     <Mesh name="Ground" shape="terrain" size="40" cells="48" height="3" seed="7" material="Moss"/>
//     <Gizmo name="Lanterns" position="0 2 0">
//       <Light name="Lantern" kind="point" color="1 0.7 0.4" intensity="60" far="9"/>
//       <Track property="Rotation"><Key time="0" value="0 0 0"/><Key time="20" value="0 180 0"/></Track>
//     </Gizmo>
//     <Camera name="Camera" fov="50" position="0 4 -16" target="0 1 0"/>
//     <PostprocessingVolume name="Grade" exposure="1.2"/>
//     <FogVolume name="Haze" density="0.02" color="0.6 0.7 0.8"/>
//     <NoiseVolume name="Cloud" grid="64 64 64" frequency="4" timeScale="0.5" albedo="1 0.8 0.6"/>
//     <MetaBalls name="Blob" grid="48"><Ball position="0 0 0" radius="0.4" gizmo="Hand"/></MetaBalls>
//     <ParticleAttractor name="Swarm" points="0 0 0 1 1 1"/>
//     <ParticleSystem name="Dust" material="Sprites" attractor="Swarm" count="2000" boxMin="-1 -1 -1"
//                     boxMax="1 1 1" size="0.05 0.1" attraction="0.5"/>
//     <ShaderEffect name="Orb" description="Shaders/FXShaderOrb.efs"/>
//   </Scene>
//
// Objects nest: every object may hold others and its tracks. Times are seconds from the
// scene's start, sampled at 30 frames a second. Rotations are angles in degrees about X, then
// Y, then Z; a target (cameras and lights) turns the object to look at a point instead.
// Shapes: "box" (size x y z), "sphere" (radius, segments, rings, bulge x y z with
// bulgeAmount), "torus" (radius, minorRadius, segments, sides), "plane" (size x z, cells),
// "terrain" (size, cells, height, seed), "tube" (radius, length, sides, rings, bones: the
// names of its bone gizmos, base first).

constexpr float SceneDescriptionFramesPerSecond = 30.0f;
// Longest scene a description may ask for, in seconds, and the most keys of one track.
constexpr float SceneDescriptionMaxSeconds = 600.0f;
constexpr size_t SceneDescriptionMaxKeys = 4096;
// Largest magnitude of a position, angle, scale, colour or key value.
constexpr float SceneDescriptionMaxMagnitude = 100000.0f;
// Deepest nesting of objects a description may hold.
constexpr uint32_t SceneDescriptionMaxDepth = 64;

struct FSceneDescriptionKey
{
    float Time = 0.0f;
    float Value[4] = {};
};

// Keys of one animated property, in increasing time. Transform properties: "Position",
// "Rotation", "Scale"; lights: "Color", "Intensity", "AttenuationFar", "InnerAngleDeg",
// "OuterAngleDeg"; cameras: "FOV", "FocusDistance", "FocalRegion"; blend-shaped meshes:
// "BlendWeight".
struct FSceneDescriptionTrack
{
    std::string Property;
    uint32_t Components = 1;
    std::vector<FSceneDescriptionKey> Keys;
};

struct FSceneDescriptionParameter
{
    std::string Name;
    std::vector<float> Value;
};

struct FSceneDescriptionMaterial
{
    std::string Name;
    std::string Effect;
    std::vector<FSceneDescriptionParameter> Parameters;
};

struct FSceneDescriptionMesh
{
    std::string Shape;
    std::string Material;
    float Size[3] = {1.0f, 1.0f, 1.0f};
    float Radius = 1.0f;
    float MinorRadius = 0.25f;
    float Length = 1.0f;
    float Height = 1.0f;
    uint32_t Segments = 32;
    uint32_t Rings = 16;
    uint32_t Sides = 16;
    uint32_t Cells = 16;
    uint32_t Seed = 1;
    float Bulge[3] = {0.0f, 1.0f, 0.0f};
    float BulgeAmount = 0.0f;
    std::vector<std::string> Bones;
    bool CastsShadows = true;
};

struct FSceneDescriptionLight
{
    FRendererLightType Kind = FRLT_Point;
    float Color[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    float Intensity = 100.0f;
    float AttenuationFar = 10.0f;
    float InnerAngleDeg = 30.0f;
    float OuterAngleDeg = 45.0f;
    float SourceRadius = 0.0f;
    float SourceLength = 0.0f;
    bool CastsShadows = false;
    bool Volumetric = false;
};

struct FSceneDescriptionCamera
{
    float FOV = 45.0f;
    float NearPlane = 0.1f;
    float FarPlane = 500.0f;
    float FocusDistance = 10.0f;
    float FocalRegion = 5.0f;
};

// The procedural scene objects: a noise volume (its grid, noise and material), metaballs (grid,
// surface colours and up to 16 balls, each in the volume's cube or carried by a gizmo), an
// attractor's points, a particle system (its sprite material, the attractor it names, count,
// box, sizes and pull) and a shader-based object (its ".efs" description).
struct FSceneDescriptionBall
{
    float Value[4] = {0.0f, 0.0f, 0.0f, 0.5f};
    std::string Gizmo;
};

struct FSceneDescriptionProcedural
{
    uint32_t Grid[3] = {64, 64, 64};
    float TimeScale = 1.0f;
    float Frequency = 8.5f, Lacunarity = 1.5f, Gain = 0.1f;
    float OutputScale = 0.3f, OutputBias = 0.1f;
    float Albedo[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float Emission[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float Absorption[4] = {64.0f, 75.0f, 70.0f, 16.0f};
    uint32_t TracingSteps = 64;
    std::vector<FSceneDescriptionBall> Balls;
    std::vector<float> Points;
    std::string Material;
    std::string Attractor;
    uint32_t Count = 1000;
    float BoxMin[3] = {-1.0f, -1.0f, -1.0f};
    float BoxMax[3] = {1.0f, 1.0f, 1.0f};
    float Size[2] = {0.05f, 0.1f};
    float Attraction = 0.5f;
    float Swirl = 0.0f;
    std::string Description;
    bool CastsShadows = false;
};

struct FSceneDescriptionObject
{
    // FSRT_Gizmo, FSRT_Mesh, FSRT_Light, FSRT_Camera, FSRT_VolumePostprocessing, FSRT_VolumeFog or
    // a procedural object's type (FSceneEffectType).
    uint32_t Type = FSRT_Gizmo;
    std::string Name;
    float Position[3] = {};
    float Rotation[3] = {};
    float Scale[3] = {1.0f, 1.0f, 1.0f};
    bool HasTarget = false;
    float Target[3] = {};
    bool Visible = true;
    bool Enabled = true;
    FSceneDescriptionMesh Mesh;
    FSceneDescriptionLight Light;
    FSceneDescriptionCamera Camera;
    FPostprocessingSettings Postprocessing;
    FAOSettings AmbientOcclusion;
    FFogSettings Fog;
    FSceneDescriptionProcedural Procedural;
    std::vector<FSceneDescriptionTrack> Tracks;
    std::vector<FSceneDescriptionObject> Children;

    const FSceneDescriptionTrack* FindTrack(const char* property) const;
};

struct FSceneDescription
{
    std::string Name;
    float StartTime = 0.0f;
    float EndTime = 10.0f;
    std::vector<FSceneDescriptionMaterial> Materials;
    // The objects under the scene's root.
    std::vector<FSceneDescriptionObject> Objects;
};

// False, with the reason in error, for anything it does not understand: unknown elements,
// shapes, kinds or properties, numbers that are missing or not finite, names used twice,
// materials or bones that are not described, keys out of order or outside the scene.
bool ReadSceneDescription(const std::string& text, FSceneDescription& description, std::string& error);
