#include "Renderer/Renderer.h"

#include "Application/Application.h"

#include <cstdlib>

FRenderer::FRenderer() : FrameCounter(rand() % 1024)
{
}

FRenderer::~FRenderer() = default;

bool FRenderer::Init()
{
    // The back-buffer size comes from the device's current framebuffer, which the device
    // does not create yet; it stays 0 until it does.
    return true;
}

void FRenderer::Update(float frameDelta)
{
    ++FrameCounter;
}

void FRenderer::Shutdown()
{
}

void FRenderer::FinishFrame()
{
    FApplication* application = FApplication::Get();
    if (!application)
        return;
    application->OnBeforePresent();
    if (application->HasUI())
        application->DrawUI();
}
