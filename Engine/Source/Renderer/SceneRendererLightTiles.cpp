/*
 * Creates the light-tiling compute shaders and the vertex buffers of the light volumes.
 * CreateLightTileShaders loads a plain tile shader and a depth-bounded one, works out their
 * dispatch sizes from the tile-grid texture and binds their fixed inputs, so the grid, the current
 * light table and the depth buffers must already exist. CreateLightVolumeBuffers turns the indexed
 * cone and sphere meshes into unindexed lists of float4 positions.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/LightVolumeMeshes.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIDevice.h"

#include <vector>

bool FSceneRenderer::CreateLightTileShaders()
{
    // If the first load fails, the second is not tried and the whole creation fails.
    if (!LoadComputeShaderFile("Shaders/SYSCalcLightTiles.efo.dx11", LightTilesShader, LightTilesBindings) ||
        !LoadComputeShaderFile("Shaders/SYSCalcLightTilesWithBounds.efo.dx11", LightTilesBoundedShader, LightTilesBoundedBindings))
        return false;
    const FNameKey tileSize = ComputeNameKey("InvScreenSizeAndTileSize");
    const FNameKey table = ComputeNameKey("LightsInformationsData");
    const FNameKey mask = ComputeNameKey("LightsMask");
    // The tile size over the screen size, then the tile size itself. Example: at 1920 x 1080 the
    // first two values are 16/1920 and 16/1080.
    const float tiles[4] = {16.0f / float(Width), 16.0f / float(Height), 16.0f, 16.0f};
    FRHIComputeShader* shaders[2] = {LightTilesShader.Get(), LightTilesBoundedShader.Get()};
    FRHIBaseShaderCB* bindings[2] = {LightTilesBindings.Get(), LightTilesBoundedBindings.Get()};
    for (int i = 0; i < 2; ++i)
    {
        // One thread per tile, 8 x 8 to a group.
        LightTileGroups[i][0] = (LightsGridAcceleration->Width + 7) / 8;
        LightTileGroups[i][1] = (LightsGridAcceleration->Height + 7) / 8;
        LightTileGroups[i][2] = 1;
        shaders[i]->SetVector(tileSize, bindings[i], tiles);
        // This binds the table at the current index; ComputeLightTiles binds the current table
        // again before each dispatch, because the index flips from frame to frame.
        shaders[i]->SetResource(table, bindings[i], LightsInformationTextures[LightsInformationIndex].Get());
        shaders[i]->SetResource(mask, bindings[i], LightsGridAcceleration.Get());
    }
    // With multisampling the bounded shader reads the depth copy that ComputeLightTiles resolves
    // first; otherwise it reads the depth buffer itself.
    LightTilesBoundedShader->SetResource(
        ComputeNameKey("DepthBuffer"), LightTilesBoundedBindings.Get(), IsMultisampled() ? DepthBufferCopy.Get() : DepthBuffer.Get());
    TotalNumberOfLightsKey = ComputeNameKey("TotalNumberOfLights");
    return true;
}

void FSceneRenderer::CreateLightVolumeBuffers()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return;
    // The buffer and count are references to the renderer's fields, so the loop stores its results
    // in place.
    struct FMesh
    {
        const float* Vertices;
        const uint16_t* Indices;
        uint32_t Count;
        FComPointer<FRHIVertexBuffer>& Buffer;
        uint32_t& VertexCount;
        const wchar_t* Name;
    };
    FMesh meshes[2] = {
        {GetLightVolumeConeVertices(), GetLightVolumeConeIndices(), GetLightVolumeConeIndexCount(), LightVolumeConeBuffer,
            LightVolumeConeVertexCount, L"SceneRendererLightVolumeCone"},
        {GetLightVolumeSphereVertices(), GetLightVolumeSphereIndices(), GetLightVolumeSphereIndexCount(), LightVolumeSphereBuffer,
            LightVolumeSphereVertexCount, L"SceneRendererLightVolumeSphere"}};
    for (FMesh& mesh : meshes)
    {
        // The index list expanded, so that the volumes draw as plain triangle lists.
        std::vector<float> vertices(size_t(mesh.Count) * 4);
        for (uint32_t i = 0; i < mesh.Count; ++i)
        {
            const float* source = mesh.Vertices + size_t(mesh.Indices[i]) * 3;
            vertices[i * 4 + 0] = source[0];
            vertices[i * 4 + 1] = source[1];
            vertices[i * 4 + 2] = source[2];
            vertices[i * 4 + 3] = 1.0f;
        }
        // count x 16 bytes with a 16-byte stride, filled from the expanded list.
        mesh.Buffer = device->CreateVertexBuffer(mesh.Count * 16, false, false, false, true, false, 16, vertices.data());
        if (mesh.Buffer)
            mesh.Buffer->SetName(mesh.Name);
        // The count is stored even when the buffer could not be created.
        mesh.VertexCount = mesh.Count;
    }
}
