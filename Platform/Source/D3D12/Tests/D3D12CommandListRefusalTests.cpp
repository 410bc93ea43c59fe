// A call the command list refuses makes the list invalid (Close fails) and says so: one
// message through the layer's message callback naming the call and the reason.

#include "D3D12TestDevice.h"

#include <functional>

using D3D12CommandListRefusals = FD3D12Test;

namespace
{
// Builds the exact text expected for an unnamed list, e.g. Refusal("Dispatch", "x") gives
// "ID3D12GraphicsCommandList::Dispatch refused: x; the list fails to close until it is reset."
std::string Refusal(const std::string& call, const std::string& reason)
{
    return "ID3D12GraphicsCommandList::" + call + " refused: " + reason + "; the list fails to close until it is reset.";
}
} // namespace

TEST_F(D3D12CommandListRefusals, EachRefusalIsReportedWithItsCallAndReason)
{
    // Each array is one past its limit, 16 viewports and 8 render targets, so the count alone is
    // refused; the zeroed contents do not matter.
    const D3D12_VIEWPORT viewports[17] = {};
    const D3D12_CPU_DESCRIPTOR_HANDLE targets[9] = {};
    const UINT values[2] = {1, 2};
    struct FCase
    {
        const char* Name;
        // std::function lets lambdas that capture the arrays by reference and lambdas that capture
        // nothing share one field type.
        std::function<void(ID3D12GraphicsCommandList*)> Record;
        std::string Message;
    };
    // The vertex buffer case covers slots 30 to 32, so start plus count is 33, past the 32 slots.
    const FCase cases[] = {
        {"dispatch without a pipeline", [](ID3D12GraphicsCommandList* list) { list->Dispatch(1, 1, 1); },
            Refusal("Dispatch", "no compute pipeline state is set")},
        {"draw without a pipeline", [](ID3D12GraphicsCommandList* list) { list->DrawInstanced(3, 1, 0, 0); },
            Refusal("DrawInstanced", "no graphics pipeline state is set")},
        {"17 viewports", [&](ID3D12GraphicsCommandList* list) { list->RSSetViewports(17, viewports); },
            Refusal("RSSetViewports", "more than 16 viewports, or none given for the count")},
        {"9 render targets", [&](ID3D12GraphicsCommandList* list) { list->OMSetRenderTargets(9, targets, FALSE, nullptr); },
            Refusal("OMSetRenderTargets", "more than 8 render targets, or none given for the count")},
        {"vertex buffers past slot 32", [](ID3D12GraphicsCommandList* list) { list->IASetVertexBuffers(30, 3, nullptr); },
            Refusal("IASetVertexBuffers", "the slots reach past 32")},
        {"root constants without a root signature",
            [&](ID3D12GraphicsCommandList* list) { list->SetComputeRoot32BitConstants(0, 2, values, 0); },
            Refusal("SetRoot32BitConstant(s)", "no root signature is set")},
        {"query without a heap", [](ID3D12GraphicsCommandList* list) { list->EndQuery(nullptr, D3D12_QUERY_TYPE_TIMESTAMP, 0); },
            Refusal("EndQuery", "no query heap, or a query index past its end")},
    };
    for (const FCase& test : cases)
    {
        // CollectMessages runs the lambda and returns the messages reported while it ran, so each
        // case sees only its own refusal.
        const std::vector<std::string> messages = CollectMessages([&] { test.Record(List.Get()); });
        ASSERT_EQ(messages.size(), 1u) << test.Name;
        EXPECT_EQ(messages[0], test.Message) << test.Name;
        // The refusal leaves the list invalid, so Close returns E_INVALIDARG instead of S_OK.
        EXPECT_EQ(List->Close(), E_INVALIDARG) << test.Name;
        // Reset makes the list record again for the next case; ASSERT stops the loop instead of
        // running later cases on a list that could not be reset.
        ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    }
}

TEST_F(D3D12CommandListRefusals, ANamedListIsNamedAndAClosedListRefusesToRecord)
{
    // After SetName the messages quote the name after the interface, as the prefix below shows.
    ASSERT_EQ(List->SetName(L"Shadows"), S_OK);
    std::vector<std::string> messages = CollectMessages([&] { List->Dispatch(1, 1, 1); });
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks a prefix while the reason
    // may vary.
    EXPECT_EQ(messages[0].rfind("ID3D12GraphicsCommandList \"Shadows\"::Dispatch refused: ", 0), 0u) << messages[0];
    EXPECT_EQ(List->Close(), E_INVALIDARG);

    ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    // Reset then Close leaves a closed list that is valid, so the next refusal is for not
    // recording, not for an earlier error.
    ASSERT_EQ(List->Close(), S_OK);
    // A UAV barrier with a null resource; what is refused here is recording on a closed list.
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
    messages = CollectMessages([&] { List->ResourceBarrier(1, &barrier); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("::ResourceBarrier refused: the list is not recording (closed, or not reset since)"), std::string::npos)
        << messages[0];
    // Leaves the list recording again, as the other tests do.
    ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
}

// A descriptor table is read from its start through every range of its root parameter: a
// start whose table would run past the end of its heap, or that is not a descriptor of a
// shader-visible heap, is refused instead of read out of bounds.
TEST_F(D3D12CommandListRefusals, DescriptorTablesMustLieInTheirHeap)
{
    // Parameter 0: four UAVs and two SRVs, six descriptors. Parameter 1: two samplers placed
    // at offset 3 of their table, five descriptors.
    CD3DX12_DESCRIPTOR_RANGE1 resources[2];
    // Ranges without an explicit offset follow one another: UAVs at table offsets 0 to 3, SRVs at
    // 4 to 5, six descriptors.
    resources[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 4, 0);
    resources[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0);
    CD3DX12_DESCRIPTOR_RANGE1 samplers;
    // The last argument places the samplers at offsets 3 and 4, so the table spans five
    // descriptors.
    samplers.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 3);
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsDescriptorTable(2, resources);
    parameters[1].InitAsDescriptorTable(1, &samplers);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(2, parameters);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    TCom<ID3D12DescriptorHeap> resourceHeap, samplerHeap, cpuHeap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8, true, resourceHeap));
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 8, true, samplerHeap));
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8, false, cpuHeap));
    const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // Returns the GPU handle index descriptors past the start of heap.
    auto at = [&](ID3D12DescriptorHeap* heap, UINT index) {
        return CD3DX12_GPU_DESCRIPTOR_HANDLE(heap->GetGPUDescriptorHandleForHeapStart(), INT(index), increment);
    };
    const std::string pastEnd = "the table runs past the end of its descriptor heap";
    const std::string noHeap = "the table does not start at a descriptor of a shader-visible descriptor heap";
    struct FCase
    {
        const char* Name;
        UINT Parameter;
        D3D12_GPU_DESCRIPTOR_HANDLE Start;
        std::string Reason; // empty: accepted
    };
    // Worked with eight-descriptor heaps: parameter 0 from 2 reads 2 to 7 and is accepted, from 3
    // it would read 3 to 8; samplers from 3 read 3 to 7, from 4 they reach 8. Index 8, a CPU-only
    // handle and a handle one byte past a descriptor are not descriptors of a shader-visible heap.
    const FCase cases[] = {
        {"resources ending at the heap's end", 0, at(resourceHeap.Get(), 2), ""},
        {"resources one past the heap's end", 0, at(resourceHeap.Get(), 3), pastEnd},
        {"samplers ending at the heap's end", 1, at(samplerHeap.Get(), 3), ""},
        {"samplers one past the heap's end", 1, at(samplerHeap.Get(), 4), pastEnd},
        {"the heap's end", 0, at(resourceHeap.Get(), 8), noHeap},
        {"a CPU-only heap", 0, D3D12_GPU_DESCRIPTOR_HANDLE{cpuHeap->GetCPUDescriptorHandleForHeapStart().ptr}, noHeap},
        {"between two descriptors", 0, D3D12_GPU_DESCRIPTOR_HANDLE{at(resourceHeap.Get(), 1).ptr + 1}, noHeap},
    };
    // The same whether the table's heap was set on the list (found among the list's heaps) or
    // not (found among the device's).
    ID3D12DescriptorHeap* heaps[] = {resourceHeap.Get(), samplerHeap.Get()};
    // Each case runs four ways: heaps set or not, crossed with compute or graphics, 28 runs in
    // all.
    for (const bool heapsSet : {true, false})
        for (const bool compute : {true, false})
            for (const FCase& test : cases)
            {
                const std::string name = std::string(test.Name) + (compute ? " (compute" : " (graphics") + (heapsSet ? ", heaps set)" : ")");
                if (heapsSet)
                    List->SetDescriptorHeaps(2, heaps);
                // The root signature is set inside the collection as well, so setting it must
                // report nothing and any message comes from the table call.
                const std::vector<std::string> messages = CollectMessages([&] {
                    if (compute)
                    {
                        List->SetComputeRootSignature(signature.Get());
                        List->SetComputeRootDescriptorTable(test.Parameter, test.Start);
                    }
                    else
                    {
                        List->SetGraphicsRootSignature(signature.Get());
                        List->SetGraphicsRootDescriptorTable(test.Parameter, test.Start);
                    }
                });
                if (test.Reason.empty())
                {
                    // For an accepted table the first message, if any, is printed to show what was
                    // refused.
                    EXPECT_TRUE(messages.empty()) << name << ": " << (messages.empty() ? "" : messages[0]);
                    EXPECT_EQ(List->Close(), S_OK) << name;
                }
                else
                {
                    ASSERT_EQ(messages.size(), 1u) << name;
                    EXPECT_EQ(messages[0],
                        Refusal(compute ? "SetComputeRootDescriptorTable" : "SetGraphicsRootDescriptorTable", test.Reason))
                        << name;
                    EXPECT_EQ(List->Close(), E_INVALIDARG) << name;
                }
                // Both branches have closed the list, so it is reset before the next run sets its
                // heaps again.
                ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
            }
}

// An unbounded range reaches as far as the shader reads: a dispatch whose shader would read
// past the end of the heap through it is refused.
TEST_F(D3D12CommandListRefusals, ShadersReadingPastTheHeapThroughAnUnboundedRangeAreRefused)
{
    // Reads Inputs[3] and writes Output[0].
    const char* source = R"(
Texture2D<float4> Inputs[4] : register(t0);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main() { Output[0] = Inputs[3].Load(int3(0, 0, 0)); }
)";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    // The output at the table's start, the inputs right after it: five descriptors read.
    CD3DX12_DESCRIPTOR_RANGE1 ranges[2];
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
    // UINT_MAX is the unbounded count; the SRVs follow the UAV at offset 1, so Inputs[3] is offset
    // 4 and the shader reads five descriptors, offsets 0 to 4.
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, UINT_MAX, 0);
    CD3DX12_ROOT_PARAMETER1 parameter;
    parameter.InitAsDescriptorTable(2, ranges);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(1, &parameter);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(signature.Get(), code.Get(), pipeline));

    TCom<ID3D12DescriptorHeap> heap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8, true, heap));
    const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    TCom<ID3D12Resource> output;
    *output.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    uav.Buffer.NumElements = 1;
    uav.Buffer.StructureByteStride = 16;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Texture2D.MipLevels = 1;
    // Slots 3 and 4 hold the output UAV, so either start puts it at the table's start; all other
    // slots hold null SRVs with a full desc.
    for (UINT i = 0; i < 8; ++i)
    {
        const CD3DX12_CPU_DESCRIPTOR_HANDLE cpu(heap->GetCPUDescriptorHandleForHeapStart(), INT(i), increment);
        if (i == 3 || i == 4)
            Device->CreateUnorderedAccessView(output.Get(), nullptr, &uav, cpu);
        else
            Device->CreateShaderResourceView(nullptr, &srv, cpu);
    }
    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    // Start 3 reads descriptors 3 to 7 of eight; start 4 would read 4 to 8, one past the heap.
    for (const UINT start : {3u, 4u})
    {
        // Everything is set again inside the collection for each start, since the list was reset
        // after the refused one; the table call itself is accepted, and the refusal comes at
        // Dispatch, where the shader's reach is known.
        std::vector<std::string> messages = CollectMessages([&] {
            List->SetDescriptorHeaps(1, heaps);
            List->SetComputeRootSignature(signature.Get());
            List->SetPipelineState(pipeline.Get());
            List->SetComputeRootDescriptorTable(0, CD3DX12_GPU_DESCRIPTOR_HANDLE(heap->GetGPUDescriptorHandleForHeapStart(), INT(start), increment));
            List->Dispatch(1, 1, 1);
        });
        if (start == 3)
        {
            // Descriptors 3 to 7: the last one of the heap is the last one read.
            EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
            // The accepted dispatch is also run to completion on the device.
            ASSERT_NO_FATAL_FAILURE(ExecuteAndWait());
        }
        else
        {
            ASSERT_EQ(messages.size(), 1u);
            // The message names Dispatch, not SetComputeRootDescriptorTable, since the table was
            // accepted when set.
            EXPECT_EQ(messages[0], Refusal("Dispatch", "a descriptor table the shader reads runs past the end of its descriptor heap"));
            EXPECT_EQ(List->Close(), E_INVALIDARG);
            // Reset so the list can record again after the refusal.
            ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
        }
    }
}
