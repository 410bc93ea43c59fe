// DxcCreateInstance: blobs, container reflection and library reflection over the containers
// of DxcContainer.h. No DXIL compiler or validator exists here.

#include "ShaderCompiler/DxcApi.h"
#include "ShaderCompiler/DxcContainer.h"
#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
// DXC's results for a reflection not loaded yet, an index out of range and a missing kind.
constexpr HRESULT kNotValidState = HRESULT(0x8007139FL);
constexpr HRESULT kBounds = HRESULT(0x8000000BL);
constexpr HRESULT kNotFound = HRESULT(0x80070490L);

// A blob over caller memory (pinned: the caller keeps it alive) or over its own copy.
class FDxcBlobEncoding final : public TComObject<IDxcBlobEncoding>
{
public:
	// With copy set, the blob owns the bytes in Copy and the source may go away after
	// construction. Without it, Data aliases the caller's memory.
	FDxcBlobEncoding(const void* data, size_t size, UINT32 codePage, bool copy) : CodePage(codePage)
	{
		if (copy)
		{
			const uint8_t* bytes = static_cast<const uint8_t*>(data);
			if (bytes != nullptr)
				Copy.assign(bytes, bytes + size);
			// Data is taken after assign, which may reallocate. Copy is not changed afterwards, so
			// Data stays valid for the blob's life.
			Data = Copy.data();
		}
		else
			Data = data;
		Size = size;
	}

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
	{
		// Both the blob and the encoding interface are answered, since IDxcBlobEncoding derives
		// from IDxcBlob.
		return Answer(riid, object, riid == __uuidof(IDxcBlob) || riid == __uuidof(IDxcBlobEncoding));
	}
	LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return const_cast<void*>(Data); }
	SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return Size; }
	HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) override
	{
		// Only DXC_CP_ACP is reported as an unknown encoding; any other code page counts as known.
		if (known)
			*known = CodePage != DXC_CP_ACP;
		if (codePage)
			*codePage = CodePage;
		return S_OK;
	}

private:
	std::vector<uint8_t> Copy;
	const void* Data = nullptr;
	size_t Size = 0;
	UINT32 CodePage = DXC_CP_ACP;
};

class FDxcLibrary final : public TComObject<IDxcLibrary>
{
public:
	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
	{
		return Answer(riid, object, riid == __uuidof(IDxcLibrary));
	}
	// The allocator is accepted and ignored, because blobs here are allocated with new.
	HRESULT STDMETHODCALLTYPE SetMalloc(IMalloc*) override { return S_OK; }
	HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length, IDxcBlob** result) override
	{
		if (result == nullptr)
			return E_POINTER;
		*result = nullptr;
		// The 64-bit sum keeps offset + length from wrapping. Offset 0xFFFFFFF0 with length 0x20
		// on a 16-byte blob is rejected.
		if (blob == nullptr || uint64_t(offset) + length > blob->GetBufferSize())
			return E_INVALIDARG;
		const uint8_t* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
		*result = new (std::nothrow) FDxcBlobEncoding(bytes ? bytes + offset : nullptr, length, DXC_CP_ACP, true);
		return *result ? S_OK : E_OUTOFMEMORY;
	}
	// Each unsupported creation method empties its output before returning E_NOTIMPL.
	HRESULT STDMETHODCALLTYPE CreateBlobFromFile(LPCWSTR, UINT32*, IDxcBlobEncoding** out) override
	{
		if (out)
			*out = nullptr;
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingFromPinned(LPCVOID text, UINT32 size, UINT32 codePage,
		IDxcBlobEncoding** out) override
	{
		return Make(text, size, codePage, false, out);
	}
	HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingOnHeapCopy(LPCVOID text, UINT32 size, UINT32 codePage,
		IDxcBlobEncoding** out) override
	{
		return Make(text, size, codePage, true, out);
	}
	HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingOnMalloc(LPCVOID, IMalloc*, UINT32, UINT32, IDxcBlobEncoding** out) override
	{
		if (out)
			*out = nullptr;
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateIncludeHandler(IDxcIncludeHandler** out) override
	{
		if (out)
			*out = nullptr;
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE CreateStreamFromBlobReadOnly(IDxcBlob*, IStream** out) override
	{
		if (out)
			*out = nullptr;
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetBlobAsUtf8(IDxcBlob*, IDxcBlobEncoding** out) override
	{
		if (out)
			*out = nullptr;
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetBlobAsUtf16(IDxcBlob*, IDxcBlobEncoding** out) override
	{
		if (out)
			*out = nullptr;
		return E_NOTIMPL;
	}

private:
	static HRESULT Make(LPCVOID text, UINT32 size, UINT32 codePage, bool copy, IDxcBlobEncoding** out)
	{
		if (out == nullptr)
			return E_POINTER;
		*out = nullptr;
		// A null text with size 0 is allowed and gives an empty blob.
		if (text == nullptr && size != 0)
			return E_INVALIDARG;
		*out = new (std::nothrow) FDxcBlobEncoding(text, size, codePage, copy);
		return *out ? S_OK : E_OUTOFMEMORY;
	}
};

// ID3D12FunctionParameterReflection has no IUnknown, so these objects are not reference counted.
// Each one is owned by its FFunctionReflection, except the static Null one.
class FParameterReflection final : public ID3D12FunctionParameterReflection
{
public:
	explicit FParameterReflection(const FDxcLibraryParameter* parameter) : Parameter(parameter) {}

	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_PARAMETER_DESC* desc) override
	{
		// Parameter is null only in the Null instance, whose GetDesc therefore fails.
		if (Parameter == nullptr || desc == nullptr)
			return E_FAIL;
		std::memset(desc, 0, sizeof(*desc));
		// Name and SemanticName point into strings owned by the FFunctionReflection, so they stay
		// valid only while that reflection lives.
		desc->Name = Parameter->Name.c_str();
		desc->SemanticName = Parameter->Semantic.c_str();
		return S_OK;
	}

	// This shared, never-freed instance stands in for an out-of-range parameter, so callers get an
	// object whose GetDesc fails instead of a null pointer.
	static FParameterReflection* Null()
	{
		static FParameterReflection none(nullptr);
		return &none;
	}

private:
	const FDxcLibraryParameter* Parameter;
};

// One function: its description from the library part, its resources and constant buffers
// from the reflection of its embedded shader container.
class FFunctionReflection final : public ID3D12FunctionReflection
{
public:
	// Function is declared before Parameters, so it is moved in first and the parameter objects
	// point into its final storage. Pointers taken from the argument would dangle. The object
	// takes over one reference of shader and releases it in the destructor.
	FFunctionReflection(FDxcLibraryFunction&& function, ID3D12ShaderReflection* shader)
		: Function(std::move(function)), Shader(shader)
	{
		Parameters.reserve(Function.Parameters.size());
		// These pointers stay valid because Function.Parameters is not resized after construction.
		for (const FDxcLibraryParameter& parameter : Function.Parameters)
			Parameters.push_back(std::make_unique<FParameterReflection>(&parameter));
	}
	~FFunctionReflection()
	{
		if (Shader)
			Shader->Release();
	}

	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_FUNCTION_DESC* desc) override
	{
		if (desc == nullptr || Shader == nullptr)
			return E_FAIL;
		D3D12_SHADER_DESC shaderDesc {};
		if (FAILED(Shader->GetDesc(&shaderDesc)))
			return E_FAIL;
		std::memset(desc, 0, sizeof(*desc));
		// Version and Name come from the library part, while the counts below come from the
		// embedded shader's reflection. As a result, the index-based forwards that follow agree
		// with the description.
		desc->Version = Function.Version;
		desc->Creator = "Fernwaystone library container";
		desc->ConstantBuffers = shaderDesc.ConstantBuffers;
		desc->BoundResources = shaderDesc.BoundResources;
		desc->InstructionCount = shaderDesc.InstructionCount;
		desc->MinFeatureLevel = D3D_FEATURE_LEVEL_12_1;
		desc->Name = Function.Name.c_str();
		desc->FunctionParameterCount = INT(Function.Parameters.size());
		return S_OK;
	}
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByIndex(UINT index) override
	{
		// Calls are forwarded unchecked to Shader. FLibraryReflection::Load constructs this object
		// only with a reflection that D3DReflect returned successfully.
		return Shader->GetConstantBufferByIndex(index);
	}
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByName(LPCSTR name) override
	{
		return Shader->GetConstantBufferByName(name);
	}
	HRESULT STDMETHODCALLTYPE GetResourceBindingDesc(UINT index, D3D12_SHADER_INPUT_BIND_DESC* desc) override
	{
		return Shader->GetResourceBindingDesc(index, desc);
	}
	ID3D12ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByName(LPCSTR name) override
	{
		return Shader->GetVariableByName(name);
	}
	HRESULT STDMETHODCALLTYPE GetResourceBindingDescByName(LPCSTR name, D3D12_SHADER_INPUT_BIND_DESC* desc) override
	{
		return Shader->GetResourceBindingDescByName(name, desc);
	}
	ID3D12FunctionParameterReflection* STDMETHODCALLTYPE GetFunctionParameter(INT index) override
	{
		// A negative or too-large index gets the shared Null parameter instead of a null pointer.
		if (index < 0 || size_t(index) >= Parameters.size())
			return FParameterReflection::Null();
		return Parameters[size_t(index)].get();
	}

private:
	FDxcLibraryFunction Function;
	ID3D12ShaderReflection* Shader;
	std::vector<std::unique_ptr<FParameterReflection>> Parameters;
};

// Answers every call with a failure: what GetFunctionByIndex gives for a bad index.
class FInvalidFunctionReflection final : public ID3D12FunctionReflection
{
public:
	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_FUNCTION_DESC*) override { return E_FAIL; }
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByIndex(UINT) override { return nullptr; }
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByName(LPCSTR) override { return nullptr; }
	HRESULT STDMETHODCALLTYPE GetResourceBindingDesc(UINT, D3D12_SHADER_INPUT_BIND_DESC*) override { return E_FAIL; }
	ID3D12ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByName(LPCSTR) override { return nullptr; }
	HRESULT STDMETHODCALLTYPE GetResourceBindingDescByName(LPCSTR, D3D12_SHADER_INPUT_BIND_DESC*) override { return E_FAIL; }
	ID3D12FunctionParameterReflection* STDMETHODCALLTYPE GetFunctionParameter(INT) override
	{
		return FParameterReflection::Null();
	}

	// A single static instance is handed out for every bad index and is never freed.
	static FInvalidFunctionReflection* Get()
	{
		static FInvalidFunctionReflection none;
		return &none;
	}
};

class FLibraryReflection final : public TComObject<ID3D12LibraryReflection>
{
public:
	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
	{
		return Answer(riid, object, riid == IID_ID3D12LibraryReflection);
	}
	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_LIBRARY_DESC* desc) override
	{
		if (desc == nullptr)
			return E_INVALIDARG;
		desc->Creator = "Fernwaystone library container";
		desc->Flags = 0;
		// This count is 0 before Load and after a failed Load.
		desc->FunctionCount = UINT(Functions.size());
		return S_OK;
	}
	ID3D12FunctionReflection* STDMETHODCALLTYPE GetFunctionByIndex(INT index) override
	{
		if (index < 0 || size_t(index) >= Functions.size())
			return FInvalidFunctionReflection::Get();
		return Functions[size_t(index)].get();
	}

	// False when the part is not a library of ours or a function's shader is unreadable.
	bool Load(const uint8_t* data, size_t size)
	{
		// If a later function's reflection fails, functions already added stay in Functions.
		// GetPartReflection then releases the whole object, so no partial library is handed out.
		std::vector<FDxcLibraryFunction> functions;
		if (!ParseDxcLibraryPart(data, size, functions))
			return false;
		for (FDxcLibraryFunction& function : functions)
		{
			// A function without a shader reflects as one without resources.
			std::vector<uint8_t> shader = function.Shader;
			if (shader.empty())
				shader = WriteShaderContainer(FShaderContainer {});
			ID3D12ShaderReflection* reflection = nullptr;
			// The reference D3DReflect returns passes to FFunctionReflection, which releases it.
			if (FAILED(D3DReflect(shader.data(), shader.size(), IID_ID3D12ShaderReflection,
					reinterpret_cast<void**>(&reflection))))
				return false;
			// The function is moved only after its reflection succeeds. On failure it is simply
			// dropped with the local vector.
			Functions.push_back(std::make_unique<FFunctionReflection>(std::move(function), reflection));
		}
		return true;
	}

private:
	std::vector<std::unique_ptr<FFunctionReflection>> Functions;
};

class FDxcContainerReflection final : public TComObject<IDxcContainerReflection>
{
public:
	// The destructor releases the held blob.
	~FDxcContainerReflection() override { Unload(); }

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
	{
		return Answer(riid, object, riid == __uuidof(IDxcContainerReflection));
	}
	HRESULT STDMETHODCALLTYPE Load(IDxcBlob* container) override
	{
		// Unloading first means a failed Load leaves the object unloaded, so later calls return
		// kNotValidState instead of reading the previous container.
		Unload();
		if (container == nullptr)
			return E_INVALIDARG;
		std::vector<FDxcContainerPart> parts;
		if (!ParseDxcContainer(container->GetBufferPointer(), container->GetBufferSize(), parts))
			return E_INVALIDARG;
		// The parts point into the blob: hold it while they are used.
		container->AddRef();
		Container = container;
		Parts = std::move(parts);
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetPartCount(UINT32* result) override
	{
		if (result == nullptr)
			return E_POINTER;
		if (Container == nullptr)
			return kNotValidState;
		*result = UINT32(Parts.size());
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetPartKind(UINT32 index, UINT32* result) override
	{
		if (result == nullptr)
			return E_POINTER;
		if (Container == nullptr)
			return kNotValidState;
		if (index >= Parts.size())
			return kBounds;
		*result = Parts[index].Kind;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetPartContent(UINT32 index, IDxcBlob** result) override
	{
		if (const HRESULT check = CheckPartCall(index, result); FAILED(check))
			return check;
		*result = new (std::nothrow) FDxcBlobEncoding(Parts[index].Data, Parts[index].Size, DXC_CP_ACP, true);
		return *result ? S_OK : E_OUTOFMEMORY;
	}
	HRESULT STDMETHODCALLTYPE FindFirstPartKind(UINT32 kind, UINT32* result) override
	{
		if (result == nullptr)
			return E_POINTER;
		if (Container == nullptr)
			return kNotValidState;
		// The lowest matching index wins. kNotFound is returned when no part has the kind.
		for (size_t i = 0; i < Parts.size(); ++i)
			if (Parts[i].Kind == kind)
			{
				*result = UINT32(i);
				return S_OK;
			}
		return kNotFound;
	}
	HRESULT STDMETHODCALLTYPE GetPartReflection(UINT32 index, REFIID iid, void** object) override
	{
		if (const HRESULT check = CheckPartCall(index, object); FAILED(check))
			return check;
		// Only DXIL parts have reflection; other kinds return E_NOTIMPL. For a DXIL part, only the
		// library interface is offered.
		if (Parts[index].Kind != DXC_PART_DXIL)
			return E_NOTIMPL;
		if (!(iid == IID_ID3D12LibraryReflection))
			return E_NOINTERFACE;
		FLibraryReflection* library = new (std::nothrow) FLibraryReflection();
		if (library == nullptr)
			return E_OUTOFMEMORY;
		// Following CreateAs, the object starts with one reference. On success that reference goes
		// to the caller; on failure the Release here frees the object.
		if (!library->Load(Parts[index].Data, Parts[index].Size))
		{
			library->Release();
			return E_INVALIDARG;
		}
		*object = static_cast<ID3D12LibraryReflection*>(library);
		return S_OK;
	}

private:
	// Checks of a call that hands out something of part `index`: an output (emptied first), a
	// loaded container and an index in range.
	template <typename T> HRESULT CheckPartCall(UINT32 index, T** out) const
	{
		// The checks run in order: a null output comes first, then an unloaded container, then the
		// range, so the output is emptied before any later failure.
		if (out == nullptr)
			return E_POINTER;
		*out = nullptr;
		if (Container == nullptr)
			return kNotValidState;
		return index < Parts.size() ? S_OK : kBounds;
	}

	void Unload()
	{
		// Parts are cleared before the blob is released, because they point into its buffer.
		Parts.clear();
		if (Container)
			Container->Release();
		Container = nullptr;
	}

	IDxcBlob* Container = nullptr;
	std::vector<FDxcContainerPart> Parts;
};

template <typename T, typename Interface> HRESULT CreateAs(REFIID riid, void** object)
{
	// This creation reference is dropped after QueryInterface adds the caller's own. For an
	// unsupported riid the object is destroyed and the failing result is returned.
	T* created = new (std::nothrow) T();
	if (created == nullptr)
		return E_OUTOFMEMORY;
	const HRESULT result = created->QueryInterface(riid, object);
	created->Release();
	return result;
}
} // namespace

HRESULT WINAPI DxcCreateInstance(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
	if (ppv == nullptr)
		return E_POINTER;
	*ppv = nullptr;
	// Only the library and container reflection classes can be created.
	if (rclsid == CLSID_DxcLibrary)
		return CreateAs<FDxcLibrary, IDxcLibrary>(riid, ppv);
	if (rclsid == CLSID_DxcContainerReflection)
		return CreateAs<FDxcContainerReflection, IDxcContainerReflection>(riid, ppv);
	// Compiler, validator and every other class: not available on this platform.
	return E_NOINTERFACE;
}
