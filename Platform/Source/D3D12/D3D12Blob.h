#pragma once

#include "D3D12/D3D12Common.h"

// A byte blob handed out by the serialisation entry points.
class FD3D12Blob final : public ID3DBlob
{
public:
    explicit FD3D12Blob(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {}
    virtual ~FD3D12Blob() = default;

    static FD3D12Blob* FromText(const std::string& text)
    {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return new FD3D12Blob(std::move(bytes));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!SameGuid(riid, IID_IUnknown) && !SameGuid(riid, IID_ID3D10Blob))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ID3DBlob*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG previous = RefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
            delete this;
        return previous - 1;
    }

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return Bytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return Bytes.size(); }

private:
    std::atomic<ULONG> RefCount{1};
    std::vector<uint8_t> Bytes;
};
