#include "RHITestSupport.h"

#include <cstring>

namespace
{
// Records what the swap-chain wrapper asks of DXGI.
class FFakeSwapChain : public IDXGISwapChain3
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
    ULONG STDMETHODCALLTYPE Release() override { return --References; }
    HRESULT STDMETHODCALLTYPE Present(UINT syncInterval, UINT flags) override
    {
        Presents.emplace_back(syncInterval, flags);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT, REFIID, void**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput*) override
    {
        FullscreenCalls.push_back(fullscreen);
        return S_OK;
    }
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
    UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return 1; }

    DXGI_SWAP_CHAIN_DESC1 Desc{800, 600, DXGI_FORMAT_R8G8B8A8_UNORM, FALSE, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 2,
        DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED,
        DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING};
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
    chain->Present(false);
    ASSERT_EQ(fake.Presents.size(), 2u);
    EXPECT_EQ(fake.Presents[0], std::make_pair(1u, 0u));
    EXPECT_EQ(fake.Presents[1], std::make_pair(0u, 0u));

    EXPECT_TRUE(chain->Resize(800, 600)); // the same size: nothing asked
    EXPECT_EQ(fake.Resizes, 0);
    EXPECT_TRUE(chain->Resize(1024, 768));
    EXPECT_EQ(fake.Desc.Flags, uint32_t(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH | DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING));
    EXPECT_EQ(chain->GetDesc().Width, 1024u);
    fake.FailResize = true;
    EXPECT_FALSE(chain->Resize(320, 240));
    EXPECT_EQ(chain->GetDesc().Width, 1024u); // read back from the swap chain

    // Full screen is left before the interface is released.
    chain->ReleaseSwapChain();
    EXPECT_EQ(fake.FullscreenCalls, std::vector<BOOL>{FALSE});
    EXPECT_EQ(fake.References, 0);
    EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
    chain->Present(true);
    EXPECT_EQ(fake.Presents.size(), 2u);
}
