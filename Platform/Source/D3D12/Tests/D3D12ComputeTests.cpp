#include "D3D12DriverLog.h"
#include "D3D12ExtendedStorageFormats.h"
#include "D3D12TestDevice.h"

#include "D3D12/D3D12Device.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <sstream>

namespace
{
// The textures of the min/max gather tests: an image and a two-slice array of one format and
// size, whose texels hold codes of 0 to 31 that rise and fall between neighbours in every
// channel, so that a texel counted or left out wrongly changes the minimum or maximum.
struct FMinMaxFormat
{
    const char* Name;
    DXGI_FORMAT Format;
    UINT Width, Height, Channels;
};
// Formats lavapipe cannot filter min/max, at sizes odd, a power of two and even.
const FMinMaxFormat kMinMaxFormats[] = {
    {"RGBA32F 5x3", DXGI_FORMAT_R32G32B32A32_FLOAT, 5, 3, 4},
    {"RGBA8 4x4", DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 4},
    {"R16G16F 6x2", DXGI_FORMAT_R16G16_FLOAT, 6, 2, 2},
};

int MinMaxCode(int x, int y, int layer, int channel)
{
    return (5 * x + 11 * y + 17 * layer + 7 * channel + 3 * x * y + channel * x * y) % 32;
}

// What the view reads: code / 32 in the float formats (exact in 16 bits), 8 code / 255 in
// RGBA8; channels the format lacks read 0 (alpha 1).
float MinMaxTexel(const FMinMaxFormat& format, int x, int y, int layer, int channel)
{
    if (channel >= int(format.Channels))
        return channel == 3 ? 1.0f : 0.0f;
    const int code = MinMaxCode(x, y, layer, channel);
    return format.Format == DXGI_FORMAT_R8G8B8A8_UNORM ? float(8 * code) / 255.0f : float(code) / 32.0f;
}

// Both slices' texels in the format's layout, or with channel >= 0 that channel alone as R32_FLOAT.
std::vector<uint8_t> MinMaxTexels(const FMinMaxFormat& format, int channel)
{
    std::vector<uint8_t> bytes;
    auto append = [&](const void* data, size_t size) {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    };
    const int first = channel < 0 ? 0 : channel, last = channel < 0 ? int(format.Channels) : channel + 1;
    for (int layer = 0; layer < 2; ++layer)
        for (int y = 0; y < int(format.Height); ++y)
            for (int x = 0; x < int(format.Width); ++x)
                for (int c = first; c < last; ++c)
                {
                    const int code = MinMaxCode(x, y, layer, c);
                    const float value = MinMaxTexel(format, x, y, layer, c);
                    if (channel >= 0 || format.Format == DXGI_FORMAT_R32G32B32A32_FLOAT)
                        append(&value, 4);
                    else if (format.Format == DXGI_FORMAT_R8G8B8A8_UNORM)
                        bytes.push_back(uint8_t(8 * code));
                    else
                    {
                        // code / 32 as a half: 2^e <= code < 2^(e + 1) gives exponent e - 5.
                        int e = 0;
                        while (code >> (e + 1))
                            ++e;
                        const uint16_t half = code ? uint16_t(((e + 10) << 10) | ((code - (1 << e)) << (10 - e))) : 0;
                        append(&half, 2);
                    }
                }
    return bytes;
}

// The samples the sweep's shader takes at each position, in its order: MIN and MAX of the
// image or of an array slice, with a constant offset.
struct FMinMaxSample
{
    bool bMax;
    int Layer; // -1: the image
    int Offset[2];
};
const FMinMaxSample kMinMaxSamples[] = {
    {false, -1, {0, 0}}, {true, -1, {0, 0}}, {false, -1, {-1, 1}}, {true, -1, {-1, 1}}, {false, -1, {2, -3}}, {true, -1, {2, -3}},
    {false, 0, {0, 0}}, {true, 0, {0, 0}}, {false, 1, {0, 0}}, {true, 1, {0, 0}}, {false, 1, {1, -1}}, {true, 1, {1, -1}},
};
constexpr size_t kMinMaxSampleCount = sizeof(kMinMaxSamples) / sizeof(kMinMaxSamples[0]);
constexpr UINT kMinMaxPositions = 256; // one a thread of the sweep's one group
const char* const kMinMaxSweepShader = R"(
Texture2D<float4> Image : register(t0);
Texture2DArray<float4> Layers : register(t1);
StructuredBuffer<float2> Positions : register(t2);
SamplerState Min : register(s0);
SamplerState Max : register(s1);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(256, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    const float2 uv = Positions[id.x];
    const uint o = id.x * 12;
    Output[o + 0] = Image.SampleLevel(Min, uv, 0);
    Output[o + 1] = Image.SampleLevel(Max, uv, 0);
    Output[o + 2] = Image.SampleLevel(Min, uv, 0, int2(-1, 1));
    Output[o + 3] = Image.SampleLevel(Max, uv, 0, int2(-1, 1));
    Output[o + 4] = Image.SampleLevel(Min, uv, 0, int2(2, -3));
    Output[o + 5] = Image.SampleLevel(Max, uv, 0, int2(2, -3));
    Output[o + 6] = Layers.SampleLevel(Min, float3(uv, 0), 0);
    Output[o + 7] = Layers.SampleLevel(Max, float3(uv, 0), 0);
    Output[o + 8] = Layers.SampleLevel(Min, float3(uv, 1), 0);
    Output[o + 9] = Layers.SampleLevel(Max, float3(uv, 1), 0);
    Output[o + 10] = Layers.SampleLevel(Min, float3(uv, 1), 0, int2(1, -1));
    Output[o + 11] = Layers.SampleLevel(Max, float3(uv, 1), 0, int2(1, -1));
}
)";

// One axis of Direct3D's bilinear footprint in double precision: texel coordinate
// t size + offset - 0.5, texels floor and floor + 1 at weights 1 - f and f, addressed as the
// mode says (-1: the border); those of weight 0 are left out unless `all`. False where a
// weight is below 2^-8 without being 0: Direct3D's sub-texel precision (at least 8 bits)
// decides there.
bool ModelAxis(float t, int size, int offset, D3D12_TEXTURE_ADDRESS_MODE mode, bool all, std::vector<int>& texels)
{
    const double x = double(t) * size + offset - 0.5, first = std::floor(x), f = x - first;
    if ((f > 0 && f < 1.0 / 256) || f > 1 - 1.0 / 256)
        return false;
    texels.clear();
    for (int i = 0; i < 2; ++i)
    {
        if (!all && (i == 0 ? 1 - f : f) == 0)
            continue;
        const int n = int(first) + i;
        switch (mode)
        {
        case D3D12_TEXTURE_ADDRESS_MODE_WRAP: texels.push_back((n % size + size) % size); break;
        case D3D12_TEXTURE_ADDRESS_MODE_MIRROR:
        {
            const int m = (n % (2 * size) + 2 * size) % (2 * size);
            texels.push_back(m < size ? m : 2 * size - 1 - m);
            break;
        }
        case D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE: texels.push_back(std::min(n < 0 ? -1 - n : n, size - 1)); break;
        case D3D12_TEXTURE_ADDRESS_MODE_BORDER: texels.push_back(n < 0 || n >= size ? -1 : n); break;
        default: texels.push_back(std::clamp(n, 0, size - 1)); break;
        }
    }
    return true;
}

// The minimum or maximum per channel of the footprint's texels (the border: grey `border`,
// alpha 1). False where Direct3D's precision decides.
bool ModelMinMax(const FMinMaxFormat& format, D3D12_TEXTURE_ADDRESS_MODE mode, float border, float u, float v,
    const FMinMaxSample& sample, bool all, float out[4])
{
    std::vector<int> columns, rows;
    if (!ModelAxis(u, int(format.Width), sample.Offset[0], mode, all, columns) ||
        !ModelAxis(v, int(format.Height), sample.Offset[1], mode, all, rows))
        return false;
    for (int c = 0; c < 4; ++c)
    {
        out[c] = sample.bMax ? -INFINITY : INFINITY;
        for (int y : rows)
            for (int x : columns)
            {
                const float value = x < 0 || y < 0 ? (c == 3 ? 1.0f : border) : MinMaxTexel(format, x, y, std::max(sample.Layer, 0), c);
                out[c] = sample.bMax ? std::max(out[c], value) : std::min(out[c], value);
            }
    }
    return true;
}

class D3D12Compute : public FD3D12Test
{
protected:
    void SetUp() override
    {
        FD3D12Test::SetUp();
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64, true, Heap));
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 8, true, SamplerHeap));
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64, false, CpuHeap));
        Increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }

    void TearDown() override
    {
        Heap.Reset();
        SamplerHeap.Reset();
        CpuHeap.Reset();
        FD3D12Test::TearDown();
    }

    D3D12_CPU_DESCRIPTOR_HANDLE Cpu(UINT index) const
    {
        return CD3DX12_CPU_DESCRIPTOR_HANDLE(Heap->GetCPUDescriptorHandleForHeapStart(), index, Increment);
    }
    D3D12_GPU_DESCRIPTOR_HANDLE Gpu(UINT index) const
    {
        return CD3DX12_GPU_DESCRIPTOR_HANDLE(Heap->GetGPUDescriptorHandleForHeapStart(), index, Increment);
    }
    D3D12_CPU_DESCRIPTOR_HANDLE Staging(UINT index) const
    {
        return CD3DX12_CPU_DESCRIPTOR_HANDLE(CpuHeap->GetCPUDescriptorHandleForHeapStart(), index, Increment);
    }

    ID3D12Resource* CreateOutput(UINT64 bytes)
    {
        return CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    }

    void StructuredUav(ID3D12Resource* buffer, UINT elements, UINT stride, D3D12_CPU_DESCRIPTOR_HANDLE dest)
    {
        D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
        uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        uav.Buffer.NumElements = elements;
        uav.Buffer.StructureByteStride = stride;
        Device->CreateUnorderedAccessView(buffer, nullptr, &uav, dest);
    }

    // Level 0 of `slices` array slices (one after another in data).
    void Upload2D(ID3D12Resource* texture, const void* data, UINT rowBytes, UINT rows, TCom<ID3D12Resource>& upload, UINT slices = 1)
    {
        *upload.Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, GetRequiredIntermediateSize(texture, 0, slices));
        std::vector<D3D12_SUBRESOURCE_DATA> sources;
        for (UINT slice = 0; slice < slices; ++slice)
            sources.push_back(
                {static_cast<const uint8_t*>(data) + size_t(slice) * rowBytes * rows, LONG_PTR(rowBytes), LONG_PTR(rowBytes * rows)});
        UpdateSubresources(List.Get(), texture, upload.Get(), 0, 0, slices, sources.data());
        D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(texture, D3D12_RESOURCE_STATE_COPY_DEST,
            D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
        List->ResourceBarrier(1, &barrier);
    }

    // A pipeline of a compute shader whose root signature is one descriptor table of `ranges`.
    void CreateTablePipeline(const char* source, std::initializer_list<CD3DX12_DESCRIPTOR_RANGE1> ranges,
        TCom<ID3D12RootSignature>& signature, TCom<ID3D12PipelineState>& pipeline)
    {
        TCom<ID3DBlob> code;
        ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
        const std::vector<CD3DX12_DESCRIPTOR_RANGE1> table(ranges);
        CD3DX12_ROOT_PARAMETER1 parameter;
        parameter.InitAsDescriptorTable(UINT(table.size()), table.data());
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter);
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
        ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));
    }

    // A 4x1 float texture whose red channel holds 0, 1, 2, 3 (alpha 1), ready for shaders to read.
    // Four texels of red 0, 1, 2, 3: RGBA (alpha 1) or, single, red alone (sampled as red, 0, 0, 1).
    void CreateRedRamp(TCom<ID3D12Resource>& texture, TCom<ID3D12Resource>& upload, bool single = false)
    {
        const float texels[16] = {0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1};
        const float reds[4] = {0, 1, 2, 3};
        *texture.Put() =
            CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(single ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 1, 1, 1));
        Upload2D(texture.Get(), single ? reds : texels, single ? 16 : 64, 1, upload);
    }

    // A pipeline whose root signature is a table of `srvs` shader resources and one UAV, then a table of
    // `samplers` samplers, with an optional static sampler.
    void CreateSamplingPipeline(const char* source, UINT srvs, UINT samplers, const D3D12_STATIC_SAMPLER_DESC* staticSampler,
        TCom<ID3D12RootSignature>& signature, TCom<ID3D12PipelineState>& pipeline)
    {
        TCom<ID3DBlob> code;
        ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
        CD3DX12_DESCRIPTOR_RANGE1 resourceRanges[2], samplerRanges[1];
        resourceRanges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, srvs, 0);
        resourceRanges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
        samplerRanges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, samplers, 0);
        CD3DX12_ROOT_PARAMETER1 parameters[2];
        parameters[0].InitAsDescriptorTable(2, resourceRanges);
        parameters[1].InitAsDescriptorTable(1, samplerRanges);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(2, parameters, staticSampler ? 1 : 0, staticSampler);
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
        ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));
    }

    // Sampler `index` of the sampler heap: the filter over every level, addressing clamped
    // or as given, an opaque border of grey `border` (white unless given).
    void SetSampler(UINT index, D3D12_FILTER filter, UINT anisotropy = 1,
        D3D12_TEXTURE_ADDRESS_MODE address = D3D12_TEXTURE_ADDRESS_MODE_CLAMP, float border = 1.0f)
    {
        D3D12_SAMPLER_DESC sampler{};
        sampler.Filter = filter;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = address;
        sampler.BorderColor[0] = sampler.BorderColor[1] = sampler.BorderColor[2] = border;
        sampler.BorderColor[3] = 1.0f;
        sampler.MaxAnisotropy = anisotropy;
        sampler.MaxLOD = D3D12_FLOAT32_MAX;
        const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
        Device->CreateSampler(&sampler, CD3DX12_CPU_DESCRIPTOR_HANDLE(SamplerHeap->GetCPUDescriptorHandleForHeapStart(), index, increment));
    }

    // Binds the pipeline with its first root parameter, a descriptor table, at descriptor `first` of the heap.
    void BindTable(ID3D12RootSignature* signature, ID3D12PipelineState* pipeline, UINT first)
    {
        ID3D12DescriptorHeap* heaps[] = {Heap.Get()};
        List->SetDescriptorHeaps(1, heaps);
        List->SetComputeRootSignature(signature);
        List->SetPipelineState(pipeline);
        List->SetComputeRootDescriptorTable(0, Gpu(first));
    }

    // One group, the resource table from descriptor 0 and the sampler table from the sampler heap's start.
    void DispatchWithSamplers(ID3D12RootSignature* signature, ID3D12PipelineState* pipeline)
    {
        ID3D12DescriptorHeap* heaps[] = {Heap.Get(), SamplerHeap.Get()};
        List->SetDescriptorHeaps(2, heaps);
        List->SetComputeRootSignature(signature);
        List->SetPipelineState(pipeline);
        List->SetComputeRootDescriptorTable(0, Gpu(0));
        List->SetComputeRootDescriptorTable(1, SamplerHeap->GetGPUDescriptorHandleForHeapStart());
        List->Dispatch(1, 1, 1);
    }

    std::vector<float> ReadFloats(ID3D12Resource* buffer, size_t count)
    {
        const std::vector<uint8_t> bytes = ReadBuffer(buffer, count * 4);
        std::vector<float> values(count);
        std::memcpy(values.data(), bytes.data(), count * 4);
        return values;
    }

    // The min/max sweep's samples (kMinMaxSamples) of the format's textures, or with channel >= 0
    // of R32_FLOAT copies of that channel (which the device filters min/max itself), at up to
    // kMinMaxPositions positions (u, v pairs) through MIN and MAX samplers of the address mode:
    // RGBA values, kMinMaxSampleCount a position. The pipeline is CreateMinMaxSweep's.
    std::vector<float> RunMinMaxSweep(ID3D12RootSignature* signature, ID3D12PipelineState* pipeline, const FMinMaxFormat& format,
        int channel, D3D12_TEXTURE_ADDRESS_MODE mode, float border, std::vector<float> positions)
    {
        const UINT count = UINT(positions.size() / 2);
        EXPECT_LE(count, kMinMaxPositions);
        positions.resize(kMinMaxPositions * 2, 0.5f);
        const DXGI_FORMAT viewFormat = channel < 0 ? format.Format : DXGI_FORMAT_R32_FLOAT;
        const UINT rowBytes = format.Width * (viewFormat == DXGI_FORMAT_R32G32B32A32_FLOAT ? 16 : 4);
        const std::vector<uint8_t> texels = MinMaxTexels(format, channel);
        TCom<ID3D12Resource> image, layers, imageUpload, layersUpload, input, output;
        *image.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(viewFormat, format.Width, format.Height, 1, 1));
        Upload2D(image.Get(), texels.data(), rowBytes, format.Height, imageUpload);
        *layers.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(viewFormat, format.Width, format.Height, 2, 1));
        Upload2D(layers.Get(), texels.data(), rowBytes, format.Height, layersUpload, 2);
        *input.Put() = CreateUploadBuffer(positions.data(), positions.size() * 4);
        *output.Put() = CreateOutput(kMinMaxPositions * kMinMaxSampleCount * 16);
        Device->CreateShaderResourceView(image.Get(), nullptr, Cpu(0));
        Device->CreateShaderResourceView(layers.Get(), nullptr, Cpu(1));
        D3D12_SHADER_RESOURCE_VIEW_DESC buffer{};
        buffer.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        buffer.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        buffer.Buffer.NumElements = kMinMaxPositions;
        buffer.Buffer.StructureByteStride = 8;
        Device->CreateShaderResourceView(input.Get(), &buffer, Cpu(2));
        StructuredUav(output.Get(), UINT(kMinMaxPositions * kMinMaxSampleCount), 16, Cpu(3));
        SetSampler(0, D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR, 1, mode, border);
        SetSampler(1, D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR, 1, mode, border);
        DispatchWithSamplers(signature, pipeline);
        return ReadFloats(output.Get(), count * kMinMaxSampleCount * 4);
    }

    void CreateMinMaxSweep(TCom<ID3D12RootSignature>& signature, TCom<ID3D12PipelineState>& pipeline)
    {
        CreateSamplingPipeline(kMinMaxSweepShader, 3, 2, nullptr, signature, pipeline);
    }

    TCom<ID3D12DescriptorHeap> Heap, SamplerHeap, CpuHeap;
    UINT Increment = 0;
};

void ExpectFloats(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "value " << i;
}
} // namespace

TEST_F(D3D12Compute, ShaderReadsConstantsStructuredBufferAndTextureAndWritesUav)
{
    const char* source = R"(
cbuffer Params : register(b0) { float4 Scale; uint4 Info; };
StructuredBuffer<float4> Input : register(t0);
Texture2D<float4> Image : register(t1);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(4, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    float4 texel = Image.Load(int3(id.x, 1, 0));
    Output[id.x] = Input[id.x] * Scale + texel + float4(Info.x, 0, 0, 0);
}
)";
    // One table: CBV b0, SRVs t0..t1, UAV u0, copied from a CPU-only staging heap.
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateTablePipeline(source,
        {{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0}, {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0}, {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0}},
        signature, pipeline));

    const float params[8] = {2, 3, 4, 5, 0, 0, 0, 0};
    uint32_t info = 7;
    std::vector<uint8_t> constants(256, 0);
    std::memcpy(constants.data(), params, 16);
    std::memcpy(constants.data() + 16, &info, 4);
    const float input[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TCom<ID3D12Resource> constantBuffer, inputUpload, inputBuffer, texture, textureUpload, output;
    *constantBuffer.Put() = CreateUploadBuffer(constants.data(), constants.size());
    *inputUpload.Put() = CreateUploadBuffer(input, sizeof(input));
    *inputBuffer.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, sizeof(input));
    List->CopyBufferRegion(inputBuffer.Get(), 0, inputUpload.Get(), 0, sizeof(input));
    // A typeless texture read through a UNORM view.
    *texture.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 2, 1, 1));
    uint8_t texels[4 * 2 * 4] = {};
    for (int x = 0; x < 4; ++x)
    {
        texels[(4 + x) * 4 + 0] = uint8_t(51 * x);
        texels[(4 + x) * 4 + 3] = 255;
    }
    Upload2D(texture.Get(), texels, 16, 2, textureUpload);
    *output.Put() = CreateOutput(sizeof(input));

    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{constantBuffer->GetGPUVirtualAddress(), 256};
    Device->CreateConstantBufferView(&cbv, Staging(0));
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Buffer.NumElements = 4;
    srv.Buffer.StructureByteStride = 16;
    Device->CreateShaderResourceView(inputBuffer.Get(), &srv, Staging(1));
    D3D12_SHADER_RESOURCE_VIEW_DESC textureView{};
    textureView.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    textureView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    textureView.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    textureView.Texture2D.MipLevels = UINT(-1);
    Device->CreateShaderResourceView(texture.Get(), &textureView, Staging(2));
    StructuredUav(output.Get(), 4, 16, Staging(3));
    // One destination range, source ranges of one each, as the engine copies them.
    D3D12_CPU_DESCRIPTOR_HANDLE sources[4] = {Staging(0), Staging(1), Staging(2), Staging(3)};
    UINT ones[4] = {1, 1, 1, 1};
    D3D12_CPU_DESCRIPTOR_HANDLE dest = Cpu(10);
    UINT four = 4;
    Device->CopyDescriptors(1, &dest, &four, 4, sources, ones, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);

    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(inputBuffer.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
        D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    List->ResourceBarrier(1, &barrier);
    BindTable(signature.Get(), pipeline.Get(), 10);
    List->Dispatch(1, 1, 1);

    std::vector<float> expected;
    for (int i = 0; i < 4; ++i)
    {
        const float texel = 51.0f * i / 255.0f;
        expected.insert(expected.end(), {input[i * 4] * 2 + texel + 7, input[i * 4 + 1] * 3, input[i * 4 + 2] * 4, input[i * 4 + 3] * 5 + 1});
    }
    ExpectFloats(ReadFloats(output.Get(), 16), expected);
}

TEST_F(D3D12Compute, RootConstantsAndRootDescriptorsReachTheShader)
{
    const char* source = R"(
cbuffer Constants : register(b0) { uint A; uint B; uint Slot; };
cbuffer Frame : register(b1) { float4 Color; };
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output[Slot * 2] = float4(A, B, Slot, 0);
    Output[Slot * 2 + 1] = Color;
}
)";
    CD3DX12_ROOT_PARAMETER1 parameters[3];
    parameters[0].InitAsConstants(3, 0);
    parameters[1].InitAsConstantBufferView(1);
    parameters[2].InitAsUnorderedAccessView(0);
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(MakeComputePipeline(source, 3, parameters, signature, pipeline));

    // Two colours at 256-byte aligned offsets of one buffer.
    std::vector<float> colors(128, 0.0f);
    const float first[4] = {0.25f, 0.5f, 0.75f, 1.0f}, second[4] = {-1, -2, -3, -4};
    std::memcpy(&colors[0], first, 16);
    std::memcpy(&colors[64], second, 16);
    TCom<ID3D12Resource> colorBuffer, output;
    *colorBuffer.Put() = CreateUploadBuffer(colors.data(), colors.size() * 4);
    *output.Put() = CreateOutput(4 * 16);

    List->SetComputeRootSignature(signature.Get());
    List->SetPipelineState(pipeline.Get());
    const uint32_t values[3] = {11, 22, 0};
    List->SetComputeRoot32BitConstants(0, 3, values, 0);
    List->SetComputeRootConstantBufferView(1, colorBuffer->GetGPUVirtualAddress());
    List->SetComputeRootUnorderedAccessView(2, output->GetGPUVirtualAddress());
    List->Dispatch(1, 1, 1);
    // Change one constant and the root CBV between dispatches.
    List->SetComputeRoot32BitConstant(0, 1, 2);
    List->SetComputeRoot32BitConstant(0, 33, 0);
    List->SetComputeRootConstantBufferView(1, colorBuffer->GetGPUVirtualAddress() + 256);
    List->Dispatch(1, 1, 1);

    ExpectFloats(ReadFloats(output.Get(), 16), {11, 22, 0, 0, 0.25f, 0.5f, 0.75f, 1, 33, 22, 1, 0, -1, -2, -3, -4});
}

TEST_F(D3D12Compute, Bc1TextureDecodesToItsColours)
{
    const char* source = R"(
Texture2D<float4> Image : register(t0);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.y * 8 + id.x] = Image.Load(int3(id.xy, 0));
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateTablePipeline(source,
        {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0}, {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0}},
        signature, pipeline));

    // Four BC1 blocks: colour 0 red, colour 1 blue (4-colour mode); each block picks its
    // own pattern of indices 0 and 1.
    const uint32_t patterns[4] = {0x00000000u, 0x55555555u, 0x11111111u, 0x05050505u};
    uint8_t blocks[4][8];
    for (int b = 0; b < 4; ++b)
    {
        const uint16_t red = 0xF800, blue = 0x001F;
        std::memcpy(&blocks[b][0], &red, 2);
        std::memcpy(&blocks[b][2], &blue, 2);
        std::memcpy(&blocks[b][4], &patterns[b], 4);
    }
    TCom<ID3D12Resource> texture, upload, output;
    *texture.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_BC1_UNORM, 8, 8, 1, 1));
    Upload2D(texture.Get(), blocks, 16, 2, upload);
    *output.Put() = CreateOutput(64 * 16);
    Device->CreateShaderResourceView(texture.Get(), nullptr, Cpu(0));
    StructuredUav(output.Get(), 64, 16, Cpu(1));

    BindTable(signature.Get(), pipeline.Get(), 0);
    List->Dispatch(1, 1, 1);

    std::vector<float> expected;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const int block = (y / 4) * 2 + x / 4;
            const int index = (patterns[block] >> (2 * ((y % 4) * 4 + x % 4))) & 3;
            if (index == 0)
                expected.insert(expected.end(), {1, 0, 0, 1});
            else
                expected.insert(expected.end(), {0, 0, 1, 1});
        }
    ExpectFloats(ReadFloats(output.Get(), 256), expected);
}

TEST_F(D3D12Compute, NullDescriptorsReadZero)
{
    const char* source = R"(
Texture2D<float4> NullTexture : register(t0);
StructuredBuffer<float4> NullBuffer : register(t1);
Buffer<float4> NullTyped : register(t2);
cbuffer NullConstants : register(b0) { float4 Value; };
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = NullTexture.Load(int3(0, 0, 0));
    Output[1] = NullBuffer[0];
    Output[2] = NullTyped[0];
    Output[3] = Value;
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateTablePipeline(source,
        {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 0}, {D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0}, {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0}},
        signature, pipeline));

    // The output starts as all-ones bytes so that zeros can only come from the shader.
    std::vector<uint8_t> ones(64, 0xFF);
    TCom<ID3D12Resource> upload, output;
    *upload.Put() = CreateUploadBuffer(ones.data(), ones.size());
    *output.Put() = CreateOutput(64);
    List->CopyBufferRegion(output.Get(), 0, upload.Get(), 0, 64);

    D3D12_SHADER_RESOURCE_VIEW_DESC texture{};
    texture.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    texture.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    texture.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    texture.Texture2D.MipLevels = 1;
    Device->CreateShaderResourceView(nullptr, &texture, Cpu(0));
    D3D12_SHADER_RESOURCE_VIEW_DESC structured{};
    structured.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    structured.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    structured.Buffer.StructureByteStride = 16;
    Device->CreateShaderResourceView(nullptr, &structured, Cpu(1));
    D3D12_SHADER_RESOURCE_VIEW_DESC typed{};
    typed.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    typed.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    typed.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    Device->CreateShaderResourceView(nullptr, &typed, Cpu(2));
    Device->CreateConstantBufferView(nullptr, Cpu(3));
    StructuredUav(output.Get(), 4, 16, Cpu(4));

    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(output.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
        D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    List->ResourceBarrier(1, &barrier);
    BindTable(signature.Get(), pipeline.Get(), 0);
    List->Dispatch(1, 1, 1);
    ExpectFloats(ReadFloats(output.Get(), 16), std::vector<float>(16, 0.0f));
}

TEST_F(D3D12Compute, SamplersFromHeapAndStaticSamplersFilter)
{
    const char* source = R"(
Texture2D<float4> Image : register(t0);
SamplerState PointSampler : register(s0);
SamplerState LinearSampler : register(s1);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = Image.SampleLevel(PointSampler, float2(0.375, 0.5), 0);
    Output[1] = Image.SampleLevel(LinearSampler, float2(0.5, 0.5), 0);
}
)";
    const CD3DX12_STATIC_SAMPLER_DESC linear(1, D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
        D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateSamplingPipeline(source, 1, 1, &linear, signature, pipeline));

    TCom<ID3D12Resource> texture, upload, output;
    CreateRedRamp(texture, upload);
    *output.Put() = CreateOutput(32);
    Device->CreateShaderResourceView(texture.Get(), nullptr, Cpu(0));
    StructuredUav(output.Get(), 2, 16, Cpu(1));
    D3D12_SAMPLER_DESC point{};
    point.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
    point.AddressU = point.AddressV = point.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    point.MaxAnisotropy = 1;
    point.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
    point.MaxLOD = D3D12_FLOAT32_MAX;
    Device->CreateSampler(&point, SamplerHeap->GetCPUDescriptorHandleForHeapStart());

    DispatchWithSamplers(signature.Get(), pipeline.Get());
    // Point at u = 0.375 is texel 1; linear at u = 0.5 lies halfway between texels 1 and 2.
    ExpectFloats(ReadFloats(output.Get(), 8), {1, 0, 0, 1, 1.5f, 0, 0, 1});
}

TEST_F(D3D12Compute, UnorderedAccessViewsClearToTheirValues)
{
    TCom<ID3D12Resource> buffer, raw, texture, unorm;
    *buffer.Put() = CreateOutput(256);
    *raw.Put() = CreateOutput(128);
    D3D12_RESOURCE_DESC textureDesc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 4, 1, 1);
    textureDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    *texture.Put() = CreateTexture(textureDesc);
    textureDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    *unorm.Put() = CreateTexture(textureDesc);

    D3D12_UNORDERED_ACCESS_VIEW_DESC typed{};
    typed.Format = DXGI_FORMAT_R32_UINT;
    typed.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    typed.Buffer.FirstElement = 16;
    typed.Buffer.NumElements = 32;
    D3D12_UNORDERED_ACCESS_VIEW_DESC rawView{};
    rawView.Format = DXGI_FORMAT_R32_TYPELESS;
    rawView.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    rawView.Buffer.NumElements = 32;
    rawView.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
    const D3D12_UNORDERED_ACCESS_VIEW_DESC* descs[] = {&typed, &rawView, nullptr, nullptr};
    ID3D12Resource* resources[] = {buffer.Get(), raw.Get(), texture.Get(), unorm.Get()};
    for (UINT i = 0; i < 4; ++i)
    {
        Device->CreateUnorderedAccessView(resources[i], nullptr, descs[i], Staging(i));
        Device->CopyDescriptorsSimple(1, Cpu(i), Staging(i), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    ID3D12DescriptorHeap* heaps[] = {Heap.Get()};
    List->SetDescriptorHeaps(1, heaps);
    const UINT pattern[4] = {0xDEADBEEF, 1, 2, 3};
    List->ClearUnorderedAccessViewUint(Gpu(0), Staging(0), buffer.Get(), pattern, 0, nullptr);
    List->ClearUnorderedAccessViewUint(Gpu(1), Staging(1), raw.Get(), pattern, 0, nullptr);
    const float color[4] = {0.5f, -1.0f, 2.0f, 0.25f};
    List->ClearUnorderedAccessViewFloat(Gpu(2), Staging(2), texture.Get(), color, 0, nullptr);
    const float unormColor[4] = {1.0f, 0.0f, 0.2f, 1.0f};
    List->ClearUnorderedAccessViewFloat(Gpu(3), Staging(3), unorm.Get(), unormColor, 0, nullptr);

    std::vector<uint8_t> bufferBytes = ReadBuffer(buffer.Get(), 256);
    for (UINT i = 0; i < 64; ++i)
    {
        uint32_t value;
        std::memcpy(&value, &bufferBytes[i * 4], 4);
        EXPECT_EQ(value, i >= 16 && i < 48 ? 0xDEADBEEFu : 0u) << "element " << i;
    }
    std::vector<uint8_t> rawBytes = ReadBuffer(raw.Get(), 128);
    for (UINT i = 0; i < 32; ++i)
    {
        uint32_t value;
        std::memcpy(&value, &rawBytes[i * 4], 4);
        EXPECT_EQ(value, 0xDEADBEEFu) << "element " << i;
    }
    std::vector<uint8_t> texels = ReadSubresource(texture.Get(), 0);
    ASSERT_EQ(texels.size(), 16u * 16u);
    for (UINT i = 0; i < 16; ++i)
    {
        float value[4];
        std::memcpy(value, &texels[i * 16], 16);
        EXPECT_EQ(value[0], 0.5f);
        EXPECT_EQ(value[1], -1.0f);
        EXPECT_EQ(value[2], 2.0f);
        EXPECT_EQ(value[3], 0.25f);
    }
    std::vector<uint8_t> unormTexels = ReadSubresource(unorm.Get(), 0);
    for (UINT i = 0; i < 16; ++i)
    {
        EXPECT_EQ(unormTexels[i * 4 + 0], 255);
        EXPECT_EQ(unormTexels[i * 4 + 1], 0);
        EXPECT_EQ(unormTexels[i * 4 + 2], 51);
        EXPECT_EQ(unormTexels[i * 4 + 3], 255);
    }
}

TEST_F(D3D12Compute, ReductionComparisonAndAnisotropicSamplersFilter)
{
    const char* source = R"(
Texture2D<float4> Image : register(t0);
Texture2D<float> Depth : register(t1);
SamplerState MinSampler : register(s0);
SamplerState MaxSampler : register(s1);
SamplerComparisonState Compare : register(s2);
SamplerState Anisotropic : register(s3);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = Image.SampleLevel(MinSampler, float2(0.5, 0.5), 0);
    Output[1] = Image.SampleLevel(MaxSampler, float2(0.5, 0.5), 0);
    Output[2] = float4(Depth.SampleCmpLevelZero(Compare, float2(0.125, 0.5), 0.5),
                       Depth.SampleCmpLevelZero(Compare, float2(0.875, 0.5), 0.5), 0, 0);
    Output[3] = Image.SampleLevel(Anisotropic, float2(0.375, 0.5), 0);
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateSamplingPipeline(source, 2, 4, nullptr, signature, pipeline));

    const float depths[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    // A single-channel float format: devices with min/max filtering filter those so.
    TCom<ID3D12Resource> texture, depth, upload, depthUpload, output;
    CreateRedRamp(texture, upload, true);
    *depth.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_TYPELESS, 4, 1, 1, 1, 1, 0,
        D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL));
    Upload2D(depth.Get(), depths, 16, 1, depthUpload);
    *output.Put() = CreateOutput(64);
    Device->CreateShaderResourceView(texture.Get(), nullptr, Cpu(0));
    D3D12_SHADER_RESOURCE_VIEW_DESC depthView{};
    depthView.Format = DXGI_FORMAT_R32_FLOAT;
    depthView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    depthView.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    depthView.Texture2D.MipLevels = 1;
    Device->CreateShaderResourceView(depth.Get(), &depthView, Cpu(1));
    StructuredUav(output.Get(), 4, 16, Cpu(2));

    const D3D12_FILTER filters[4] = {D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR, D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR,
        D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT, D3D12_FILTER_ANISOTROPIC};
    const UINT samplerIncrement = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    for (UINT i = 0; i < 4; ++i)
    {
        D3D12_SAMPLER_DESC sampler{};
        sampler.Filter = filters[i];
        sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        sampler.MaxAnisotropy = i == 3 ? 16 : 1;
        sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_LESS_EQUAL;
        sampler.MinLOD = -D3D12_FLOAT32_MAX;
        sampler.MaxLOD = D3D12_FLOAT32_MAX;
        Device->CreateSampler(&sampler, CD3DX12_CPU_DESCRIPTOR_HANDLE(SamplerHeap->GetCPUDescriptorHandleForHeapStart(), i, samplerIncrement));
    }

    DispatchWithSamplers(signature.Get(), pipeline.Get());
    // u = 0.5 lies between texels 1 and 2: the minimum is 1, the maximum 2. The depth test
    // 0.5 <= texel fails on 0.25 and passes on 0.75. The anisotropic sampler, read at the
    // centre of texel 1 without any scaling, gives texel 1.
    const std::vector<float> values = ReadFloats(output.Get(), 16);
    ExpectFloats(std::vector<float>(values.begin(), values.begin() + 12), {1, 0, 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
    EXPECT_NEAR(values[12], 1.0f, 1e-4f);
}

TEST_F(D3D12Compute, LinearMinMaxOnAFormatTheDeviceCannotFilterSoSamplesTheNearestTexel)
{
    // Four-channel 32-bit float views may lack min/max filtering (lavapipe's do): the layer
    // then says so and samples the nearest texel rather than leave the result undefined. The
    // level is read from the texture (texel 0's red, 0), so no gather stands in for the sample.
    // The nearest texel is the nearest for an anisotropic sampler too, which filters even
    // with nearest filters. The same MIN sampler at level 0 still gives the footprint's minimum.
    const char* source = R"(
Texture2D<float4> Image : register(t0);
SamplerState MinSampler : register(s0);
SamplerState MaxSampler : register(s1);
SamplerState MinAnisotropic : register(s2);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    const float level = Image.Load(int3(0, 0, 0)).r;
    Output[0] = Image.SampleLevel(MinSampler, float2(0.5, 0.5), level);
    Output[1] = Image.SampleLevel(MaxSampler, float2(0.5, 0.5), level);
    Output[2] = Image.SampleLevel(MinAnisotropic, float2(0.5, 0.5), level);
    Output[3] = Image.SampleLevel(MinSampler, float2(0.5, 0.5), 0);
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateSamplingPipeline(source, 1, 3, nullptr, signature, pipeline));
    TCom<ID3D12Resource> texture, upload, output;
    CreateRedRamp(texture, upload);
    *output.Put() = CreateOutput(64);
    Device->CreateShaderResourceView(texture.Get(), nullptr, Cpu(0));
    StructuredUav(output.Get(), 4, 16, Cpu(1));
    SetSampler(0, D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR);
    SetSampler(1, D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR);
    SetSampler(2, D3D12_FILTER_MINIMUM_ANISOTROPIC, 16);
    const std::vector<std::string> messages = CollectMessages([&] { DispatchWithSamplers(signature.Get(), pipeline.Get()); });
    const std::vector<float> values = ReadFloats(output.Get(), 16);
    if (messages.empty())
    {
        // The device filters the format so: the minimum and maximum of texels 1 and 2.
        ExpectFloats(values, {1, 0, 0, 1, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1});
        return;
    }
    std::string all;
    for (const std::string& message : messages)
        all += message + "\n";
    ASSERT_EQ(messages.size(), 1u) << all;
    EXPECT_NE(messages[0].find("min/max sampler with linear filtering"), std::string::npos) << all;
    // u = 0.5 is texel coordinate 2.0: the nearest texel is texel 2, for the first three (not
    // the average of texels 1 and 2, 1.5); the gather of level 0 gives their minimum, 1.
    ExpectFloats(values, {2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 1, 0, 0, 1});
}

TEST_F(D3D12Compute, MinMaxSamplersOfFilterableViewsKeepLinearFilteringBesideViewsThatCannotFilterSo)
{
    // Only a sampler that reads a view without min/max filtering may change. MinSampler and
    // MaxSampler read the R32 ramp alone; an RGBA8 view (lavapipe cannot filter it so) or a
    // null view sits in the other slot, read by a plain linear sampler and, through a helper
    // function, by a third min/max sampler.
    const char* source = R"(
Texture2D<float> Ramp : register(t0);
Texture2D<float4> Colours : register(t1);
SamplerState MinSampler : register(s0);
SamplerState MaxSampler : register(s1);
SamplerState Plain : register(s2);
SamplerState MinColours : register(s3);
RWStructuredBuffer<float4> Output : register(u0);
float4 Read(Texture2D<float4> image, SamplerState state, float2 uv) { return image.SampleLevel(state, uv, 0); }
[numthreads(1, 1, 1)]
void main()
{
    const float2 uv = float2(0.5, 0.5);
    Output[0] = float4(Ramp.SampleLevel(MinSampler, uv, 0), Ramp.SampleLevel(MaxSampler, uv, 0),
        Colours.SampleLevel(Plain, uv, 0).r, Read(Colours, MinColours, uv).r);
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateSamplingPipeline(source, 2, 4, nullptr, signature, pipeline));
    SetSampler(0, D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR);
    SetSampler(1, D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR);
    SetSampler(2, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
    SetSampler(3, D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR);
    TCom<ID3D12Resource> ramp, rampUpload, colours, coloursUpload, output;
    *ramp.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_FLOAT, 4, 1, 1, 1));
    const float tens[4] = {0, 10, 20, 30};
    Upload2D(ramp.Get(), tens, 16, 1, rampUpload);
    *colours.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 1, 1));
    const uint8_t texels[16] = {0, 0, 0, 255, 50, 0, 0, 255, 100, 0, 0, 255, 150, 0, 0, 255};
    Upload2D(colours.Get(), texels, 16, 1, coloursUpload);
    *output.Put() = CreateOutput(16);
    Device->CreateShaderResourceView(ramp.Get(), nullptr, Cpu(0));
    StructuredUav(output.Get(), 1, 16, Cpu(2));

    struct FCase
    {
        bool bNullColours;
        std::vector<float> Expected;
    };
    // u = 0.5 is texel coordinate 2.0 on four texels: the footprint is texels 1 and 2 at weights
    // 1/2, whose minimum is 10 and maximum 20. RGBA8 red 50 and 100 average to 75 / 255;
    // MinColours, where it falls back, reads texel 2 (100 / 255), else the minimum 50 / 255.
    // A null view reads 0.
    const FCase cases[] = {{false, {10, 20, 75 / 255.0f, 100 / 255.0f}}, {true, {10, 20, 0, 0}}};
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.bNullColours ? "null view beside" : "RGBA8 view beside");
        if (test.bNullColours)
        {
            D3D12_SHADER_RESOURCE_VIEW_DESC null{};
            null.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
            null.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            null.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            null.Texture2D.MipLevels = 1;
            Device->CreateShaderResourceView(nullptr, &null, Cpu(1));
        }
        else
            Device->CreateShaderResourceView(colours.Get(), nullptr, Cpu(1));
        const std::vector<std::string> messages = CollectMessages([&] { DispatchWithSamplers(signature.Get(), pipeline.Get()); });
        const std::vector<float> values = ReadFloats(output.Get(), 4);
        std::vector<float> expected = test.Expected;
        if (!test.bNullColours && messages.empty())
            expected[3] = 50 / 255.0f; // the device filters RGBA8 so: the minimum of 50 and 100
        // Said once per device: only the first dispatch that falls back may say it.
        EXPECT_LE(messages.size(), test.bNullColours ? 0u : 1u);
        ExpectFloats(values, expected);
    }
}

TEST_F(D3D12Compute, MinMaxSamplesOfLevelZeroGiveTheFootprintsMinimumAndMaximum)
{
    // An 8x8 RGBA32F texture (a format lavapipe cannot filter min/max) whose texel (x, y) holds
    // 10 y + x in red, 1 in alpha. Min/max samplers, anisotropic x16 (at an explicit level there
    // are no derivatives: Direct3D's footprint is the bilinear one) and linear with a border,
    // read it at level 0, at points, with an offset and past the edge; a two-slice array texture
    // holds the same in slice 0 and 100 more in slice 1.
    const char* source = R"(
Texture2D<float4> Image : register(t0);
Texture2DArray<float4> Slices : register(t1);
SamplerState MinAnisotropic : register(s0);
SamplerState MaxAnisotropic : register(s1);
SamplerState MinBorder : register(s2);
SamplerState MaxBorder : register(s3);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = float4(Image.SampleLevel(MinAnisotropic, float2(0.5, 0.5), 0).r, Image.SampleLevel(MaxAnisotropic, float2(0.5, 0.5), 0).r,
        Image.SampleLevel(MinAnisotropic, float2(0.45, 0.55), 0).r, Image.SampleLevel(MaxAnisotropic, float2(0.45, 0.55), 0).r);
    Output[1] = float4(Image.SampleLevel(MinAnisotropic, float2(0.5, 0.5), 0, int2(1, -1)).r,
        Image.SampleLevel(MaxAnisotropic, float2(0.5, 0.5), 0, int2(1, -1)).r,
        Image.SampleLevel(MinBorder, float2(1.0, 0.5), 0).r, Image.SampleLevel(MaxBorder, float2(1.0, 0.5), 0).r);
    Output[2] = Image.SampleLevel(MinBorder, float2(0.0, 0.0), 0);
    Output[3] = Image.SampleLevel(MaxBorder, float2(0.3, 0.7), 0);
    Output[4] = float4(Slices.SampleLevel(MinAnisotropic, float3(0.5, 0.5, 1), 0).r, Slices.SampleLevel(MaxAnisotropic, float3(0.5, 0.5, 1), 0).r,
        Slices.SampleLevel(MinBorder, float3(0.3, 0.7, 0), 0).r, Slices.SampleLevel(MaxBorder, float3(0.3, 0.7, 0), 0).r);
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateSamplingPipeline(source, 2, 4, nullptr, signature, pipeline));
    SetSampler(0, D3D12_FILTER_MINIMUM_ANISOTROPIC, 16);
    SetSampler(1, D3D12_FILTER_MAXIMUM_ANISOTROPIC, 16);
    SetSampler(2, D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR, 1, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    SetSampler(3, D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR, 1, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    std::vector<float> texels(8 * 8 * 4, 0.0f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            texels[(y * 8 + x) * 4] = float(10 * y + x);
            texels[(y * 8 + x) * 4 + 3] = 1.0f;
        }
    TCom<ID3D12Resource> texture, upload, slices, slicesUpload, output;
    *texture.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 8, 8, 1, 1));
    Upload2D(texture.Get(), texels.data(), 8 * 16, 8, upload);
    *slices.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 8, 8, 2, 1));
    std::vector<float> second = texels;
    for (size_t i = 0; i < second.size(); i += 4)
        second[i] += 100;
    *slicesUpload.Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, GetRequiredIntermediateSize(slices.Get(), 0, 2));
    const D3D12_SUBRESOURCE_DATA sliceData[2] = {{texels.data(), 8 * 16, 8 * 8 * 16}, {second.data(), 8 * 16, 8 * 8 * 16}};
    UpdateSubresources(List.Get(), slices.Get(), slicesUpload.Get(), 0, 0, 2, sliceData);
    const D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(slices.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
        D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    List->ResourceBarrier(1, &barrier);
    *output.Put() = CreateOutput(80);
    Device->CreateShaderResourceView(texture.Get(), nullptr, Cpu(0));
    Device->CreateShaderResourceView(slices.Get(), nullptr, Cpu(1));
    StructuredUav(output.Get(), 5, 16, Cpu(2));
    DispatchWithSamplers(signature.Get(), pipeline.Get());
    const std::vector<float> values = ReadFloats(output.Get(), 20);
    ExpectFloats(values, {
        // (0.5, 0.5) is texel coordinate (4.0, 4.0): footprint 33, 34, 43, 44 (the nearest texel, 44,
        // and the bilinear average, 38.5, are both wrong). (0.45, 0.55) is (3.6, 4.4): the same
        // footprint, nearest texel 43.
        33, 44, 33, 44,
        // Offset (1, -1): footprint x 4 and 5, y 2 and 3: 24, 25, 34, 35. (1.0, 0.5) is (8.0, 4.0):
        // texels 37 and 47, and the white border (1) past the right edge.
        24, 35, 1, 47,
        // (0, 0) is (0, 0): texel 0 and three border texels, per channel: red min(0, 1), green
        // min(0, 1), blue min(0, 1), alpha 1.
        0, 0, 0, 1,
        // (0.3, 0.7) is (2.4, 5.6): x 1 and 2, y 5 and 6: 51, 52, 61, 62; green and blue 0.
        62, 0, 0, 1,
        // Slice 1 at (0.5, 0.5): 133 to 144; slice 0 at (0.3, 0.7): 51 to 62.
        133, 144, 51, 62});
}

TEST_F(D3D12Compute, MinMaxGathersLeaveOutTheTexelsOfZeroWeight)
{
    // Where a texel coordinate (u size - 0.5, plus the offset) is an integer, the footprint's
    // far column or row weighs 0 and Direct3D leaves it out of the minimum and maximum. Views of
    // formats lavapipe cannot filter min/max, whose texels hold codes (MinMaxCode) of 32nds
    // (8 code / 255 in RGBA8).
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateMinMaxSweep(signature, pipeline));
    const FMinMaxFormat& rgba32f = kMinMaxFormats[0];
    const FMinMaxFormat& rgba8 = kMinMaxFormats[1];
    const FMinMaxFormat& rg16f = kMinMaxFormats[2];
    constexpr float k = 1.0f / 32, b = 1.0f / 255;
    struct FCase
    {
        const char* What;
        const FMinMaxFormat& Format;
        D3D12_TEXTURE_ADDRESS_MODE Mode;
        float Border;
        float U, V;
        size_t Sample; // of kMinMaxSamples
        float Expected[4];
    };
    const D3D12_TEXTURE_ADDRESS_MODE clamp = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    const FCase cases[] = {
        // (0.5, 0.5) on 5x3 is texel coordinate (2, 1): texel (2, 1) alone, codes 27, 4, 13, 22
        // (with its neighbours the minimum would be 3, 4, 2, 1 and the maximum 27, 23, 23, 30).
        {"RGBA32F centre of a texel, MIN", rgba32f, clamp, 1, 0.5f, 0.5f, 0, {27 * k, 4 * k, 13 * k, 22 * k}},
        {"RGBA32F centre of a texel, MAX", rgba32f, clamp, 1, 0.5f, 0.5f, 1, {27 * k, 4 * k, 13 * k, 22 * k}},
        // (0.5, 0.25) is (2, 0.25): column 2 alone, rows 0 and 1: codes 10, 17, 24, 31 and 27, 4, 13, 22.
        {"RGBA32F centre in x, MIN", rgba32f, clamp, 1, 0.5f, 0.25f, 0, {10 * k, 4 * k, 13 * k, 22 * k}},
        {"RGBA32F centre in x, MAX", rgba32f, clamp, 1, 0.5f, 0.25f, 1, {27 * k, 17 * k, 24 * k, 31 * k}},
        // Slice 1 at (0.5, 0.5) with offset (1, -1) is (3, 0): texel (3, 0) of slice 1 alone, codes 0, 7, 14, 21.
        {"RGBA32F slice 1 after an offset, MIN", rgba32f, clamp, 1, 0.5f, 0.5f, 10, {0, 7 * k, 14 * k, 21 * k}},
        {"RGBA32F slice 1 after an offset, MAX", rgba32f, clamp, 1, 0.5f, 0.5f, 11, {0, 7 * k, 14 * k, 21 * k}},
        // (-0.125, 0.5) on 4x4 is (-1, 1.5): the border column alone.
        {"RGBA8 white border, MIN", rgba8, D3D12_TEXTURE_ADDRESS_MODE_BORDER, 1, -0.125f, 0.5f, 0, {1, 1, 1, 1}},
        {"RGBA8 black border, MAX", rgba8, D3D12_TEXTURE_ADDRESS_MODE_BORDER, 0, -0.125f, 0.5f, 1, {0, 0, 0, 1}},
        // (0.25, 0.375) is (0.5, 1): columns 0 and 1 of row 1, codes 11, 18, 3, 0 and 19, 27, 25, 11.
        {"RGBA8 centre in y, MIN", rgba8, clamp, 1, 0.25f, 0.375f, 0, {88 * b, 144 * b, 24 * b, 0}},
        {"RGBA8 centre in y, MAX", rgba8, clamp, 1, 0.25f, 0.375f, 1, {152 * b, 216 * b, 200 * b, 88 * b}},
        // (0.25, 0.75) on 6x2 with offset (-1, 1) is (0, 2): wrapped, texel (0, 0) alone, codes 0, 7
        // (with its neighbours the maximum would be 19, 27).
        {"R16G16F wrapped after an offset, MAX", rg16f, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 1, 0.25f, 0.75f, 3, {0, 7 * k, 0, 1}},
        // (0.25, -0.25) is (1, -1): mirrored, texel (1, 0) alone, codes 5, 12.
        {"R16G16F mirrored, MAX", rg16f, D3D12_TEXTURE_ADDRESS_MODE_MIRROR, 1, 0.25f, -0.25f, 1, {5 * k, 12 * k, 0, 1}},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.What);
        const std::vector<float> values =
            RunMinMaxSweep(signature.Get(), pipeline.Get(), test.Format, -1, test.Mode, test.Border, {test.U, test.V});
        ASSERT_EQ(values.size(), kMinMaxSampleCount * 4);
        ExpectFloats(std::vector<float>(values.begin() + test.Sample * 4, values.begin() + test.Sample * 4 + 4),
            std::vector<float>(test.Expected, test.Expected + 4));
    }
}

TEST_F(D3D12Compute, MinMaxGathersMatchTheFootprintModelAndTheDevicesOwnFilter)
{
    // 256 positions (texel centres of some sizes, between them, past the edges, and coordinates
    // a few ulps off a centre) with three offsets, on an image and two array slices, MIN and
    // MAX, every address mode, on each format of kMinMaxFormats. Each result must be
    // - what the device's own min/max filter gives on R32_FLOAT views holding the same channel
    //   (lavapipe filters those so), at every position, texel centres a few ulps off included,
    //   where the device places the footprint as Direct3D does: the gathers pick the same texels
    //   as its filter. Wrapping or mirroring an axis of a size that is not a power of two with an
    //   offset, lavapipe's filter lands a rounding off some texel centres and counts texels of
    //   weight 0 (at (-0.5, -0.5) on 5x3, offset (1, -1), rows 2 and 0 where Direct3D reads row 0);
    //   mirroring once with an offset, it rounds an ulp apart from the fallback a few ulps off a
    //   centre, where Direct3D's precision allows either;
    // - the minimum or maximum of the texels of non-zero weight of a double-precision model of
    //   the footprint, wherever no weight lies within Direct3D's sub-texel precision of 0.
    const float u[] = {-0.5f, -0.125f, 0.0f, 0.09375f, 0.125f, 0.25f, 0.375f, 0.5f, 0.75f, 0.8125f, 1.0f, 1.5f, 0.1f, 0.3f,
        std::nextafter(0.5f, 0.0f), std::nextafter(0.25f, 1.0f)};
    const float v[] = {-0.5f, -0.25f, 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 1.0f, 1.25f, 1.5f, 1.0f / 6, 0.7f,
        std::nextafter(0.75f, 1.0f), std::nextafter(0.5f, 0.0f)};
    std::vector<float> positions;
    for (float y : v)
        for (float x : u)
            positions.insert(positions.end(), {x, y});
    ASSERT_EQ(positions.size(), kMinMaxPositions * 2);
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateMinMaxSweep(signature, pipeline));
    const std::pair<D3D12_TEXTURE_ADDRESS_MODE, const char*> modes[] = {{D3D12_TEXTURE_ADDRESS_MODE_CLAMP, "clamp"},
        {D3D12_TEXTURE_ADDRESS_MODE_WRAP, "wrap"}, {D3D12_TEXTURE_ADDRESS_MODE_MIRROR, "mirror"},
        {D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE, "mirror once"}, {D3D12_TEXTURE_ADDRESS_MODE_BORDER, "border"}};
    for (const FMinMaxFormat& format : kMinMaxFormats)
    {
        size_t modelled = 0, zeroWeights = 0, wrong = 0;
        std::ostringstream report;
        for (const auto& mode : modes)
        {
            const std::vector<float> values = RunMinMaxSweep(signature.Get(), pipeline.Get(), format, -1, mode.first, 1.0f, positions);
            std::vector<std::vector<float>> references;
            for (UINT c = 0; c < format.Channels; ++c)
                references.push_back(RunMinMaxSweep(signature.Get(), pipeline.Get(), format, int(c), mode.first, 1.0f, positions));
            ASSERT_EQ(values.size(), kMinMaxPositions * kMinMaxSampleCount * 4);
            for (size_t p = 0; p < kMinMaxPositions; ++p)
                for (size_t s = 0; s < kMinMaxSampleCount; ++s)
                {
                    const FMinMaxSample& sample = kMinMaxSamples[s];
                    const float* got = &values[(p * kMinMaxSampleCount + s) * 4];
                    float model[4], everyTexel[4];
                    const bool decided = ModelMinMax(format, mode.first, 1.0f, positions[2 * p], positions[2 * p + 1], sample, false, model);
                    auto powerOfTwo = [](UINT size) { return (size & (size - 1)) == 0; };
                    const bool repeats = mode.first == D3D12_TEXTURE_ADDRESS_MODE_WRAP || mode.first == D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
                    const bool offset = sample.Offset[0] || sample.Offset[1];
                    const bool deviceAsDirect3D = mode.first == D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE ? !offset || decided
                        : !repeats || ((!sample.Offset[0] || powerOfTwo(format.Width)) && (!sample.Offset[1] || powerOfTwo(format.Height)));
                    if (decided)
                    {
                        ++modelled;
                        ModelMinMax(format, mode.first, 1.0f, positions[2 * p], positions[2 * p + 1], sample, true, everyTexel);
                        zeroWeights += !std::equal(model, model + format.Channels, everyTexel);
                    }
                    for (UINT c = 0; c < format.Channels; ++c)
                    {
                        // RGBA8 reads may round 8 code / 255 differently from the R32 copy's value.
                        const float device = references[c][(p * kMinMaxSampleCount + s) * 4];
                        const bool bad = (deviceAsDirect3D && std::fabs(got[c] - device) > 1e-6f) ||
                            (decided && std::fabs(got[c] - model[c]) > 1e-6f);
                        if (bad && wrong++ < 12)
                            report << mode.second << " (" << positions[2 * p] << ", " << positions[2 * p + 1] << ") sample " << s
                                   << " channel " << c << ": " << got[c] << ", the device's filter " << device
                                   << (decided ? ", the model " + std::to_string(model[c]) : std::string()) << "\n";
                    }
                }
        }
        EXPECT_EQ(wrong, 0u) << format.Name << "\n" << report.str();
        // The sweep meets many footprints whose zero weights change the answer.
        EXPECT_GT(zeroWeights, 500u) << format.Name;
        EXPECT_GT(modelled, kMinMaxPositions * kMinMaxSampleCount * 2) << format.Name;
    }
}

TEST_F(D3D12Compute, SpaceWithMoreDescriptorsThanOnePushSetSplitsByRegisterClass)
{
    // 24 textures and 10 outputs in space 0 exceed the 32 descriptors of one push set.
    std::string source = "Texture2D<float4> Images[24] : register(t0);\n"
                         "cbuffer Params : register(b0, space1) { float4 Offset; };\n";
    std::string body;
    for (int i = 0; i < 10; ++i)
    {
        source += "RWStructuredBuffer<float4> Output" + std::to_string(i) + " : register(u" + std::to_string(i) + ");\n";
        body += "    Output" + std::to_string(i) + "[0] = Images[" + std::to_string(i * 2 + 3) + "].Load(int3(0, 0, 0)) + Offset;\n";
    }
    source += "[numthreads(1, 1, 1)]\nvoid main()\n{\n" + body + "}\n";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    CD3DX12_DESCRIPTOR_RANGE1 ranges[2];
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 24, 0);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 10, 0);
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsDescriptorTable(2, ranges);
    parameters[1].InitAsConstants(4, 0, 1);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(2, parameters);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));

    std::vector<TCom<ID3D12Resource>> textures(24), uploads(24), outputs(10);
    for (UINT i = 0; i < 24; ++i)
    {
        *textures[i].Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_FLOAT, 1, 1, 1, 1));
        const float value = float(i);
        Upload2D(textures[i].Get(), &value, 4, 1, uploads[i]);
        Device->CreateShaderResourceView(textures[i].Get(), nullptr, Cpu(i));
    }
    for (UINT i = 0; i < 10; ++i)
    {
        *outputs[i].Put() = CreateOutput(16);
        StructuredUav(outputs[i].Get(), 1, 16, Cpu(24 + i));
    }
    BindTable(signature.Get(), pipeline.Get(), 0);
    const float offset[4] = {0.5f, 0, 0, 0};
    List->SetComputeRoot32BitConstants(1, 4, offset, 0);
    List->Dispatch(1, 1, 1);
    for (UINT i = 0; i < 10; ++i)
    {
        // An R32_FLOAT texture reads (value, 0, 0, 1).
        ExpectFloats(ReadFloats(outputs[i].Get(), 4), {float(i * 2 + 3) + 0.5f, 0, 0, 1});
    }
}

TEST_F(D3D12Compute, RootConstantsBeyondPushConstantSpaceUseUniformMemory)
{
    // 160 bytes of root constants exceed Vulkan's guaranteed 128 bytes of push constants. The
    // layer stages push constants in 128 bytes, so a device offering 256 (as many do) must
    // not tempt it into more: the second round advertises 256 bytes on lavapipe's 128.
    const char* source = R"(
cbuffer Big : register(b0) { uint4 Values[10]; };
cbuffer Small : register(b1) { uint Extra; };
RWStructuredBuffer<uint4> Output : register(u0);
[numthreads(10, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.x] = Values[id.x] + Extra;
}
)";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    CD3DX12_ROOT_PARAMETER1 parameters[3];
    parameters[0].InitAsConstants(40, 0);
    parameters[1].InitAsConstants(1, 1);
    parameters[2].InitAsUnorderedAccessView(0);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(3, parameters);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    uint32_t& advertised = static_cast<FD3D12Device*>(Device.Get())->Properties.limits.maxPushConstantsSize;
    for (const uint32_t limit : {advertised, 256u})
    {
        SCOPED_TRACE("push-constant space advertised: " + std::to_string(limit));
        advertised = limit;
        TCom<ID3D12PipelineState> pipeline;
        ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));
        TCom<ID3D12Resource> output;
        *output.Put() = CreateOutput(2 * 160);

        uint32_t values[40];
        for (uint32_t i = 0; i < 40; ++i)
            values[i] = i * 3;
        List->SetComputeRootSignature(signature.Get());
        List->SetPipelineState(pipeline.Get());
        List->SetComputeRoot32BitConstants(0, 40, values, 0);
        List->SetComputeRoot32BitConstant(1, 1000, 0);
        List->SetComputeRootUnorderedAccessView(2, output->GetGPUVirtualAddress());
        List->Dispatch(1, 1, 1);
        // Second dispatch: only part of the big block and the small one change.
        const uint32_t changed[2] = {7, 8};
        List->SetComputeRoot32BitConstants(0, 2, changed, 38);
        List->SetComputeRoot32BitConstant(1, 2000, 0);
        List->SetComputeRootUnorderedAccessView(2, output->GetGPUVirtualAddress() + 160);
        List->Dispatch(1, 1, 1);

        const std::vector<uint8_t> bytes = ReadBuffer(output.Get(), 2 * 160);
        std::vector<uint32_t> read(80);
        std::memcpy(read.data(), bytes.data(), bytes.size());
        for (uint32_t i = 0; i < 40; ++i)
        {
            EXPECT_EQ(read[i], i * 3 + 1000) << i;
            const uint32_t second = i == 38 ? 7 : i == 39 ? 8 : i * 3;
            EXPECT_EQ(read[40 + i], second + 2000) << i;
        }
    }
}

TEST_F(D3D12Compute, ConstantBuffersFollowHlslPacking)
{
    // A value after an array or a structure fills the rest of its last register, as the CPU
    // side of a D3D application writes it; the same holds for root constants.
    const char* source = R"(
struct S { float2 A; float B[2]; };
cbuffer Values : register(b0) { float2 W[2]; float X; S Single; float Z; S Pair[2]; float T; float4 Q; };
cbuffer Small : register(b1) { float2 V[2]; float Y; };
RWStructuredBuffer<float> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    const float values[28] = { W[0].x, W[0].y, W[1].x, W[1].y, X, Single.A.x, Single.A.y, Single.B[0], Single.B[1], Z,
        Pair[0].A.x, Pair[0].A.y, Pair[0].B[0], Pair[0].B[1], Pair[1].A.x, Pair[1].A.y, Pair[1].B[0], Pair[1].B[1], T,
        Q.x, Q.y, Q.z, Q.w, V[0].x, V[0].y, V[1].x, V[1].y, Y };
    for (uint i = 0; i < 28; ++i)
        Output[i] = values[i];
}
)";
    // Byte offsets of the values in HLSL packing: Values, then Small.
    const uint32_t valueOffsets[] = {0, 4, 16, 20, 24, 32, 36, 48, 64, 68, 80, 84, 96, 112, 128, 132, 144, 160, 164, 176, 180, 184, 188};
    const uint32_t smallOffsets[] = {0, 4, 16, 20, 24};
    std::vector<float> values(64, -99.0f), small(7, -99.0f), expected;
    for (uint32_t offset : valueOffsets)
    {
        values[offset / 4] = float(expected.size() + 1);
        expected.push_back(float(expected.size() + 1));
    }
    for (uint32_t offset : smallOffsets)
    {
        small[offset / 4] = float(expected.size() + 1);
        expected.push_back(float(expected.size() + 1));
    }
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));

    // Values through a root CBV, then as 48 root constants; Small always as root constants.
    for (const bool asConstants : {false, true})
    {
        SCOPED_TRACE(asConstants ? "root constants" : "root CBV");
        CD3DX12_ROOT_PARAMETER1 parameters[3];
        if (asConstants)
            parameters[0].InitAsConstants(48, 0);
        else
            parameters[0].InitAsConstantBufferView(0);
        parameters[1].InitAsConstants(7, 1);
        parameters[2].InitAsUnorderedAccessView(0);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(3, parameters);
        TCom<ID3D12RootSignature> signature;
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
        TCom<ID3D12PipelineState> pipeline;
        ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));
        TCom<ID3D12Resource> constants, output;
        *constants.Put() = CreateUploadBuffer(values.data(), values.size() * 4);
        *output.Put() = CreateOutput(28 * 4);
        List->SetComputeRootSignature(signature.Get());
        List->SetPipelineState(pipeline.Get());
        if (asConstants)
            List->SetComputeRoot32BitConstants(0, 48, values.data(), 0);
        else
            List->SetComputeRootConstantBufferView(0, constants->GetGPUVirtualAddress());
        List->SetComputeRoot32BitConstants(1, 7, small.data(), 0);
        List->SetComputeRootUnorderedAccessView(2, output->GetGPUVirtualAddress());
        List->Dispatch(1, 1, 1);
        ExpectFloats(ReadFloats(output.Get(), 28), expected);
    }
}

// A default-heap buffer or texture made while the queue still runs earlier work is handed out
// at once, zeroed, instead of its creation waiting behind that work (the caller, a renderer recording
// the next frame, stalled for a whole frame). The work is a long chain of integer steps per
// thread (the software rasteriser ends a loop after 65535 turns), whose result is checked
// against the same chain worked out here.
TEST_F(D3D12Compute, ADefaultHeapBufferOrTextureIsMadeWithoutWaitingForQueuedWork)
{
    const char* source = R"(
cbuffer Constants : register(b0) { uint Steps; };
RWStructuredBuffer<uint> Output : register(u0);
[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    uint value = id.x;
    for (uint i = 0; i < Steps; ++i)
        value = value * 1664525u + 1013904223u;
    Output[id.x] = value;
}
)";
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsConstants(1, 0);
    parameters[1].InitAsUnorderedAccessView(0);
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(MakeComputePipeline(source, 2, parameters, signature, pipeline));

    constexpr uint32_t Threads = 64 * 256, Steps = 60000;
    TCom<ID3D12Resource> output, made;
    *output.Put() = CreateOutput(Threads * 4);
    List->SetComputeRootSignature(signature.Get());
    List->SetPipelineState(pipeline.Get());
    List->SetComputeRoot32BitConstant(0, Steps, 0);
    List->SetComputeRootUnorderedAccessView(1, output->GetGPUVirtualAddress());
    List->Dispatch(Threads / 64, 1, 1);
    ASSERT_EQ(List->Close(), S_OK);
    ID3D12CommandList* lists[] = {List.Get()};
    Queue->ExecuteCommandLists(1, lists);
    const UINT64 done = ++FenceValue;
    ASSERT_EQ(Queue->Signal(Fence.Get(), done), S_OK);

    *made.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 1 << 16);
    EXPECT_LT(Fence->GetCompletedValue(), done) << "the buffer's creation waited for the work queued before it";
    TCom<ID3D12Resource> texture, dropped;
    *texture.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 32));
    EXPECT_LT(Fence->GetCompletedValue(), done) << "the texture's creation waited for the work queued before it";
    // One released at once, while its first state may still be on its way.
    *dropped.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 256, 256));
    dropped.Reset();

    ASSERT_EQ(Fence->SetEventOnCompletion(done, FenceEvent), S_OK);
    ASSERT_EQ(WaitForSingleObject(FenceEvent, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(Allocator->Reset(), S_OK);
    ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    const std::vector<uint8_t> zeroes = ReadBuffer(made.Get(), 1 << 16);
    EXPECT_EQ(std::count(zeroes.begin(), zeroes.end(), uint8_t(0)), 1 << 16);
    const std::vector<uint8_t> texels = ReadSubresource(texture.Get(), 0);
    ASSERT_EQ(texels.size(), size_t(64) * 32 * 8);
    EXPECT_EQ(std::count(texels.begin(), texels.end(), uint8_t(0)), ptrdiff_t(texels.size()));
    const std::vector<uint8_t> results = ReadBuffer(output.Get(), Threads * 4);
    for (uint32_t thread : {0u, 1u, 7777u, Threads - 1})
    {
        uint32_t value = thread;
        for (uint32_t i = 0; i < Steps; ++i)
            value = value * 1664525u + 1013904223u;
        uint32_t stored = 0;
        std::memcpy(&stored, &results[size_t(thread) * 4], 4);
        EXPECT_EQ(stored, value) << "thread " << thread;
    }
}

class D3D12StorageFormats : public D3D12Compute
{
protected:
    // A 1x1 storage texture of the format holding the texel, in the UNORDERED_ACCESS state.
    ID3D12Resource* CreateStorageTexel(DXGI_FORMAT format, const void* texel, UINT bytes, TCom<ID3D12Resource>& upload)
    {
        ID3D12Resource* texture =
            CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(format, 1, 1, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS));
        Upload2D(texture, texel, bytes, 1, upload);
        const D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(
            texture, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        List->ResourceBarrier(1, &barrier);
        return texture;
    }

    // A texture UAV of the texture's own format at heap descriptor `index`.
    void TextureUav(ID3D12Resource* texture, UINT index)
    {
        Device->CreateUnorderedAccessView(texture, nullptr, nullptr, Staging(index));
        Device->CopyDescriptorsSimple(1, Cpu(index), Staging(index), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }

    std::vector<uint8_t> ReadTexel(ID3D12Resource* texture)
    {
        const D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(texture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
        List->ResourceBarrier(1, &barrier);
        return ReadSubresource(texture, 0);
    }

    bool ReadsWithoutFormat() const { return static_cast<FD3D12Device*>(Device.Get())->bStorageReadWithoutFormat; }
};

TEST_F(D3D12StorageFormats, ImagesReadWithoutAFormatDeclareTheFormatsOfTheViewsBound)
{
    // The attractor's integration: float4 images without a format, bound to RGBA16F and RGBA32F
    // views. Each takes the other's texel, channels rotated, then again with the views
    // exchanged; a third image is only written. The values are exact in half, so no rounding
    // enters, but not in R32: a driver converting by a declared R32f reads (red, 0, 0, 1).
    const char* source = R"(
RWTexture2D<float4> First : register(u0);
RWTexture2D<float4> Second : register(u1);
RWTexture2D<float4> Written : register(u2);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    float4 a = First[id.xy];
    float4 b = Second[id.xy];
    First[id.xy] = b.yzwx;
    Second[id.xy] = a.yzwx;
    Written[id.xy] = float4(1, 0, 0, 1);
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(
        CreateTablePipeline(source, {CD3DX12_DESCRIPTOR_RANGE1(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 3, 0)}, signature, pipeline));
    // Halves 0.333251953125, -2.5, 1000.5, 0.0999755859375 (sign, 5 exponent bits biased by 15,
    // 10 mantissa bits: 0x3555 is 2^-2 x (1 + 341/1024)).
    const uint16_t halves[4] = {0x3555, 0xC100, 0x63D1, 0x2E66};
    const float floats[4] = {0.0999755859375f, 1000.5f, -2.5f, 0.333251953125f};
    const uint32_t zero = 0;
    TCom<ID3D12Resource> half, single, written, uploads[3];
    *half.Put() = CreateStorageTexel(DXGI_FORMAT_R16G16B16A16_FLOAT, halves, sizeof(halves), uploads[0]);
    *single.Put() = CreateStorageTexel(DXGI_FORMAT_R32G32B32A32_FLOAT, floats, sizeof(floats), uploads[1]);
    *written.Put() = CreateStorageTexel(DXGI_FORMAT_R8G8B8A8_UNORM, &zero, 4, uploads[2]);
    ID3D12Resource* order[6] = {half.Get(), single.Get(), written.Get(), single.Get(), half.Get(), written.Get()};
    for (UINT i = 0; i < 6; ++i)
        TextureUav(order[i], i);
    ClearDriverLog();
    BindTable(signature.Get(), pipeline.Get(), 0);
    List->Dispatch(1, 1, 1);
    const D3D12_RESOURCE_BARRIER uav = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
    List->ResourceBarrier(1, &uav);
    List->SetComputeRootDescriptorTable(0, Gpu(3));
    List->Dispatch(1, 1, 1);

    // First pass: half = floats.yzwx = (1000.5, -2.5, 0.333.., 0.0999..), single = halves.yzwx =
    // (-2.5, 1000.5, 0.0999.., 0.333..). Second pass: single = half.yzwx, half = single.yzwx.
    std::vector<uint8_t> bytes = ReadTexel(single.Get());
    float values[4];
    ASSERT_EQ(bytes.size(), sizeof(values));
    std::memcpy(values, bytes.data(), sizeof(values));
    EXPECT_EQ(values[0], -2.5f);
    EXPECT_EQ(values[1], 0.333251953125f);
    EXPECT_EQ(values[2], 0.0999755859375f);
    EXPECT_EQ(values[3], 1000.5f);
    bytes = ReadTexel(half.Get());
    uint16_t bits[4];
    ASSERT_EQ(bytes.size(), sizeof(bits));
    std::memcpy(bits, bytes.data(), sizeof(bits));
    const uint16_t expectedBits[4] = {0x63D1, 0x2E66, 0x3555, 0xC100}; // 1000.5, 0.0999.., 0.333.., -2.5
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bits[i], expectedBits[i]) << "channel " << i;
    EXPECT_EQ(ReadTexel(written.Get()), (std::vector<uint8_t>{255, 0, 0, 255}));

    // What the driver was given: where the device reads without a format, no format; else the
    // views' formats for the images read, and none for the image only written.
    using namespace SpirvImageFormat;
    const std::vector<std::vector<uint32_t>> expected = ReadsWithoutFormat()
        ? std::vector<std::vector<uint32_t>>{{Unknown, Unknown, Unknown}, {Unknown, Unknown, Unknown}}
        : std::vector<std::vector<uint32_t>>{{Rgba16f, Rgba32f, Unknown}, {Rgba32f, Rgba16f, Unknown}};
    EXPECT_EQ(GetDriverLog().StorageFormats, expected);
}

TEST_F(D3D12StorageFormats, ExtendedFormatsReadWithoutAFormatDeclareTheirCapability)
{
    // An image and a typed buffer without a format, each read through a view of a format only
    // StorageImageExtendedFormats lets a module name: where the device reads only through a
    // declared format, the module declares the view's and the capability (the validation
    // layer refuses it otherwise), and either way the texel reads as its format says.
    using namespace ExtendedStorageFormats;
    std::map<char, std::pair<TCom<ID3D12RootSignature>, TCom<ID3D12PipelineState>>> pipelines;
    for (char element : {'f', 'i', 'u'})
        ASSERT_NO_FATAL_FAILURE(CreateTablePipeline(ReadingShader(element, false).c_str(),
            {CD3DX12_DESCRIPTOR_RANGE1(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 3, 0)}, pipelines[element].first, pipelines[element].second));
    for (const FCase& test : Cases())
    {
        SCOPED_TRACE(test.Name);
        const std::vector<uint8_t> texel = PackTexel(test);
        TCom<ID3D12Resource> image, buffer, output, uploads[2];
        *image.Put() = CreateStorageTexel(test.Format, texel.data(), UINT(texel.size()), uploads[0]);
        std::vector<uint8_t> elements(256, 0);
        std::memcpy(elements.data(), texel.data(), texel.size());
        *uploads[1].Put() = CreateUploadBuffer(elements.data(), elements.size());
        *buffer.Put() = CreateOutput(elements.size());
        *output.Put() = CreateOutput(32);
        List->CopyBufferRegion(buffer.Get(), 0, uploads[1].Get(), 0, elements.size());
        const D3D12_RESOURCE_BARRIER toUav =
            CD3DX12_RESOURCE_BARRIER::Transition(buffer.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        List->ResourceBarrier(1, &toUav);
        TextureUav(image.Get(), 0);
        const D3D12_UNORDERED_ACCESS_VIEW_DESC typed = BufferUavDesc(test.Format, 4), raw = BufferUavDesc(DXGI_FORMAT_R32_TYPELESS, 8);
        Device->CreateUnorderedAccessView(buffer.Get(), nullptr, &typed, Staging(1));
        Device->CreateUnorderedAccessView(output.Get(), nullptr, &raw, Staging(2));
        Device->CopyDescriptorsSimple(2, Cpu(1), Staging(1), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
        ClearDriverLog();
        const auto& pipeline = pipelines[ElementOf(test)];
        BindTable(pipeline.first.Get(), pipeline.second.Get(), 0);
        List->Dispatch(1, 1, 1);

        const std::vector<uint8_t> bytes = ReadBuffer(output.Get(), 32);
        uint32_t words[8];
        std::memcpy(words, bytes.data(), sizeof(words));
        EXPECT_EQ(CompareRead(test, words), "") << "the image";
        EXPECT_EQ(CompareRead(test, words + 4), "") << "the typed buffer";
        const uint32_t declared = ReadsWithoutFormat() ? SpirvImageFormat::Unknown : test.Spirv;
        EXPECT_EQ(GetDriverLog().StorageFormats, (std::vector<std::vector<uint32_t>>{{declared, declared}}));
    }
}

TEST_F(D3D12StorageFormats, AnImageDeclaredR32fBesideAnUndeclaredOneOfTheSameType)
{
    // Once the undeclared image takes R32f its type equals the declared one's: the two share it.
    const char* source = R"(
[[vk::image_format("r32f")]] RWTexture2D<float> Declared : register(u0);
RWTexture2D<float> Undeclared : register(u1);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { Declared[id.xy] = Declared[id.xy] + 2.0 * Undeclared[id.xy]; }
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(
        CreateTablePipeline(source, {CD3DX12_DESCRIPTOR_RANGE1(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 0)}, signature, pipeline));
    const float declared = 1.25f, undeclared = 0.375f;
    TCom<ID3D12Resource> first, second, uploads[2];
    *first.Put() = CreateStorageTexel(DXGI_FORMAT_R32_FLOAT, &declared, 4, uploads[0]);
    *second.Put() = CreateStorageTexel(DXGI_FORMAT_R32_FLOAT, &undeclared, 4, uploads[1]);
    TextureUav(first.Get(), 0);
    TextureUav(second.Get(), 1);
    ClearDriverLog();
    BindTable(signature.Get(), pipeline.Get(), 0);
    List->Dispatch(1, 1, 1);
    const std::vector<uint8_t> bytes = ReadTexel(first.Get());
    float value = 0;
    ASSERT_EQ(bytes.size(), 4u);
    std::memcpy(&value, bytes.data(), 4);
    EXPECT_EQ(value, 2.0f);
    using namespace SpirvImageFormat;
    EXPECT_EQ(GetDriverLog().StorageFormats,
        (std::vector<std::vector<uint32_t>>{{R32f, ReadsWithoutFormat() ? Unknown : R32f}}));
}

TEST_F(D3D12StorageFormats, AViewFormatWithoutSpirvFormatIsReadOnlyWhereTheDeviceReadsWithoutAFormat)
{
    // B8G8R8A8 has no SPIR-V image format: a device that reads storage images only through a
    // declared format cannot read it, and the dispatch is refused, saying why.
    const char* source = R"(
RWTexture2D<float4> Image : register(u0);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { Image[id.xy] = Image[id.xy].gbra; }
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(
        CreateTablePipeline(source, {CD3DX12_DESCRIPTOR_RANGE1(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0)}, signature, pipeline));
    const uint8_t texel[4] = {10, 20, 30, 255}; // blue, green, red, alpha in memory
    TCom<ID3D12Resource> image, upload;
    *image.Put() = CreateStorageTexel(DXGI_FORMAT_B8G8R8A8_UNORM, texel, 4, upload);
    TextureUav(image.Get(), 0);
    BindTable(signature.Get(), pipeline.Get(), 0);
    if (!ReadsWithoutFormat())
    {
        const std::vector<std::string> messages = CollectMessages([&] { List->Dispatch(1, 1, 1); });
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("Dispatch refused: a storage image read without a declared format is bound to a view of a format SPIR-V "
                                   "cannot declare, and this device reads storage images only through a declared format (view format 87, "
                                   "descriptor 0 of the table of root parameter 0)"),
            std::string::npos)
            << messages[0];
        EXPECT_EQ(List->Close(), E_INVALIDARG);
        ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
        return;
    }
    List->Dispatch(1, 1, 1);
    // (r, g, b, a) = (30, 20, 10, 255) becomes (g, b, r, a) = (20, 10, 30, 255): bytes 30, 10, 20, 255.
    EXPECT_EQ(ReadTexel(image.Get()), (std::vector<uint8_t>{30, 10, 20, 255}));
}

TEST_F(D3D12StorageFormats, AMinMaxGatherVariantDeclaresTheFormatsOfTheViewsBound)
{
    // One pipeline needing both variants: a MIN sampler at level 0 over RGBA32F (which lavapipe
    // cannot filter so: its sample becomes gathers) and a float4 storage image read without a
    // format, bound to an RGBA16F view, then to an RG16F one (declared so where the device
    // cannot read without one; RG16F with StorageImageExtendedFormats).
    const char* source = R"(
Texture2D<float4> Image : register(t0);
SamplerState MinLinear : register(s0);
RWTexture2D<float4> Target : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    const float4 previous = Target[uint2(0, 0)];
    Target[uint2(0, 0)] = float4(Image.SampleLevel(MinLinear, float2(0.5, 0.5), 0).r, previous.xyw);
}
)";
    TCom<ID3D12RootSignature> signature;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateSamplingPipeline(source, 1, 1, nullptr, signature, pipeline));
    SetSampler(0, D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR);
    // Texel (x, y) of the 8x8 image holds 10 y + x in red.
    std::vector<float> texels(8 * 8 * 4, 1.0f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels[(y * 8 + x) * 4] = float(10 * y + x);
    TCom<ID3D12Resource> image, imageUpload;
    *image.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32G32B32A32_FLOAT, 8, 8, 1, 1));
    Upload2D(image.Get(), texels.data(), 8 * 16, 8, imageUpload);
    Device->CreateShaderResourceView(image.Get(), nullptr, Cpu(0));
    // Halves 0.333251953125, -2.5, 1000.5, 0.0999755859375: exact in half, not in R32's one
    // channel. (0.5, 0.5) is texel coordinate (4.0, 4.0): the footprint 33, 34, 43, 44 has the
    // minimum 33 (half 0x5020: 2^5 x (1 + 32/1024)); the nearest texel would be 44. Then red,
    // green, alpha, as far as the view has channels.
    const uint16_t halves[4] = {0x3555, 0xC100, 0x63D1, 0x2E66};
    using namespace SpirvImageFormat;
    const struct
    {
        DXGI_FORMAT Format;
        UINT Channels;
        uint32_t Spirv;
        uint16_t Expected[4];
    } cases[] = {{DXGI_FORMAT_R16G16B16A16_FLOAT, 4, Rgba16f, {0x5020, 0x3555, 0xC100, 0x2E66}},
        {DXGI_FORMAT_R16G16_FLOAT, 2, Rg16f, {0x5020, 0x3555}}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.Channels == 4 ? "RGBA16F" : "RG16F");
        TCom<ID3D12Resource> target, targetUpload;
        *target.Put() = CreateStorageTexel(test.Format, halves, test.Channels * 2, targetUpload);
        TextureUav(target.Get(), 1);
        ClearDriverLog();
        const std::vector<std::string> messages = CollectMessages([&] { DispatchWithSamplers(signature.Get(), pipeline.Get()); });
        EXPECT_TRUE(messages.empty()) << messages.front();

        const std::vector<uint8_t> bytes = ReadTexel(target.Get());
        uint16_t bits[4] = {};
        ASSERT_EQ(bytes.size(), test.Channels * 2);
        std::memcpy(bits, bytes.data(), bytes.size());
        for (UINT i = 0; i < test.Channels; ++i)
            EXPECT_EQ(bits[i], test.Expected[i]) << "channel " << i;
        EXPECT_EQ(GetDriverLog().StorageFormats, (std::vector<std::vector<uint32_t>>{{ReadsWithoutFormat() ? Unknown : test.Spirv}}));
    }
}
