#pragma once

#include "Core/NameKey.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIShadersLibrary.h"

#include <directx/d3d12.h>

#include <string>
#include <vector>

class FRHIContext;
class FRHITextureSampler;
struct FRHIDescriptorHeapRange;

enum FRHIVarType : uint32_t
{
    FRHIVT_Unknown = 0,
    FRHIVT_Bool = 1,
    FRHIVT_UInt8 = 3,
    FRHIVT_Int32 = 7,
    FRHIVT_UInt32 = 8,
    FRHIVT_Float = 9,
    FRHIVT_Double = 12,
    FRHIVT_Matrix4x4 = 13,
    FRHIVT_Sampler = 40,
    FRHIVT_Buffer = 50,
    FRHIVT_Texture1D = 57,
    FRHIVT_Texture1DArray = 58,
    FRHIVT_Texture2D = 59,
    FRHIVT_Texture2DMS = 60,
    FRHIVT_Texture2DArray = 61,
    FRHIVT_Texture2DMSArray = 62,
    FRHIVT_TextureCubemap = 63,
    FRHIVT_TextureCubemapArray = 64,
    FRHIVT_Texture3D = 65,
    FRHIVT_RWResource = 72,
};

enum FRHIShaderModel : uint32_t
{
    FRHISM_SM50 = 0xDEADF00D,
    FRHISM_SM51 = 0xBAADF00D,
    FRHISM_SM60 = 0xDAADBAAD,
    FRHISM_SM61 = 0xBAADB00B,
};

struct FRHIShaderParameter
{
    const char* Name = nullptr;
    const char* SecondName = nullptr;
    FNameKey Key = 0;
    uint32_t Type = FRHIVT_Unknown;
    uint8_t ComponentCount = 0;
    uint16_t ElementCount = 0;
    uint32_t ByteSize = 0;
    uint32_t OffsetOrRegister = 0;
    uint8_t ConstantBufferSlot = 255;
};

// A parameter as AddParameters receives it: the fields of FRHIShaderParameter with the two
// names as strings (empty = none).
struct FRHIShaderParameterDesc
{
    std::string Name;
    std::string SecondName;
    FNameKey Key = 0;
    uint32_t Type = FRHIVT_Unknown;
    uint8_t ComponentCount = 0;
    uint16_t ElementCount = 0;
    uint32_t ByteSize = 0;
    uint32_t OffsetOrRegister = 0;
    uint8_t ConstantBufferSlot = 255;
};

inline bool IsConstantValueType(uint32_t type) { return type >= 1 && type <= 13; }
inline bool IsSamplerType(uint32_t type) { return type >= 40 && type <= 47; }
inline bool IsShaderResourceType(uint32_t type) { return type >= 50 && type <= 65; }

// One compiled shader stage with what reflection learned about it: its parameters sorted by
// name key, its signatures, the template of its binding state and its used-slot counts.
class FRHIBaseShader : public FRHIResource
{
public:
    FRHIBaseShader(int32_t type, FRHIDevice* device);
    ~FRHIBaseShader() override;

    bool CompileFromSource(const char* source, const char* entryPoint, const char* prefix, uint32_t shaderModel);
    bool SetBytecode(const void* bytes, size_t count);
    bool Reflect(bool createBuffers, int32_t registerSpace);
    // The root-signature part of the bytecode, or null (with a reference).
    ID3DBlob* GetRootSignaturePart() const;

    // Used while the ray shaders of one set are given one layout: fills the template's empty
    // constant-buffer slots, and appends the parameters whose key the table lacks.
    virtual FRHIBaseShaderCB* AddConstantBuffers(const FRHIBaseShaderCB::FConstantBufferSlot slots[FRHIBaseShaderCB::MaxConstantBuffers],
        bool createBuffers);
    virtual void AddParameters(const std::vector<FRHIShaderParameterDesc>& parameters);
    // Library shaders: the library and the export's unique name (empty otherwise).
    FRHIShadersLibrary* GetLibrary() const { return Library.Get(); }
    const std::wstring& GetExportName() const { return ExportName; }

    void CreateBindingState(FComPointer<FRHIBaseShaderCB>& out) const;
    void ResetBindingState(FComPointer<FRHIBaseShaderCB>& state) const;

    int32_t FindParameter(FNameKey key) const;
    // Setters by key: the value's bytes as they are (no conversion between floats and
    // integers), cut to the variable's byte size. A key the shader lacks, or one of a
    // resource or sampler, changes nothing.
    void SetFloat(FNameKey key, FRHIBaseShaderCB* state, float value) const;
    void SetInt(FNameKey key, FRHIBaseShaderCB* state, int32_t value) const;
    void SetVector(FNameKey key, FRHIBaseShaderCB* state, const float value[4]) const;
    void SetIntVector(FNameKey key, FRHIBaseShaderCB* state, const int32_t value[4]) const;
    // Copies at most the variable's byte size; null data writes zeroes.
    void SetValueAt(int32_t index, FRHIBaseShaderCB* state, const void* data, uint32_t size) const;
    void SetResourceAt(int32_t index, FRHIBaseShaderCB* state, FRHIResource* resource) const;
    void SetResource(FNameKey key, FRHIBaseShaderCB* state, FRHIResource* resource) const;
    void SetSamplerAt(int32_t index, FRHIBaseShaderCB* state, FRHITextureSampler* sampler) const;
    void SetSampler(FNameKey key, FRHIBaseShaderCB* state, FRHITextureSampler* sampler) const;
    void SetResourceArray(FNameKey key, FRHIBaseShaderCB* state, FRHIResource* const* resources, uint32_t count) const;

    const std::vector<uint8_t>& GetBytecode() const { return Bytecode; }
    const std::string& GetCompileErrors() const { return CompileErrors; }
    const FRHIBaseShaderCB* GetTemplate() const { return Template.Get(); }
    const std::vector<FRHIShaderParameter>& GetParameters() const { return Parameters; }
    const std::vector<FRHIShaderParameter>& GetInputSignature() const { return InputSignature; }
    const std::vector<FRHIShaderParameter>& GetOutputSignature() const { return OutputSignature; }
    uint32_t GetConstantBufferCount() const { return ConstantBufferCount; }
    uint32_t GetResourceCount() const { return ResourceCount; }
    uint32_t GetUAVCount() const { return UAVCount; }
    uint32_t GetSamplerCount() const { return SamplerCount; }

    // Binds this stage's slots (root constant buffers and its three tables) for a draw or a
    // dispatch; the ranges are allocated by the caller, the offsets are this stage's.
    void BindStageDescriptors(FRHIContext* context, FRHIBaseShaderCB* state, uint32_t rootBase, bool graphics,
        const FRHIDescriptorHeapRange& resourceRange, uint32_t resourceOffset, const FRHIDescriptorHeapRange& samplerRange,
        uint32_t samplerOffset, uint32_t resourceState) const;

protected:
    const char* InternName(const char* text);
    void PackNames();
    void ReportReflectionFailure(const char* stageName);
    void ConstructFromBytecode(const void* bytes, size_t size, const char* message);
    // Takes the export of this shader's kind from the library; nothing when it is missing.
    void ConstructFromLibrary(FRHIShadersLibrary* library, const char* exportName, const char* message);
    // The reflection of a library shader's function (with the function, valid while the
    // reflection lives); false when the library has no such part or function.
    bool OpenLibraryReflection(ID3D12ShaderReflection** reflection, ID3D12FunctionReflection** function) const;
    // One input-signature record per parameter of the function.
    void AppendFunctionParameters(ID3D12FunctionReflection* function);
    void UpdateUsedCounts();
    void ConstructFromSource(const char* source, const char* entryPoint, uint32_t shaderModel, const char* prefix,
        const char* message);

    std::vector<char*> InternedNames;
    char* PackedNames = nullptr;
    std::vector<uint8_t> Bytecode;
    std::string CompileErrors;
    FComPointer<FRHIBaseShaderCB> Template;
    std::vector<FRHIShaderParameter> Parameters;
    std::vector<FRHIShaderParameter> InputSignature;
    std::vector<FRHIShaderParameter> OutputSignature;
    uint32_t ConstantBufferCount = 0;
    uint32_t ResourceCount = 0;
    uint32_t UAVCount = 0;
    uint32_t SamplerCount = 0;
    FComPointer<FRHIShadersLibrary> Library;
    std::wstring ExportName;
};

// Appends the seven root parameters of one stage: b0-b3 as root views, then the tables of
// t0-t63, u0-u7 and s0-s15. The three ranges belong to the caller and must outlive the
// serialisation.
void AppendStageRootParameters(std::vector<D3D12_ROOT_PARAMETER1>& parameters, D3D12_DESCRIPTOR_RANGE1& srvRange,
    D3D12_DESCRIPTOR_RANGE1& uavRange, D3D12_DESCRIPTOR_RANGE1& samplerRange, D3D12_SHADER_VISIBILITY visibility,
    int32_t registerSpace);

#define FWS_DECLARE_SHADER_STAGE(ClassName)                                                                           \
    class ClassName : public FRHIBaseShader                                                                           \
    {                                                                                                                 \
    public:                                                                                                           \
        ClassName(FRHIDevice* device, const char* source, const char* entryPoint, uint32_t shaderModel);             \
        ClassName(FRHIDevice* device, const void* bytes, size_t size);                                               \
        ClassName(FRHIDevice* device, FRHIShadersLibrary* library, const char* exportName);                          \
    };

FWS_DECLARE_SHADER_STAGE(FRHIVertexShader)
FWS_DECLARE_SHADER_STAGE(FRHIFragmentShader)
FWS_DECLARE_SHADER_STAGE(FRHIGeometryShader)
FWS_DECLARE_SHADER_STAGE(FRHIDomainShader)
FWS_DECLARE_SHADER_STAGE(FRHIHullShader)

#undef FWS_DECLARE_SHADER_STAGE

// Resolves the includes of shaders compiled from source through the application's file
// system; the base folder is prefixed to every name.
class FRHIIncludeHandler : public ID3DInclude
{
public:
    explicit FRHIIncludeHandler(const char* baseFolder = "") : BaseFolder(baseFolder ? baseFolder : "") {}
    virtual ~FRHIIncludeHandler() = default;

    HRESULT STDMETHODCALLTYPE Open(D3D_INCLUDE_TYPE includeType, LPCSTR fileName, LPCVOID parentData, LPCVOID* data,
        UINT* byteCount) override;
    HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override;

private:
    std::string BaseFolder;
};
