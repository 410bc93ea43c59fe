/*
 * Copies a renderer camera's eye, lens, handedness and six matrices into a scene render view of
 * the given viewport size.
 */
#include "Renderer/SceneRenderView.h"

#include "Core/MathRoutines.h"
#include "Renderer/RendererCamera.h"

FSceneRenderView MakeCameraRenderView(const FRendererCamera& camera, float viewportWidth, float viewportHeight)
{
    FSceneRenderView view;
    view.Position = camera.Eye;
    view.Direction = camera.Forward;
    view.FOV = camera.FOV;
    view.Aspect = camera.Aspect;
    view.Near = camera.NearPlane;
    view.Far = camera.FarPlane;
    // RightHanded is copied as is into FlipHandedness, with no inversion here.
    view.FlipHandedness = camera.RightHanded;
    view.ViewportWidth = viewportWidth;
    view.ViewportHeight = viewportHeight;
    view.CameraMatrix = camera.View;
    view.CameraMatrixInverse = camera.InverseView;
    view.ProjectionMatrix = camera.Projection;
    view.ProjectionMatrixInverse = camera.InverseProjection;
    view.CameraProjectionMatrix = camera.ViewProjection;
    view.CameraProjectionMatrixInverse = camera.InverseViewProjection;
    view.DualParaboloidData = MatrixIdentity();
    return view;
}
