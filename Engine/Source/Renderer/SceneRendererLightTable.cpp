#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
struct FTexel
{
    float x, y, z, w;
};

// Table kinds (not the light-type numbering) and flags of texel 1's z.
constexpr uint32_t KindDirectional = 0, KindSpot = 1, KindPoint = 2, KindRect = 3;
constexpr uint32_t FlagShadowView = 0x40;
constexpr uint32_t FlagSizedSource = 0x80;

float Linear(float c)
{
    c = std::max(c, 0.0f);
    return c > 0.04045f ? std::pow(c * 0.94786733f + 0.0521327f, 2.4f) : c * 0.07739938f;
}

// v / |v|; the zero vector for |v| = 0 (and NaN for an infinite one, as the division gives).
FTexel Normalized(FVectorXMV v)
{
    alignas(16) float lanes[4];
    VectorStore(lanes, v);
    const float lengthSq = lanes[0] * lanes[0] + lanes[1] * lanes[1] + lanes[2] * lanes[2] + lanes[3] * lanes[3];
    if (lengthSq == 0.0f)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const float inverse = 1.0f / std::sqrt(lengthSq);
    return {lanes[0] * inverse, lanes[1] * inverse, lanes[2] * inverse, lanes[3] * inverse};
}

FTexel ToTexel(const FVector4DFloat& v)
{
    return {v.x, v.y, v.z, v.w};
}

// Rows of the matrix times the texture bias: x -> 0.5x + 0.5w, y -> -0.5y + 0.5w.
void WriteBiasedMatrix(FTexel* texels, const FGenericMatrixXMV4x4& matrix)
{
    for (int row = 0; row < 4; ++row)
    {
        alignas(16) float r[4];
        VectorStore(r, matrix.Rows[row]);
        texels[row] = {0.5f * r[0] + 0.5f * r[3], -0.5f * r[1] + 0.5f * r[3], r[2], r[3]};
    }
}

void WriteIdentity(FTexel* texels)
{
    for (int row = 0; row < 4; ++row)
        texels[row] = {row == 0 ? 1.0f : 0.0f, row == 1 ? 1.0f : 0.0f, row == 2 ? 1.0f : 0.0f, row == 3 ? 1.0f : 0.0f};
}
} // namespace

void FSceneRenderer::BuildLightTableRow(FRendererLight& light, FVector4DFloat (&row)[LightTableTexels]) const
{
    FTexel texels[LightTableTexels] = {};
    texels[0] = {0.0f, 0.0f, 1.0f, 1.0f};
    texels[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    texels[2] = {0.0f, 0.0f, 0.0f, 1.0f};
    texels[4] = {light.ShadowSoftness, 0.0f, -10.0f, 1.0f};
    WriteIdentity(texels + 10);
    WriteIdentity(texels + 14);

    const FGenericMatrixXMV4x4& transform = light.Transform;
    const float scale = VectorGetX(Vector3Length(
        _mm_mul_ps(_mm_add_ps(_mm_add_ps(transform.Rows[0], transform.Rows[1]), transform.Rows[2]), VectorReplicate(0.57735026f))));
    const float range = light.Range * scale;
    const FShadowView* shadow =
        light.ShadowViewIndex >= 0 && size_t(light.ShadowViewIndex) < ShadowViews.size() ? &ShadowViews[size_t(light.ShadowViewIndex)] : nullptr;
    uint32_t flags = shadow ? FlagShadowView : 0;
    texels[1].w = range;
    texels[3] = Normalized(transform.Rows[1]);
    texels[18] = Normalized(transform.Rows[0]);
    const float intensity = std::max(light.Intensity, 0.0f);
    texels[5] = {Linear(light.Color.x) * intensity, Linear(light.Color.y) * intensity, Linear(light.Color.z) * intensity,
        std::min(std::max(light.AttenuationExp, 0.01f), 32.0f)};

    auto screenBounds = [&]() {
        float bounds[6];
        light.ComputeScreenBounds(Camera.Transform.Rows[3], Camera.View, Camera.Projection, Camera.NearPlane, bounds, light.CameraInside);
        texels[0] = {bounds[0], bounds[1], bounds[3], bounds[4]};
        texels[1].x = bounds[2];
        texels[1].y = bounds[5];
    };
    auto position = [&]() {
        texels[2] = {VectorGetX(transform.Rows[3]), VectorGetY(transform.Rows[3]), VectorGetZ(transform.Rows[3]), 1.0f / range};
    };
    auto sizedSource = [&]() {
        if (light.SourceRadius > 0.0f || light.SourceLength > 0.0f)
        {
            texels[6] = {std::max(light.SourceRadius, 0.01f), std::max(light.SourceRadius, light.SourceLength), 0.0f, 0.0f};
            flags |= FlagSizedSource;
        }
    };
    uint32_t kind = KindDirectional;
    switch (light.Type)
    {
    case FRLT_Spot:
    {
        kind = KindSpot;
        sizedSource();
        position();
        const float outer = std::cos(light.OuterAngleDeg * 0.008726647f);
        const float d = std::cos(light.InnerAngleDeg * 0.008726647f) - outer;
        texels[4].z = outer;
        texels[4].w = std::fabs(d) > 1.0f / 16384.0f ? 1.0f / d : 128.0f;
        screenBounds();
        if (shadow)
        {
            texels[7] = ToTexel(shadow->Regions[0]);
            WriteBiasedMatrix(texels + 10, shadow->ViewProjection[0]);
        }
        break;
    }
    case FRLT_Point:
    case FRLT_Rect:
        kind = light.Type == FRLT_Point ? KindPoint : KindRect;
        if (light.Type == FRLT_Point)
            sizedSource();
        else
            texels[6] = {std::max(light.SourceRadius, 0.01f), std::max(light.SourceLength, 0.01f), 0.0f, 0.0f};
        position();
        screenBounds();
        if (shadow)
        {
            texels[7] = ToTexel(shadow->Regions[0]);
            texels[8] = ToTexel(shadow->Regions[1]);
        }
        break;
    case FRLT_Directional:
        light.CameraInside = 1;
        if (shadow)
        {
            texels[7] = ToTexel(shadow->Regions[0]);
            texels[8] = ToTexel(shadow->Regions[1]);
            alignas(16) float ranges[4];
            VectorStore(ranges, shadow->ExtraData[0].Rows[0]);
            texels[9] = {ranges[0], ranges[1], ranges[2], ranges[3]};
            WriteBiasedMatrix(texels + 10, shadow->ViewProjection[0]);
            WriteBiasedMatrix(texels + 14, shadow->ViewProjection[1]);
        }
        break;
    default:
        break;
    }
    flags |= kind;
    memcpy(&texels[1].z, &flags, 4);
    for (uint32_t i = 0; i < LightTableTexels; ++i)
        row[i] = FVector4DFloat(texels[i].x, texels[i].y, texels[i].z, texels[i].w);
}

void FSceneRenderer::UpdateLightsTable()
{
    if (VisibleLights.empty())
        return;
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return;
    LightsInformationIndex ^= 1;
    FRHITexture2D* table = LightsInformationTextures[LightsInformationIndex].Get();
    FComPointer<FRHIContext> context(device->GetPrimaryContext());
    uint32_t pitch = 0;
    uint8_t* mapped = static_cast<uint8_t*>(table->Map(FRHIMM_SyncWaitWrite, 0, &pitch, context));
    if (!mapped)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot map LightsInformationTexture !");
        return;
    }
    // One row per light, never more rows than the table has.
    const size_t rows = std::min<size_t>({VisibleLights.size(), MaxVisibleLights, table->Height});
    for (size_t r = 0; r < rows; ++r)
    {
        FVector4DFloat row[LightTableTexels];
        BuildLightTableRow(*VisibleLights[r], row);
        memcpy(mapped + r * pitch, row, sizeof(row));
    }
    table->Unmap(0, context, true);
}

void FSceneRenderer::ComputeLightTiles(FRHIContext* context, bool bounded)
{
    if (!context)
        return;
    if (VisibleLights.empty())
    {
        // No light touches any tile: the masks of an earlier frame must not light this one.
        const uint32_t zero[4] = {0, 0, 0, 0};
        context->ClearUAVUint(LightsGridAcceleration.Get(), zero);
        return;
    }
    FRHIGPUEventScope event(context, L"ComputeLightTiles");
    if (bounded && !DepthResolved && IsMultisampled())
    {
        ResolveDepth(context);
        DepthResolved = true;
    }
    FRHIComputeShader* shader = bounded ? LightTilesBoundedShader.Get() : LightTilesShader.Get();
    FRHIBaseShaderCB* bindings = bounded ? LightTilesBoundedBindings.Get() : LightTilesBindings.Get();
    static const FNameKey tableKey = ComputeNameKey("LightsInformationsData");
    shader->SetResource(tableKey, bindings, LightsInformationTextures[LightsInformationIndex].Get());
    shader->SetInt(TotalNumberOfLightsKey, bindings, int32_t(std::min<size_t>(VisibleLights.size(), MaxVisibleLights)));
    const uint32_t* groups = LightTileGroups[bounded ? 1 : 0];
    context->Dispatch(shader, bindings, groups[0], groups[1], groups[2]);
    context->UAVBarrier();
}

void FSceneRenderer::PlaceShadowViews()
{
    ShadowAtlasAllocator.Pack();
    for (FRendererLight* light : VisibleLights)
    {
        if (light->ShadowViewIndex < 0 || size_t(light->ShadowViewIndex) >= ShadowViews.size())
            continue;
        FShadowView& view = ShadowViews[size_t(light->ShadowViewIndex)];
        const int views = light->Type == FRLT_Spot ? 1 : (light->Type == FRLT_Point || light->Type == FRLT_Directional || light->Type == FRLT_Rect) ? 2 : 0;
        bool placed = true;
        for (int i = 0; i < views; ++i)
            placed = placed && ShadowAtlasAllocator.IsPlaced(uint32_t(view.AtlasRequests[i]));
        if (!placed)
        {
            light->ShadowViewIndex = -1;
            continue;
        }
        for (int i = 0; i < views; ++i)
            view.Regions[i] = ShadowAtlasAllocator.GetRegion(uint32_t(view.AtlasRequests[i]));
    }
}
