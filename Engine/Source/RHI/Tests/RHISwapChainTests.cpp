/*
 * Tests the swap-chain wrapper and the back-buffer texture against fake DXGI swap chains that keep
 * the calls made on them in plain fields. The first test drives present, resize and release on a
 * fake, then checks the sync intervals, the flags resize passes, the size read back after a failed
 * resize, and that full screen is left before the one reference is returned. The second fake hands
 * out real device textures as buffers. Against it the test checks that a back buffer takes its
 * size, format and debug name from the resource. It also checks that each transition is one
 * recorded command taking the next fence value, how waiting on the last use behaves, and that
 * attaching another buffer forgets that use.
 */
#include "RHITestSupport.h"

#include <cstring>

namespace
{
// Records what the swap-chain wrapper asks of DXGI.
class FFakeSwapChain : public IDXGISwapChain3
{
public:
    // Every interface query fails, so the wrapper can reach only the methods overridden here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    // Release only counts down and never deletes, since the fake lives on the test's stack; the
    // test reads References afterwards to see the wrapper gave back its reference.
    ULONG STDMETHODCALLTYPE Release() override { return --References; }
    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override
    {
        Presents.emplace_back(syncInterval, flags);
        return S_OK;
    }
    // Always fails here; FBufferSwapChain overrides it to hand out real textures.
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT, REFIID, void**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput*) override
    {
        FullscreenCalls.push_back(fullscreen);
        return S_OK;
    }
    // Every call is counted, failing ones too. Desc changes only on success, and GetDesc1 returns
    // Desc, so after a failed resize the old size is what reads back.
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override
    {
        ++Resizes;
        if (FailResize)
            return E_FAIL;
        Desc.BufferCount = count;
        Desc.Width = width;
        Desc.Height = height;
        Desc.Format = format;
        Desc.Flags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override
    {
        *desc = Desc;
        return S_OK;
    }
    // A fixed 1, so the test can tell the wrapper asks the swap chain rather than assuming buffer
    // 0.
    UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return 1; }

    // 800 × 600 with two buffers and both the mode-switch and tearing flags, so the test can check
    // that Resize hands the flags back unchanged.
    DXGI_SWAP_CHAIN_DESC1 Desc{800, 600, DXGI_FORMAT_R8G8B8A8_UNORM, FALSE, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 2,
        DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED,
        DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING};
    // Starts at the one reference the wrapper is given in the test.
    int References = 1;
    int Resizes = 0;
    bool FailResize = false;
    std::vector<std::pair<UINT, UINT>> Presents;
    std::vector<BOOL> FullscreenCalls;
};
} // namespace

TEST(RHISwapChain, PresentResizeAndRelease)
{
    FFakeSwapChain fake;
    int window = 0;
    FComPointer<FRHISwapChain> chain;
    chain.Attach(new FRHISwapChain(nullptr, &fake, true, &window));
    EXPECT_EQ(chain->GetType(), int32_t(FRHIRT_SwapChain));
    EXPECT_EQ(chain->GetDesc().Width, 800u);
    EXPECT_EQ(chain->GetWindow(), &window);
    EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 1u);

    // Sync interval 1 with vsync, 0 without; the tearing flag is never passed.
    chain->Present(true);
    // With vsync the sync interval is 1, without it 0, and the flags stay 0 both times.
    chain->Present(false);
    ASSERT_EQ(fake.Presents.size(), 2u);
    EXPECT_EQ(fake.Presents[0], std::make_pair(1u, 0u));
    EXPECT_EQ(fake.Presents[1], std::make_pair(0u, 0u));

    EXPECT_TRUE(chain->Resize(800, 600)); // the same size: nothing asked
    EXPECT_EQ(fake.Resizes, 0);
    EXPECT_TRUE(chain->Resize(1024, 768));
    EXPECT_EQ(fake.Desc.Flags, uint32_t(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING));
    EXPECT_EQ(chain->GetDesc().Width, 1024u);
    // From here ResizeBuffers fails: Resize reports false and the width read back stays 1024, not
    // 320.
    fake.FailResize = true;
    EXPECT_FALSE(chain->Resize(320, 240));
    EXPECT_EQ(chain->GetDesc().Width, 1024u); // read back from the swap chain

    // Full screen is left before the interface is released.
    chain->ReleaseSwapChain();
    EXPECT_EQ(fake.FullscreenCalls, std::vector<BOOL>{FALSE});
    // Zero means the wrapper released exactly the one reference it held.
    EXPECT_EQ(fake.References, 0);
    // After release the index reads 0 and Present no longer reaches the fake, so the count of
    // presents stays 2.
    EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
    chain->Present(true);
    EXPECT_EQ(fake.Presents.size(), 2u);
}

namespace
{
// Hands out real textures of the device as its buffers.
class FBufferSwapChain : public FFakeSwapChain
{
public:
    // Only indices 0 and 1 with a created texture succeed. The texture gets an extra reference for
    // the caller, as a COM getter hands one out, so the test's own reference in Buffers stays its
    // own.
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID, void** surface) override
    {
        if (index >= 2 || !Buffers[index])
            return E_FAIL;
        Buffers[index]->AddRef();
        *surface = Buffers[index];
        return S_OK;
    }
    ID3D12Resource* Buffers[2] = {};
};

// Reads the debug name through the well-known D3D debug-object-name GUID. The size offered is one
// wchar_t short of the array, so the buffer always keeps a zero at its end. The string length
// comes from the byte count GetPrivateData writes back, and any failure, such as no name set,
// gives an empty string.
std::wstring NameOf(ID3D12Resource* resource)
{
    wchar_t name[64] = {};
    UINT size = sizeof(name) - sizeof(wchar_t);
    if (FAILED(resource->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, name)))
        return L"";
    return std::wstring(name, size / sizeof(wchar_t));
}
} // namespace

TEST_F(FRHIDeviceTest, BackBufferIsNamedAndRecordsItsLastUse)
{
    FBufferSwapChain fake;
    // Two 64 × 32 render-target textures created in the present state, which stand in for the swap
    // chain's buffers.
    for (ID3D12Resource*& buffer : fake.Buffers)
    {
        const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
        const CD3DX12_RESOURCE_DESC desc =
            CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 64, 32, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
        ASSERT_EQ(Device->GetD3DDevice()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_PRESENT,
                      nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&buffer)),
            S_OK);
    }
    int window = 0;
    FComPointer<FRHISwapChain> chain;
    chain.Attach(new FRHISwapChain(Device.Get(), &fake, false, &window));
    FComPointer<FRHITexture2DBackBuffer> backBuffer;
    // Buffer index 0 makes the back buffer take fake.Buffers[0] through GetBuffer.
    backBuffer.Attach(new FRHITexture2DBackBuffer(Device.Get(), chain.Get(), 0));
    ASSERT_EQ(backBuffer->GetResource(), fake.Buffers[0]);
    EXPECT_EQ(backBuffer->Width, 64u);
    EXPECT_EQ(backBuffer->Height, 32u);
    EXPECT_EQ(backBuffer->Format, uint32_t(FRHIPF_R8G8B8A8UNorm));
    EXPECT_STREQ(backBuffer->GetFileName(), "");
    EXPECT_EQ(NameOf(backBuffer->GetResource()), L"BackBufferTexture");
    // A back buffer that was never transitioned has no last use yet.
    EXPECT_EQ(backBuffer->GetLastUseFence(), 0u);

    // A transition is a recorded command that keeps the buffer alive and takes the next fence value.
    FRHICommandList* list = Primary->GetCommandList();
    const uint32_t commands = list->GetCommandCount();
    const uint64_t fence = Primary->GetFenceValue();
    backBuffer->TransitionToRenderTarget(Primary, true);
    EXPECT_EQ(list->GetCommandCount(), commands + 1);
    EXPECT_TRUE(list->ReferencesResource(backBuffer->GetResource()));
    const uint64_t firstUse = backBuffer->GetLastUseFence();
    // The transition takes the next fence value: if the fence value was 5 before, the last use is
    // 6.
    EXPECT_EQ(firstUse, fence + 1);

    // Transitioned again with wait: the first use is waited for (submitted first, as nothing
    // else would ever signal its value) before the second is recorded.
    backBuffer->TransitionToPresent(Primary, true);
    // The completed value reaching the first use shows that the wait ran; a new, larger fence
    // value is then taken for the second transition.
    EXPECT_GE(Primary->GetCompletedFenceValue(), firstUse);
    EXPECT_GT(backBuffer->GetLastUseFence(), firstUse);
    Device->WaitForGPU();
    FRHIResourceStates states;
    ASSERT_TRUE(Primary->GetResourceState(backBuffer->GetResource(), states));
    // An impossible state value, so the check shows that Get actually wrote the tracked state.
    uint32_t state = 0xFFFFFFFFu;
    ASSERT_TRUE(states.Get(-1, state));
    EXPECT_EQ(state, uint32_t(D3D12_RESOURCE_STATE_PRESENT));

    // A submission's own value (what presenting marks) is waited for without submitting again.
    backBuffer->TransitionToRenderTarget(Primary, false);
    Device->WaitForGPU();
    // Marks the last use with a value the primary context has already signalled, so the transition
    // below must neither submit nor change the recording list, and adds one command.
    backBuffer->MarkSubmitted(Primary->GetFenceValue());
    FRHICommandList* recording = Primary->GetCommandList();
    const uint32_t recorded = recording->GetCommandCount();
    backBuffer->TransitionToPresent(Primary, true);
    EXPECT_EQ(Primary->GetCommandList(), recording);
    EXPECT_EQ(recording->GetCommandCount(), recorded + 1);

    // Attaching the other buffer forgets the last use and names the new resource.
    backBuffer->AttachBuffer(chain.Get(), 1);
    // Index 1 switches the back buffer to the other real texture.
    EXPECT_EQ(backBuffer->GetResource(), fake.Buffers[1]);
    EXPECT_EQ(backBuffer->GetLastUseFence(), 0u);
    EXPECT_EQ(NameOf(fake.Buffers[1]), L"BackBufferTexture");
    Device->WaitForGPU();
    // The back buffer and the chain go first and the GPU is idled again, so the test's own buffer
    // references are the last ones released.
    backBuffer.Reset();
    chain.Reset();
    Device->WaitForGPU();
    // Each texture still holds the reference CreateCommittedResource gave the test.
    for (ID3D12Resource* buffer : fake.Buffers)
        buffer->Release();
}
