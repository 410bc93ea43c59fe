// D3DReflect over our container, plus the part entry point.

#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{
class FReflectionType final : public ID3D12ShaderReflectionType
{
public:
	explicit FReflectionType(const FShaderTypeInfo* info) : Info(info) {}

	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_SHADER_TYPE_DESC* desc) override
	{
		// A null Info marks the shared placeholder object from Null(), so its GetDesc fails rather
		// than describing a type.
		if (Info == nullptr || desc == nullptr)
			return E_FAIL;
		desc->Class = D3D_SHADER_VARIABLE_CLASS(Info->Class);
		desc->Type = D3D_SHADER_VARIABLE_TYPE(Info->Type);
		desc->Rows = Info->Rows;
		desc->Columns = Info->Columns;
		desc->Elements = Info->Elements;
		desc->Members = Info->Members;
		// The container stores no offset inside a parent structure, so Offset is always reported
		// as 0.
		desc->Offset = 0;
		// Name points into the FShaderTypeInfo string, which the owning FShaderReflection's
		// container holds, so it stays valid only while that reflection object lives.
		desc->Name = Info->Name.c_str();
		return S_OK;
	}
	// Structure members are not recorded, so member lookups return the placeholder rather than
	// null; a caller chaining calls gets E_FAIL from its GetDesc instead of dereferencing null.
	ID3D12ShaderReflectionType* STDMETHODCALLTYPE GetMemberTypeByIndex(UINT) override { return Null(); }
	ID3D12ShaderReflectionType* STDMETHODCALLTYPE GetMemberTypeByName(LPCSTR) override { return Null(); }
	LPCSTR STDMETHODCALLTYPE GetMemberTypeName(UINT) override { return nullptr; }
	HRESULT STDMETHODCALLTYPE IsEqual(ID3D12ShaderReflectionType* other) override
	{
		// Compares wrapper identity only: two variables whose types have equal descriptions still
		// give S_FALSE.
		return other == this ? S_OK : S_FALSE;
	}
	ID3D12ShaderReflectionType* STDMETHODCALLTYPE GetSubType() override { return nullptr; }
	ID3D12ShaderReflectionType* STDMETHODCALLTYPE GetBaseClass() override { return nullptr; }
	UINT STDMETHODCALLTYPE GetNumInterfaces() override { return 0; }
	ID3D12ShaderReflectionType* STDMETHODCALLTYPE GetInterfaceByIndex(UINT) override { return nullptr; }
	HRESULT STDMETHODCALLTYPE IsOfType(ID3D12ShaderReflectionType*) override { return E_NOTIMPL; }
	HRESULT STDMETHODCALLTYPE ImplementsInterface(ID3D12ShaderReflectionType*) override { return E_NOTIMPL; }

	// Function-local static shared by every reflection object and never destroyed; handing it out
	// keeps every lookup result non-null.
	static FReflectionType* Null()
	{
		static FReflectionType none(nullptr);
		return &none;
	}

private:
	const FShaderTypeInfo* Info;
};

class FReflectionConstantBuffer;

// Owns its FReflectionType by value, built from the variable's own type info, and keeps a
// back-pointer to the constant buffer wrapper that created it.
class FReflectionVariable final : public ID3D12ShaderReflectionVariable
{
public:
	FReflectionVariable(const FShaderVariableInfo* info, ID3D12ShaderReflectionConstantBuffer* buffer)
		: Info(info), Buffer(buffer), Type(info ? &info->Type : nullptr)
	{
	}

	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_SHADER_VARIABLE_DESC* desc) override
	{
		if (Info == nullptr || desc == nullptr)
			return E_FAIL;
		desc->Name = Info->Name.c_str();
		desc->StartOffset = Info->StartOffset;
		desc->Size = Info->Size;
		desc->uFlags = Info->Flags;
		desc->DefaultValue = nullptr;
		// Variables here never map to texture or sampler slots, so both starts are UINT(-1) with
		// size 0.
		desc->StartTexture = UINT(-1);
		desc->TextureSize = 0;
		desc->StartSampler = UINT(-1);
		desc->SamplerSize = 0;
		return S_OK;
	}
	ID3D12ShaderReflectionType* STDMETHODCALLTYPE GetType() override
	{
		// The placeholder has no info, so it hands out the shared null type instead of its own
		// empty wrapper.
		return Info ? static_cast<ID3D12ShaderReflectionType*>(&Type) : FReflectionType::Null();
	}
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetBuffer() override;
	UINT STDMETHODCALLTYPE GetInterfaceSlot(UINT) override { return UINT(-1); }

	static FReflectionVariable* Null()
	{
		static FReflectionVariable none(nullptr, nullptr);
		return &none;
	}

private:
	const FShaderVariableInfo* Info;
	ID3D12ShaderReflectionConstantBuffer* Buffer;
	FReflectionType Type;
};

class FReflectionConstantBuffer final : public ID3D12ShaderReflectionConstantBuffer
{
public:
	// Each variable wraps the address of an element of Info->Variables and this wrapper's address;
	// both stay fixed because the container is not modified after construction and the buffer
	// lives behind a unique_ptr.
	explicit FReflectionConstantBuffer(const FShaderConstantBufferInfo* info) : Info(info)
	{
		if (Info == nullptr)
			return;
		Variables.reserve(Info->Variables.size());
		for (const FShaderVariableInfo& v : Info->Variables)
			Variables.push_back(std::make_unique<FReflectionVariable>(&v, this));
	}

	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_SHADER_BUFFER_DESC* desc) override
	{
		if (Info == nullptr || desc == nullptr)
			return E_FAIL;
		desc->Name = Info->Name.c_str();
		desc->Type = D3D_CBUFFER_TYPE(Info->Type);
		desc->Variables = UINT(Info->Variables.size());
		desc->Size = Info->Size;
		desc->uFlags = Info->Flags;
		return S_OK;
	}
	ID3D12ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByIndex(UINT index) override
	{
		return index < Variables.size() ? static_cast<ID3D12ShaderReflectionVariable*>(Variables[index].get())
										: FReflectionVariable::Null();
	}
	ID3D12ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByName(LPCSTR name) override
	{
		// FindVariable runs twice on a hit, two linear scans; a miss or null name gives the
		// placeholder.
		return FindVariable(name) ? FindVariable(name) : FReflectionVariable::Null();
	}

	FReflectionVariable* FindVariable(LPCSTR name) const
	{
		if (Info == nullptr || name == nullptr)
			return nullptr;
		// Variables and Info->Variables are parallel, filled in the same order by the constructor,
		// so one index serves both; with duplicate names the first wins.
		for (size_t i = 0; i < Variables.size(); ++i)
			if (Info->Variables[i].Name == name)
				return Variables[i].get();
		return nullptr;
	}

	static FReflectionConstantBuffer* Null()
	{
		static FReflectionConstantBuffer none(nullptr);
		return &none;
	}

private:
	const FShaderConstantBufferInfo* Info;
	std::vector<std::unique_ptr<FReflectionVariable>> Variables;
};

// Defined out of line because it needs FReflectionConstantBuffer::Null(), which is only complete
// here.
ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE FReflectionVariable::GetBuffer()
{
	return Buffer ? Buffer : FReflectionConstantBuffer::Null();
}

// The caller guarantees desc is non-null; the string pointer refers to the element's storage, and
// MinPrecision is always the default since the container keeps none.
void FillSignature(const FShaderSignatureElement& e, D3D12_SIGNATURE_PARAMETER_DESC* desc)
{
	desc->SemanticName = e.SemanticName.c_str();
	desc->SemanticIndex = e.SemanticIndex;
	desc->Register = e.Register;
	desc->SystemValueType = D3D_NAME(e.SystemValueType);
	desc->ComponentType = D3D_REGISTER_COMPONENT_TYPE(e.ComponentType);
	desc->Mask = e.Mask;
	desc->ReadWriteMask = e.ReadWriteMask;
	desc->Stream = e.Stream;
	desc->MinPrecision = D3D_MIN_PRECISION_DEFAULT;
}

// Holds the parsed container by value; every description pointer and wrapper it hands out points
// into it, so they are valid only until this object is destroyed.
class FShaderReflection final : public TComObject<ID3D12ShaderReflection>
{
public:
	// Container is declared before Buffers, so it is moved in first and the wrappers take
	// addresses in this object's own vector, not the moved-from one.
	explicit FShaderReflection(FShaderContainer&& container) : Container(std::move(container))
	{
		Buffers.reserve(Container.ConstantBuffers.size());
		for (const FShaderConstantBufferInfo& cb : Container.ConstantBuffers)
			Buffers.push_back(std::make_unique<FReflectionConstantBuffer>(&cb));
	}

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
	{
		return Answer(riid, object, riid == IID_ID3D12ShaderReflection);
	}

	HRESULT STDMETHODCALLTYPE GetDesc(D3D12_SHADER_DESC* desc) override
	{
		if (desc == nullptr)
			return E_INVALIDARG;
		// Zeroing first leaves every field the container does not track at 0.
		std::memset(desc, 0, sizeof(*desc));
		// Stage in the high 16 bits, model in the low: a compute shader (5) for *_5_1 (0x51) gives
		// 0x50051.
		desc->Version = (Container.Stage << 16) | Container.ShaderModel;
		desc->Creator = "Fernwaystone HLSL compiler (glslang)";
		desc->ConstantBuffers = UINT(Container.ConstantBuffers.size());
		desc->BoundResources = UINT(Container.Resources.size());
		desc->InputParameters = UINT(Container.Inputs.size());
		desc->OutputParameters = UINT(Container.Outputs.size());
		desc->InstructionCount = Container.InstructionCount;
		return S_OK;
	}
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByIndex(UINT index) override
	{
		return index < Buffers.size() ? static_cast<ID3D12ShaderReflectionConstantBuffer*>(Buffers[index].get())
									  : FReflectionConstantBuffer::Null();
	}
	ID3D12ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByName(LPCSTR name) override
	{
		// A null name skips the loop and yields the placeholder; the first buffer with a matching
		// name wins.
		for (size_t i = 0; name && i < Buffers.size(); ++i)
			if (Container.ConstantBuffers[i].Name == name)
				return Buffers[i].get();
		return FReflectionConstantBuffer::Null();
	}
	HRESULT STDMETHODCALLTYPE GetResourceBindingDesc(UINT index, D3D12_SHADER_INPUT_BIND_DESC* desc) override
	{
		if (desc == nullptr || index >= Container.Resources.size())
			return E_INVALIDARG;
		const FShaderResourceInfo& r = Container.Resources[index];
		desc->Name = r.Name.c_str();
		desc->Type = D3D_SHADER_INPUT_TYPE(r.InputType);
		desc->BindPoint = r.BindPoint;
		desc->BindCount = r.BindCount;
		desc->uFlags = r.Flags;
		desc->ReturnType = D3D_RESOURCE_RETURN_TYPE(r.ReturnType);
		desc->Dimension = D3D_SRV_DIMENSION(r.Dimension);
		desc->NumSamples = r.NumSamples;
		desc->Space = r.Space;
		// uID is simply the position in the container's reflection order.
		desc->uID = index;
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetInputParameterDesc(UINT index, D3D12_SIGNATURE_PARAMETER_DESC* desc) override
	{
		if (desc == nullptr || index >= Container.Inputs.size())
			return E_INVALIDARG;
		FillSignature(Container.Inputs[index], desc);
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetOutputParameterDesc(UINT index, D3D12_SIGNATURE_PARAMETER_DESC* desc) override
	{
		if (desc == nullptr || index >= Container.Outputs.size())
			return E_INVALIDARG;
		FillSignature(Container.Outputs[index], desc);
		return S_OK;
	}
	HRESULT STDMETHODCALLTYPE GetPatchConstantParameterDesc(UINT, D3D12_SIGNATURE_PARAMETER_DESC*) override
	{
		// No patch constant signature is stored, so every index is rejected.
		return E_INVALIDARG;
	}
	ID3D12ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByName(LPCSTR name) override
	{
		// Searches buffers in reflection order and returns the first variable with that name.
		for (const auto& buffer : Buffers)
			if (FReflectionVariable* v = buffer->FindVariable(name))
				return v;
		return FReflectionVariable::Null();
	}
	HRESULT STDMETHODCALLTYPE GetResourceBindingDescByName(LPCSTR name, D3D12_SHADER_INPUT_BIND_DESC* desc) override
	{
		for (size_t i = 0; name && i < Container.Resources.size(); ++i)
			if (Container.Resources[i].Name == name)
				return GetResourceBindingDesc(UINT(i), desc);
		return E_INVALIDARG;
	}
	UINT STDMETHODCALLTYPE GetMovInstructionCount() override { return 0; }
	UINT STDMETHODCALLTYPE GetMovcInstructionCount() override { return 0; }
	UINT STDMETHODCALLTYPE GetConversionInstructionCount() override { return 0; }
	UINT STDMETHODCALLTYPE GetBitwiseInstructionCount() override { return 0; }
	D3D_PRIMITIVE STDMETHODCALLTYPE GetGSInputPrimitive() override { return D3D_PRIMITIVE_UNDEFINED; }
	BOOL STDMETHODCALLTYPE IsSampleFrequencyShader() override { return FALSE; }
	UINT STDMETHODCALLTYPE GetNumInterfaceSlots() override { return 0; }
	HRESULT STDMETHODCALLTYPE GetMinFeatureLevel(D3D_FEATURE_LEVEL*) override { return E_NOTIMPL; }
	UINT STDMETHODCALLTYPE GetThreadGroupSize(UINT* x, UINT* y, UINT* z) override
	{
		if (x)
			*x = Container.ThreadGroupSize[0];
		if (y)
			*y = Container.ThreadGroupSize[1];
		if (z)
			*z = Container.ThreadGroupSize[2];
		// Product of the three sizes: 8, 8, 1 gives 64; non-compute shaders keep 0, 0, 0 and
		// return 0.
		return Container.ThreadGroupSize[0] * Container.ThreadGroupSize[1] * Container.ThreadGroupSize[2];
	}
	UINT64 STDMETHODCALLTYPE GetRequiresFlags() override { return 0; }

private:
	FShaderContainer Container;
	std::vector<std::unique_ptr<FReflectionConstantBuffer>> Buffers;
};
} // namespace

// Clears *ppReflector before anything else, so each failure leaves it null; the interface is
// checked before parsing, so a bad request never parses the container.
HRESULT WINAPI D3DReflect(LPCVOID pSrcData, SIZE_T SrcDataSize, REFIID pInterface, void** ppReflector)
{
	if (ppReflector == nullptr)
		return E_INVALIDARG;
	*ppReflector = nullptr;
	if (pInterface != IID_ID3D12ShaderReflection)
		return E_NOINTERFACE;
	FShaderContainer container;
	// Any parse failure, size or truncation included, is reported as E_INVALIDARG with nothing
	// allocated.
	if (!ParseShaderContainer(pSrcData, SrcDataSize, container))
		return E_INVALIDARG;
	// Non-throwing new turns an allocation failure into E_OUTOFMEMORY; the container is moved in,
	// so no SPIR-V copy is made.
	FShaderReflection* reflection = new (std::nothrow) FShaderReflection(std::move(container));
	if (reflection == nullptr)
		return E_OUTOFMEMORY;
	*ppReflector = static_cast<ID3D12ShaderReflection*>(reflection);
	return S_OK;
}

HRESULT WINAPI D3DGetBlobPart(LPCVOID pSrcData, SIZE_T SrcDataSize, D3D_BLOB_PART Part, UINT Flags, ID3DBlob** ppPart)
{
	if (ppPart == nullptr)
		return E_INVALIDARG;
	*ppPart = nullptr;
	// Only non-container input is told apart, by E_INVALIDARG; a valid container still returns
	// E_FAIL with *ppPart null, for any Part or Flags.
	if (!IsShaderContainer(pSrcData, SrcDataSize))
		return E_INVALIDARG;
	return E_FAIL;
}
