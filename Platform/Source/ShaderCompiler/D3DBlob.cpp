/*
 * Backs D3DCreateBlob and CreateBlobFromBytes with an ID3D10Blob that owns a zero-filled buffer of
 * fixed size. Creation copies the caller's bytes in when data is given. Any failed allocation ends
 * as E_OUTOFMEMORY with *blob left null.
 */
#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <cstring>
#include <new>

namespace
{
class FD3DBlob final : public TComObject<ID3D10Blob>
{
public:
	// Size 0 allocates nothing. With nothrow, a failed allocation leaves Bytes null, which IsValid
	// then catches.
	explicit FD3DBlob(size_t size) : Bytes(size ? new (std::nothrow) uint8_t[size]() : nullptr), Size(size) {}
	~FD3DBlob() { delete[] Bytes; }

	bool IsValid() const { return Size == 0 || Bytes != nullptr; }

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
	{
		return Answer(riid, object, riid == IID_ID3D10Blob);
	}
	LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return Bytes; }
	SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return Size; }

private:
	uint8_t* Bytes;
	size_t Size;
};
} // namespace

HRESULT CreateBlobFromBytes(const void* data, size_t size, ID3DBlob** blob)
{
	if (blob == nullptr)
		return E_POINTER;
	*blob = nullptr;
	FD3DBlob* created = new (std::nothrow) FD3DBlob(size);
	if (created == nullptr || !created->IsValid())
	{
		if (created)
			created->Release();
		return E_OUTOFMEMORY;
	}
	if (data != nullptr && size != 0)
		std::memcpy(created->GetBufferPointer(), data, size);
	*blob = created;
	return S_OK;
}

HRESULT WINAPI D3DCreateBlob(SIZE_T Size, ID3DBlob** ppBlob)
{
	return CreateBlobFromBytes(nullptr, Size, ppBlob);
}
