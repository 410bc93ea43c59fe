#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathTypes.h"
#include "Renderer/RendererLight.h"
#include "Renderer/RendererMeshInstance.h"

#include <cstdint>
#include <vector>

class FRenderer;
class FRHIContext;
class FRHIFramebuffer;
class FRendererRRTI;
class FRendererSSRHistory;
class FRHITexture2D;
struct FSSRSettings;

// What the renderer front end and the render records call of a scene renderer. The
// submission lists, the camera and the remaining operations come with the scene renderers;
// until then the frame and debug operations do nothing.
class FSceneRendererInterface : public FComRefCounted
{
public:
    // False when the renderer cannot work; the creator then releases it.
    virtual bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) = 0;
    virtual void Prepare(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, FVectorXMV& backgroundColor,
        FComPointer<FRHITexture2D>& backgroundImage, float (&backgroundRect)[4])
    {
    }
    virtual void Render(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t debugFlag)
    {
    }
    virtual bool IsRayTraced() const = 0;
    virtual void AddDebugLine(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color) {}
    virtual void AddDebugBox(FVectorXMV boxMin, FVectorXMV boxMax, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color) {}
    virtual void AddDebugAxes(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform) {}
    // The rendered image that post-processing reads; null before a frame was rendered.
    virtual FRHITexture2D* GetOutputTexture() const { return nullptr; }
    virtual bool HasDebugGeometry() const { return false; }
    // A default light record appended to the frame's light list, for the caller to fill.
    FRendererLight& AddLight() { return Lights.emplace_back(); }
    // Draws the debug lines, boxes and axes into the target (rect: left, right, top, bottom,
    // or null for the whole target).
    virtual void RenderDebug(FRHIContext* context, FRHIFramebuffer* target, const float* rect) {}

    // The frame's lights, appended by the scene's lights while the scene is collected.
    std::vector<FRendererLight> Lights;

    // Appends a default record for the caller to fill; valid until the next append.
    FRendererMeshInstance& AddMeshInstance() { return MeshInstances.emplace_back(); }

    // Mesh draws submitted this frame.
    std::vector<FRendererMeshInstance> MeshInstances;
};
