#pragma once

#include "Renderer/SceneRendererInterface.h"

// The rasterising scene renderer. Until its passes exist it has no resources to create, so
// Init fails and the renderer front end's factory returns null, as for any failed Init.
class FSceneRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) override
    {
        return false;
    }
    void Prepare(const FComPointer<FRenderer>&, bool, FComPointer<FRendererSSRHistory>&, FSSRSettings&, FComPointer<FRendererRRTI>&,
        FVectorXMV&, FComPointer<FRHITexture2D>&, float (&)[4]) override
    {
    }
    void Render(const FComPointer<FRenderer>&, bool, FComPointer<FRendererSSRHistory>&, FSSRSettings&, FComPointer<FRendererRRTI>&,
        uint8_t) override
    {
    }
    bool IsRayTraced() const override { return false; }
    void AddDebugLine(const FVector3DFloat&, const FVector3DFloat&, const FVector4DFloat&) override {}
    void AddDebugBox(FVectorXMV, FVectorXMV, const FGenericMatrixXMV4x4&, const FVector4DFloat&) override {}
    void AddDebugAxes(FVectorXMV, float, const FGenericMatrixXMV4x4&) override {}
};
