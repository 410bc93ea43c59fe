#pragma once

#include "Core/ComRefCounted.h"

#include <cstdint>

// The renderer front end. The back buffer, default textures, 2D drawing objects and the
// post-processing engine need the RHI resources, which do not exist yet: the renderer keeps
// its frame counter and runs the application's end-of-frame hooks.
class FRenderer : public FComRefCounted
{
public:
    FRenderer();
    ~FRenderer() override;

    bool Init();
    // Counts the frame; the delta is not used.
    void Update(float frameDelta);
    void Shutdown();
    // The end-of-frame pass: the application's OnBeforePresent, then its UI when it has one.
    void FinishFrame();

    int32_t GetBackBufferWidth() const { return BackBufferWidth; }
    int32_t GetBackBufferHeight() const { return BackBufferHeight; }
    int32_t GetFrameCounter() const { return FrameCounter; }

private:
    int32_t BackBufferWidth = 0;
    int32_t BackBufferHeight = 0;
    int32_t FrameCounter;
};
