/*
 * Tests that shader resource and unordered access views of each texture dimension reach the
 * subresource they describe. The fixture gives each test a 32-slot CBV/SRV/UAV heap and a fill
 * routine that gives every subresource, or every depth slice of a volume, its own red value, so a
 * compute shader's reads tell which subresource a view addressed. The write test instead checks in
 * which texel of which subresource a shader's UAV writes land. Views are placed with Cpu, the root
 * table points at the heap start, and one dispatch per test produces the results.
 */
#include "D3D12TestDevice.h"

namespace
{
// Fixture adding a descriptor heap, its increment and per-subresource fill data to FD3D12Test.
class D3D12Views : public FD3D12Test
{
protected:
    void SetUp() override
    {
        FD3D12Test::SetUp();
        // 32 slots: the tests use 0-8 for their tables and 20 for the depth view.
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 32, true, Heap));
        Increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    void TearDown() override
    {
        // The heap is released before the base teardown runs.
        Heap.Reset();
        FD3D12Test::TearDown();
    }
    D3D12_CPU_DESCRIPTOR_HANDLE Cpu(UINT index) const
    {
        // Slot index of the fixture heap, start plus index times Increment; e.g. Cpu(8) is eight
        // increments in.
        return CD3DX12_CPU_DESCRIPTOR_HANDLE(Heap->GetCPUDescriptorHandleForHeapStart(), index, Increment);
    }

    // Fills every subresource (and every depth slice) with one colour: red = its number + 1.
    void FillSubresources(ID3D12Resource* texture, TCom<ID3D12Resource>& upload)
    {
        const D3D12_RESOURCE_DESC desc = texture->GetDesc();
        // Mips times array slices, except that a volume's depth is not a subresource count, so
        // only its mips count; e.g. 4x4 with 2 slices and 2 mips gives 4, a 4x4x4 volume with 1
        // mip gives 1.
        const UINT count = desc.MipLevels * (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize);
        *upload.Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, GetRequiredIntermediateSize(texture, 0, count));
        // The upload buffer above is handed back through upload because the copies recorded on
        // List read from it; Storage holds one tight byte block per subresource as the copy
        // source.
        Storage.assign(count, {});
        std::vector<D3D12_SUBRESOURCE_DATA> sources(count);
        for (UINT s = 0; s < count; ++s)
        {
            D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout;
            UINT rows;
            UINT64 rowSize;
            // Only the row count, unpadded row size and depth are used; the source data is packed
            // tightly with these, not with the footprint's padded pitch.
            Device->GetCopyableFootprints(&desc, s, 1, 0, &layout, &rows, &rowSize, nullptr);
            Storage[s].resize(rowSize * rows * layout.Footprint.Depth);
            // One R8G8B8A8 texel (4 bytes) per step; green and blue stay 0.
            for (size_t i = 0; i < Storage[s].size(); i += 4)
            {
                // Depth slice of this byte: for a 4x4x4 volume a slice is 16*4 = 64 bytes, so byte
                // 128 is in slice 2 and gets red 3.
                const size_t slice = i / (rowSize * rows);
                Storage[s][i] = uint8_t(desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? slice + 1 : s + 1);
                Storage[s][i + 3] = 255;
            }
            // Row pitch rowSize and slice pitch rowSize*rows match the tight layout filled above.
            sources[s] = D3D12_SUBRESOURCE_DATA{Storage[s].data(), LONG_PTR(rowSize), LONG_PTR(rowSize * rows)};
        }
        // Records the copies of all count subresources, from subresource 0, into List.
        UpdateSubresources(List.Get(), texture, upload.Get(), 0, 0, count, sources.data());
    }

    TCom<ID3D12DescriptorHeap> Heap;
    UINT Increment = 0;
    std::vector<std::vector<uint8_t>> Storage;
};

// SRV description in the format the filled textures are read with; the zeroed union leaves the
// most detailed mip and the first slice at 0 for every dimension.
D3D12_SHADER_RESOURCE_VIEW_DESC Srv(D3D12_SRV_DIMENSION dimension)
{
    D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.ViewDimension = dimension;
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    return desc;
}
} // namespace

TEST_F(D3D12Views, EveryShaderResourceViewDimensionReadsItsSubresource)
{
    const char* source = R"(
Texture1D<float4> T1 : register(t0);
Texture1DArray<float4> T1A : register(t1);
Texture2DArray<float4> T2A : register(t2);
Texture3D<float4> T3 : register(t3);
TextureCube<float4> TC : register(t4);
TextureCubeArray<float4> TCA : register(t5);
Texture2DMS<float4> TMS : register(t6);
Texture2D<float4> T2 : register(t7);
SamplerState Point : register(s0);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = T1.Load(int2(1, 1));
    Output[1] = T1A.Load(int3(0, 1, 0));
    Output[2] = T2A.Load(int4(0, 0, 1, 1));
    Output[3] = T3.Load(int4(0, 0, 2, 0));
    Output[4] = TC.SampleLevel(Point, float3(-1, 0, 0), 0);
    Output[5] = TC.SampleLevel(Point, float3(0, 0, -1), 0);
    Output[6] = TCA.SampleLevel(Point, float4(0, 1, 0, 1), 0);
    Output[7] = TMS.Load(int2(0, 0), 3);
    Output[8] = T2.Load(int3(0, 0, 0));
}
)";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    CD3DX12_DESCRIPTOR_RANGE1 ranges[2];
    // SRVs t0-t7 take table slots 0-7 and the UAV u0 follows at slot 8, which is why the views go
    // to Cpu(0) through Cpu(8).
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 8, 0);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
    CD3DX12_ROOT_PARAMETER1 parameter;
    parameter.InitAsDescriptorTable(2, ranges);
    // Point filtering at s0 makes each cube sample return one texel of the face it hits,
    // unblended.
    const CD3DX12_STATIC_SAMPLER_DESC point(0, D3D12_FILTER_MIN_MAG_MIP_POINT);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(1, &parameter, 1, &point);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));

    TCom<ID3D12Resource> tex1d, tex1dArray, tex2dArray, tex3d, cube, cubeArray, multisampled, depth;
    // One upload buffer per filled texture, kept alive until the end of the test.
    TCom<ID3D12Resource> uploads[6];
    *tex1d.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex1D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 2));
    *tex1dArray.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex1D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 3, 1));
    *tex2dArray.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 2, 2));
    *tex3d.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex3D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 4, 1));
    *cube.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 6, 1));
    *cubeArray.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 4, 12, 1));
    *multisampled.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 1, 4, 0,
        D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET));
    // The multisampled texture is not filled, so it is left out here.
    ID3D12Resource* filled[] = {tex1d.Get(), tex1dArray.Get(), tex2dArray.Get(), tex3d.Get(), cube.Get(), cubeArray.Get()};
    for (int i = 0; i < 6; ++i)
        FillSubresources(filled[i], uploads[i]);
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
    List->ResourceBarrier(1, &barrier);

    D3D12_SHADER_RESOURCE_VIEW_DESC view = Srv(D3D12_SRV_DIMENSION_TEXTURE1D);
    // UINT(-1) takes every mip from the most detailed one, so T1.Load can reach mip 1.
    view.Texture1D.MipLevels = UINT(-1);
    Device->CreateShaderResourceView(tex1d.Get(), &view, Cpu(0));
    view = Srv(D3D12_SRV_DIMENSION_TEXTURE1DARRAY);
    view.Texture1DArray.MipLevels = 1;
    // All three slices at mip 0, so Load's slice 1 is subresource 1.
    view.Texture1DArray.ArraySize = 3;
    Device->CreateShaderResourceView(tex1dArray.Get(), &view, Cpu(1));
    view = Srv(D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
    // Both mips of both slices; Load(0,0,1,1) asks for slice 1 at mip 1, subresource 1 + 1*2 = 3,
    // red 4.
    view.Texture2DArray.MipLevels = UINT(-1);
    view.Texture2DArray.ArraySize = 2;
    Device->CreateShaderResourceView(tex2dArray.Get(), &view, Cpu(2));
    view = Srv(D3D12_SRV_DIMENSION_TEXTURE3D);
    view.Texture3D.MipLevels = 1;
    Device->CreateShaderResourceView(tex3d.Get(), &view, Cpu(3));
    view = Srv(D3D12_SRV_DIMENSION_TEXTURECUBE);
    view.TextureCube.MipLevels = 1;
    Device->CreateShaderResourceView(cube.Get(), &view, Cpu(4));
    view = Srv(D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
    view.TextureCubeArray.MipLevels = 1;
    // Two cubes over the 12 slices; the resource is typeless, so this view's UNORM format decides
    // how it is read.
    view.TextureCubeArray.NumCubes = 2;
    Device->CreateShaderResourceView(cubeArray.Get(), &view, Cpu(5));
    view = Srv(D3D12_SRV_DIMENSION_TEXTURE2DMS);
    // A 2DMS view has no mip or slice fields to set; the shader loads sample 3 of the 4.
    Device->CreateShaderResourceView(multisampled.Get(), &view, Cpu(6));
    // A cube's first face seen as a plain 2D texture.
    view = Srv(D3D12_SRV_DIMENSION_TEXTURE2D);
    view.Texture2D.MipLevels = 1;
    Device->CreateShaderResourceView(cube.Get(), &view, Cpu(7));

    TCom<ID3D12Resource> output;
    *output.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 9 * 16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    uav.Buffer.NumElements = 9;
    uav.Buffer.StructureByteStride = 16;
    // The output UAV sits in slot 8, the table's ninth descriptor, holding 9 float4 results of 16
    // bytes each.
    Device->CreateUnorderedAccessView(output.Get(), nullptr, &uav, Cpu(8));

    // Render-target and depth-stencil views of the same kinds are made without complaint.
    TCom<ID3D12DescriptorHeap> rtvHeap, dsvHeap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, false, rtvHeap));
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 2, false, dsvHeap));
    const UINT rtvIncrement = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    // A null description gives a view in the resource's own format.
    Device->CreateRenderTargetView(multisampled.Get(), nullptr, rtvHeap->GetCPUDescriptorHandleForHeapStart());
    D3D12_RENDER_TARGET_VIEW_DESC rtv{};
    rtv.Format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
    // Slices 6 to 11 of a 12-slice typeless target, viewed as sRGB.
    rtv.Texture2DArray.FirstArraySlice = 6;
    rtv.Texture2DArray.ArraySize = 6;
    TCom<ID3D12Resource> target;
    D3D12_RESOURCE_DESC targetDesc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 4, 12, 1);
    targetDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    *target.Put() = CreateTexture(targetDesc);
    Device->CreateRenderTargetView(target.Get(), &rtv, CD3DX12_CPU_DESCRIPTOR_HANDLE(rtvHeap->GetCPUDescriptorHandleForHeapStart(), 1, rtvIncrement));
    D3D12_RESOURCE_DESC depthDesc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_TYPELESS, 4, 4, 1, 1);
    depthDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    *depth.Put() = CreateTexture(depthDesc);
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv{};
    // The typeless depth resource is viewed as D32_FLOAT for depth and as R32_FLOAT for reading.
    dsv.Format = DXGI_FORMAT_D32_FLOAT;
    dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    Device->CreateDepthStencilView(depth.Get(), &dsv, dsvHeap->GetCPUDescriptorHandleForHeapStart());
    D3D12_SHADER_RESOURCE_VIEW_DESC depthView = Srv(D3D12_SRV_DIMENSION_TEXTURE2D);
    depthView.Format = DXGI_FORMAT_R32_FLOAT;
    depthView.Texture2D.MipLevels = 1;
    // Slot 20 lies outside the nine descriptors the table spans, so the shader does not see this
    // view.
    Device->CreateShaderResourceView(depth.Get(), &depthView, Cpu(20));

    ID3D12DescriptorHeap* heaps[] = {Heap.Get()};
    List->SetDescriptorHeaps(1, heaps);
    List->SetComputeRootSignature(signature.Get());
    List->SetPipelineState(pipeline.Get());
    // The table begins at slot 0 and spans slots 0-8.
    List->SetComputeRootDescriptorTable(0, Heap->GetGPUDescriptorHandleForHeapStart());
    List->Dispatch(1, 1, 1);

    const std::vector<uint8_t> bytes = ReadBuffer(output.Get(), 9 * 16);
    std::vector<float> values(9 * 4);
    // Each result is four floats: red first, alpha fourth.
    std::memcpy(values.data(), bytes.data(), bytes.size());
    // Red of each read = (subresource or slice number + 1) / 255.
    const float expected[9] = {
        2,  // 1D mip 1
        2,  // 1D array slice 1
        4,  // 2D array slice 1 mip 1 = subresource 3
        3,  // 3D slice 2
        2,  // cube -X = face 1
        6,  // cube -Z = face 5
        9,  // cube array: cube 1, +Y = face 2 -> slice 8
        0,  // multisampled texture starts zeroed
        1,  // cube face 0 as a 2D view
    };
    for (int i = 0; i < 9; ++i)
    {
        // A UNORM red of n/255 is scaled back to n; e.g. the 2D array read gives 4/255, and times
        // 255 that is 4.
        EXPECT_NEAR(values[i * 4] * 255.0f, expected[i], 1e-3f) << "read " << i;
        // Alpha is 1 for every filled texture, which was written with 255, and 0 for the zeroed
        // multisampled read.
        EXPECT_NEAR(values[i * 4 + 3], i == 7 ? 0.0f : 1.0f, 1e-6f) << "read " << i;
    }
}

TEST_F(D3D12Views, UnorderedAccessViewsOfTextureKindsWriteTheirSubresource)
{
    const char* source = R"(
RWTexture1D<float4> U1 : register(u0);
RWTexture2DArray<float4> U2A : register(u1);
RWTexture3D<float4> U3 : register(u2);
RWTexture2D<float4> U2 : register(u3);
[numthreads(1, 1, 1)]
void main()
{
    U1[2] = float4(1, 0, 0, 1);
    U2A[uint3(1, 1, 1)] = float4(0, 1, 0, 1);
    U3[uint3(0, 1, 3)] = float4(0, 0, 1, 1);
    U2[uint2(3, 0)] = float4(1, 1, 1, 1);
}
)";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    CD3DX12_DESCRIPTOR_RANGE1 range;
    // Four UAVs u0-u3 in table slots 0-3, placed at Cpu(0) to Cpu(3).
    range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 4, 0);
    CD3DX12_ROOT_PARAMETER1 parameter;
    parameter.InitAsDescriptorTable(1, &range);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(1, &parameter);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));

    const D3D12_RESOURCE_FLAGS uavFlag = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    TCom<ID3D12Resource> tex1d, array, volume, plain;
    *tex1d.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex1D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 1, uavFlag));
    *array.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 3, 1, 1, 0, uavFlag));
    *volume.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex3D(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2, 4, 1, uavFlag));
    *plain.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 2, 1, 2, 1, 0, uavFlag));
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    // The view format decides how the float4 writes are stored, 1.0 becoming 255; the typeless
    // plain texture needs it.
    uav.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
    Device->CreateUnorderedAccessView(tex1d.Get(), nullptr, &uav, Cpu(0));
    uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
    // Slices 1 and 2 of the three; view slice 1 is resource slice 2.
    uav.Texture2DArray.FirstArraySlice = 1;
    uav.Texture2DArray.ArraySize = 2;
    Device->CreateUnorderedAccessView(array.Get(), nullptr, &uav, Cpu(1));
    // Reset because Texture3D shares the union with Texture2DArray, so FirstWSlice would otherwise
    // keep FirstArraySlice's 1.
    uav = D3D12_UNORDERED_ACCESS_VIEW_DESC{};
    uav.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
    // UINT(-1) covers every depth slice from 0, so z = 3 is in range.
    uav.Texture3D.WSize = UINT(-1);
    Device->CreateUnorderedAccessView(volume.Get(), nullptr, &uav, Cpu(2));
    uav = D3D12_UNORDERED_ACCESS_VIEW_DESC{};
    uav.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
    // Mip 0 of the two, the subresource read back below.
    uav.Texture2D.MipSlice = 0;
    Device->CreateUnorderedAccessView(plain.Get(), nullptr, &uav, Cpu(3));

    ID3D12DescriptorHeap* heaps[] = {Heap.Get()};
    List->SetDescriptorHeaps(1, heaps);
    List->SetComputeRootSignature(signature.Get());
    List->SetPipelineState(pipeline.Get());
    List->SetComputeRootDescriptorTable(0, Heap->GetGPUDescriptorHandleForHeapStart());
    List->Dispatch(1, 1, 1);

    // Counts 4-byte texels from the start of the bytes, treating rows as unpadded; e.g. (1,1) of a
    // 2-wide slice is texel 3.
    auto texel = [](const std::vector<uint8_t>& bytes, size_t index) {
        return std::array<uint8_t, 4>{bytes[index * 4], bytes[index * 4 + 1], bytes[index * 4 + 2], bytes[index * 4 + 3]};
    };
    using T = std::array<uint8_t, 4>;
    const std::vector<uint8_t> line = ReadSubresource(tex1d.Get(), 0);
    // Red 1.0 is stored as 255 at texel 2; texel 1, which nothing wrote, must read zero.
    EXPECT_EQ(texel(line, 2), (T{255, 0, 0, 255}));
    EXPECT_EQ(texel(line, 1), (T{0, 0, 0, 0}));
    // View slice 1 is resource slice 2.
    EXPECT_EQ(texel(ReadSubresource(array.Get(), 2), 3), (T{0, 255, 0, 255}));
    // Resource slice 1, which the shader did not address, stays zero.
    EXPECT_EQ(texel(ReadSubresource(array.Get(), 1), 3), (T{0, 0, 0, 0}));
    const std::vector<uint8_t> slices = ReadSubresource(volume.Get(), 0);
    // For 2x2 slices the index is z*4 + y*2 + x, so (0,1,3) gives 14.
    EXPECT_EQ(texel(slices, 3 * 4 + 1 * 2 + 0), (T{0, 0, 255, 255}));
    // (3,0) of mip 0 is the fourth texel of the first row.
    EXPECT_EQ(texel(ReadSubresource(plain.Get(), 0), 3), (T{255, 255, 255, 255}));
}
