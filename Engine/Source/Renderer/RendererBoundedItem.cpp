/*
 * Projects an item's local box through its world transform times the camera's view-projection,
 * then tests the clip bounds.
 */
#include "Renderer/RendererBoundedItem.h"

#include "Renderer/RendererCamera.h"
#include "Renderer/RendererClipBounds.h"

bool FRendererBoundedItem::IsVisible(const FRendererCamera& camera) const
{
    const FRendererClipBounds bounds =
        ProjectBoxToClip(MatrixMultiply(ToWorld, camera.ViewProjection), LocalBoundsMin, LocalBoundsMax);
    return !bounds.Outside && !bounds.IsSmallerThan(0.01f);
}
