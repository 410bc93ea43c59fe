// A call the command list refuses makes the list invalid (Close fails) and says so: one
// message through the layer's message callback naming the call and the reason.

#include "D3D12TestDevice.h"

#include <functional>

using D3D12CommandListRefusals = FD3D12Test;

namespace
{
std::string Refusal(const std::string& call, const std::string& reason)
{
    return "ID3D12GraphicsCommandList::" + call + " refused: " + reason + "; the list fails to close until it is reset.";
}
} // namespace

TEST_F(D3D12CommandListRefusals, EachRefusalIsReportedWithItsCallAndReason)
{
    const D3D12_VIEWPORT viewports[17] = {};
    const D3D12_CPU_DESCRIPTOR_HANDLE targets[9] = {};
    const UINT values[2] = {1, 2};
    struct FCase
    {
        const char* Name;
        std::function<void(ID3D12GraphicsCommandList*)> Record;
        std::string Message;
    };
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
        const std::vector<std::string> messages = CollectMessages([&] { test.Record(List.Get()); });
        ASSERT_EQ(messages.size(), 1u) << test.Name;
        EXPECT_EQ(messages[0], test.Message) << test.Name;
        EXPECT_EQ(List->Close(), E_INVALIDARG) << test.Name;
        ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    }
}

TEST_F(D3D12CommandListRefusals, ANamedListIsNamedAndAClosedListRefusesToRecord)
{
    ASSERT_EQ(List->SetName(L"Shadows"), S_OK);
    std::vector<std::string> messages = CollectMessages([&] { List->Dispatch(1, 1, 1); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("ID3D12GraphicsCommandList \"Shadows\"::Dispatch refused: ", 0), 0u) << messages[0];
    EXPECT_EQ(List->Close(), E_INVALIDARG);

    ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
    ASSERT_EQ(List->Close(), S_OK);
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::UAV(nullptr);
    messages = CollectMessages([&] { List->ResourceBarrier(1, &barrier); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("::ResourceBarrier refused: the list is not recording (closed, or not reset since)"), std::string::npos)
        << messages[0];
    ASSERT_EQ(List->Reset(Allocator.Get(), nullptr), S_OK);
}
