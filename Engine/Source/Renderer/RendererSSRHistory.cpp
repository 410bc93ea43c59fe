/*
 * Creates the reflection history texture and copies a frame's colour and camera into it. Copies
 * are counted so that readers see no history until one exists.
 */
#include "Renderer/RendererSSRHistory.h"

#include "Application/Application.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

bool FRendererSSRHistory::CreateTarget(int32_t width, int32_t height)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device || width <= 0 || height <= 0)
        return false;
    FComPointer<FRHITexture2D> texture = device->CreateTexture2D(uint32_t(width), uint32_t(height), FRHIPF_R16G16B16A16Float, 1, false,
        true, false, true, false, false, false, false, 0, false);
    if (!texture)
        return false;
    texture->SetName(L"FRendererSSRHistory");
    HistoryTexture = texture;
    return true;
}

void FRendererSSRHistory::CopyHistory(FRHIContext* context, const FRendererSSRView& view, FRHITexture2D* source)
{
    if (!context || !source || !HistoryTexture || source->Width != HistoryTexture->Width || source->Height != HistoryTexture->Height ||
        source->Format != HistoryTexture->Format)
        return;
    // The count rises only after every check passes, so GetHistoryTexture stays null until a
    // matching copy is issued.
    ++CopyCount;
    FRHIGPUEventScope event(context, L"SSRCopy");
    // The camera is stored in the same step that issues the copy, so the kept view belongs to the
    // colour being copied.
    PreviousView = view;
    context->CopyResource(HistoryTexture.Get(), source);
}
