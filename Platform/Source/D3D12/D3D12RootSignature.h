#pragma once

#include "D3D12/D3D12Device.h"

// A root signature as the layer keeps it: the same for blobs of version 1.0 and 1.1.
struct FRootRange
{
    D3D12_DESCRIPTOR_RANGE_TYPE Type = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    uint32_t Count = 1;           // UINT_MAX for an unbounded range
    uint32_t BaseRegister = 0;
    uint32_t Space = 0;
    uint32_t Flags = 0;
    uint32_t OffsetInTable = 0;   // resolved: APPEND became the running offset
};

struct FRootParameter
{
    D3D12_ROOT_PARAMETER_TYPE Type = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    D3D12_SHADER_VISIBILITY Visibility = D3D12_SHADER_VISIBILITY_ALL;
    std::vector<FRootRange> Ranges; // descriptor tables
    uint32_t Register = 0;          // constants and root descriptors
    uint32_t Space = 0;
    uint32_t Num32BitValues = 0;    // constants
    uint32_t Flags = 0;             // root descriptors (1.1)
};

struct FRootSignatureLayout
{
    uint32_t Version = 1;           // 1 for 1.0, 2 for 1.1
    uint32_t Flags = 0;
    std::vector<FRootParameter> Parameters;
    std::vector<D3D12_STATIC_SAMPLER_DESC> StaticSamplers;
};

// Our blob format, readable back by ParseRootSignature. False (with a message) for a
// malformed description.
bool SerializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc, std::vector<uint8_t>& blob, std::string& error);
// Every count and size in the blob is checked against what remains.
bool ParseRootSignature(const void* data, size_t size, FRootSignatureLayout& out);

class FD3D12RootSignature final : public TD3D12DeviceChild<ID3D12RootSignature>
{
public:
    static HRESULT Create(FD3D12Device* device, const void* blob, size_t size, FD3D12RootSignature** out);

    const FRootSignatureLayout& GetLayout() const { return Layout; }

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    explicit FD3D12RootSignature(FD3D12Device* device) : TD3D12DeviceChild(device) {}

    FRootSignatureLayout Layout;
};

inline FD3D12RootSignature* ToRootSignature(ID3D12RootSignature* signature) { return static_cast<FD3D12RootSignature*>(signature); }
