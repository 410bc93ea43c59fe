// Root-signature blobs: our serialiser, d3dx12's versioned serialiser with its 1.0
// fallback, and the parser that reads blobs back (outside data: every truncation and
// oversized count must be refused).

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <directx/d3dx12.h>

#include "D3D12/D3D12RootSignature.h"

#include <gtest/gtest.h>

namespace
{
// Owns one ID3DBlob filled in through a serializer's out-parameter; the pointer stays null when
// the call writes nothing there, which is why the destructor checks it and why tests can compare
// Blob with nullptr to see that no error text came back.
struct FBlob
{
    ID3DBlob* Blob = nullptr;
    ~FBlob()
    {
        if (Blob)
            Blob->Release();
    }
    // Copies the blob into a vector the test owns, so it can cut, extend or overwrite bytes; Blob
    // must be non-null, so callers use this only after serialisation succeeded.
    std::vector<uint8_t> Bytes() const
    {
        const uint8_t* data = static_cast<const uint8_t*>(Blob->GetBufferPointer());
        return std::vector<uint8_t>(data, data + Blob->GetBufferSize());
    }
};

// Most fields differ from their defaults (register 3, space 2, bias 0.5, anisotropy 4, maximum
// level 8, pixel visibility), so a parser that drops or swaps a field no longer matches byte for
// byte.
CD3DX12_STATIC_SAMPLER_DESC ComparisonSampler()
{
    CD3DX12_STATIC_SAMPLER_DESC sampler(3, D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_BORDER,
        D3D12_TEXTURE_ADDRESS_MODE_BORDER, D3D12_TEXTURE_ADDRESS_MODE_BORDER, 0.5f, 4, D3D12_COMPARISON_FUNC_LESS_EQUAL,
        D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE, 0.0f, 8.0f, D3D12_SHADER_VISIBILITY_PIXEL, 2);
    return sampler;
}
} // namespace

TEST(D3D12RootSignature, VersionOneOneBlobReadsBackWithFlagsAndOffsets)
{
    CD3DX12_DESCRIPTOR_RANGE1 ranges[3];
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 2, 1, D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE);
    // The first two ranges take the default appended offset and this one an explicit 10: after
    // parsing, range 0 sits at 0, range 1 after its 4 descriptors at 4, and range 2 at 10 rather
    // than the 4 + 2 = 6 that appending would give.
    ranges[2].Init(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 5, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 10);
    CD3DX12_ROOT_PARAMETER1 parameters[3];
    parameters[0].InitAsDescriptorTable(3, ranges, D3D12_SHADER_VISIBILITY_PIXEL);
    parameters[1].InitAsConstants(6, 1, 2);
    // Root descriptor flags exist only in version 1.1 descriptions; the check on
    // Parameters[2].Flags below needs this one to survive the round trip.
    parameters[2].InitAsConstantBufferView(0, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC);
    const CD3DX12_STATIC_SAMPLER_DESC sampler = ComparisonSampler();
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(3, parameters, 1, &sampler,
        D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT | D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);

    FBlob blob, errors;
    ASSERT_EQ(D3DX12SerializeVersionedRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_1, &blob.Blob, &errors.Blob), S_OK);
    EXPECT_EQ(errors.Blob, nullptr);
    FRootSignatureLayout layout;
    const std::vector<uint8_t> bytes = blob.Bytes();
    ASSERT_TRUE(ParseRootSignature(bytes.data(), bytes.size(), layout));
    // Version holds the D3D_ROOT_SIGNATURE_VERSION value: 2 for 1.1 here, 1 for the 1.0 blob of
    // the next test.
    EXPECT_EQ(layout.Version, 2u);
    EXPECT_EQ(layout.Flags, UINT(D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT | D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE));
    ASSERT_EQ(layout.Parameters.size(), 3u);
    const FRootParameter& table = layout.Parameters[0];
    EXPECT_EQ(table.Visibility, D3D12_SHADER_VISIBILITY_PIXEL);
    ASSERT_EQ(table.Ranges.size(), 3u);
    EXPECT_EQ(table.Ranges[0].Type, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(table.Ranges[0].Count, 4u);
    EXPECT_EQ(table.Ranges[0].BaseRegister, 2u);
    EXPECT_EQ(table.Ranges[0].Space, 1u);
    EXPECT_EQ(table.Ranges[0].Flags, UINT(D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE));
    EXPECT_EQ(table.Ranges[0].OffsetInTable, 0u);
    EXPECT_EQ(table.Ranges[1].OffsetInTable, 4u) << "APPEND follows the previous range";
    EXPECT_EQ(table.Ranges[2].OffsetInTable, 10u) << "an explicit offset is kept";
    EXPECT_EQ(layout.Parameters[1].Type, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    EXPECT_EQ(layout.Parameters[1].Num32BitValues, 6u);
    EXPECT_EQ(layout.Parameters[1].Register, 1u);
    EXPECT_EQ(layout.Parameters[1].Space, 2u);
    EXPECT_EQ(layout.Parameters[2].Type, D3D12_ROOT_PARAMETER_TYPE_CBV);
    EXPECT_EQ(layout.Parameters[2].Flags, UINT(D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC));
    ASSERT_EQ(layout.StaticSamplers.size(), 1u);
    // Raw bytes are compared, so every field, the floats included, must come back bit for bit.
    EXPECT_EQ(std::memcmp(&layout.StaticSamplers[0], &sampler, sizeof(sampler)), 0);
}

TEST(D3D12RootSignature, D3dx12FallbackToVersionOneZeroGoesThroughSerializeRootSignature)
{
    CD3DX12_DESCRIPTOR_RANGE1 range;
    range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2, 0);
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsDescriptorTable(1, &range);
    parameters[1].InitAsUnorderedAccessView(3);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(2, parameters);
    FBlob blob, errors;
    // Asking for 1.0 makes d3dx12 lower the 1.1 description, whose range flags have no 1.0 form;
    // the parsed range flags therefore read 0.
    ASSERT_EQ(D3DX12SerializeVersionedRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob.Blob, &errors.Blob), S_OK);
    FRootSignatureLayout layout;
    const std::vector<uint8_t> bytes = blob.Bytes();
    ASSERT_TRUE(ParseRootSignature(bytes.data(), bytes.size(), layout));
    EXPECT_EQ(layout.Version, 1u);
    ASSERT_EQ(layout.Parameters.size(), 2u);
    EXPECT_EQ(layout.Parameters[0].Ranges[0].Type, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(layout.Parameters[0].Ranges[0].Flags, 0u);
    EXPECT_EQ(layout.Parameters[1].Type, D3D12_ROOT_PARAMETER_TYPE_UAV);
    EXPECT_EQ(layout.Parameters[1].Register, 3u);

    // The 1.0 entry point refuses other versions with a message.
    D3D12_ROOT_SIGNATURE_DESC plain{};
    FBlob refused, message;
    // Besides E_INVALIDARG, the message must be longer than one byte, so an empty string with only
    // its terminator does not pass.
    EXPECT_EQ(D3D12SerializeRootSignature(&plain, D3D_ROOT_SIGNATURE_VERSION_1_1, &refused.Blob, &message.Blob), E_INVALIDARG);
    ASSERT_NE(message.Blob, nullptr);
    EXPECT_GT(message.Blob->GetBufferSize(), 1u);
}

TEST(D3D12RootSignature, InvalidDescriptionsReportAnError)
{
    // Constants counts whose sum is over 64 DWORDs, also when it wraps around 32 bits.
    const UINT counts[][2] = {{60, 8}, {0xFFFFFFFFu, 65}};
    for (const auto& count : counts)
    {
        CD3DX12_ROOT_PARAMETER1 parameters[2];
        parameters[0].InitAsConstants(count[0], 0);
        parameters[1].InitAsConstants(count[1], 1);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
        desc.Init_1_1(2, parameters);
        FBlob blob, errors;
        // On refusal no blob may be returned, and the error text must name the 64-DWORD limit.
        EXPECT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob.Blob, &errors.Blob), E_INVALIDARG) << count[0] << " + " << count[1];
        EXPECT_EQ(blob.Blob, nullptr);
        ASSERT_NE(errors.Blob, nullptr);
        EXPECT_NE(std::string(static_cast<const char*>(errors.Blob->GetBufferPointer())).find("64 DWORDs"), std::string::npos);
    }
}

TEST(D3D12RootSignature, MalformedBlobsAreRefused)
{
    CD3DX12_DESCRIPTOR_RANGE1 ranges[2];
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0);
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsDescriptorTable(2, ranges);
    parameters[1].InitAsShaderResourceView(4);
    const CD3DX12_STATIC_SAMPLER_DESC sampler = ComparisonSampler();
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(2, parameters, 1, &sampler);
    FBlob blob, errors;
    ASSERT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob.Blob, &errors.Blob), S_OK);
    const std::vector<uint8_t> bytes = blob.Bytes();
    FRootSignatureLayout layout;
    ASSERT_TRUE(ParseRootSignature(bytes.data(), bytes.size(), layout));

    // Every proper prefix, from empty to one byte short, must be refused; none may parse as a
    // shorter valid blob.
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        // Each prefix lives in its own allocation so a read past it is caught by ASan.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + size);
        EXPECT_FALSE(ParseRootSignature(prefix.data(), prefix.size(), layout)) << "prefix of " << size << " bytes";
    }
    std::vector<uint8_t> longer = bytes;
    // One extra zero byte is refused too, so bytes left after the last section are not ignored.
    longer.push_back(0);
    EXPECT_FALSE(ParseRootSignature(longer.data(), longer.size(), layout)) << "trailing bytes";

    // Oversized counts: parameter count (offset 12), the table's range count (offset 24).
    for (size_t offset : {size_t(12), size_t(24)})
    {
        std::vector<uint8_t> corrupt = bytes;
        // 0x7FFFFFFF entries would need far more bytes than the blob holds, so each count must be
        // weighed against the remaining size.
        const uint32_t huge = 0x7FFFFFFF;
        std::memcpy(&corrupt[offset], &huge, 4);
        EXPECT_FALSE(ParseRootSignature(corrupt.data(), corrupt.size(), layout)) << "count at " << offset;
    }
    // Two constants parameters of 32 DWORDs fill the root signature; a blob raising either
    // count (each alone within 64) is over the 64 DWORDs serialisation allows.
    CD3DX12_ROOT_PARAMETER1 constants[2];
    // 32 + 32 is exactly the 64-DWORD limit, the largest total that serialises, so this blob must
    // still parse.
    constants[0].InitAsConstants(32, 0);
    constants[1].InitAsConstants(32, 1);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC full;
    full.Init_1_1(2, constants);
    FBlob fullBlob, fullErrors;
    ASSERT_EQ(D3D12SerializeVersionedRootSignature(&full, &fullBlob.Blob, &fullErrors.Blob), S_OK);
    const std::vector<uint8_t> fullBytes = fullBlob.Bytes();
    ASSERT_TRUE(ParseRootSignature(fullBytes.data(), fullBytes.size(), layout));
    // Header of 16 bytes, then per parameter: type, visibility, register, space, count.
    for (const auto& [offset, count] : {std::pair<size_t, uint32_t>{32, 33}, {52, 33}, {32, 64}, {52, 64}})
    {
        std::vector<uint8_t> crafted = fullBytes;
        std::memcpy(&crafted[offset], &count, 4);
        EXPECT_FALSE(ParseRootSignature(crafted.data(), crafted.size(), layout)) << "count " << count << " at " << offset;
    }

    // Enumerations outside their range (found by fuzzing): the first parameter's type at offset
    // 16, and the static sampler's filter, address mode, comparison and visibility, the sampler
    // being the last 52 bytes.
    const size_t sampler0 = bytes.size() - 52;
    for (const auto& [offset, value] : {std::pair<size_t, uint32_t>{16, 39}, {16, 5}, {sampler0, 0x1000}, {sampler0 + 4, 9},
                                        {sampler0 + 24, 9}, {sampler0 + 48, 99}})
    {
        std::vector<uint8_t> crafted = bytes;
        std::memcpy(&crafted[offset], &value, 4);
        EXPECT_FALSE(ParseRootSignature(crafted.data(), crafted.size(), layout)) << "value " << value << " at " << offset;
    }

    std::vector<uint8_t> badMagic = bytes;
    // Flipping one bit of the first byte changes only the magic, so the parser must check it.
    badMagic[0] ^= 1;
    EXPECT_FALSE(ParseRootSignature(badMagic.data(), badMagic.size(), layout));
    // A null pointer with a non-zero size must be refused, not read.
    EXPECT_FALSE(ParseRootSignature(nullptr, 100, layout));
}
