/*
 * Checks the DXGI factory through its COM surface: adapter enumeration, interface queries, a
 * feature check and the rejection of bad arguments. TRelease owns each interface pointer and
 * releases it at scope exit, while ReleaseLast drops it early and returns the remaining count, so
 * a test can prove no other reference survives. Each test creates its own factory and releases it
 * last, after what came from it.
 */
#include "DXGI/DXGI.h"

#include <directx/d3d12.h>

#include <gtest/gtest.h>

namespace
{
template <typename T>
struct TRelease
{
    T* Pointer = nullptr;
    ~TRelease()
    {
        if (Pointer)
            Pointer->Release();
    }
    // Gives out-parameter calls such as CreateDXGIFactory2 the field's address to write the new
    // interface into.
    void** Void() { return reinterpret_cast<void**>(&Pointer); }
    // The count of references left once this one is dropped.
    ULONG ReleaseLast()
    {
        T* pointer = Pointer;
        Pointer = nullptr;
        return pointer ? pointer->Release() : 0;
    }
};
} // namespace

TEST(DXGIFactory, AdaptersAreHardwareAndEndWithNotFound)
{
    TRelease<IDXGIFactory6> factory;
    ASSERT_EQ(CreateDXGIFactory2(0, IID_IDXGIFactory6, factory.Void()), S_OK);
    UINT count = 0;
    // Indices are tried from 0 until NOT_FOUND, so count ends as the number of adapters; with one
    // adapter, index 0 succeeds, index 1 stops the loop and count is 1.
    for (;; ++count)
    {
        TRelease<IDXGIAdapter1> adapter;
        const HRESULT result = factory.Pointer->EnumAdapters1(count, &adapter.Pointer);
        if (result == DXGI_ERROR_NOT_FOUND)
        {
            EXPECT_EQ(adapter.Pointer, nullptr);
            break;
        }
        ASSERT_EQ(result, S_OK);
        DXGI_ADAPTER_DESC1 desc{};
        ASSERT_EQ(adapter.Pointer->GetDesc1(&desc), S_OK);
        EXPECT_EQ(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE, 0u);
        EXPECT_NE(desc.Description[0], 0);
        // The adapter can hold a feature-level 11_1 device.
        EXPECT_TRUE(SUCCEEDED(D3D12CreateDevice(adapter.Pointer, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, nullptr)));
        EXPECT_EQ(adapter.ReleaseLast(), 0u) << "the adapter is still referenced";
    }
    EXPECT_GE(count, 1u);
    EXPECT_EQ(factory.ReleaseLast(), 0u) << "the factory is still referenced";
}

TEST(DXGIFactory, InterfacesAndFeatures)
{
    TRelease<IDXGIFactory6> factory;
    ASSERT_EQ(CreateDXGIFactory2(0, IID_IDXGIFactory6, factory.Void()), S_OK);
    TRelease<IDXGIFactory5> factory5;
    ASSERT_EQ(factory.Pointer->QueryInterface(IID_IDXGIFactory5, factory5.Void()), S_OK);
    BOOL tearing = FALSE;
    ASSERT_EQ(factory5.Pointer->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof(tearing)), S_OK);
    EXPECT_TRUE(tearing);
    // A size of 1 byte is smaller than a BOOL, so the check must fail.
    EXPECT_EQ(factory5.Pointer->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, 1), DXGI_ERROR_INVALID_CALL);
    TRelease<IUnknown> other;
    EXPECT_EQ(factory.Pointer->QueryInterface(IID_IDXGISwapChain, other.Void()), E_NOINTERFACE);
    EXPECT_EQ(other.Pointer, nullptr);
    EXPECT_EQ(factory.Pointer->MakeWindowAssociation(nullptr, DXGI_MWA_NO_ALT_ENTER), S_OK);
    EXPECT_EQ(CreateDXGIFactory2(0x100, IID_IDXGIFactory6, other.Void()), DXGI_ERROR_INVALID_CALL);
    // A swap chain needs a queue and a window.
    DXGI_SWAP_CHAIN_DESC1 desc{};
    // Preset to a non-null dummy, so the check after the call proves the failing call cleared its
    // out-parameter.
    IDXGISwapChain1* swapChain = reinterpret_cast<IDXGISwapChain1*>(1);
    EXPECT_EQ(factory.Pointer->CreateSwapChainForHwnd(nullptr, nullptr, &desc, nullptr, nullptr, &swapChain), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(swapChain, nullptr);

    TRelease<IDXGIDebug> debug;
    ASSERT_EQ(DXGIGetDebugInterface(IID_IDXGIDebug, debug.Void()), S_OK);
    EXPECT_EQ(debug.Pointer->ReportLiveObjects(DXGI_DEBUG_ALL, DXGI_DEBUG_RLO_ALL), S_OK);
    EXPECT_EQ(debug.ReleaseLast(), 0u) << "the debug interface is still referenced";
    // factory5 holds its own reference to the same object; dropping it first leaves the factory's
    // release as the last.
    factory5.ReleaseLast();
    EXPECT_EQ(factory.ReleaseLast(), 0u) << "the factory is still referenced";
}
