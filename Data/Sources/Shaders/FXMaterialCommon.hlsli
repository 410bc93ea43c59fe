// Shared by the material effects that scene meshes draw with.
//
// Vertex layout: the mesh data's packed vertex, read by semantic. Normals, tangents and
// binormals arrive as R10G10B10A2 unorm, each component c stored as (c + 1) / 2.
// Matrices are row vectors (a point p goes to mul(p, M)); "IN_ToWorldspace" is the
// object-to-world transform, "IN_CameraProjectionMatrix" world to clip space.
//
// The scene colour's alpha holds a distance, not coverage: what a surface covers carries its
// view depth there (SceneDistance), which depth of field, the volumetric lights and the
// half-resolution blur read. Blended effects blend their colour by their opacity and leave
// the alpha of what lies behind them (their blend states' alpha factors are zero and one).
// Their half-resolution forms draw into a target of their own, whose alpha keeps what the
// layers leave of the scene instead, their transmittance (see HalfResolutionEffect.cmake).
//
// Skinning: every technique has a twin named with "Skinned" appended
// ("MainViewRenderingSkinned", "DepthOnlyRenderingSkinned",
// "DepthOnlyRenderingDualParaboloidSkinned"), the same but for a vertex shader that also reads
// "BLENDWEIGHTS" 0 (four unorm weights) and "BLENDINDICES" 0 (four bone indices) and moves the
// position, tangent and binormal by the weighted sum of those bones' matrices, and the normal
// by that sum's inverse transpose, before the object-to-world transform. A pipeline refuses a vertex input that the mesh's declaration
// lacks, so a renderer draws with the twin exactly when the instance has skin matrices (its
// skin-cache texture bound to "IN_SkinMatrixData") and its mesh carries the blend elements;
// everything else draws with the plain technique.
// "IN_SkinMatrixData" is an R32G32B32A32 float texture one texel high: matrix i is texels 4i
// to 4i + 3, one row each, for row vectors like the other matrices (64 texels hold 16
// matrices, 512 hold 128).
//
// Lights: the rasterising scene renderer sets its lights' registers ("IN_LightRows" and
// "IN_LightShadows", the rows of its light table as the materials read them), binds the light
// masks of the 16 x 16-pixel screen tiles ("IN_LightsTilesMask", bit i = row i) and the shadow
// atlas ("IN_ShadowmapsAtlas"), and sets "IN_TotalNumberOfLights" (0 or more) and
// "IN_ShadowedLights" (how many of the first rows carry a shadow: the renderer puts those rows
// first). Effects drawn without it keep the description's -1 and shade with one white light of
// radiance pi placed at the eye (a head light): a white Lambertian surface facing the camera
// shows its albedo.

cbuffer FXViewConstants : register(b0)
{
    float4x4 IN_ToWorldspace;
    float4x4 IN_ToWorldspaceInverse;
    float4x4 IN_CameraProjectionMatrix;
    // Dual-paraboloid shadow views: row 0 = (hemisphere sign, 1 / range, 0, 0), row 3 = the
    // light position.
    float4x4 IN_DualParaboloidData;
    float4 IN_CameraPosition;
    float4 IN_DWorldUpAxis;
    float IN_TwoSidedFactor;
    int IN_TotalNumberOfLights;
    // The first rows of the light table that carry a shadow (the renderer orders them first).
    int IN_ShadowedLights;
    float4 IN_CameraDirection;
    // 0..1: how much of the screen-space ambient occlusion darkens the lighting.
    float IN_SSAOIntensity;
    // Exponential height fog (all zero, so no fog, when no scene renderer binds them):
    // (density at the eye's height, height falloff, 0, start distance),
    // (linear inscattering colour, 1 - maximum opacity), (density, fog height, 0, cutoff distance),
    // (directional inscattering direction, 1 when enabled), (its linear colour, its exponent).
    float4 IN_ExponentialFogParameters;
    float4 IN_ExponentialFogColorParameter;
    float4 IN_ExponentialFogParametersEx;
    float4 IN_InscatteringLightDirection;
    float4 IN_DirectionalInscatteringColor;
    float IN_DirectionalInscatteringStartDistance;
};

// The lights as the materials read them, in the light table's order: three registers a row
// (place, cone terms, linear colour with the attenuation exponent, as ShadeRow reads them), and
// for the first "IN_ShadowedLights" rows twelve more (RowShadow). A constant buffer rather than
// the table's texture: the software rasteriser reads a texel for every pixel on its own.
static const uint FX_MaxLights = 32;
static const uint FX_LightShadowRegisters = 12;
// What ShadeLights does with the shadowed rows: none, exactly one (row 0), or a loop over them.
static const uint FX_NoShadowedLights = 0;
static const uint FX_OneShadowedLight = 1;
static const uint FX_ShadowedLights = 2;
cbuffer FXLightRows : register(b2)
{
    float4 IN_LightRows[FX_MaxLights * 3];
    float4 IN_LightShadows[FX_MaxLights * FX_LightShadowRegisters];
};

SamplerState IN_MaterialSampler : register(s0);
Texture2D<float4> IN_SkinMatrixData : register(t8);
Texture2D<float4> IN_LightsInformationsData : register(t9);
Texture2D<uint> IN_LightsTilesMask : register(t10);
Texture2D<float> IN_ShadowmapsAtlas : register(t11);
// The frame's ambient occlusion per pixel (1 unoccluded; full white when the pass did not run).
Texture2D<float> IN_SSAO : register(t12);

static const float FX_PI = 3.14159265;
static const float FX_AlphaTestThreshold = 0.5;

struct FMaterialVertex
{
    float3 Position : POSITION0;
    float4 Normal : NORMAL0;
    float2 UV : TEXCOORD0;
};

struct FMaterialTangentVertex
{
    float3 Position : POSITION0;
    float4 Normal : NORMAL0;
    float4 Tangent : TANGENT0;
    float4 Binormal : BINORMAL0;
    float2 UV : TEXCOORD0;
};

struct FSkinnedMaterialVertex
{
    float3 Position : POSITION0;
    float4 BlendWeights : BLENDWEIGHTS0;
    uint4 BlendIndices : BLENDINDICES0;
    float4 Normal : NORMAL0;
    float2 UV : TEXCOORD0;
};

struct FSkinnedMaterialTangentVertex
{
    float3 Position : POSITION0;
    float4 BlendWeights : BLENDWEIGHTS0;
    uint4 BlendIndices : BLENDINDICES0;
    float4 Normal : NORMAL0;
    float4 Tangent : TANGENT0;
    float4 Binormal : BINORMAL0;
    float2 UV : TEXCOORD0;
};

struct FMaterialPixel
{
    float4 Position : SV_Position;
    float3 WorldPosition : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float3 Tangent : TEXCOORD2;
    float3 Binormal : TEXCOORD3;
    float2 UV : TEXCOORD4;
};

struct FDepthVertex
{
    float3 Position : POSITION0;
    float2 UV : TEXCOORD0;
};

struct FSkinnedDepthVertex
{
    float3 Position : POSITION0;
    float4 BlendWeights : BLENDWEIGHTS0;
    uint4 BlendIndices : BLENDINDICES0;
    float2 UV : TEXCOORD0;
};

struct FDepthPixel
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

float3 UnpackUnitVector(float4 packed)
{
    return packed.xyz * 2.0 - 1.0;
}

float3 ToWorldPoint(float3 position)
{
    return mul(float4(position, 1.0), IN_ToWorldspace).xyz;
}

// Directions go through the inverse transpose, so a non-uniform scale keeps normals normal.
float3 ToWorldDirection(float3 direction)
{
    return mul(IN_ToWorldspaceInverse, float4(direction, 0.0)).xyz;
}

float3 SafeNormalize(float3 v)
{
    const float lengthSquared = dot(v, v);
    return lengthSquared > 1e-12 ? v * rsqrt(lengthSquared) : float3(0.0, 0.0, 0.0);
}

// The weighted sum of the vertex's bone matrices. A bone past the end of the cache (mesh data
// naming more bones than the instance's skeleton has) adds nothing rather than reading
// outside the texture.
float4x4 BlendBones(float4 weights, uint4 indices)
{
    uint width, height;
    IN_SkinMatrixData.GetDimensions(width, height);
    float4 rows[4] = {float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0)};
    for (uint bone = 0; bone < 4; ++bone)
    {
        if (indices[bone] >= width / 4)
            continue;
        const int at = int(indices[bone]) * 4;
        for (int row = 0; row < 4; ++row)
            rows[row] += weights[bone] * IN_SkinMatrixData.Load(int3(at + row, 0, 0));
    }
    return float4x4(rows[0], rows[1], rows[2], rows[3]);
}

float3 SkinPoint(float3 position, float4x4 bones)
{
    return mul(float4(position, 1.0), bones).xyz;
}

// Tangents and binormals lie in the surface and move with it: the blended matrix.
float3 SkinDirection(float3 direction, float4x4 bones)
{
    return mul(float4(direction, 0.0), bones).xyz;
}

// Normals go through the inverse transpose of the blended matrix, so that a non-uniformly
// scaled bone keeps them perpendicular to the surface. The cofactors of the 3x3 part are that
// inverse transpose times the determinant; its sign keeps the normal's side under a mirroring
// blend, and the length does not matter (the pixel shaders normalise).
float3 SkinNormal(float3 normal, float4x4 bones)
{
    const float3 x = bones[0].xyz, y = bones[1].xyz, z = bones[2].xyz;
    const float3 cx = cross(y, z), cy = cross(z, x), cz = cross(x, y);
    const float side = dot(x, cx) < 0.0 ? -1.0 : 1.0;
    return (normal.x * cx + normal.y * cy + normal.z * cz) * side;
}

FMaterialPixel MakeMaterialPixel(float3 position, float3 normal, float3 tangent, float3 binormal, float2 uv)
{
    FMaterialPixel output;
    const float3 world = ToWorldPoint(position);
    output.Position = mul(float4(world, 1.0), IN_CameraProjectionMatrix);
    output.WorldPosition = world;
    output.Normal = ToWorldDirection(normal);
    output.Tangent = ToWorldDirection(tangent);
    output.Binormal = ToWorldDirection(binormal);
    output.UV = uv;
    return output;
}

FMaterialPixel VSMaterial(FMaterialVertex input)
{
    return MakeMaterialPixel(input.Position, UnpackUnitVector(input.Normal), float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), input.UV);
}

FMaterialPixel VSMaterialTangents(FMaterialTangentVertex input)
{
    return MakeMaterialPixel(input.Position, UnpackUnitVector(input.Normal), UnpackUnitVector(input.Tangent),
        UnpackUnitVector(input.Binormal), input.UV);
}

FMaterialPixel VSMaterialSkinned(FSkinnedMaterialVertex input)
{
    const float4x4 bones = BlendBones(input.BlendWeights, input.BlendIndices);
    return MakeMaterialPixel(SkinPoint(input.Position, bones), SkinNormal(UnpackUnitVector(input.Normal), bones),
        float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), input.UV);
}

FMaterialPixel VSMaterialTangentsSkinned(FSkinnedMaterialTangentVertex input)
{
    const float4x4 bones = BlendBones(input.BlendWeights, input.BlendIndices);
    return MakeMaterialPixel(SkinPoint(input.Position, bones), SkinNormal(UnpackUnitVector(input.Normal), bones),
        SkinDirection(UnpackUnitVector(input.Tangent), bones), SkinDirection(UnpackUnitVector(input.Binormal), bones), input.UV);
}

FDepthPixel MakeDepthPixel(float3 position, float2 uv)
{
    FDepthPixel output;
    output.Position = mul(float4(ToWorldPoint(position), 1.0), IN_CameraProjectionMatrix);
    output.UV = uv;
    return output;
}

FDepthPixel VSDepth(FDepthVertex input)
{
    return MakeDepthPixel(input.Position, input.UV);
}

FDepthPixel VSDepthSkinned(FSkinnedDepthVertex input)
{
    return MakeDepthPixel(SkinPoint(input.Position, BlendBones(input.BlendWeights, input.BlendIndices)), input.UV);
}

// Dual-paraboloid projection around the light: the hemisphere whose axis is the world down
// axis times the sign maps onto the unit disc (sign 1: below the light, as the first caster
// list holds); depth is the distance over the range.
FDepthPixel MakeDualParaboloidPixel(float3 position, float2 uv)
{
    FDepthPixel output;
    const float3 offset = ToWorldPoint(position) - IN_DualParaboloidData[3].xyz;
    const float distance = length(offset);
    const float3 direction = offset / max(distance, 1e-6);
    const float3 axis = -SafeNormalize(IN_DWorldUpAxis.xyz) * IN_DualParaboloidData[0].x;
    const float3 side = SafeNormalize(abs(axis.x) < 0.9 ? cross(axis, float3(1.0, 0.0, 0.0)) : cross(axis, float3(0.0, 0.0, 1.0)));
    const float3 front = cross(axis, side);
    const float height = dot(direction, axis);
    output.Position = float4(float2(dot(direction, side), dot(direction, front)) / (1.0 + max(height, -0.999)),
        saturate(distance * IN_DualParaboloidData[0].y), 1.0);
    output.UV = uv;
    return output;
}

FDepthPixel VSDepthDualParaboloid(FDepthVertex input)
{
    return MakeDualParaboloidPixel(input.Position, input.UV);
}

FDepthPixel VSDepthDualParaboloidSkinned(FSkinnedDepthVertex input)
{
    return MakeDualParaboloidPixel(SkinPoint(input.Position, BlendBones(input.BlendWeights, input.BlendIndices)), input.UV);
}

// What an opaque surface writes into the scene colour's alpha: its view depth.
float SceneDistance(float3 position)
{
    return abs(dot(position - IN_CameraPosition.xyz, SafeNormalize(IN_CameraDirection.xyz)));
}

// The normal that faces the viewer: two-sided materials flip back faces.
float3 ShadingNormal(float3 normal, float3 toEye)
{
    normal = SafeNormalize(normal);
    if (IN_TwoSidedFactor > 0.5 && dot(normal, toEye) < 0.0)
        normal = -normal;
    return normal;
}

// The shadow of a shadowed row at a point: 1 where its atlas region holds nothing nearer the
// light than the point, 0 where it does. Spot lights and the directional light's cascades
// project through a biased matrix (the far cascade's from the view depth of the split on),
// point and rect lights through their two paraboloid views (view 0 holds what lies below the
// light, as the depth pass maps them: the hemisphere whose axis is the world down axis). Both kinds' coordinates are computed and the right ones
// selected, so that one atlas read serves the row: the software rasteriser runs both sides of
// a branch anyway.
float RowShadow(uint row, bool constantRow, float3 position, float viewDepth, float2 atlasSize)
{
    const uint at = row * FX_LightShadowRegisters;
    const float4 place = IN_LightShadows[at];
    const float4 kind = IN_LightShadows[at + 1u];
    const bool farCascade = !(viewDepth < kind.x);
    float4x4 shadowMatrix;
    if (constantRow)
    {
        // Every register at a fixed place, read once for all the pixels: both matrices, chosen here.
        const float4x4 nearMatrix = float4x4(IN_LightShadows[at + 4u], IN_LightShadows[at + 5u], IN_LightShadows[at + 6u], IN_LightShadows[at + 7u]);
        const float4x4 farMatrix = float4x4(IN_LightShadows[at + 8u], IN_LightShadows[at + 9u], IN_LightShadows[at + 10u], IN_LightShadows[at + 11u]);
        shadowMatrix = farCascade ? farMatrix : nearMatrix;
    }
    else
    {
        const uint matrixAt = at + (farCascade ? 8u : 4u);
        shadowMatrix = float4x4(IN_LightShadows[matrixAt], IN_LightShadows[matrixAt + 1u], IN_LightShadows[matrixAt + 2u],
            IN_LightShadows[matrixAt + 3u]);
    }
    const float4 projected = mul(float4(position, 1.0), shadowMatrix);
    const float safeW = projected.w > 0.0 ? projected.w : 1.0;

    // The paraboloid views' frame: for a point or rect light the near matrix's rows hold the
    // up axis and the side and front axes of the view below the light (the view above has the
    // side reversed), so that only the hemisphere is chosen here.
    const float3 offset = position - place.xyz;
    const float distance = length(offset);
    const float3 direction = offset / max(distance, 1e-6);
    const float height = dot(direction, shadowMatrix[0].xyz);
    const float hemisphere = height > 0.0 ? -1.0 : 1.0;
    const float2 disc = float2(hemisphere * dot(direction, shadowMatrix[1].xyz), dot(direction, shadowMatrix[2].xyz)) / (1.0 + abs(height));

    const bool paraboloid = kind.y > 0.5;
    const float2 uv = paraboloid ? float2(disc.x * 0.5 + 0.5, 0.5 - disc.y * 0.5) : projected.xy / safeW;
    const float depth = paraboloid ? saturate(distance * place.w) : projected.z / safeW;
    const bool secondView = paraboloid ? hemisphere < 0.0 : farCascade;
    const float4 region = constantRow ? (secondView ? IN_LightShadows[at + 3u] : IN_LightShadows[at + 2u]) : IN_LightShadows[at + (secondView ? 3u : 2u)];
    // Outside the region (or behind a projection) nothing is known to shadow the point; the
    // read stays inside the atlas all the same.
    const bool outside = (!paraboloid && !(projected.w > 0.0)) || any(uv < 0.0) || any(uv > 1.0);
    const float2 texel = clamp((region.xy + saturate(uv) * region.zw) * atlasSize, 0.0, atlasSize - 1.0);
    const float stored = IN_ShadowmapsAtlas.Load(int3(int2(texel), 0));
    return outside || depth - 0.002 <= stored ? 1.0 : 0.0;
}

// What the lights' shares at a pixel have in common: the surface and the view's terms of the
// metallic-roughness model, worked out once rather than for every light.
struct FLitSurface
{
    float3 Normal;
    float3 ToEye;
    float3 DiffuseAlbedo; // (1 - metalness) albedo
    float3 F0;
    float NDotV;
    float ViewVisibility; // Smith-Schlick's view term: nDotV / (nDotV (1 - k) + k)
    float K;
    float Alpha2;
    float Scale; // occlusion / pi
};

FLitSurface MakeLitSurface(float3 albedo, float metalness, float roughness, float occlusion, float specular, float3 normal, float3 toEye)
{
    FLitSurface surface;
    surface.Normal = normal;
    surface.ToEye = toEye;
    surface.DiffuseAlbedo = (1.0 - metalness) * albedo;
    surface.F0 = lerp(float3(0.04, 0.04, 0.04) * specular, albedo, metalness);
    surface.NDotV = max(dot(normal, toEye), 1e-4);
    surface.K = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    surface.ViewVisibility = surface.NDotV / (surface.NDotV * (1.0 - surface.K) + surface.K);
    const float alpha = max(roughness * roughness, 2e-3);
    surface.Alpha2 = alpha * alpha;
    surface.Scale = occlusion / FX_PI;
    return surface;
}

// One light's share: Lambert diffuse plus GGX specular with Smith-Schlick visibility and
// Schlick's Fresnel, for unit radiance from the direction toward the light.
float3 ShadeLitSurface(FLitSurface surface, float3 lightDirection)
{
    const float3 halfVector = SafeNormalize(lightDirection + surface.ToEye);
    const float nDotL = saturate(dot(surface.Normal, lightDirection));
    const float nDotH = saturate(dot(surface.Normal, halfVector));
    const float vDotH = saturate(dot(surface.ToEye, halfVector));
    const float denominator = nDotH * nDotH * (surface.Alpha2 - 1.0) + 1.0;
    // The distribution without its 1 / pi, which the surface's scale carries.
    const float distribution = surface.Alpha2 / (denominator * denominator);
    const float clampedNDotL = max(nDotL, 1e-4);
    const float visibility = surface.ViewVisibility * (clampedNDotL / (clampedNDotL * (1.0 - surface.K) + surface.K));
    const float grazing = 1.0 - vDotH;
    const float grazing2 = grazing * grazing;
    const float3 fresnel = surface.F0 + (1.0 - surface.F0) * (grazing2 * grazing2 * grazing);
    const float3 specularTerm = distribution * visibility * fresnel / max(4.0 * surface.NDotV * clampedNDotL, 1e-4);
    const float3 diffuseTerm = (1.0 - fresnel) * surface.DiffuseAlbedo;
    return (diffuseTerm + specularTerm) * (nDotL * surface.Scale);
}

// Metallic-roughness shading by the head light.
float3 ShadeMetallicRoughness(float3 albedo, float metalness, float roughness, float occlusion, float specular, float3 normal,
    float3 toEye)
{
    return ShadeLitSurface(MakeLitSurface(albedo, metalness, roughness, occlusion, specular, normal, toEye), toEye) * FX_PI;
}

// One light's share at a point, before its shadow. The row's place is (position, 1) / range
// for lights with a position and the direction toward the light, scaled far below a unit, with
// 0 for the directional light, so that the offset's length is the distance over the range
// (0 for the directional light) and its direction the way to the light; the cone terms are the
// axis and the cosine bias, both times the cone's sharpness ((0, 0, 0, 1) without a cone).
float3 ShadeRow(uint row, FLitSurface surface, float3 position)
{
    const float4 place = IN_LightRows[row * 3u];
    const float4 cone = IN_LightRows[row * 3u + 1u];
    const float4 colour = IN_LightRows[row * 3u + 2u];
    const float3 offset = place.xyz - position * place.w;
    const float lengthSquared = dot(offset, offset);
    const float3 toLight = offset * rsqrt(max(lengthSquared, 1e-36));
    const float attenuation = pow(saturate(1.0 - sqrt(lengthSquared)), colour.w) * saturate(dot(toLight, cone.xyz) + cone.w);
    const float3 lit = ShadeLitSurface(surface, toLight) * colour.rgb;
    return attenuation > 0.0 ? lit * attenuation : float3(0.0, 0.0, 0.0);
}

// The metallic-roughness shading of the lights of the pixel's tile, each with its shadow; the
// head light when no light table is bound (FX_ShadowedLights only). The screen's ambient
// occlusion scales the material's. The renderer puts the rows that carry a shadow first ("IN_ShadowedLights" of them), so that
// the rows after them run without the shadow lookup. shadows says how the shadowed rows are
// shaded: FX_ShadowedLights in a loop over "IN_ShadowedLights" rows; FX_OneShadowedLight (the
// materials' variant for frames with exactly one) row 0 alone, outside any loop, its registers
// read at fixed places (the software rasteriser reads registers at a counter's place for every
// pixel on its own, and runs a loop's body once more than it needs); FX_NoShadowedLights (the
// variant for frames with none) no shadowed row at all, as a loop would run its body once even
// for no row.
// clear: the renderer's twins for frames without the screen's occlusion (and without fog),
// which leave its read out rather than make it for every pixel.
float3 ShadeLights(uint shadows, bool clear, float3 albedo, float metalness, float roughness, float occlusion, float specular, float3 normal,
    float3 toEye, float3 position, float4 screenPosition)
{
    if (!clear && IN_SSAOIntensity > 0.0)
        occlusion *= lerp(1.0, IN_SSAO.Load(int3(int2(screenPosition.xy), 0)), saturate(IN_SSAOIntensity));
    const FLitSurface surface = MakeLitSurface(albedo, metalness, roughness, occlusion, specular, normal, toEye);
    // Only the renderer draws with the twins (FX_OneShadowedLight, FX_NoShadowedLights), and it
    // always binds its lights: the head light is left out of them, as the software rasteriser
    // would shade it for every pixel.
    if (shadows == FX_ShadowedLights && IN_TotalNumberOfLights < 0)
        return ShadeLitSurface(surface, toEye) * FX_PI;
    uint mask = IN_LightsTilesMask.Load(int3(int2(screenPosition.xy) / 16, 0));
    if (IN_TotalNumberOfLights < 32)
        mask &= (1u << uint(IN_TotalNumberOfLights)) - 1u;
    uint atlasWidth, atlasHeight;
    IN_ShadowmapsAtlas.GetDimensions(atlasWidth, atlasHeight);
    const float2 atlasSize = float2(atlasWidth, atlasHeight);
    const float viewDepth = dot(position - IN_CameraPosition.xyz, SafeNormalize(IN_CameraDirection.xyz));
    float3 result = float3(0.0, 0.0, 0.0);
    // The rows in order with a counter every pixel shares (a per-pixel lowest set bit would make
    // every read of the rows a gather on the software rasteriser).
    const uint rows = min(uint(IN_TotalNumberOfLights), 32u);
    uint shadowedRows = 0u;
    if (shadows == FX_OneShadowedLight)
    {
        // The one shadowed row outside any loop, its registers at fixed places.
        shadowedRows = min(1u, rows);
        if ((mask & 1u) != 0u)
            result += ShadeRow(0u, surface, position) * RowShadow(0u, true, position, viewDepth, atlasSize);
    }
    else if (shadows == FX_ShadowedLights)
    {
        shadowedRows = min(uint(max(IN_ShadowedLights, 0)), rows);
        // Tested at the end of the body, as the loop below.
        uint shadowed = 0u;
        if (shadowed < shadowedRows)
        {
            do
            {
                if ((mask & (1u << shadowed)) != 0u)
                    result += ShadeRow(shadowed, surface, position) * RowShadow(shadowed, false, position, viewDepth, atlasSize);
                ++shadowed;
            } while (shadowed < shadowedRows);
        }
    }
    // The loop is tested at the end of its body: the software rasteriser runs the body once
    // more, for no pixel, when a loop leaves at its top.
    uint row = shadowedRows;
    if (row < rows)
    {
        do
        {
            if ((mask & (1u << row)) != 0u)
                result += ShadeRow(row, surface, position);
            ++row;
        } while (row < rows);
    }
    return result;
}

// The fog's optical depth along the view ray between the distances near and far from the eye,
// rising by rise (the ray direction's height component) per unit. The density
// d 2^(-falloff (h - eye height)) integrates to d(near) (1 - 2^(-x)) / (x ln 2) (far - near) with
// x = falloff rise (far - near); for small x the series 1 - x ln2 / 2 + (x ln2)^2 / 6 avoids the
// cancellation.
float FogOpticalDepth(float near, float far, float rise)
{
    const float falloff = IN_ExponentialFogParameters.y;
    const float span = far - near;
    const float nearDensity = IN_ExponentialFogParameters.x * exp2(clamp(-falloff * rise * near, -127.0, 127.0));
    const float x = clamp(falloff * rise * span, -127.0, 127.0) * 0.69314718;
    const float shape = abs(x) > 0.01 ? (1.0 - exp(-x)) / x : 1.0 - x * 0.5 + x * x / 6.0;
    return nearDensity * shape * span;
}

// The exponential height fog between the eye and the surface point: the surface keeps
// exp(-depth) of its colour and the inscattering colour fills the rest, the fog's amount held
// to the maximum opacity; surfaces nearer than the start distance or (with a cutoff above 0)
// farther than the cutoff distance are left clear. With directional inscattering the colour
// of the light seen through the fog beyond its own start distance is added, weighted by
// how closely the ray looks along the light's direction. Additive materials only dim: the
// fog's colour is already in what they add to. Without fog the colour is returned untouched.
float3 ApplyHeightFogTo(float3 color, float3 position, bool additive)
{
    const float maxOpacity = 1.0 - IN_ExponentialFogColorParameter.w;
    if (!(IN_ExponentialFogParameters.x > 0.0) || !(maxOpacity > 0.0))
        return color;
    const float3 toPixel = position - IN_CameraPosition.xyz;
    const float distance = length(toPixel);
    const float start = IN_ExponentialFogParameters.w;
    const float cutoff = IN_ExponentialFogParametersEx.w;
    if (distance <= start || (cutoff > 0.0 && distance > cutoff))
        return color;
    const float3 direction = toPixel / distance;
    const float rise = dot(direction, IN_DWorldUpAxis.xyz);
    const float amount = min(1.0 - exp(-FogOpticalDepth(start, distance, rise)), maxOpacity);
    if (additive)
        return color * (1.0 - amount);
    float3 result = color * (1.0 - amount) + IN_ExponentialFogColorParameter.rgb * amount;
    const float directionalStart = max(IN_DirectionalInscatteringStartDistance, start);
    if (IN_InscatteringLightDirection.w > 0.5 && distance > directionalStart)
    {
        const float facing = pow(saturate(dot(direction, IN_InscatteringLightDirection.xyz)), IN_DirectionalInscatteringColor.w);
        const float directionalAmount = min(1.0 - exp(-FogOpticalDepth(directionalStart, distance, rise)), maxOpacity);
        result += IN_DirectionalInscatteringColor.rgb * (facing * directionalAmount);
    }
    return result;
}

float3 ApplyHeightFog(float3 color, float3 position)
{
    return ApplyHeightFogTo(color, position, false);
}
