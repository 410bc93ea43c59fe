#pragma once

// The "bytecode" our D3DCompile produces: a small container holding the SPIR-V of one
// entry point plus the reflection the engine and the Direct3D 12 layer read. Values of
// Direct3D enumerations are stored as plain integers (the comments name the enumeration),
// so this header needs no Windows or Vulkan header.
//
// Register mapping, fixed for every shader: HLSL register space N is Vulkan descriptor
// set N, and a register rK of class r is binding K + the class base below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// First binding of each register class and the number of registers a class may use.
constexpr uint32_t kShaderBindingBaseCBuffer = 0;   // b0..b15   -> bindings 0..15
constexpr uint32_t kShaderBindingBaseSampler = 16;  // s0..s15   -> bindings 16..31
constexpr uint32_t kShaderBindingBaseUAV = 32;      // u0..u63   -> bindings 32..95
constexpr uint32_t kShaderBindingBaseTexture = 96;  // t0..t127  -> bindings 96..223
// The hidden counter of an append/consume/counter structured buffer at uN (a storage buffer
// holding one uint) is bound at this base + N.
constexpr uint32_t kShaderBindingBaseUAVCounter = 224; // u0..u63 counters -> bindings 224..287
constexpr uint32_t kShaderRegisterCountCBuffer = 16;
constexpr uint32_t kShaderRegisterCountSampler = 16;
constexpr uint32_t kShaderRegisterCountUAV = 64;
constexpr uint32_t kShaderRegisterCountTexture = 128;

constexpr uint32_t kShaderContainerMagic = 0x43535746; // "FWSC" little-endian
constexpr uint32_t kShaderContainerVersion = 1;
constexpr uint32_t kShaderNoLocation = 0xFFFFFFFFu;

// Stage values are those of D3D12_SHADER_VERSION_TYPE.
enum EShaderStage : uint32_t
{
	SS_Pixel = 0,
	SS_Vertex = 1,
	SS_Geometry = 2,
	SS_Hull = 3,
	SS_Domain = 4,
	SS_Compute = 5,
};

struct FShaderTypeInfo
{
	uint32_t Class = 0;    // D3D_SHADER_VARIABLE_CLASS
	uint32_t Type = 0;     // D3D_SHADER_VARIABLE_TYPE
	uint32_t Rows = 0;
	uint32_t Columns = 0;
	uint32_t Elements = 0; // array length, 0 when not an array
	uint32_t Members = 0;  // structure member count
	std::string Name;      // HLSL type name, e.g. "float4x4"
};

struct FShaderVariableInfo
{
	std::string Name;
	uint32_t StartOffset = 0; // bytes from the start of the buffer
	uint32_t Size = 0;        // bytes, HLSL packing (the last array element is not padded)
	uint32_t Flags = 0;       // D3D_SHADER_VARIABLE_FLAGS (D3D_SVF_USED = 2)
	FShaderTypeInfo Type;
};

struct FShaderConstantBufferInfo
{
	std::string Name;
	uint32_t Type = 0;  // D3D_CBUFFER_TYPE: 0 cbuffer, 1 tbuffer, 3 resource bind info (structured buffers)
	uint32_t Size = 0;  // bytes; a cbuffer's size is rounded up to 16, a structured buffer's is its stride
	uint32_t Flags = 0; // D3D_SHADER_CBUFFER_FLAGS
	std::vector<FShaderVariableInfo> Variables;
};

struct FShaderResourceInfo
{
	std::string Name;
	uint32_t InputType = 0;       // D3D_SHADER_INPUT_TYPE
	uint32_t Dimension = 0;       // D3D_SRV_DIMENSION (UAVs use the same numbering as D3D reflection)
	uint32_t ReturnType = 0;      // D3D_RESOURCE_RETURN_TYPE of typed textures/buffers, 0 otherwise
	uint32_t NumSamples = 0;      // structure stride for structured buffers, 0xFFFFFFFF for textures
	uint32_t Flags = 0;           // D3D_SHADER_INPUT_FLAGS (component count bits for typed resources)
	char RegisterClass = 't';     // 'b', 't', 'u' or 's'
	uint32_t BindPoint = 0;       // register number
	uint32_t BindCount = 1;       // array size; 0 for an unbounded array
	uint32_t Space = 0;           // register space
	uint32_t VulkanSet = 0;
	uint32_t VulkanBinding = 0;
	uint32_t VulkanDescriptorType = 0; // VkDescriptorType
	uint32_t StorageFormat = 0;   // VkFormat of a storage image / texel buffer, 0 (undefined) otherwise
	bool UsedForComparison = false; // a texture the shader also samples with depth comparison
	uint32_t CounterBinding = 0xFFFFFFFFu; // Vulkan binding of an append/consume/counter buffer's counter
};

struct FShaderSignatureElement
{
	std::string SemanticName;  // as written in HLSL (system values as "SV_Position" etc.)
	uint32_t SemanticIndex = 0;
	uint32_t Register = 0;     // D3D signature register
	uint32_t SystemValueType = 0; // D3D_NAME
	uint32_t ComponentType = 0;   // D3D_REGISTER_COMPONENT_TYPE
	uint8_t Mask = 0;             // components present (x = 1, y = 2, z = 4, w = 8)
	uint8_t ReadWriteMask = 0;
	uint32_t Stream = 0;
	uint32_t VulkanLocation = kShaderNoLocation; // kShaderNoLocation for built-ins (system values)
	uint32_t SpirvId = 0;         // id of the SPIR-V interface variable
};

struct FShaderContainer
{
	uint32_t Stage = SS_Vertex;    // EShaderStage
	uint32_t ShaderModel = 0x50;   // major << 4 | minor of the target profile, e.g. 0x51 for *_5_1
	std::string EntryPoint;        // entry point name inside the SPIR-V module
	std::vector<uint32_t> Spirv;
	std::vector<FShaderConstantBufferInfo> ConstantBuffers; // in D3D reflection order
	std::vector<FShaderResourceInfo> Resources;             // in D3D reflection order
	std::vector<FShaderSignatureElement> Inputs;
	std::vector<FShaderSignatureElement> Outputs;
	uint32_t ThreadGroupSize[3] = { 0, 0, 0 };             // compute shaders only
	uint32_t InstructionCount = 0; // SPIR-V instruction count, informative
};

// True when data is a well-formed container; out is filled only then. Every size, count
// and offset inside the data is checked against what remains.
bool ParseShaderContainer(const void* data, size_t size, FShaderContainer& out);

// Serialises a container; ParseShaderContainer(WriteShaderContainer(c)) gives c back.
std::vector<uint8_t> WriteShaderContainer(const FShaderContainer& container);

// True when the bytes begin with the container magic (cheap check, no full parse).
bool IsShaderContainer(const void* data, size_t size);

// Stages are linked by semantic: gives each input of the consumer (the next stage) the Vulkan
// location of the producer's output with the same semantic name and index, in the
// consumer's SPIR-V and its signature; inputs the producer lacks move past the producer's
// locations. False (consumer unchanged) when the consumer's SPIR-V cannot be patched.
bool MatchInputLocations(const FShaderContainer& producer, FShaderContainer& consumer);
