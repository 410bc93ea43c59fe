/*
 * An ID3DBlob that owns its bytes in a vector. FromText copies a string and appends a zero byte,
 * so the size it reports includes the terminator. AnswersInterface matches IID_ID3D10Blob only.
 */
#pragma once

#include "D3D12/D3D12Common.h"

// A byte blob handed out by the serialisation entry points.
class FD3D12Blob final : public TComObject<ID3DBlob>
{
public:
    explicit FD3D12Blob(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {}

    static FD3D12Blob* FromText(const std::string& text)
    {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // "abc" gives a four-byte blob.
        bytes.push_back(0);
        return new FD3D12Blob(std::move(bytes));
    }

    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return Bytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return Bytes.size(); }

protected:
    bool AnswersInterface(REFIID riid) const override { return SameGuid(riid, IID_ID3D10Blob); }

private:
    std::vector<uint8_t> Bytes;
};
