#include "D3D12/D3D12Device.h"

HRESULT FD3D12Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** state)
{
    return E_NOTIMPL;
}

HRESULT FD3D12Device::CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC* desc, ID3D12RootSignature* rootSignature, REFIID riid,
    void** signature)
{
    return E_NOTIMPL;
}
