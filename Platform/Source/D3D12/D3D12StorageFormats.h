#pragma once

// Storage images (and typed UAV buffers) a shader declares without a format, on a device that
// cannot read them (or write them) so: the module must declare a format, and Vulkan converts
// by the declared one, so it is the format of the view bound. A pipeline with such images has
// one variant per set of bound view formats, made on first use.
//
// Not handled: a view format SPIR-V has no image format for (BGR-ordered, 5- and 4-bit packed,
// A8), and an array of such images bound to views of different formats: draws and dispatches
// reading them are refused, saying so.

#include "D3D12/D3D12Common.h"
#include "D3D12/D3D12SpirvRewrite.h"

#include <string>

class FD3D12Device;
class FD3D12PipelineState;
struct FD3D12RootState;
struct FShaderBinding;

// The SPIR-V image format of a storage view's format, and the element type it has ('f', 'i',
// 'u'); 0 when SPIR-V has none.
uint32_t GetSpirvStorageFormat(DXGI_FORMAT format, char& element);

// A storage image of a pipeline stage that needs a declared format on this device.
struct FStorageFormatSlot
{
    uint32_t Binding = 0; // index into the pipeline's bindings
    uint32_t Stage = 0;   // index of the stage's module
    FSpirvStorageImage Image;
};

// Formats are keyed by 6 bits a slot (SPIR-V's image formats are below 64); variants are
// bounded per pipeline: pipelines recorded may not be destroyed before the pipeline state.
constexpr uint32_t kMaxStorageFormatSlots = 10;
constexpr uint32_t kMaxStorageFormatVariants = 64;

// Finds the storage images of a stage's module that need a declared format (bindings: the
// pipeline's, with the sets of the module) and gives the module the formats of null views (R32
// of the element type, what a pipeline without views bound declares). The module before that
// goes to source, for the variants. Null when done, otherwise why the pipeline cannot be made.
const char* PrepareStorageFormats(FD3D12Device* device, const std::vector<FShaderBinding>& bindings, uint32_t stage,
    std::vector<uint32_t>& spirv, std::vector<uint32_t>& source, std::vector<FStorageFormatSlot>& slots);

// The key of the slots' formats without views (the pipeline made at creation).
uint64_t GetDefaultStorageFormatKey(const std::vector<FStorageFormatSlot>& slots);

// Where a view that cannot be read through a declared format is bound, and its format.
struct FStorageFormatRefusal
{
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
    uint32_t Parameter = 0;  // root parameter of the table
    uint32_t Descriptor = 0; // descriptor of the table
};

// The key of the formats of the views the root arguments bind to the slots. Null when done,
// otherwise why the views cannot be read through a declared format (and where, in refusal).
// No allocation.
const char* GetStorageFormatKey(const FD3D12PipelineState& state, const FD3D12RootState& root, uint64_t& key, FStorageFormatRefusal& refusal);

// The refusal's reason with its numbers, for the list's refusal message.
std::string DescribeStorageFormatRefusal(const char* reason, const FStorageFormatRefusal& refusal);

// The stage's module (its source) with the key's formats declared; false when it cannot be.
bool DeclareStorageFormatsOfKey(const FD3D12Device* device, const std::vector<FStorageFormatSlot>& slots, uint32_t stage, uint64_t key,
    std::vector<uint32_t>& spirv);

// Whether the layer reads storage views of the format in shaders on this device (Direct3D's
// typed UAV loads): through the view's format where the device reads without one, through a
// declared format otherwise.
bool CanLoadTypedStorage(FD3D12Device* device, DXGI_FORMAT format);
