/*
 * Checks that committed resources, shader resource views and samplers made from four threads at
 * once all work. Each thread makes 16 upload buffers stamped with 1000 plus their slot and writes
 * each buffer's view into its own slot of a shared heap. It also makes a texture with a view and a
 * sampler, both written into stack records. After the join, a compute shader dispatched once per
 * slot copies each buffer's first word to an output element through that slot's descriptor, and
 * every element must hold 1000 + slot.
 */
#include "D3D12TestDevice.h"

#include <thread>

using D3D12Threads = FD3D12Test;

namespace
{
// Room for one descriptor outside any heap (the layer's increment size is its record size).
struct alignas(16) FD3D12DescriptorScratch
{
    // CreateShaderResourceView and CreateSampler write into this stack storage through a CPU
    // handle made from its address, so those calls take no heap slot.
    uint8_t Bytes[256];
};
} // namespace

// The engine allocates descriptors and creates resources on several threads without locks;
// each thread here fills its own slots of one heap while the others do the same.
TEST_F(D3D12Threads, ResourcesAndDescriptorsMadeConcurrentlyAllWork)
{
    constexpr UINT kThreads = 4;
    constexpr UINT kPerThread = 16;
    // 4 threads × 16 slots = 64 buffers; the heap gets one slot more, index kCount, for the output
    // UAV.
    constexpr UINT kCount = kThreads * kPerThread;
    TCom<ID3D12DescriptorHeap> heap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kCount + 1, true, heap));
    const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);

    // Each thread writes only its own entries, t*16 to t*16+15, so the shared vectors need no
    // lock; an entry left null by a failed creation is caught by the asserts after the join.
    std::vector<ID3D12Resource*> buffers(kCount, nullptr);
    std::vector<ID3D12Resource*> textures(kCount, nullptr);
    std::vector<std::thread> threads;
    for (UINT t = 0; t < kThreads; ++t)
    {
        // t is captured by value so each thread keeps its own index; the vectors, heap and
        // increment are shared by reference and outlive the threads because every join comes
        // before the function goes on.
        threads.emplace_back([&, t] {
            for (UINT i = 0; i < kPerThread; ++i)
            {
                const UINT slot = t * kPerThread + i;
                const CD3DX12_HEAP_PROPERTIES upload(D3D12_HEAP_TYPE_UPLOAD);
                const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(256);
                if (Device->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                        IID_ID3D12Resource, reinterpret_cast<void**>(&buffers[slot])) != S_OK)
                    continue;
                void* mapped = nullptr;
                buffers[slot]->Map(0, nullptr, &mapped);
                // Stamp the first word with 1000 + slot, e.g. thread 2's sixth buffer is slot 37
                // and holds 1037; the dispatch later reads exactly this word.
                const uint32_t value = 1000 + slot;
                std::memcpy(mapped, &value, 4);
                D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
                srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
                srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
                // 64 elements of 4 bytes cover the whole 256-byte buffer.
                srv.Buffer.NumElements = 64;
                srv.Buffer.StructureByteStride = 4;
                Device->CreateShaderResourceView(buffers[slot], &srv,
                    CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), slot, increment));
                // Textures with views of their own, made at the same time.
                const CD3DX12_HEAP_PROPERTIES defaultHeap(D3D12_HEAP_TYPE_DEFAULT);
                const CD3DX12_RESOURCE_DESC textureDesc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 1);
                if (Device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &textureDesc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                        IID_ID3D12Resource, reinterpret_cast<void**>(&textures[slot])) == S_OK)
                {
                    D3D12_CPU_DESCRIPTOR_HANDLE scratch{0};
                    FD3D12DescriptorScratch record;
                    scratch.ptr = SIZE_T(reinterpret_cast<uintptr_t>(&record));
                    // A null view description builds the view from the texture's own format and
                    // mip chain.
                    Device->CreateShaderResourceView(textures[slot], nullptr, scratch);
                }
                D3D12_SAMPLER_DESC sampler{};
                // Odd and even iterations alternate between linear and point filtering, so threads
                // build different sampler records at the same time.
                sampler.Filter = D3D12_FILTER(i % 2 ? D3D12_FILTER_MIN_MAG_MIP_LINEAR : D3D12_FILTER_MIN_MAG_MIP_POINT);
                sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
                sampler.MaxLOD = 1000.0f;
                FD3D12DescriptorScratch samplerRecord;
                Device->CreateSampler(&sampler, D3D12_CPU_DESCRIPTOR_HANDLE{SIZE_T(reinterpret_cast<uintptr_t>(&samplerRecord))});
            }
        });
    }
    // Every thread must finish before the vectors are read.
    for (std::thread& thread : threads)
        thread.join();
    for (UINT i = 0; i < kCount; ++i)
    {
        ASSERT_NE(buffers[i], nullptr);
        ASSERT_NE(textures[i], nullptr);
    }

    // One dispatch per slot reads the first element through that slot's descriptor.
    const char* source = R"(
StructuredBuffer<uint> Input : register(t0);
RWStructuredBuffer<uint> Output : register(u0);
cbuffer Slot : register(b0) { uint Index; };
[numthreads(1, 1, 1)]
void main() { Output[Index] = Input[0]; }
)";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    // Root parameter 0 is the per-slot SRV table, 1 the output UAV table, 2 one 32-bit constant
    // that the shader reads as Index at b0.
    CD3DX12_DESCRIPTOR_RANGE1 srvRange, uavRange;
    srvRange.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
    uavRange.Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
    CD3DX12_ROOT_PARAMETER1 parameters[3];
    parameters[0].InitAsDescriptorTable(1, &srvRange);
    parameters[1].InitAsDescriptorTable(1, &uavRange);
    parameters[2].InitAsConstants(1, 0);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(3, parameters);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));
    TCom<ID3D12Resource> output;
    *output.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, kCount * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    uav.Buffer.NumElements = kCount;
    uav.Buffer.StructureByteStride = 4;
    // The output UAV goes in slot kCount, past all 64 buffer views, so it overwrites no thread's
    // slot.
    Device->CreateUnorderedAccessView(output.Get(), nullptr, &uav,
        CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), kCount, increment));

    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    List->SetDescriptorHeaps(1, heaps);
    List->SetComputeRootSignature(signature.Get());
    List->SetPipelineState(pipeline.Get());
    // The UAV table stays the same for every dispatch; only the SRV table and the constant change
    // per slot.
    List->SetComputeRootDescriptorTable(1, CD3DX12_GPU_DESCRIPTOR_HANDLE(heap->GetGPUDescriptorHandleForHeapStart(), kCount, increment));
    for (UINT i = 0; i < kCount; ++i)
    {
        List->SetComputeRootDescriptorTable(0, CD3DX12_GPU_DESCRIPTOR_HANDLE(heap->GetGPUDescriptorHandleForHeapStart(), i, increment));
        // Index i tells the shader which output element this dispatch fills, so the 64 dispatches
        // each write a different word.
        List->SetComputeRoot32BitConstant(2, i, 0);
        List->Dispatch(1, 1, 1);
    }
    const std::vector<uint8_t> bytes = ReadBuffer(output.Get(), kCount * 4);
    for (UINT i = 0; i < kCount; ++i)
    {
        uint32_t value;
        std::memcpy(&value, &bytes[i * 4], 4);
        // Slot i must read back 1000 + i, showing the descriptor in slot i refers to buffer i.
        EXPECT_EQ(value, 1000 + i) << "slot " << i;
    }
    for (UINT i = 0; i < kCount; ++i)
    {
        // These are raw pointers filled by CreateCommittedResource, so each is released by hand.
        buffers[i]->Release();
        textures[i]->Release();
    }
}
