#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/UnseenSynchronisation.h"
#include "Renderer/RendererLightTableRow.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
void CopyTexel(float* texel, const FVector4DFloat& v)
{
    texel[0] = v.x;
    texel[1] = v.y;
    texel[2] = v.z;
    texel[3] = v.w;
}

// Rows of the matrix times the texture bias: x -> 0.5x + 0.5w, y -> -0.5y + 0.5w.
void WriteBiasedMatrix(float (*texels)[4], const FGenericMatrixXMV4x4& matrix)
{
    for (int row = 0; row < 4; ++row)
    {
        alignas(16) float r[4];
        VectorStore(r, matrix.Rows[row]);
        CopyTexel(texels[row], FVector4DFloat(0.5f * r[0] + 0.5f * r[3], -0.5f * r[1] + 0.5f * r[3], r[2], r[3]));
    }
}
} // namespace

void FSceneRenderer::BuildLightTableRow(FRendererLight& light, FVector4DFloat (&row)[LightTableTexels]) const
{
    const FShadowView* shadow =
        light.ShadowViewIndex >= 0 && size_t(light.ShadowViewIndex) < ShadowViews.size() ? &ShadowViews[size_t(light.ShadowViewIndex)] : nullptr;
    static_assert(LightTableTexels == LightTableRowTexels);
    float texels[LightTableTexels][4];
    // The row without shadows is the one the ray-traced renderer writes; shadows add their regions,
    // cascade ranges and biased matrices.
    WriteLightTableRow(texels, light, Camera, shadow != nullptr);
    if (shadow)
    {
        switch (light.Type)
        {
        case FRLT_Spot:
            CopyTexel(texels[7], shadow->Regions[0]);
            WriteBiasedMatrix(texels + 10, shadow->ViewProjection[0]);
            break;
        case FRLT_Point:
        case FRLT_Rect:
            CopyTexel(texels[7], shadow->Regions[0]);
            CopyTexel(texels[8], shadow->Regions[1]);
            break;
        case FRLT_Directional:
        {
            CopyTexel(texels[7], shadow->Regions[0]);
            CopyTexel(texels[8], shadow->Regions[1]);
            VectorStore(texels[9], shadow->ExtraData[0].Rows[0]);
            WriteBiasedMatrix(texels + 10, shadow->ViewProjection[0]);
            WriteBiasedMatrix(texels + 14, shadow->ViewProjection[1]);
            break;
        }
        default:
            break;
        }
    }
    for (uint32_t i = 0; i < LightTableTexels; ++i)
        row[i] = FVector4DFloat(texels[i][0], texels[i][1], texels[i][2], texels[i][3]);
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
    FMaterialLightTable& materialLights = MaterialLightTables[LightsInformationIndex];
    FRHIContext* context = device->GetPrimaryContext();
    ID3D12Resource* resource = table ? table->GetResource() : nullptr;
    if (!context || !resource)
        return;
    // One row per light, never more rows than the table has.
    const uint32_t rows = uint32_t(std::min<size_t>({VisibleLights.size(), MaxVisibleLights, table->Height}));
    // The rows go up through the frame's temporary upload memory, copied into the table on the
    // GPU in submission order: mapping the table itself waited for the GPU to finish with it,
    // which stalled every frame in which two scenes share the renderer.
    FTextureRowsUpload upload;
    if (!BeginTextureRowsUpload(table, rows, upload))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot upload the light table !");
        return;
    }
    materialLights.LightCount = rows;
    materialLights.ShadowedCount = uint32_t(std::clamp<int32_t>(ShadowedLightRows, 0, int32_t(rows)));
    alignas(16) float up[4];
    VectorStore(up, WorldUpAxis);
    for (uint32_t r = 0; r < rows; ++r)
    {
        FVector4DFloat row[LightTableTexels];
        BuildLightTableRow(*VisibleLights[r], row);
        {
            [[maybe_unused]] FUnseenSynchronisationScope recycledByFence;
            memcpy(upload.Rows + size_t(r) * upload.Pitch, row, sizeof(row));
        }
        const float(*texels)[4] = reinterpret_cast<const float(*)[4]>(row);
        WriteMaterialLightRow(texels, up, materialLights.Rows + r * FMaterialLightTable::RowRegisters,
            r < materialLights.ShadowedCount ? materialLights.Shadows + r * FMaterialLightTable::ShadowRegisters : nullptr);
    }
    EndTextureRowsUpload(context, table, table->Width, rows, upload);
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
        {
            view.Regions[i] = ShadowAtlasAllocator.GetRegion(uint32_t(view.AtlasRequests[i]));
            if (!view.CasterLists[i].empty())
                PrepareCasterList(view.CasterLists[i]);
        }
    }
    // The lights with a shadow first, in their order, then the others in theirs: the materials
    // look shadows up for the table's first rows only, so the rest shade without that cost.
    const auto unshadowed = std::stable_partition(VisibleLights.begin(), VisibleLights.end(), [this](const FRendererLight* light) {
        return light->ShadowViewIndex >= 0 && size_t(light->ShadowViewIndex) < ShadowViews.size();
    });
    ShadowedLightRows = int32_t(std::min<size_t>(size_t(unshadowed - VisibleLights.begin()), MaxVisibleLights));
}

void FSceneRenderer::PrepareCasterList(const std::vector<FRendererMeshInstance*>& casters)
{
    for (FRendererMeshInstance* instance : casters)
    {
        if (!instance->SkinMatrices.empty() && !instance->SkinMatrixTexture)
            AllocateSkinMatrices(instance->SkinMatrixTexture, instance->SkinMatrices);
        // Render updates each instance once, however often it was queued.
        if (instance->Mesh && instance->Mesh->NeedsGeometryUpdate)
            ElementsToUpdate.push_back(instance);
    }
}
