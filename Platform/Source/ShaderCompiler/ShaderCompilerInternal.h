#pragma once

// Pieces shared by the compiler, the SPIR-V post-processing and the reflection objects.

#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

// Reference counting and QueryInterface of the module's COM objects, over the interface
// they implement.
template <typename Base> class TComObject : public Base
{
public:
	virtual ~TComObject() = default;

	ULONG STDMETHODCALLTYPE AddRef() override { return ++References; }
	ULONG STDMETHODCALLTYPE Release() override
	{
		const ULONG left = --References;
		if (left == 0)
			delete this;
		return left;
	}

protected:
	// Hands out this object for IUnknown or when the caller knows riid is an interface of it.
	HRESULT Answer(REFIID riid, void** object, bool known)
	{
		if (object == nullptr)
			return E_POINTER;
		if (riid == IID_IUnknown || known)
		{
			AddRef();
			*object = static_cast<Base*>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}

private:
	std::atomic<ULONG> References { 1 };
};

// A blob holding a copy of the bytes (null data gives a zero-filled blob).
HRESULT CreateBlobFromBytes(const void* data, size_t size, ID3DBlob** blob);

// What glslang's HLSL extensions told us, read from the SPIR-V before they are removed.
struct FSpirvHlslInfo
{
	std::map<uint32_t, std::string> Semantics;  // interface variable id -> "TEXCOORD0"
	std::map<uint32_t, uint32_t> CounterBuffers; // buffer variable id -> its counter variable id
	std::map<std::string, uint32_t> ImageFormats; // storage image name -> declared spv::ImageFormat
	std::set<std::string> UnboundedArrays;       // resources declared as T name[] (bind count 0)
	// constant buffer, tbuffer or structured buffer (its instance name, "" for one without) ->
	// names of members declared bool ("@data" for a structured buffer of bool elements)
	std::map<std::string, std::set<std::string>> BoolMembers;
};

// Reads the semantic and counter-buffer decorations, then removes them and their extensions
// (Vulkan drivers need not know SPV_GOOGLE_hlsl_functionality1).
FSpirvHlslInfo StripHlslDecorations(std::vector<uint32_t>& spirv);

// Makes a module that copies textures or samplers into function variables (glslang does for
// those handed to a function) legal for Vulkan: the calls inlined, the copies' loads given
// the stored value, the copies removed. Modules without such copies are left as they are.
// False when a texture, sampler or array of them is still kept in a function or private
// variable (one assigned twice, for one): Vulkan forbids such a module, and not every
// validator says so while drivers crash on it; the module is then left as it was.
bool LegaliseOpaqueLocals(std::vector<uint32_t>& spirv);

// Where in the source a module that LegaliseOpaqueLocals refuses keeps a texture or sampler
// in a variable: the module compiled again with line information (OpLine) gives the line of
// the assignment that keeps it, and the function whose definition precedes that line.
struct FSpirvSourceLocation
{
	std::string File;
	uint32_t Line = 0;
	std::string Function;
};
bool LocateOpaqueLocal(const std::vector<uint32_t>& spirv, FSpirvSourceLocation& where);

// Rewrites the member offsets of constant buffers to HLSL's packing (a value after an array
// or a structure fills its last register when it fits; glslang starts a new one).
void PackConstantBuffersAsHlsl(std::vector<uint32_t>& spirv);

// Rewrites the Binding decoration of a variable; false when the variable has none.
bool SetSpirvBinding(std::vector<uint32_t>& spirv, uint32_t variableId, uint32_t binding);

// Gives an image variable its own image type with the given SPIR-V image format (and
// retypes the loads of it). False when the variable is not a plain storage image.
bool SetSpirvImageFormat(std::vector<uint32_t>& spirv, uint32_t variableId, uint32_t spirvImageFormat);

// SPIR-V image format (spv::ImageFormat) of a format name as HLSL's vk::image_format writes
// it ("rgba8", "r32f", ...); 0 (Unknown) when the name is not a format.
uint32_t SpirvImageFormatFromName(const std::string& name);

// Vulkan format (VkFormat value) of a SPIR-V image format; 0 for Unknown.
uint32_t VulkanFormatFromSpirvImageFormat(uint32_t spirvImageFormat);

// Fills the container's reflection from the SPIR-V (stage, entry point and SPIR-V already
// set in it). On failure returns false with a message in error.
bool ReflectSpirv(FShaderContainer& container, const FSpirvHlslInfo& hlslInfo, std::string& error);
