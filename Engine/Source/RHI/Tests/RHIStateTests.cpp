/*
 * Table-driven tests of how the primary context resolves resource states for a six-subresource
 * texture. Each case registers a fresh texture in the shader-resource state and may first run a
 * setup recording. It then records transitions on a secondary context and checks three things: the
 * barriers recorded inside the list, the barriers the primary context reports for the texture once
 * the list is executed, and the whole and per-subresource states left in the tracker. A second
 * test covers registering a resource twice, an unregistered resource, one context starting from
 * the state another left, and the entry going away with the last reference.
 */
#include "RHITestSupport.h"

namespace
{
// Every test texture is created and registered in this combined state, so it is the "before" state
// of most expected barriers.
constexpr uint32_t SR = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE; // 0xC0
constexpr uint32_t RT = D3D12_RESOURCE_STATE_RENDER_TARGET;
constexpr uint32_t UAV = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
constexpr uint32_t CD = D3D12_RESOURCE_STATE_COPY_DEST;
constexpr uint32_t CS = D3D12_RESOURCE_STATE_COPY_SOURCE;
// Used as the Subresource of an expected barrier that covers the whole resource in one transition.
constexpr uint32_t ALL = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;

// One TransitionResource call, passed through as it stands; a Subresource of -1 transitions the
// whole resource.
struct FStep
{
    int32_t Subresource;
    uint32_t State;
};

// An expected transition barrier, compared field by field and in order with what GetLastBarriers
// reports for the texture.
struct FBarrier
{
    uint32_t Subresource;
    uint32_t Before;
    uint32_t After;
};

// InListBarriers counts the commands the steps add inside the list. PreBarriers are the barriers
// the primary context puts before the list at execution. FinalWhole and FinalSubresources are the
// tracked state afterwards, where the map holds only subresources kept apart from the whole state.
struct FCase
{
    const char* Name;
    std::vector<FStep> Setup; // an earlier, executed recording
    std::vector<FStep> Steps;
    uint32_t InListBarriers;
    std::vector<FBarrier> PreBarriers;
    uint32_t FinalWhole;
    std::map<int32_t, uint32_t> FinalSubresources;
};

// A 4 x 4 texture with 3 mips and 2 slices: 6 subresources.
ID3D12Resource* MakeTexture(ID3D12Device* device)
{
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    // Width 4, height 4, array size 2 and 3 mip levels give 2 × 3 = 6 subresources, numbered 0 to
    // 5, which is why the "full over partial global" case expects six barriers.
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 2, 3, 1, 0,
        D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    ID3D12Resource* resource = nullptr;
    // Created in SR so that the resource's real initial state agrees with the state each case
    // registers it in.
    EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATES(SR), nullptr,
                  IID_ID3D12Resource, reinterpret_cast<void**>(&resource)),
        S_OK);
    return resource;
}
} // namespace

class FRHIStateTest : public FRHIDeviceTest
{
protected:
    // Returns how many commands the steps added, taken as a difference of counts so that anything
    // Begin records is not counted, then executes the list through the primary context.
    uint32_t Record(FRHIContext* context, ID3D12Resource* resource, const std::vector<FStep>& steps)
    {
        context->Begin();
        const uint32_t before = context->GetCommandList()->GetCommandCount();
        for (const FStep& step : steps)
            context->TransitionResource(resource, step.Subresource, step.State);
        const uint32_t recorded = context->GetCommandList()->GetCommandCount() - before;
        context->UAVBarrier(); // so the list is executed even without barriers of its own
        context->End();
        // The tests read the primary's last barriers and the tracked state only after this call.
        Primary->ExecuteContext(context);
        return recorded;
    }
};

TEST_F(FRHIStateTest, BarrierResolveTable)
{
    // Worked case "render target then sampled": the first use RT is checked against the registered
    // SR, which gives one barrier SR to RT before the list. The step RT to SR is known inside the
    // list, so InListBarriers is 1, and the whole state ends as SR. In "full over partial global"
    // the setup left subresource 1 in RT, so a whole-resource move to CS becomes six barriers,
    // each starting from its own state.
    const std::vector<FCase> cases = {
        {"first use differs", {}, {{-1, RT}}, 0, {{ALL, SR, RT}}, RT, {}},
        {"first use matches", {}, {{-1, SR}}, 0, {}, SR, {}},
        {"render target then sampled", {}, {{-1, RT}, {-1, SR}}, 1, {{ALL, SR, RT}}, SR, {}},
        {"same state twice", {}, {{-1, RT}, {-1, RT}}, 0, {{ALL, SR, RT}}, RT, {}},
        {"partial then full", {}, {{2, RT}, {-1, SR}}, 1, {{2, SR, RT}}, SR, {}},
        {"partial then partial", {}, {{1, RT}, {3, UAV}}, 0, {{1, SR, RT}, {3, SR, UAV}}, SR, {{1, RT}, {3, UAV}}},
        {"same subresource twice", {}, {{1, RT}, {1, SR}}, 1, {{1, SR, RT}}, SR, {}},
        {"full then partial", {}, {{-1, CD}, {4, SR}}, 1, {{ALL, SR, CD}}, CD, {{4, SR}}},
        {"full over partial global", {{1, RT}}, {{-1, CS}}, 0,
            {{0, SR, CS}, {1, RT, CS}, {2, SR, CS}, {3, SR, CS}, {4, SR, CS}, {5, SR, CS}}, CS, {}},
        {"subresource over partial global", {{1, RT}}, {{1, SR}}, 0, {{1, RT, SR}}, SR, {}},
        {"untouched subresources keep their state", {{1, RT}}, {{2, UAV}}, 0, {{2, SR, UAV}}, SR, {{1, RT}, {2, UAV}}},
        {"partial over partial global then full", {{1, RT}}, {{1, UAV}, {-1, SR}}, 1, {{1, RT, UAV}}, SR, {}},
    };
    FComPointer<FRHIContext> context = Device->CreateContext("States");
    for (const FCase& c : cases)
    {
        // Every case shares one test, so the trace tags each failure with the case name.
        SCOPED_TRACE(c.Name);
        // A new texture per case, so no tracked state carries over from an earlier case except
        // through that case's own Setup.
        ID3D12Resource* resource = MakeTexture(Device->GetD3DDevice());
        Primary->RegisterResource(resource, SR);
        // Record always adds a UAV barrier and executes, so an empty setup is skipped rather than
        // run as an empty recording.
        if (!c.Setup.empty())
            Record(context.Get(), resource, c.Setup);
        EXPECT_EQ(Record(context.Get(), resource, c.Steps), c.InListBarriers);

        std::vector<D3D12_RESOURCE_BARRIER> barriers;
        // Only this texture's barriers are kept, so barriers on any other resource in the same
        // execution do not enter the comparison.
        for (const D3D12_RESOURCE_BARRIER& barrier : Primary->GetLastBarriers())
            if (barrier.Transition.pResource == resource)
                barriers.push_back(barrier);
        // ASSERT ends the case here when the counts differ, before the loop below indexes past the
        // shorter vector.
        ASSERT_EQ(barriers.size(), c.PreBarriers.size());
        for (size_t i = 0; i < barriers.size(); ++i)
        {
            EXPECT_EQ(barriers[i].Transition.Subresource, c.PreBarriers[i].Subresource) << i;
            EXPECT_EQ(uint32_t(barriers[i].Transition.StateBefore), c.PreBarriers[i].Before) << i;
            EXPECT_EQ(uint32_t(barriers[i].Transition.StateAfter), c.PreBarriers[i].After) << i;
        }
        FRHIResourceStates states;
        ASSERT_TRUE(Primary->GetResourceState(resource, states));
        // Every case expects a whole state, even when some subresources are held apart in the map.
        EXPECT_TRUE(states.HasWhole);
        EXPECT_EQ(states.Whole, c.FinalWhole);
        EXPECT_EQ(states.Subresources, c.FinalSubresources);
        // The GPU must be done with the texture before the test drops its reference.
        Device->WaitForGPU();
        resource->Release();
    }
    Device->WaitForGPU();
    Device->RecycleCompletedWork();
}

TEST_F(FRHIStateTest, RegistrationUnregisteredResourcesAndRelease)
{
    ID3D12Resource* registered = MakeTexture(Device->GetD3DDevice());
    Primary->RegisterResource(registered, SR);
    // The second registration must not reset the state, so Whole still reads SR below.
    Primary->RegisterResource(registered, RT); // the first state stays
    FRHIResourceStates states;
    ASSERT_TRUE(Primary->GetResourceState(registered, states));
    EXPECT_EQ(states.Whole, SR);

    // A resource nobody registered gets no barrier and no global entry.
    ID3D12Resource* loose = MakeTexture(Device->GetD3DDevice());
    FComPointer<FRHIContext> context = Device->CreateContext("Loose");
    Record(context.Get(), loose, {{-1, RT}});
    // An unregistered resource gets no barrier at execution and no tracked entry at all.
    EXPECT_TRUE(Primary->GetLastBarriers().empty());
    EXPECT_FALSE(Primary->GetResourceState(loose, states));

    // Two contexts in turn: the second starts from the state the first left.
    Record(context.Get(), registered, {{-1, UAV}});
    FComPointer<FRHIContext> other = Device->CreateContext("Other");
    Record(other.Get(), registered, {{-1, CS}});
    const std::vector<D3D12_RESOURCE_BARRIER> barriers = Primary->GetLastBarriers();
    // Exactly one barrier is expected. The second context's first use, CS, is checked against UAV,
    // the state the first context left on the registered texture.
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(uint32_t(barriers[0].Transition.StateBefore), UAV);
    EXPECT_EQ(uint32_t(barriers[0].Transition.StateAfter), CS);

    Device->WaitForGPU();
    Device->RecycleCompletedWork();
    // The count is taken after the GPU is idle and finished work is recycled, so only the release
    // below changes it.
    const size_t before = Primary->GetRegisteredCount();
    registered->Release(); // the last reference: the tracker removes the entry
    EXPECT_EQ(Primary->GetRegisteredCount(), before - 1);
    EXPECT_FALSE(Primary->GetResourceState(registered, states));
    loose->Release();
}
