#pragma once

// Options of the Direct3D 12 layer that have no Direct3D 12 call: they apply to devices
// created afterwards by D3D12CreateDevice.

struct FD3D12LayerOptions
{
    // Loads the Vulkan validation layer and routes its errors and warnings to the callback.
    bool bEnableValidation = false;
    void (*OnValidationMessage)(const char* message, void* user) = nullptr;
    void* User = nullptr;
};

void SetD3D12LayerOptions(const FD3D12LayerOptions& options);
FD3D12LayerOptions GetD3D12LayerOptions();
