// Seeds for RootSignatureFuzz: blobs of version 1.0 and 1.1 written by the layer's own
// serialiser, with tables, root constants, root descriptors and static samplers.

#include "Core/Tests/FuzzTarget.h"
#include "D3D12/D3D12RootSignature.h"

#include <directx/d3dx12.h>

namespace
{
// Serialises desc with the layer's own serialiser and writes the blob as a seed called name;
// returns false if either step fails, and nothing is written when serialising fails.
bool WriteSeed(const std::string& directory, const std::string& name, const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc)
{
    std::vector<uint8_t> blob;
    std::string error;
    return SerializeRootSignature(desc, blob, error) && WriteFuzzSeed(directory, name, blob);
}
} // namespace

int main(int argc, char** argv)
{
    // The seed directory is the first argument; without it nothing is written and the exit code is
    // 1.
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];

    CD3DX12_DESCRIPTOR_RANGE1 ranges1[3];
    ranges1[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC);
    // UINT_MAX descriptors make an unbounded range, here at u2 in space 1.
    ranges1[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, UINT_MAX, 2, 1);
    // CBV b3 placed at offset 10 in the table instead of appended after the previous range.
    ranges1[2].Init(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 3, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 10);
    CD3DX12_DESCRIPTOR_RANGE1 samplerRange1;
    // Samplers get a table of their own, since D3D12 does not allow sampler ranges in a table with
    // CBV/SRV/UAV ranges.
    samplerRange1.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2, 0);
    CD3DX12_ROOT_PARAMETER1 parameters1[5];
    parameters1[0].InitAsDescriptorTable(3, ranges1, D3D12_SHADER_VISIBILITY_PIXEL);
    parameters1[1].InitAsDescriptorTable(1, &samplerRange1);
    parameters1[2].InitAsConstants(16, 0, 0);
    parameters1[3].InitAsConstantBufferView(1, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE);
    parameters1[4].InitAsUnorderedAccessView(0, 2);
    CD3DX12_STATIC_SAMPLER_DESC sampler(5, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc11;
    desc11.Init_1_1(5, parameters1, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);

    CD3DX12_DESCRIPTOR_RANGE ranges0[2];
    ranges0[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0);
    ranges0[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
    CD3DX12_ROOT_PARAMETER parameters0[3];
    parameters0[0].InitAsDescriptorTable(2, ranges0);
    parameters0[1].InitAsConstants(60, 1);
    parameters0[2].InitAsShaderResourceView(3);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc10;
    desc10.Init_1_0(3, parameters0, 0, nullptr);

    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC empty;
    empty.Init_1_1(0, nullptr, 0, nullptr);

    // && stops at the first failed seed, so later seeds are not written and main returns 1.
    const bool ok = WriteSeed(directory, "tables-constants-samplers-1.1", desc11) &&
                    WriteSeed(directory, "table-constants-view-1.0", desc10) && WriteSeed(directory, "empty-1.1", empty);
    return ok ? 0 : 1;
}
