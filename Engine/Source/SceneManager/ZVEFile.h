#pragma once

#include "Core/MathTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class FArchiveRead;

// First word of a ZVE import file.
constexpr uint32_t FSAM_ZVEFile = 0x34781203;

// One vertex of a ZVE vertex list: every field is stored whatever the component bits say.
struct FZVEVertex
{
    float Position[3];
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
    float Color[4];
    float TexCoord0[2];
    float TexCoord1[2];
};
static_assert(sizeof(FZVEVertex) == 80, "a ZVE vertex is 80 bytes");

// Component bits of a vertex list.
enum FZVEVertexComponent : uint16_t
{
    FZVC_Normal = 0x01,
    FZVC_Tangent = 0x02,
    FZVC_Binormal = 0x04,
    FZVC_Color = 0x08,
    FZVC_TexCoord0 = 0x10,
    FZVC_TexCoord1 = 0x20,
};

// Material flag bits.
enum FZVEMaterialFlag : uint8_t
{
    FZMF_Blended = 0x01,
    FZMF_Additive = 0x02,
    FZMF_FullyRough = 0x04,
    FZMF_OpacityFromAlbedoAlpha = 0x08,
    FZMF_TwoSided = 0x10,
    FZMF_AlphaTested = 0x20,
};

// The record readers return false when the archive ran out in the middle of the record.

// A mesh placed in the scene: a vertex list drawn with a material.
struct FZVENode
{
    // Name length word, shadow flag, matrix, two indices.
    static constexpr uint64_t MinimumBytes = 4 + 4 + 64 + 2 + 2;

    std::string Name;
    bool CastsShadows = false;
    FVector4DFloat Transform[4] = {};
    uint16_t MeshDataIndex = 0;
    uint16_t MaterialIndex = 0;

    bool Read(FArchiveRead& archive);
};

struct FZVELight
{
    // Name length word, shadow flag, matrix, kind, colour, seven floats.
    static constexpr uint64_t MinimumBytes = 4 + 4 + 64 + 1 + 16 + 7 * 4;

    std::string Name;
    bool CastsShadows = false;
    FVector4DFloat Transform[4] = {};
    // 1 spot, 2 point, 3 directional, 4 rect; others leave the light's type alone.
    uint8_t Kind = 0;
    // sRGB-encoded red, green, blue, then alpha.
    FVector4DFloat Color = {};
    float Intensity = 0.0f;
    float AttenuationExp = 0.0f;
    float AttenuationFar = 0.0f;
    float SourceRadius = 0.0f;
    float SourceLength = 0.0f;
    // Half-angles in degrees.
    float InnerHalfAngle = 0.0f;
    float OuterHalfAngle = 0.0f;

    bool Read(FArchiveRead& archive);
};

struct FZVEMaterial
{
    // Name length word, model, flags, three float4, three texture length words.
    static constexpr uint64_t MinimumBytes = 4 + 1 + 1 + 3 * 16 + 3 * 4;

    std::string Name;
    // 1 unlit, 2 default, 3 default with a metalness-roughness-occlusion texture; others
    // select the PBR debug material.
    uint8_t ShadingModel = 0;
    uint8_t Flags = 0;
    FVector4DFloat ColorA = {}; // albedo tint, sRGB
    FVector4DFloat ColorB = {}; // emission, sRGB
    FVector4DFloat FactorsC = {};
    std::string AlbedoTexture;
    std::string NormalTexture;
    std::string MROTexture;

    bool Read(FArchiveRead& archive);
};

// One vertex list; every three vertices make a triangle.
struct FZVEMeshData
{
    // Components, the dropped word, the vertex count.
    static constexpr uint64_t MinimumBytes = 2 + 4 + 4;

    uint16_t Components = 0;
    std::vector<FZVEVertex> Vertices;

    bool Read(FArchiveRead& archive);
};

struct FZVECamera
{
    // Name length word, matrix, field of view.
    static constexpr uint64_t MinimumBytes = 4 + 64 + 4;

    std::string Name;
    FVector4DFloat Transform[4] = {};
    // Degrees.
    float FieldOfView = 0.0f;

    bool Read(FArchiveRead& archive);
};

// A whole ZVE file in memory: nodes, lights, materials, vertex lists and cameras.
class FZVEFile
{
public:
    // Fills the lists. False for a wrong magic (HasWrongMagic, nothing else is read) and for a
    // file that breaks its own structure: a count that the rest of the file cannot hold, a
    // record cut short, or a node index outside its list (GetError says which). A refused
    // file leaves the lists empty.
    bool Parse(FArchiveRead& archive);

    bool HasWrongMagic() const { return WrongMagic; }
    const std::string& GetError() const { return Error; }

    std::vector<FZVENode> Nodes;
    std::vector<FZVELight> Lights;
    std::vector<FZVEMaterial> Materials;
    std::vector<FZVEMeshData> MeshData;
    std::vector<FZVECamera> Cameras;

private:
    bool Refuse(std::string error);

    bool WrongMagic = false;
    std::string Error;
};
