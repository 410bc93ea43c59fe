// Clears of unordered-access views: a UINT clear writes the low bits of each value into its
// channel whatever the format, a FLOAT clear converts to the view's format.

#include "D3D12TestDevice.h"

namespace
{
// Fixture giving each test two CBV/SRV/UAV heaps of eight descriptors, one shader-visible (Heap)
// and one CPU-only (CpuHeap); Clear needs both, and they live from SetUp to TearDown.
class D3D12Clear : public FD3D12Test
{
protected:
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE ends SetUp at the first failed step, so the heaps are not
        // created once the base setup has failed.
        ASSERT_NO_FATAL_FAILURE(FD3D12Test::SetUp());
        // Heap must be shader-visible, because Clear takes the GPU handle of its first descriptor
        // and sets it on the list.
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8, true, Heap));
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8, false, CpuHeap));
    }

    void TearDown() override
    {
        // The heaps are released before the base teardown runs, in reverse of SetUp, which created
        // them after the base setup.
        Heap.Reset();
        CpuHeap.Reset();
        FD3D12Test::TearDown();
    }

    // Makes the view in both heaps and clears it through them, as applications do.
    void Clear(ID3D12Resource* resource, const D3D12_UNORDERED_ACCESS_VIEW_DESC* view, bool isFloat, const void* values,
        UINT numRects = 0, const D3D12_RECT* rects = nullptr)
    {
        // Only slot 0 of each heap is used, so every call overwrites the view of the previous one;
        // the clear takes this CPU handle as well as the GPU one.
        const D3D12_CPU_DESCRIPTOR_HANDLE cpu = CpuHeap->GetCPUDescriptorHandleForHeapStart();
        Device->CreateUnorderedAccessView(resource, nullptr, view, cpu);
        // The copy into the shader-visible heap must come before the clear, and that heap must be
        // set on the list, for the GPU handle to name a descriptor of a heap the list has.
        Device->CopyDescriptorsSimple(1, Heap->GetCPUDescriptorHandleForHeapStart(), cpu, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        ID3D12DescriptorHeap* heaps[] = {Heap.Get()};
        List->SetDescriptorHeaps(1, heaps);
        const D3D12_GPU_DESCRIPTOR_HANDLE gpu = Heap->GetGPUDescriptorHandleForHeapStart();
        // values is read as four FLOATs or four UINTs according to isFloat, so callers pass the
        // matching array of their case; numRects 0 with null rects clears the whole view.
        if (isFloat)
            List->ClearUnorderedAccessViewFloat(gpu, cpu, resource, static_cast<const FLOAT*>(values), numRects, rects);
        else
            List->ClearUnorderedAccessViewUint(gpu, cpu, resource, static_cast<const UINT*>(values), numRects, rects);
    }

    TCom<ID3D12DescriptorHeap> Heap, CpuHeap;
};

// One clear to check: formats, which value array is used, and Texel, the bytes every cleared texel
// or buffer element must hold; Texel's size is also the step the tests read by.
struct FClearCase
{
    const char* Name;
    DXGI_FORMAT ResourceFormat;
    DXGI_FORMAT ViewFormat; // UNKNOWN: the view takes the resource's format
    // True selects ClearUnorderedAccessViewFloat with Float; false selects the UINT clear with
    // Uint.
    bool bFloat;
    UINT Uint[4];
    float Float[4];
    std::vector<uint8_t> Texel;
};

// Formats each byte as two upper-case hex digits and a space, e.g. {0xFF, 0x08} gives "FF 08 ",
// for failure messages; part holds the two digits, the space and the terminating null.
std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < count; ++i)
    {
        std::snprintf(part, sizeof(part), "%02X ", bytes[i]);
        text += part;
    }
    return text;
}
} // namespace

TEST_F(D3D12Clear, TextureClearsWriteWhatDirect3D12Writes)
{
    // Worked case for 10-10-10-2: R 0x3FF, G 0x401 keeps 0x001, B 0x155, A 7 keeps 3; packed R |
    // G<<10 | B<<20 | A<<30 is 0xD55007FF, little-endian FF 07 50 D5. For 11-11-10: 0x3C0 |
    // 0x7FF<<11 | 0x1F<<22 is 0x07FFFBC0.
    const FClearCase cases[] = {
        {"UINT into UNORM keeps the low 8 bits", DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, false, {0x1FF, 0x80, 0x12345601, 0}, {},
            {0xFF, 0x80, 0x01, 0x00}},
        {"UINT into SNORM keeps the low 8 bits", DXGI_FORMAT_R8G8B8A8_SNORM, DXGI_FORMAT_UNKNOWN, false, {0x80, 0x17F, 0xFF, 0x100}, {},
            {0x80, 0x7F, 0xFF, 0x00}},
        {"UINT into FLOAT is the bit pattern", DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_UNKNOWN, false, {0x7FC00001}, {},
            {0x01, 0x00, 0xC0, 0x7F}},
        {"UINT into half floats keeps 16 bits", DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_UNKNOWN, false, {0x3C00, 0x1C000, 0xFFFF, 0x7E01},
            {}, {0x00, 0x3C, 0x00, 0xC0, 0xFF, 0xFF, 0x01, 0x7E}},
        {"UINT into 10-10-10-2 keeps 10 and 2 bits", DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_UNKNOWN, false, {0x3FF, 0x401, 0x155, 0x7},
            {}, {0xFF, 0x07, 0x50, 0xD5}},
        {"UINT into 11-11-10 floats keeps 11 and 10 bits", DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_UNKNOWN, false, {0x3C0, 0xFFFFF, 0x41F},
            {}, {0xC0, 0xFB, 0xFF, 0x07}},
        {"UINT into 16-bit integers", DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_UNKNOWN, false, {0x12345, 0xFFFF}, {}, {0x45, 0x23, 0xFF, 0xFF}},
        {"UINT view of a typeless texture", DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UINT, false, {0x1FF, 2, 3, 0x104}, {},
            {0xFF, 0x02, 0x03, 0x04}},
        {"FLOAT view of a typeless texture", DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, true, {}, {-2.5f}, {0x00, 0x00, 0x20, 0xC0}},
        {"half-float view of a typeless texture", DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT, true, {},
            {1.0f, -2.0f, 0.5f, 65504.0f}, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0xFF, 0x7B}},
        {"FLOAT into UNORM converts", DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, true, {}, {1.0f, 0.2f, -1.0f, 2.0f},
            {0xFF, 0x33, 0x00, 0xFF}},
        {"FLOAT into integers converts", DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_UNKNOWN, true, {}, {-3.0f, 5.0f, 0.0f, 127.0f},
            {0xFD, 0x05, 0x00, 0x7F}},
    };
    for (const FClearCase& testCase : cases)
    {
        SCOPED_TRACE(testCase.Name);
        // A 4x3 texture with two array slices and two mips, four subresources; the subresource
        // index is mip + slice * mip count, so mip 0 of slice 1 is 0 + 1 * 2 = 2.
        D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(testCase.ResourceFormat, 4, 3, 2, 2);
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
        TCom<ID3D12Resource> texture;
        *texture.Put() = CreateTexture(desc);
        // ASSERT ends this test at the first texture that cannot be created, so no later case runs
        // on a null resource.
        ASSERT_TRUE(texture);
        // Slice 1 of mip 0 only: the other slice and mip stay zero.
        D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
        // A typeless resource takes a typed view format, hence the separate ViewFormat; typed
        // cases reuse the resource's format.
        view.Format = testCase.ViewFormat == DXGI_FORMAT_UNKNOWN ? testCase.ResourceFormat : testCase.ViewFormat;
        // The value-initialised desc leaves MipSlice 0, so only mip 0 of the chosen slice is
        // viewed.
        view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
        view.Texture2DArray.FirstArraySlice = 1;
        view.Texture2DArray.ArraySize = 1;
        // The cast to const void* gives the two arrays of different types one type for the
        // conditional.
        Clear(texture.Get(), &view, testCase.bFloat, testCase.bFloat ? static_cast<const void*>(testCase.Float) : testCase.Uint);
        // Taken from the expected bytes, e.g. 4 for R8G8B8A8 and 8 for R16G16B16A16.
        const size_t texelSize = testCase.Texel.size();
        // All four subresources are read, so a clear that spills into the other slice or mip
        // fails.
        for (UINT subresource = 0; subresource < 4; ++subresource)
        {
            const bool cleared = subresource == 2; // mip 0 of slice 1
            const std::vector<uint8_t> bytes = ReadSubresource(texture.Get(), subresource);
            ASSERT_FALSE(bytes.empty());
            for (size_t offset = 0; offset < bytes.size(); offset += texelSize)
            {
                // Subresources other than 2 must read all zero, which expects new textures to
                // start zeroed.
                const std::vector<uint8_t> expected = cleared ? testCase.Texel : std::vector<uint8_t>(texelSize, 0);
                ASSERT_EQ(std::memcmp(&bytes[offset], expected.data(), texelSize), 0)
                    << "subresource " << subresource << " texel " << offset / texelSize << ": " << Hex(&bytes[offset], texelSize);
            }
        }
    }
}

TEST_F(D3D12Clear, TextureClearsStayInsideTheirRectangles)
{
    // Two rectangles of an 8x4 texture, the second reaching past its edge.
    const D3D12_RECT rects[2] = {{1, 0, 3, 2}, {5, 2, 9, 5}};
    const FClearCase cases[] = {
        {"UINT", DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, false, {0x1FF, 0x80, 1, 0}, {}, {0xFF, 0x80, 0x01, 0x00}},
        {"FLOAT in the texture's format", DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_UNKNOWN, true, {}, {1.5f}, {0x00, 0x00, 0xC0, 0x3F}},
    };
    for (const FClearCase& testCase : cases)
    {
        SCOPED_TRACE(testCase.Name);
        // An 8x4 texture with one mip and one slice; rectangles use exclusive right and bottom, so
        // {1, 0, 3, 2} covers x 1 to 2, y 0 to 1, and {5, 2, 9, 5} is clipped to x 5 to 7, y 2 to
        // 3.
        D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(testCase.ResourceFormat, 8, 4, 1, 1);
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
        TCom<ID3D12Resource> texture;
        *texture.Put() = CreateTexture(desc);
        ASSERT_TRUE(texture);
        // A null view desc views the whole texture in its own format, which works here because
        // both formats are typed.
        Clear(texture.Get(), nullptr, testCase.bFloat, testCase.bFloat ? static_cast<const void*>(testCase.Float) : testCase.Uint, 2, rects);
        const std::vector<uint8_t> bytes = ReadSubresource(texture.Get(), 0);
        const size_t texelSize = testCase.Texel.size();
        // 32 texels of 8x4, so the read holds the rows with no padding, which the indexing below
        // relies on.
        ASSERT_EQ(bytes.size(), 32 * texelSize);
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 8; ++x)
            {
                // Worked: (2, 1) lies in the first rectangle, (7, 3) in the clipped second one,
                // and (4, 2) in neither and must stay zero.
                const bool inside = (x >= 1 && x < 3 && y < 2) || (x >= 5 && y >= 2);
                const std::vector<uint8_t> expected = inside ? testCase.Texel : std::vector<uint8_t>(texelSize, 0);
                const uint8_t* texel = &bytes[(y * 8 + x) * texelSize];
                ASSERT_EQ(std::memcmp(texel, expected.data(), texelSize), 0) << "texel " << x << ", " << y << ": " << Hex(texel, texelSize);
            }
    }
}

TEST_F(D3D12Clear, TypedBufferClearsWriteEveryElementOfTheView)
{
    // Five elements from byte 16 of a 64-byte buffer; the bytes around them stay zero.
    const FClearCase cases[] = {
        {"UINT into R8 integers, an odd number of bytes", DXGI_FORMAT_R8_UINT, DXGI_FORMAT_UNKNOWN, false, {0x1AB}, {}, {0xAB}},
        {"UINT into UNORM keeps the low 8 bits", DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, false, {0x1FF, 0x80, 1, 0}, {},
            {0xFF, 0x80, 0x01, 0x00}},
        {"UINT into half floats", DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_UNKNOWN, false, {0x13C00}, {}, {0x00, 0x3C}},
        {"FLOAT into half floats", DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_UNKNOWN, true, {}, {-2.0f}, {0x00, 0xC0}},
        {"FLOAT into FLOAT", DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_UNKNOWN, true, {}, {1.5f}, {0x00, 0x00, 0xC0, 0x3F}},
    };
    for (const FClearCase& testCase : cases)
    {
        SCOPED_TRACE(testCase.Name);
        const size_t element = testCase.Texel.size();
        // first is chosen so the view starts at byte 16: R8 gives element 16, R8G8B8A8 and R32
        // element 4, R16 element 8; five R8 elements cover bytes 16 to 20, an odd length.
        const size_t size = 64, first = 16 / element;
        TCom<ID3D12Resource> buffer;
        *buffer.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, size, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
        D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
        view.Format = testCase.ResourceFormat;
        view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        view.Buffer.FirstElement = first;
        view.Buffer.NumElements = 5;
        Clear(buffer.Get(), &view, testCase.bFloat, testCase.bFloat ? static_cast<const void*>(testCase.Float) : testCase.Uint);
        const std::vector<uint8_t> bytes = ReadBuffer(buffer.Get(), size);
        // Every element of the 64 bytes is checked, so bytes before and after the five viewed
        // elements must stay zero.
        for (size_t index = 0; index < size / element; ++index)
        {
            const std::vector<uint8_t> expected = index >= first && index < first + 5 ? testCase.Texel : std::vector<uint8_t>(element, 0);
            ASSERT_EQ(std::memcmp(&bytes[index * element], expected.data(), element), 0)
                << "element " << index << ": " << Hex(&bytes[index * element], element);
        }
    }
}

// A render-target view clears in the view's format: a half-float view of a typeless texture
// holds half floats afterwards, as does a typed one.
TEST_F(D3D12Clear, RenderTargetClearsWriteTheViewFormat)
{
    // One CPU-only descriptor, since RTV heaps cannot be shader-visible; both formats reuse its
    // first slot.
    TCom<ID3D12DescriptorHeap> rtvHeap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false, rtvHeap));
    const FLOAT colour[4] = {0.0f, 0.5f, 1.0f, -2.0f};
    // The colour as little-endian half floats: 0.0 is 0x0000, 0.5 is 0x3800, 1.0 is 0x3C00 and
    // -2.0 is 0xC000.
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x38, 0x00, 0x3C, 0x00, 0xC0};
    // Both textures get the same view format, so both must hold the same bytes.
    for (const DXGI_FORMAT format : {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT})
    {
        D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(format, 4, 3, 1, 1);
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        TCom<ID3D12Resource> texture;
        *texture.Put() = CreateTexture(desc);
        ASSERT_TRUE(texture);
        D3D12_RENDER_TARGET_VIEW_DESC view{};
        // Needed for the typeless texture, which has no format of its own to clear in.
        view.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
        view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
        Device->CreateRenderTargetView(texture.Get(), &view, rtv);
        List->ClearRenderTargetView(rtv, colour, 0, nullptr);
        const std::vector<uint8_t> bytes = ReadSubresource(texture.Get(), 0);
        // 4x3 texels of 8 bytes each.
        ASSERT_EQ(bytes.size(), 4u * 3u * 8u);
        for (size_t offset = 0; offset < bytes.size(); offset += 8)
            ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset) + 8), expected)
                << int(format) << " texel " << offset / 8 << ": " << Hex(&bytes[offset], 8);
    }
}

// A render-target clear with rectangles (the bars round a letterboxed picture) writes only
// inside them, the second reaching past the texture's edge; the rest keeps the earlier clear.
TEST_F(D3D12Clear, RenderTargetClearsStayInsideTheirRectangles)
{
    TCom<ID3D12DescriptorHeap> rtvHeap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false, rtvHeap));
    D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4, 1, 1);
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    TCom<ID3D12Resource> texture;
    *texture.Put() = CreateTexture(desc);
    ASSERT_TRUE(texture);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
    // A null desc views the texture in its own format, R8G8B8A8_UNORM.
    Device->CreateRenderTargetView(texture.Get(), nullptr, rtv);
    const FLOAT picture[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    const FLOAT bar[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // After clipping, {0, 0, 8, 1} is row 0 and {6, 1, 9, 5} is x 6 to 7, y 1 to 3, which gives
    // the inside test below.
    const D3D12_RECT rects[2] = {{0, 0, 8, 1}, {6, 1, 9, 5}};
    // The full clear must come first; the rectangle clear then overwrites only the bars.
    List->ClearRenderTargetView(rtv, picture, 0, nullptr);
    List->ClearRenderTargetView(rtv, bar, 2, rects);
    const std::vector<uint8_t> bytes = ReadSubresource(texture.Get(), 0);
    ASSERT_EQ(bytes.size(), 8u * 4u * 4u);
    // 0.5 and 0.25 as UNORM bytes: round(127.5) = 128, round(63.75) = 64.
    const std::vector<uint8_t> pictureTexel = {0xFF, 0x80, 0x40, 0xFF};
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 8; ++x)
        {
            const bool inside = y == 0 || x >= 6;
            const std::vector<uint8_t> expected = inside ? std::vector<uint8_t>(4, 0) : pictureTexel;
            const uint8_t* texel = &bytes[(y * 8 + x) * 4];
            ASSERT_EQ(std::memcmp(texel, expected.data(), 4), 0) << "texel " << x << ", " << y << ": " << Hex(texel, 4);
        }
}
