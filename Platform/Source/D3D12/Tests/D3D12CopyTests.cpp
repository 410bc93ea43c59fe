/*
 * Tests the copy paths of the Direct3D 12 implementation with gtest cases on the FD3D12Test
 * fixture, which supplies Device, List, Allocator and helpers that create, fill and read back
 * resources. Copyable-footprint layouts are checked against fixed Direct3D 12 values. Buffers and
 * textures are filled through upload buffers, copied, then read back and compared byte for byte.
 * Each invalid copy must report exactly one message and leave the list failing to Close until
 * Reset. Two helpers build tightly packed per-subresource bytes and matching
 * D3D12_SUBRESOURCE_DATA for UpdateSubresources, and the last test checks that unbarriered writes
 * into one destination land in recorded order.
 */
#include "D3D12TestDevice.h"

#include <numeric>

using D3D12Copy = FD3D12Test;

namespace
{
// One GetCopyableFootprints call with its expected output; Layouts must hold Count entries, one
// per requested subresource.
struct FFootprintCase
{
    const char* Name;
    D3D12_RESOURCE_DESC Desc;
    UINT First;
    UINT Count;
    // Added to every placed offset but not counted in Total: the base-offset case places its
    // subresource at 1024, yet Total is 784 = 256*3 + 16.
    UINT64 BaseOffset;
    // Expected per subresource: offset, width, height, depth, row pitch, rows, row size.
    std::vector<std::array<UINT64, 7>> Layouts;
    // Runs from the first placed offset to the end of the last subresource's last row, and that
    // row is unpadded: RGBA8 100x100 gives 512*99 + 400 = 51088.
    UINT64 Total;
};
} // namespace

TEST_F(D3D12Copy, CopyableFootprintsFollowDirect3D12Layout)
{
    // Row pitches round the row size up to 256 and subresource offsets up to 512. BC1 10x10 pads
    // to 12x12, so 3 block rows of 24 bytes; mip 0 ends at 256*2 + 24 = 536, so mip 1 starts at
    // 1024. For the array case First 2 is slice 1, mip 0, since the index is mip +
    // slice*MipLevels, and offsets still start at 0. D24S8 has two planes, so Count 2 on a one-mip
    // texture, at 4 and 1 bytes per texel.
    const std::vector<FFootprintCase> cases = {
        {"RGBA8 100x100", CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 100, 100, 1, 1), 0, 1, 0,
            {{0, 100, 100, 1, 512, 100, 400}}, 51088},
        {"RGBA8 256x256 mips", CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 256, 256, 1, 3), 0, 3, 0,
            {{0, 256, 256, 1, 1024, 256, 1024}, {262144, 128, 128, 1, 512, 128, 512}, {327680, 64, 64, 1, 256, 64, 256}}, 344064},
        {"BC1 10x10 mips", CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_BC1_UNORM, 10, 10, 1, 2), 0, 2, 0,
            {{0, 12, 12, 1, 256, 3, 24}, {1024, 8, 8, 1, 256, 2, 16}}, 1296},
        {"R32F 3D", CD3DX12_RESOURCE_DESC::Tex3D(DXGI_FORMAT_R32_FLOAT, 16, 16, 4, 1), 0, 1, 0, {{0, 16, 16, 4, 256, 16, 64}}, 16192},
        {"RGBA8 base offset", CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1), 0, 1, 1024,
            {{1024, 4, 4, 1, 256, 4, 16}}, 784},
        {"array slice 1", CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 8, 2, 2), 2, 2, 0,
            {{0, 8, 8, 1, 256, 8, 64}, {2048, 4, 4, 1, 256, 4, 32}}, 2848},
        {"D24S8 planes", CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_D24_UNORM_S8_UINT, 8, 8, 1, 1), 0, 2, 0,
            {{0, 8, 8, 1, 256, 8, 32}, {2048, 8, 8, 1, 256, 8, 8}}, 3848},
        {"1D", CD3DX12_RESOURCE_DESC::Tex1D(DXGI_FORMAT_R8_UNORM, 300, 1, 1), 0, 1, 0, {{0, 300, 1, 1, 512, 1, 300}}, 300},
        {"buffer", CD3DX12_RESOURCE_DESC::Buffer(1000), 0, 1, 0, {{0, 1000, 1, 1, 1024, 1, 1000}}, 1000},
    };
    for (const FFootprintCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts(c.Count);
        std::vector<UINT> rows(c.Count);
        std::vector<UINT64> rowSizes(c.Count);
        UINT64 total = 0;
        // rows and rowSizes receive unpadded row counts and row byte sizes per subresource, which
        // the pitch does not show.
        Device->GetCopyableFootprints(&c.Desc, c.First, c.Count, c.BaseOffset, layouts.data(), rows.data(), rowSizes.data(), &total);
        EXPECT_EQ(total, c.Total);
        for (UINT i = 0; i < c.Count; ++i)
        {
            EXPECT_EQ(layouts[i].Offset, c.Layouts[i][0]) << i;
            EXPECT_EQ(layouts[i].Footprint.Width, c.Layouts[i][1]) << i;
            EXPECT_EQ(layouts[i].Footprint.Height, c.Layouts[i][2]) << i;
            EXPECT_EQ(layouts[i].Footprint.Depth, c.Layouts[i][3]) << i;
            EXPECT_EQ(layouts[i].Footprint.RowPitch, c.Layouts[i][4]) << i;
            EXPECT_EQ(rows[i], c.Layouts[i][5]) << i;
            EXPECT_EQ(rowSizes[i], c.Layouts[i][6]) << i;
        }
    }
    // Out-of-range subresources give all-ones, like Direct3D 12.
    const D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1);
    UINT64 total = 0;
    // Index 1 is past the single subresource of a one-mip, one-slice texture; the per-subresource
    // outputs are null, so only total is requested.
    Device->GetCopyableFootprints(&desc, 1, 1, 0, nullptr, nullptr, nullptr, &total);
    EXPECT_EQ(total, UINT64(-1));
}

TEST_F(D3D12Copy, BufferTravelsUploadDefaultReadbackUnchanged)
{
    std::vector<uint8_t> data(100000);
    // Since 131 is odd, i*131 cycles through all byte values every 256 bytes, and adding i>>8
    // shifts each 256-byte block, so a block copied to the wrong place would not match.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 131 + (i >> 8));
    TCom<ID3D12Resource> upload, gpu;
    *upload.Put() = CreateUploadBuffer(data.data(), data.size());
    *gpu.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, data.size());
    List->CopyBufferRegion(gpu.Get(), 0, upload.Get(), 0, data.size());
    // The before-state COPY_DEST is what gpu is in after receiving the copy; it must be readable
    // as a copy source before ReadBuffer.
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(gpu.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
        D3D12_RESOURCE_STATE_COPY_SOURCE);
    List->ResourceBarrier(1, &barrier);
    EXPECT_EQ(ReadBuffer(gpu.Get(), data.size()), data);

    // A region copy lands at its offset; the rest of a committed buffer stays zero.
    TCom<ID3D12Resource> partial;
    *partial.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 4096);
    // Takes upload bytes 10..109 and writes them to bytes 1000..1099, which the expected vector
    // mirrors.
    List->CopyBufferRegion(partial.Get(), 1000, upload.Get(), 10, 100);
    std::vector<uint8_t> expected(4096, 0);
    std::copy(data.begin() + 10, data.begin() + 110, expected.begin() + 1000);
    EXPECT_EQ(ReadBuffer(partial.Get(), 4096), expected);

    // CopyResource copies whole buffers.
    TCom<ID3D12Resource> copy;
    *copy.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 4096);
    // CopyResource requires matching sizes, so copy is also 4096 bytes.
    List->CopyResource(copy.Get(), partial.Get());
    EXPECT_EQ(ReadBuffer(copy.Get(), 4096), expected);
}

TEST_F(D3D12Copy, InvalidCopiesAreReportedAndMakeCloseFail)
{
    TCom<ID3D12Resource> small, source, destination;
    *small.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 256);
    // 8x8 with 2 mips: subresources 0 and 1.
    const D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, 1, 2);
    *source.Put() = CreateTexture(desc);
    *destination.Put() = CreateTexture(desc);
    // The three reasons are spliced into the full message text, so they must match the
    // implementation's wording exactly.
    const char* const kBox = "the source box is empty or inverted";
    const char* const kOutside = "the region leaves the source or the destination subresource";
    const char* const kIndex = "a subresource index is out of range";
    struct FCase
    {
        const char* Name;
        UINT SrcSubresource, DstSubresource;
        D3D12_BOX Box; // left, top, front, right, bottom, back
        UINT DstX, DstY;
        const char* Reason;
    };
    // Mip 1 of the 8x8 texture is 4x4. Past the destination: x 6 plus width 4 reaches 10 > 8. No
    // such source subresource: index 2 equals the count of 2.
    const FCase cases[] = {
        {"right below left", 0, 0, {4, 0, 0, 2, 4, 1}, 0, 0, kBox},
        {"bottom below top", 0, 0, {0, 4, 0, 4, 2, 1}, 0, 0, kBox},
        {"back below front", 0, 0, {0, 0, 1, 4, 4, 0}, 0, 0, kBox},
        {"empty box", 0, 0, {2, 0, 0, 2, 4, 1}, 0, 0, kBox},
        {"box past the source", 0, 0, {4, 4, 0, 12, 8, 1}, 0, 0, kOutside},
        {"box past the source mip", 1, 0, {0, 0, 0, 8, 8, 1}, 0, 0, kOutside},
        {"past the destination", 0, 0, {0, 0, 0, 4, 4, 1}, 6, 0, kOutside},
        {"destination mip too small", 0, 1, {0, 0, 0, 8, 8, 1}, 0, 0, kOutside},
        {"no such source subresource", 2, 0, {0, 0, 0, 1, 1, 1}, 0, 0, kIndex},
        {"no such destination subresource", 0, 7, {0, 0, 0, 1, 1, 1}, 0, 0, kIndex},
    };
    for (const FCase& test : cases)
    {
        const CD3DX12_TEXTURE_COPY_LOCATION dst(destination.Get(), test.DstSubresource), src(source.Get(), test.SrcSubresource);
        // CollectMessages returns what was reported while the lambda ran; exactly one message per
        // refused copy is expected.
        const std::vector<std::string> messages = CollectMessages([&] { List->CopyTextureRegion(&dst, test.DstX, test.DstY, 0, &src, &test.Box); });
        ASSERT_EQ(messages.size(), 1u) << test.Name;
        EXPECT_EQ(messages[0], std::string("ID3D12GraphicsCommandList::CopyTextureRegion refused: ") + test.Reason +
                "; the list fails to close until it is reset.")
            << test.Name;
        // The refusal makes Close return E_INVALIDARG; Reset is then needed so the next case
        // records on a fresh list rather than one already failed.
        EXPECT_EQ(List->Close(), E_INVALIDARG) << test.Name;
        ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    }
    // Same buffer as source and destination: 200 + 100 = 300 exceeds its 256 bytes.
    const std::vector<std::string> messages = CollectMessages([&] { List->CopyBufferRegion(small.Get(), 200, small.Get(), 0, 100); });
    ASSERT_EQ(messages.size(), 1u);
    // Only a substring is checked, so the message prefix is not pinned here.
    EXPECT_NE(messages[0].find("CopyBufferRegion refused: the range reaches past the end of a buffer"), std::string::npos) << messages[0];
    EXPECT_EQ(List->Close(), E_INVALIDARG) << "buffer range past the end";
    ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
}

namespace
{
// Bytes of every subresource, distinct per subresource and texel.
std::vector<std::vector<uint8_t>> MakeSubresourceData(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc, UINT count)
{
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts(count);
    std::vector<UINT> rows(count);
    std::vector<UINT64> rowSizes(count);
    // Total is not needed, so nullptr is passed for it.
    device->GetCopyableFootprints(&desc, 0, count, 0, layouts.data(), rows.data(), rowSizes.data(), nullptr);
    std::vector<std::vector<uint8_t>> data(count);
    for (UINT s = 0; s < count; ++s)
    {
        // rowSize*rows*depth packs rows with no pitch padding: 37-wide RGBA8 mip 0 has 148-byte
        // rows, so 148*20 = 2960 bytes per slice.
        data[s].resize(rowSizes[s] * rows[s] * layouts[s].Footprint.Depth);
        for (size_t i = 0; i < data[s].size(); ++i)
            data[s][i] = uint8_t(i * 7 + s * 29 + 1);
    }
    return data;
}

// Points each entry's pData into data, so data must outlive the result and not be resized;
// RowPitch rowSize and SlicePitch rowSize*rows describe MakeSubresourceData's packed layout.
std::vector<D3D12_SUBRESOURCE_DATA> Describe(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc,
    std::vector<std::vector<uint8_t>>& data)
{
    std::vector<D3D12_SUBRESOURCE_DATA> result;
    for (UINT s = 0; s < data.size(); ++s)
    {
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout;
        UINT rows;
        UINT64 rowSize;
        // Queried one subresource at a time, with First s, to get that subresource's own row count
        // and size.
        device->GetCopyableFootprints(&desc, s, 1, 0, &layout, &rows, &rowSize, nullptr);
        result.push_back(D3D12_SUBRESOURCE_DATA{data[s].data(), LONG_PTR(rowSize), LONG_PTR(rowSize * rows)});
    }
    return result;
}
} // namespace

TEST_F(D3D12Copy, TextureArraysAndCubesRoundTripThroughUpdateSubresources)
{
    const D3D12_RESOURCE_DESC descs[] = {
        CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 37, 20, 3, 3),      // 2D array, 3 mips, odd sizes
        CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R16G16B16A16_FLOAT, 16, 16, 6, 3),  // cube
        CD3DX12_RESOURCE_DESC::Tex3D(DXGI_FORMAT_R32_FLOAT, 9, 7, 5, 2),             // 3D
        CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_BC1_UNORM, 12, 8, 2, 2),             // block compressed
    };
    for (const D3D12_RESOURCE_DESC& desc : descs)
    {
        SCOPED_TRACE(testing::Message() << "format " << desc.Format);
        // A 3D texture has one subresource per mip because depth is not slices: the cube gives 3*6
        // = 18, the 3D texture 2.
        const UINT count = desc.MipLevels * (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize);
        TCom<ID3D12Resource> texture, upload;
        *texture.Put() = CreateTexture(desc);
        ASSERT_TRUE(texture);
        // Bytes the upload buffer needs to stage subresources 0..count-1 at their pitched
        // footprints.
        const UINT64 uploadSize = GetRequiredIntermediateSize(texture.Get(), 0, count);
        *upload.Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, uploadSize);
        std::vector<std::vector<uint8_t>> data = MakeSubresourceData(Device.Get(), desc, count);
        std::vector<D3D12_SUBRESOURCE_DATA> sources = Describe(Device.Get(), desc, data);
        // The d3dx12 UpdateSubresources returns the required size on success and 0 on failure, so
        // equality shows every subresource was staged.
        ASSERT_EQ(UpdateSubresources(List.Get(), texture.Get(), upload.Get(), 0, 0, count, sources.data()), uploadSize);
        for (UINT s = 0; s < count; ++s)
            EXPECT_EQ(ReadSubresource(texture.Get(), s), data[s]) << "subresource " << s;
    }
}

TEST_F(D3D12Copy, TextureCopiesBetweenTexturesAndPartialFootprints)
{
    // Two slices with two mips give four subresources; slice 1, mip 0 is index 2.
    const D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_TYPELESS, 8, 8, 2, 2);
    TCom<ID3D12Resource> source, whole, part, upload;
    *source.Put() = CreateTexture(desc);
    *whole.Put() = CreateTexture(desc);
    *part.Put() = CreateTexture(desc);
    std::vector<std::vector<uint8_t>> data = MakeSubresourceData(Device.Get(), desc, 4);
    std::vector<D3D12_SUBRESOURCE_DATA> sources = Describe(Device.Get(), desc, data);
    *upload.Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, GetRequiredIntermediateSize(source.Get(), 0, 4));
    UpdateSubresources(List.Get(), source.Get(), upload.Get(), 0, 0, 4, sources.data());
    // ALL_SUBRESOURCES turns all four subresources into copy sources, as CopyResource reads them
    // all.
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(source.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
        D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
    List->ResourceBarrier(1, &barrier);
    List->CopyResource(whole.Get(), source.Get());
    // Mip 0 of slice 1 into slice 0, a 2x2 box placed at (4, 2).
    const CD3DX12_TEXTURE_COPY_LOCATION dst(part.Get(), 0), src(source.Get(), 2);
    // Right and bottom are exclusive, so the box reads x 1..2, y 3..4 of the source.
    const D3D12_BOX box{1, 3, 0, 3, 5, 1};
    List->CopyTextureRegion(&dst, 4, 2, 0, &src, &box);
    for (UINT s = 0; s < 4; ++s)
        EXPECT_EQ(ReadSubresource(whole.Get(), s), data[s]) << "subresource " << s;

    // Every byte of part outside the 2x2 region is expected to read back as zero.
    std::vector<uint8_t> expected(8 * 8 * 4, 0);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x)
            for (UINT c = 0; c < 4; ++c)
                expected[((2 + y) * 8 + 4 + x) * 4 + c] = data[2][((3 + y) * 8 + 1 + x) * 4 + c];
    EXPECT_EQ(ReadSubresource(part.Get(), 0), expected);
}

TEST_F(D3D12Copy, WritesIntoOneDestinationLandInRecordedOrder)
{
    // Copies and query resolves into one destination need no barrier between them in
    // Direct3D 12: the later write wins, and the validation layer sees no hazard.
    D3D12_QUERY_HEAP_DESC timestampDesc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
    D3D12_QUERY_HEAP_DESC occlusionDesc{D3D12_QUERY_HEAP_TYPE_OCCLUSION, 1, 0};
    TCom<ID3D12QueryHeap> timestamps, occlusion;
    ASSERT_EQ(Device->CreateQueryHeap(&timestampDesc, IID_ID3D12QueryHeap, timestamps.PutVoid()), S_OK);
    ASSERT_EQ(Device->CreateQueryHeap(&occlusionDesc, IID_ID3D12QueryHeap, occlusion.PutVoid()), S_OK);
    // 24 bytes is three 8-byte words, the size of one resolved query result each.
    const std::vector<uint8_t> ones(24, 0x11), twos(24, 0x22);
    TCom<ID3D12Resource> first, second;
    *first.Put() = CreateUploadBuffer(ones.data(), ones.size());
    *second.Put() = CreateUploadBuffer(twos.data(), twos.size());

    struct FCase
    {
        const char* Name;
        void (*Record)(ID3D12GraphicsCommandList* list, ID3D12Resource* target, ID3D12Resource* first, ID3D12Resource* second,
            ID3D12QueryHeap* timestamps, ID3D12QueryHeap* occlusion);
        // Per 8-byte word: the byte it holds, or -1 for a timestamp (not zero).
        int Words[3];
    };
    // In the first case two timestamps fill words 0-1, then the occlusion result, 0, overwrites
    // word 0, and word 2 keeps the readback buffer's zero. In the copy-over-resolve case the
    // timestamps at offset 8 fill words 1-2 before 0x22 lands on word 2; word 0 stays zero.
    const FCase cases[] = {
        {"a resolve over a resolve",
            [](ID3D12GraphicsCommandList* list, ID3D12Resource* target, ID3D12Resource*, ID3D12Resource*, ID3D12QueryHeap* timestamps,
                ID3D12QueryHeap* occlusion) {
                list->ResolveQueryData(timestamps, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, target, 0);
                list->ResolveQueryData(occlusion, D3D12_QUERY_TYPE_OCCLUSION, 0, 1, target, 0);
            },
            {0, -1, 0}},
        {"a resolve over a copy",
            [](ID3D12GraphicsCommandList* list, ID3D12Resource* target, ID3D12Resource* first, ID3D12Resource*, ID3D12QueryHeap*,
                ID3D12QueryHeap* occlusion) {
                list->CopyBufferRegion(target, 0, first, 0, 24);
                list->ResolveQueryData(occlusion, D3D12_QUERY_TYPE_OCCLUSION, 0, 1, target, 8);
            },
            {0x11, 0, 0x11}},
        {"a copy over a resolve",
            [](ID3D12GraphicsCommandList* list, ID3D12Resource* target, ID3D12Resource*, ID3D12Resource* second, ID3D12QueryHeap* timestamps,
                ID3D12QueryHeap*) {
                list->ResolveQueryData(timestamps, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, target, 8);
                list->CopyBufferRegion(target, 16, second, 0, 8);
            },
            {0, -1, 0x22}},
        {"overlapping copies",
            [](ID3D12GraphicsCommandList* list, ID3D12Resource* target, ID3D12Resource* first, ID3D12Resource* second, ID3D12QueryHeap*,
                ID3D12QueryHeap*) {
                // Words go 0x11, 0x11, 0x11, then words 1-2 become 0x22, then word 2 returns to
                // 0x11.
                list->CopyResource(target, first);
                list->CopyBufferRegion(target, 8, second, 0, 16);
                list->CopyBufferRegion(target, 16, first, 0, 8);
            },
            {0x11, 0x22, 0x11}},
    };
    for (const FCase& testCase : cases)
    {
        SCOPED_TRACE(testCase.Name);
        TCom<ID3D12Resource> target;
        *target.Put() = CreateBuffer(D3D12_HEAP_TYPE_READBACK, 24);
        // Each case ends its queries anew before Record, so every resolve reads queries ended in
        // the same list.
        List->EndQuery(timestamps.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
        List->EndQuery(timestamps.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
        List->BeginQuery(occlusion.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
        List->EndQuery(occlusion.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
        testCase.Record(List.Get(), target.Get(), first.Get(), second.Get(), timestamps.Get(), occlusion.Get());
        // Map reads target only after ExecuteAndWait has returned.
        ExecuteAndWait();
        void* mapped = nullptr;
        ASSERT_EQ(target->Map(0, nullptr, &mapped), S_OK);
        for (int word = 0; word < 3; ++word)
        {
            uint64_t value;
            // memcpy reads each word from the mapped bytes without a typed pointer cast.
            std::memcpy(&value, static_cast<const uint8_t*>(mapped) + word * 8, 8);
            if (testCase.Words[word] < 0)
                EXPECT_NE(value, 0u) << "word " << word;
            else
                EXPECT_EQ(value, 0x0101010101010101ull * uint64_t(testCase.Words[word])) << "word " << word;
        }
        target->Unmap(0, nullptr);
    }

    // The same for two uploads into one texture.
    TCom<ID3D12Resource> texture;
    *texture.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1));
    // 1024 bytes are four 256-byte pitched rows; from byte 512 on (rows 2-3) they hold 0x22.
    std::vector<uint8_t> upload(256 * 4, 0x11);
    std::fill(upload.begin() + 512, upload.end(), 0x22);
    TCom<ID3D12Resource> source;
    *source.Put() = CreateUploadBuffer(upload.data(), upload.size());
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 256}};
    const CD3DX12_TEXTURE_COPY_LOCATION dst(texture.Get(), 0);
    const CD3DX12_TEXTURE_COPY_LOCATION whole(source.Get(), footprint);
    List->CopyTextureRegion(&dst, 0, 0, 0, &whole, nullptr); // rows 0-1 0x11, rows 2-3 0x22
    // 512 starts at buffer row 2 and is a multiple of Direct3D 12's 512-byte placement alignment.
    footprint.Offset = 512;
    footprint.Footprint.Height = 2;
    const CD3DX12_TEXTURE_COPY_LOCATION lower(source.Get(), footprint);
    List->CopyTextureRegion(&dst, 0, 1, 0, &lower, nullptr); // rows 1-2 0x22
    const std::vector<uint8_t> texels = ReadSubresource(texture.Get(), 0);
    // 4*4 texels of 4 bytes, read back packed.
    ASSERT_EQ(texels.size(), 64u);
    // Only row 0, bytes 0..15, keeps 0x11 after the second copy overwrote rows 1-2.
    for (size_t i = 0; i < texels.size(); ++i)
        EXPECT_EQ(texels[i], i < 16 ? 0x11 : 0x22) << "byte " << i;
}
