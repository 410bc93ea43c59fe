// Reflection of glslang's SPIR-V through SPIRV-Cross, expressed the way D3D reflection
// describes a shader.

#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <spirv_cross/spirv_cross_c.h>
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace
{
// Owns the SPIRV-Cross context; destroying the context releases everything created from it (the
// parsed IR, the compiler and the resource lists), so none of those may be used after the owner
// goes out of scope. ReflectSpirv checks Context for null before using it.
class FCrossContext
{
public:
	FCrossContext() { spvc_context_create(&Context); }
	~FCrossContext()
	{
		if (Context)
			spvc_context_destroy(Context);
	}
	spvc_context Context = nullptr;
};

// Carries the compiler and the output state through one reflection pass. Container, Info and Error
// are references, so the reflector must not outlive them, and Error is the only failure text the
// caller sees when a method returns false.
struct FReflector
{
	spvc_compiler Compiler = nullptr;
	FShaderContainer& Container;
	const FSpirvHlslInfo& Info;
	std::string& Error;

	spvc_type Type(spvc_type_id id) const { return spvc_compiler_get_type_handle(Compiler, id); }
	// SPIRV-Cross gives 0 for a decoration that is absent, so a 0 here cannot tell an absent
	// decoration from one set to 0. HasDecoration is used wherever 0 is a valid value, such as
	// Location.
	uint32_t Decoration(uint32_t id, SpvDecoration d) const { return spvc_compiler_get_decoration(Compiler, id, d); }
	bool HasDecoration(uint32_t id, SpvDecoration d) const { return spvc_compiler_has_decoration(Compiler, id, d); }

	// Product of the array dimensions; 0 when one of them is unsized.
	uint32_t ArrayElements(spvc_type t, unsigned firstDimension = 0) const
	{
		// Dimensions below firstDimension are skipped. For float a[3][4] the loop gives 3 * 4 =
		// 12.
		uint32_t count = 1;
		const unsigned dims = spvc_type_get_num_array_dimensions(t);
		for (unsigned d = firstDimension; d < dims; ++d)
		{
			if (!spvc_type_array_dimension_is_literal(t, d))
				return 1; // specialisation-constant size: treat as one
			const uint32_t n = spvc_type_get_array_dimension(t, d);
			// A runtime-sized dimension makes the whole result 0, whatever the other dimensions
			// are.
			if (n == 0)
				return 0;
			count *= n;
		}
		return count;
	}

	// 16-bit SPIR-V types are reported as D3D's min16 types. Anything unlisted, such as structs or
	// 64-bit integers, becomes D3D_SVT_VOID.
	static uint32_t VariableType(spvc_basetype base)
	{
		switch (base)
		{
		case SPVC_BASETYPE_BOOLEAN: return D3D_SVT_BOOL;
		case SPVC_BASETYPE_INT32: return D3D_SVT_INT;
		case SPVC_BASETYPE_UINT32: return D3D_SVT_UINT;
		case SPVC_BASETYPE_FP32: return D3D_SVT_FLOAT;
		case SPVC_BASETYPE_FP64: return D3D_SVT_DOUBLE;
		case SPVC_BASETYPE_UINT8: return D3D_SVT_UINT8;
		case SPVC_BASETYPE_FP16: return D3D_SVT_MIN16FLOAT;
		case SPVC_BASETYPE_INT16: return D3D_SVT_MIN16INT;
		case SPVC_BASETYPE_UINT16: return D3D_SVT_MIN16UINT;
		default: return D3D_SVT_VOID;
		}
	}

	// HLSL spelling of a scalar type, used as the stem of vector and matrix names. Unlike
	// VariableType, any unlisted base (FP32 included) falls back to "float".
	static const char* ScalarName(spvc_basetype base)
	{
		switch (base)
		{
		case SPVC_BASETYPE_BOOLEAN: return "bool";
		case SPVC_BASETYPE_INT32: return "int";
		case SPVC_BASETYPE_UINT32: return "uint";
		case SPVC_BASETYPE_FP64: return "double";
		case SPVC_BASETYPE_FP16: return "min16float";
		case SPVC_BASETYPE_INT16: return "min16int";
		case SPVC_BASETYPE_UINT16: return "min16uint";
		case SPVC_BASETYPE_UINT8: return "uint8_t";
		default: return "float";
		}
	}

	// Type of member `index` of struct `parentId` (glslang: HLSL floatRxC is a SPIR-V matrix
	// of R columns of C components; HLSL row_major is decorated ColMajor). boolMembers: the
	// names of the struct's members declared bool, which the SPIR-V stores as uint.
	FShaderTypeInfo DescribeMember(spvc_type_id parentId, unsigned index, const std::set<std::string>* boolMembers) const
	{
		spvc_type parent = Type(parentId);
		const spvc_type_id memberId = spvc_type_get_member_type(parent, index);
		spvc_type t = Type(memberId);
		FShaderTypeInfo info;
		const spvc_basetype base = spvc_type_get_basetype(t);
		// Elements is 0 for a non-array member, so "not an array" differs from an array of one. An
		// unsized array also gives 0, through ArrayElements.
		const uint32_t elements = spvc_type_get_num_array_dimensions(t) ? ArrayElements(t) : 0;
		info.Elements = elements;
		// For a struct member, Columns carries the declared size in 4-byte words (a 24-byte struct
		// gives 6), and Name is the struct type's name, or empty when it has none.
		if (base == SPVC_BASETYPE_STRUCT)
		{
			const spvc_type_id structId = spvc_type_get_base_type_id(t);
			info.Class = D3D_SVC_STRUCT;
			info.Type = D3D_SVT_VOID;
			info.Rows = 1;
			size_t size = 0;
			spvc_compiler_get_declared_struct_size(Compiler, Type(structId), &size);
			info.Columns = uint32_t(size / 4);
			info.Members = spvc_type_get_num_member_types(Type(structId));
			const char* name = spvc_compiler_get_name(Compiler, structId);
			info.Name = name ? name : "";
			return info;
		}
		const uint32_t columns = spvc_type_get_columns(t);
		const uint32_t vecsize = spvc_type_get_vector_size(t);
		info.Type = VariableType(base);
		info.Name = ScalarName(base);
		const char* memberName = spvc_compiler_get_member_name(Compiler, parentId, index);
		// The SPIR-V stores bool members as uint, so the name list from the HLSL side restores
		// bool. An unnamed member is looked up as the empty string.
		if (boolMembers != nullptr && boolMembers->count(memberName ? memberName : ""))
		{
			info.Type = D3D_SVT_BOOL;
			info.Name = "bool";
		}
		// In SPIR-V terms, columns is the HLSL row count. An HLSL float3x4 arrives as 3 columns of
		// 4 components and comes out as Rows 3, Columns 4, Name "float3x4".
		if (columns > 1)
		{
			// Under the glslang convention above, a member with no RowMajor decoration was
			// row_major in HLSL, so it is reported as D3D_SVC_MATRIX_ROWS.
			const bool hlslRowMajor = !spvc_compiler_has_member_decoration(Compiler, parentId, index, SpvDecorationRowMajor);
			info.Class = hlslRowMajor ? D3D_SVC_MATRIX_ROWS : D3D_SVC_MATRIX_COLUMNS;
			info.Rows = columns;
			info.Columns = vecsize;
			info.Name += std::to_string(columns) + "x" + std::to_string(vecsize);
		}
		else if (vecsize > 1)
		{
			info.Class = D3D_SVC_VECTOR;
			info.Rows = 1;
			info.Columns = vecsize;
			info.Name += std::to_string(vecsize);
		}
		else
		{
			info.Class = D3D_SVC_SCALAR;
			info.Rows = 1;
			info.Columns = 1;
		}
		return info;
	}

	// Size as D3D counts it: the last array element, the last matrix register and a structure
	// are not padded to 16 bytes.
	uint32_t MemberSize(spvc_type_id parentId, unsigned index) const
	{
		spvc_type parent = Type(parentId);
		spvc_type t = Type(spvc_type_get_member_type(parent, index));
		const spvc_basetype base = spvc_type_get_basetype(t);
		uint32_t elementSize = 0;
		// Recursive: the size is the largest offset plus member size over all members. For struct
		// { float3 a; float b; } with b at offset 12, that is max(0 + 12, 12 + 4) = 16.
		if (base == SPVC_BASETYPE_STRUCT)
		{
			// Up to the end of its last member: HLSL does not pad a structure to a whole
			// register, and the next value may start in that register.
			const spvc_type_id structId = spvc_type_get_base_type_id(t);
			spvc_type structType = Type(structId);
			for (unsigned m = 0; m < spvc_type_get_num_member_types(structType); ++m)
			{
				unsigned offset = 0;
				spvc_compiler_type_struct_member_offset(Compiler, structType, m, &offset);
				elementSize = std::max(elementSize, offset + MemberSize(structId, m));
			}
		}
		else
		{
			// std::max keeps the per-component size at one byte or more when the bit width is
			// below 8.
			const uint32_t bytes = std::max(1u, spvc_type_get_bit_width(t) / 8);
			const uint32_t columns = spvc_type_get_columns(t);
			const uint32_t vecsize = spvc_type_get_vector_size(t);
			if (columns > 1)
			{
				// If the stride query fails, 16 bytes is assumed. Only the last register counts
				// its real width: three SPIR-V columns of 4 floats without RowMajor give (3 - 1) *
				// 16 + 4 * 4 = 48.
				unsigned stride = 16;
				spvc_compiler_type_struct_member_matrix_stride(Compiler, parent, index, &stride);
				if (spvc_compiler_has_member_decoration(Compiler, parentId, index, SpvDecorationRowMajor))
					elementSize = (vecsize - 1) * stride + columns * bytes;
				else
					elementSize = (columns - 1) * stride + vecsize * bytes;
			}
			else
				elementSize = vecsize * bytes;
		}
		// Only the last array element is unpadded. For float a[4] with an array stride of 16 the
		// size is (4 - 1) * 16 + 4 = 52; an unsized array counts as a single element.
		if (spvc_type_get_num_array_dimensions(t) == 0)
			return elementSize;
		const uint32_t elements = ArrayElements(t);
		unsigned stride = 0;
		spvc_compiler_type_struct_member_array_stride(Compiler, parent, index, &stride);
		return elements == 0 ? elementSize : (elements - 1) * stride + elementSize;
	}

	bool ReflectConstantBuffer(const spvc_reflected_resource& r, FShaderConstantBufferInfo& cb) const
	{
		spvc_type block = Type(r.base_type_id);
		size_t declared = 0;
		// A block whose declared size SPIRV-Cross cannot compute gives false, and no variables are
		// recorded.
		if (spvc_compiler_get_declared_struct_size(Compiler, block, &declared) != SPVC_SUCCESS)
			return false;
		cb.Type = D3D_CT_CBUFFER;
		// Rounded up to whole 16-byte registers: a 52-byte block reports 64.
		cb.Size = uint32_t((declared + 15) & ~size_t(15));
		const spvc_buffer_range* ranges = nullptr;
		size_t rangeCount = 0;
		// The active ranges list only the members this entry point reads; their indices decide
		// which variables get D3D_SVF_USED. The return value of the call is not checked.
		spvc_compiler_get_active_buffer_ranges(Compiler, r.id, &ranges, &rangeCount);
		std::set<unsigned> used;
		for (size_t i = 0; i < rangeCount; ++i)
			used.insert(ranges[i].index);

		const std::set<std::string>* boolMembers = BoolMembers(r);
		const unsigned members = spvc_type_get_num_member_types(block);
		for (unsigned i = 0; i < members; ++i)
		{
			FShaderVariableInfo v;
			const char* name = spvc_compiler_get_member_name(Compiler, r.base_type_id, i);
			v.Name = name ? name : "";
			unsigned offset = 0;
			spvc_compiler_type_struct_member_offset(Compiler, block, i, &offset);
			v.StartOffset = offset;
			v.Size = MemberSize(r.base_type_id, i);
			v.Flags = used.count(i) ? D3D_SVF_USED : 0;
			v.Type = DescribeMember(r.base_type_id, i, boolMembers);
			// Each variable must lie inside the rounded size. The test subtracts instead of
			// adding, so a large offset cannot overflow. For StartOffset 60, Size 8 and cb.Size 64
			// it compares 8 > 4 and fails.
			if (v.StartOffset > cb.Size || v.Size > cb.Size - v.StartOffset)
				return false;
			cb.Variables.push_back(std::move(v));
		}
		return true;
	}

	// Names of the members of a buffer declared bool, by the buffer's instance name.
	const std::set<std::string>* BoolMembers(const spvc_reflected_resource& r) const
	{
		// The lookup key is the variable's instance name, not the block type's name. The returned
		// pointer points into Info and is null when the buffer has no bool members.
		const char* instance = spvc_compiler_get_name(Compiler, r.id);
		auto bools = Info.BoolMembers.find(instance ? instance : "");
		return bools == Info.BoolMembers.end() ? nullptr : &bools->second;
	}

	// A structured buffer's record: one "$Element" variable of the element type (the block's
	// only member, its runtime array, which a bool element type names as bool).
	void ReflectStructuredRecord(const spvc_reflected_resource& r, const std::string& name, uint32_t stride)
	{
		// The record is named after the resource and sized to one element, so Size equals the
		// array stride. It goes straight into Container.ConstantBuffers, where the final ordering
		// in ReflectResources places it after every cbuffer.
		FShaderConstantBufferInfo cb;
		cb.Name = name;
		cb.Type = D3D_CT_RESOURCE_BIND_INFO;
		cb.Size = stride;
		FShaderVariableInfo v;
		v.Name = "$Element";
		v.StartOffset = 0;
		v.Size = stride;
		v.Flags = D3D_SVF_USED;
		v.Type = DescribeMember(r.base_type_id, 0, BoolMembers(r));
		v.Type.Elements = 0; // the runtime array is the buffer itself
		cb.Variables.push_back(std::move(v));
		Container.ConstantBuffers.push_back(std::move(cb));
	}

	bool Place(const spvc_reflected_resource& r, FShaderResourceInfo& info, char registerClass, uint32_t base)
	{
		// Space is always the descriptor set. BindPoint is the binding minus the register class
		// base: a binding of base + 3 becomes register 3.
		info.VulkanSet = Decoration(r.id, SpvDecorationDescriptorSet);
		info.VulkanBinding = Decoration(r.id, SpvDecorationBinding);
		info.Space = info.VulkanSet;
		info.RegisterClass = registerClass;
		// A binding below the base cannot belong to this register class. Subtracting would wrap
		// around, so this stops with an error.
		if (info.VulkanBinding < base)
		{
			Error = "error: '" + info.Name + "' has no register of class " + registerClass + "\n";
			return false;
		}
		info.BindPoint = info.VulkanBinding - base;
		spvc_type t = Type(r.type_id);
		// A non-array resource binds one slot and an unsized array gives 0 through ArrayElements.
		// Names listed in UnboundedArrays are forced to 0 even if the SPIR-V gives them a size.
		info.BindCount = spvc_type_get_num_array_dimensions(t) ? ArrayElements(t) : 1;
		if (Info.UnboundedArrays.count(info.Name))
			info.BindCount = 0;
		return true;
	}

	std::string ResourceName(const spvc_reflected_resource& r) const
	{
		std::string name = r.name ? r.name : "";
		// A tbuffer's variable has no name of its own (SPIRV-Cross then makes one up, "_27"):
		// D3D names it as it was declared, which is its block's name.
		const char* variable = spvc_compiler_get_name(Compiler, r.id);
		const char* block = spvc_compiler_get_name(Compiler, r.base_type_id);
		if ((variable == nullptr || *variable == 0) && block != nullptr && *block != 0)
			name = block;
		// D3D reflection calls the global constant buffer "$Globals".
		if (name == "$Global")
			name = "$Globals";
		return name;
	}

	static uint32_t Dimension(spvc_type image)
	{
		const bool arrayed = spvc_type_get_image_arrayed(image);
		const bool ms = spvc_type_get_image_multisampled(image);
		switch (spvc_type_get_image_dimension(image))
		{
		case SpvDim1D: return arrayed ? D3D_SRV_DIMENSION_TEXTURE1DARRAY : D3D_SRV_DIMENSION_TEXTURE1D;
		case SpvDim2D:
			if (ms)
				return arrayed ? D3D_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D_SRV_DIMENSION_TEXTURE2DMS;
			return arrayed ? D3D_SRV_DIMENSION_TEXTURE2DARRAY : D3D_SRV_DIMENSION_TEXTURE2D;
		// A 3D image has no arrayed variant here, so the arrayed flag is ignored. Dimensions not
		// listed, such as subpass data, are reported as unknown.
		case SpvDim3D: return D3D_SRV_DIMENSION_TEXTURE3D;
		case SpvDimCube: return arrayed ? D3D_SRV_DIMENSION_TEXTURECUBEARRAY : D3D_SRV_DIMENSION_TEXTURECUBE;
		case SpvDimBuffer: return D3D_SRV_DIMENSION_BUFFER;
		default: return D3D_SRV_DIMENSION_UNKNOWN;
		}
	}

	uint32_t ReturnType(spvc_type image) const
	{
		// The return type comes from the image's sampled component type. Anything other than
		// 32-bit ints and doubles, including half, reports as float.
		switch (spvc_type_get_basetype(Type(spvc_type_get_image_sampled_type(image))))
		{
		case SPVC_BASETYPE_INT32: return D3D_RETURN_TYPE_SINT;
		case SPVC_BASETYPE_UINT32: return D3D_RETURN_TYPE_UINT;
		case SPVC_BASETYPE_FP64: return D3D_RETURN_TYPE_DOUBLE;
		default: return D3D_RETURN_TYPE_FLOAT;
		}
	}

	bool ReflectResources(spvc_resources resources)
	{
		// Copies the list into a vector, so the image list can be reordered and every list can be
		// iterated by value.
		auto list = [&](spvc_resource_type type) {
			const spvc_reflected_resource* items = nullptr;
			size_t count = 0;
			spvc_resources_get_resource_list_for_type(resources, type, &items, &count);
			return std::vector<spvc_reflected_resource>(items, items + count);
		};
		// Each register class is collected apart and appended to Container.Resources only at the
		// end, in D3D's order.
		std::vector<FShaderResourceInfo> samplers, textures, uavs, cbuffers;
		std::vector<FShaderConstantBufferInfo> structuredRecords;

		for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER))
		{
			FShaderResourceInfo info;
			info.Name = ResourceName(r);
			info.InputType = D3D_SIT_CBUFFER;
			info.VulkanDescriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
			// The binding is validated before the block layout, so a bad register is reported
			// under its own message before any constant buffer record is built.
			if (!Place(r, info, 'b', kShaderBindingBaseCBuffer))
				return false;
			FShaderConstantBufferInfo cb;
			cb.Name = info.Name;
			if (!ReflectConstantBuffer(r, cb))
			{
				Error = "error: cannot lay out constant buffer '" + info.Name + "'\n";
				return false;
			}
			Container.ConstantBuffers.push_back(std::move(cb));
			cbuffers.push_back(info);
		}

		// These are the SPIR-V ids of counter buffers (the map's values; its keys are the ids of
		// the buffers that own them). A counter is not reported as a resource of its own; it is
		// attached to its owner below.
		std::set<uint32_t> counters;
		for (const auto& entry : Info.CounterBuffers)
			counters.insert(entry.second);
		for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_STORAGE_BUFFER))
		{
			if (counters.count(r.id))
				continue;
			FShaderResourceInfo info;
			info.Name = ResourceName(r);
			info.VulkanDescriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
			info.Dimension = D3D_SRV_DIMENSION_BUFFER;
			const uint32_t binding = Decoration(r.id, SpvDecorationBinding);
			// The binding range alone decides the class: a binding at or above
			// kShaderBindingBaseTexture is taken as a t register, any lower one as a u register.
			const bool readOnly = binding >= kShaderBindingBaseTexture;
			if (!Place(r, info, readOnly ? 't' : 'u', readOnly ? kShaderBindingBaseTexture : kShaderBindingBaseUAV))
				return false;

			spvc_type block = Type(r.base_type_id);
			// The payload is the block's first member; an empty block has none, and data stays
			// null.
			spvc_type data = spvc_type_get_num_member_types(block) ? Type(spvc_type_get_member_type(block, 0)) : nullptr;
			unsigned stride = 0;
			// A structured or byte-address buffer is a block whose first member has a single
			// runtime-sized dimension.
			const bool runtimeArray = data && spvc_type_get_num_array_dimensions(data) == 1 &&
				spvc_type_get_array_dimension(data, 0) == 0;
			if (runtimeArray)
				spvc_compiler_type_struct_member_array_stride(Compiler, block, 0, &stride);
			// A runtime array of plain 4-byte uint is treated as a byte-address buffer; every
			// other runtime array is structured.
			const bool raw = runtimeArray && spvc_type_get_basetype(data) == SPVC_BASETYPE_UINT32 &&
				spvc_type_get_vector_size(data) == 1 && stride == 4;
			auto counter = Info.CounterBuffers.find(r.id);
			if (!runtimeArray)
			{
				// A tbuffer: glslang makes it a read-only storage block.
				info.InputType = D3D_SIT_TBUFFER;
				FShaderConstantBufferInfo cb;
				cb.Name = info.Name;
				if (!ReflectConstantBuffer(r, cb))
					return false;
				cb.Type = D3D_CT_TBUFFER;
				Container.ConstantBuffers.push_back(std::move(cb));
			}
			else if (raw)
				info.InputType = readOnly ? D3D_SIT_BYTEADDRESS : D3D_SIT_UAV_RWBYTEADDRESS;
			else
			{
				info.InputType = readOnly ? D3D_SIT_STRUCTURED
					: counter != Info.CounterBuffers.end() ? D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER
														  : D3D_SIT_UAV_RWSTRUCTURED;
				// For structured buffers NumSamples carries the element stride, which is also the
				// size of the record built by ReflectStructuredRecord.
				info.NumSamples = stride;
				ReflectStructuredRecord(r, info.Name, stride);
			}
			if (counter != Info.CounterBuffers.end())
			{
				// The counter takes the UAV counter base plus the buffer's register: a buffer at
				// u2 gets counter binding kShaderBindingBaseUAVCounter + 2. That binding is
				// written into the container's SPIR-V words.
				info.CounterBinding = kShaderBindingBaseUAVCounter + info.BindPoint;
				SetSpirvBinding(Container.Spirv, counter->second, info.CounterBinding);
				// The counter shares the buffer's set.
			}
			(readOnly ? textures : uavs).push_back(info);
		}

		// Textures; glslang may declare one texture twice (a depth-comparison variant beside
		// the plain one) at the same binding: one record, marked as used for comparison.
		// glslang gives the depth-comparison copy the bare register number as its binding
		// (no class base): it takes the binding of its plain twin, or the base is added.
		std::vector<spvc_reflected_resource> images = list(SPVC_RESOURCE_TYPE_SEPARATE_IMAGE);
		// stable_partition moves the plain images ahead of the depth-comparison copies and keeps
		// their relative order, so every plain twin is already in textures when its depth copy is
		// reached.
		std::stable_partition(images.begin(), images.end(),
			[&](const spvc_reflected_resource& r) { return !spvc_type_get_image_is_depth(Type(r.base_type_id)); });
		for (const spvc_reflected_resource& r : images)
		{
			spvc_type image = Type(r.base_type_id);
			if (spvc_type_get_image_is_depth(image))
			{
				const uint32_t binding = Decoration(r.id, SpvDecorationBinding);
				const std::string name = ResourceName(r);
				auto twin = std::find_if(textures.begin(), textures.end(), [&](const FShaderResourceInfo& t) {
					return t.Name == name && t.VulkanSet == Decoration(r.id, SpvDecorationDescriptorSet);
				});
				// Example: a depth copy decorated with binding 3 that has no plain twin becomes 3
				// + kShaderBindingBaseTexture. With a twin, it takes the twin's binding exactly.
				uint32_t fixed = binding;
				if (twin != textures.end())
					fixed = twin->VulkanBinding;
				else if (binding < kShaderBindingBaseTexture)
					fixed = binding + kShaderBindingBaseTexture;
				if (fixed != binding)
				{
					// Both the SPIR-V words and the compiler's decoration are updated, so the
					// Place call below reads the corrected binding.
					SetSpirvBinding(Container.Spirv, r.id, fixed);
					spvc_compiler_set_decoration(Compiler, r.id, SpvDecorationBinding, fixed);
				}
			}
			FShaderResourceInfo info;
			info.Name = ResourceName(r);
			info.InputType = D3D_SIT_TEXTURE;
			info.Dimension = Dimension(image);
			info.ReturnType = ReturnType(image);
			info.Flags = D3D_SIF_TEXTURE_COMPONENTS;
			// NumSamples is 0 for a multisampled texture and 0xFFFFFFFF for any other.
			info.NumSamples = spvc_type_get_image_multisampled(image) ? 0 : 0xFFFFFFFFu;
			info.VulkanDescriptorType = spvc_type_get_image_dimension(image) == SpvDimBuffer
				? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
				: VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
			info.UsedForComparison = spvc_type_get_image_is_depth(image);
			if (!Place(r, info, 't', kShaderBindingBaseTexture))
				return false;
			// A second image at the same set and binding adds no record; it only ORs its
			// comparison flag into the first one.
			auto same = std::find_if(textures.begin(), textures.end(), [&](const FShaderResourceInfo& t) {
				return t.VulkanSet == info.VulkanSet && t.VulkanBinding == info.VulkanBinding;
			});
			if (same != textures.end())
			{
				same->UsedForComparison = same->UsedForComparison || info.UsedForComparison;
				continue;
			}
			textures.push_back(info);
		}

		for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_STORAGE_IMAGE))
		{
			spvc_type image = Type(r.base_type_id);
			FShaderResourceInfo info;
			info.Name = ResourceName(r);
			info.InputType = D3D_SIT_UAV_RWTYPED;
			info.Dimension = Dimension(image);
			info.ReturnType = ReturnType(image);
			info.Flags = D3D_SIF_TEXTURE_COMPONENTS;
			info.NumSamples = 0xFFFFFFFFu;
			info.VulkanDescriptorType = spvc_type_get_image_dimension(image) == SpvDimBuffer
				? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
				: VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
			if (!Place(r, info, 'u', kShaderBindingBaseUAV))
				return false;
			uint32_t format = spvc_type_get_image_storage_format(image);
			// A format declared on the HLSL side, keyed by resource name, replaces the one in the
			// SPIR-V and is also written into the container's SPIR-V.
			auto declared = Info.ImageFormats.find(info.Name);
			if (declared != Info.ImageFormats.end())
			{
				format = declared->second;
				if (!SetSpirvImageFormat(Container.Spirv, r.id, format))
				{
					Error = "error: vk::image_format: '" + info.Name + "' is not a RWTexture or RWBuffer\n";
					return false;
				}
			}
			// An undeclared format stays Unknown: the image then reads and writes as the bound
			// view's format (glslang declares the without-format capabilities it needs), where a
			// guessed one would differ from most views and leave the access undefined.
			info.StorageFormat = VulkanFormatFromSpirvImageFormat(format);
			uavs.push_back(info);
		}

		// Resources that their kind describes entirely.
		auto placeAll = [&](spvc_resource_type type, uint32_t inputType, VkDescriptorType descriptorType, char registerClass,
							uint32_t base, std::vector<FShaderResourceInfo>& group) {
			for (const spvc_reflected_resource& r : list(type))
			{
				FShaderResourceInfo info;
				info.Name = ResourceName(r);
				info.InputType = inputType;
				info.VulkanDescriptorType = descriptorType;
				if (!Place(r, info, registerClass, base))
					return false;
				group.push_back(info);
			}
			return true;
		};
		// The || short-circuits: if a sampler fails to place, acceleration structures are not
		// reflected. Acceleration structures share the t-register group with textures.
		if (!placeAll(SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, D3D_SIT_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLER, 's', kShaderBindingBaseSampler,
				samplers) ||
			!placeAll(SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE, D3D_SIT_RTACCELERATIONSTRUCTURE,
				VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 't', kShaderBindingBaseTexture, textures))
			return false;

		// D3D's order: samplers, shader resources, UAVs, constant buffers, each by space and register.
		auto byRegister = [](const FShaderResourceInfo& a, const FShaderResourceInfo& b) {
			// Resources are ordered by space first, then register. stable_sort keeps discovery
			// order between equal keys.
			return a.Space != b.Space ? a.Space < b.Space : a.BindPoint < b.BindPoint;
		};
		// Container.Resources was cleared by ReflectSpirv, so it ends up holding exactly these
		// groups in this order.
		for (auto* group : { &samplers, &textures, &uavs, &cbuffers })
		{
			std::stable_sort(group->begin(), group->end(), byRegister);
			Container.Resources.insert(Container.Resources.end(), group->begin(), group->end());
		}
		// Constant buffers first, in register order, then the other records.
		auto rank = [&](const FShaderConstantBufferInfo& record) {
			// Tbuffers and structured records rank after every cbuffer and keep their insertion
			// order. A cbuffer ranks by its position in cbuffers, which the loop above has already
			// sorted by register. A cbuffer whose name is not found also ranks last.
			if (record.Type != D3D_CT_CBUFFER)
				return cbuffers.size();
			auto found = std::find_if(cbuffers.begin(), cbuffers.end(),
				[&](const FShaderResourceInfo& res) { return res.Name == record.Name; });
			return size_t(found - cbuffers.begin());
		};
		std::stable_sort(Container.ConstantBuffers.begin(), Container.ConstantBuffers.end(),
			[&](const FShaderConstantBufferInfo& a, const FShaderConstantBufferInfo& b) { return rank(a) < rank(b); });
		return true;
	}

	struct FSystemValue
	{
		// Upper is the upper-cased spelling used for matching, Name the spelling reported in the
		// signature, and D3DName the system-value code.
		const char* Upper;
		const char* Name;
		uint32_t D3DName;
	};

	// Linear search over the table. Returns nullptr for any SV_ name not in the table, and
	// Signature then drops that variable.
	static const FSystemValue* FindSystemValue(const std::string& upper)
	{
		static const FSystemValue table[] = {
			{ "SV_POSITION", "SV_Position", D3D_NAME_POSITION },
			{ "SV_CLIPDISTANCE", "SV_ClipDistance", D3D_NAME_CLIP_DISTANCE },
			{ "SV_CULLDISTANCE", "SV_CullDistance", D3D_NAME_CULL_DISTANCE },
			{ "SV_RENDERTARGETARRAYINDEX", "SV_RenderTargetArrayIndex", D3D_NAME_RENDER_TARGET_ARRAY_INDEX },
			{ "SV_VIEWPORTARRAYINDEX", "SV_ViewportArrayIndex", D3D_NAME_VIEWPORT_ARRAY_INDEX },
			{ "SV_VERTEXID", "SV_VertexID", D3D_NAME_VERTEX_ID },
			{ "SV_PRIMITIVEID", "SV_PrimitiveID", D3D_NAME_PRIMITIVE_ID },
			{ "SV_INSTANCEID", "SV_InstanceID", D3D_NAME_INSTANCE_ID },
			{ "SV_ISFRONTFACE", "SV_IsFrontFace", D3D_NAME_IS_FRONT_FACE },
			{ "SV_SAMPLEINDEX", "SV_SampleIndex", D3D_NAME_SAMPLE_INDEX },
			{ "SV_TARGET", "SV_Target", D3D_NAME_TARGET },
			{ "SV_DEPTH", "SV_Depth", D3D_NAME_DEPTH },
			{ "SV_COVERAGE", "SV_Coverage", D3D_NAME_COVERAGE },
			{ "SV_DEPTHGREATEREQUAL", "SV_DepthGreaterEqual", D3D_NAME_DEPTH_GREATER_EQUAL },
			{ "SV_DEPTHLESSEQUAL", "SV_DepthLessEqual", D3D_NAME_DEPTH_LESS_EQUAL },
			{ "SV_STENCILREF", "SV_StencilRef", D3D_NAME_STENCIL_REF },
		};
		for (const FSystemValue& sv : table)
			if (upper == sv.Upper)
				return &sv;
		return nullptr;
	}

	static const char* BuiltInSemantic(uint32_t builtIn)
	{
		switch (builtIn)
		{
		case SpvBuiltInPosition:
		// Position and FragCoord both map to SV_POSITION. Any built-in not listed gives nullptr,
		// and that variable gets no signature entry.
		case SpvBuiltInFragCoord: return "SV_POSITION";
		case SpvBuiltInVertexIndex: return "SV_VERTEXID";
		case SpvBuiltInInstanceIndex: return "SV_INSTANCEID";
		case SpvBuiltInFrontFacing: return "SV_ISFRONTFACE";
		case SpvBuiltInSampleId: return "SV_SAMPLEINDEX";
		case SpvBuiltInFragDepth: return "SV_DEPTH";
		case SpvBuiltInSampleMask: return "SV_COVERAGE";
		case SpvBuiltInPrimitiveId: return "SV_PRIMITIVEID";
		case SpvBuiltInLayer: return "SV_RENDERTARGETARRAYINDEX";
		case SpvBuiltInViewportIndex: return "SV_VIEWPORTARRAYINDEX";
		case SpvBuiltInClipDistance: return "SV_CLIPDISTANCE";
		case SpvBuiltInCullDistance: return "SV_CULLDISTANCE";
		default: return nullptr;
		}
	}

	// Inputs or outputs of one stage in declaration order (glslang declares them in order).
	std::vector<FShaderSignatureElement> Signature(spvc_resources resources, bool input) const
	{
		std::vector<spvc_reflected_resource> vars;
		const spvc_reflected_resource* items = nullptr;
		size_t count = 0;
		spvc_resources_get_resource_list_for_type(
			resources, input ? SPVC_RESOURCE_TYPE_STAGE_INPUT : SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &items, &count);
		vars.assign(items, items + count);
		const spvc_reflected_builtin_resource* builtins = nullptr;
		size_t builtinCount = 0;
		spvc_resources_get_builtin_resource_list_for_type(resources,
			input ? SPVC_BUILTIN_RESOURCE_TYPE_STAGE_INPUT : SPVC_BUILTIN_RESOURCE_TYPE_STAGE_OUTPUT, &builtins,
			&builtinCount);
		// Built-ins are merged in only when their id is not already in the stage list, so no
		// variable is counted twice.
		for (size_t i = 0; i < builtinCount; ++i)
			if (std::none_of(vars.begin(), vars.end(), [&](auto& v) { return v.id == builtins[i].resource.id; }))
				vars.push_back(builtins[i].resource);
		// Sorting by id stands in for declaration order, which relies on glslang assigning ids in
		// declaration order.
		std::sort(vars.begin(), vars.end(), [](auto& a, auto& b) { return a.id < b.id; });

		// Stages whose inputs (or outputs) carry one entry per vertex or control point.
		const uint32_t stage = Container.Stage;
		// For these stages the outermost array dimension indexes vertices or control points rather
		// than registers, so it is left out of the register count below.
		const bool perVertex = input ? (stage == SS_Geometry || stage == SS_Hull || stage == SS_Domain)
									 : stage == SS_Hull;

		std::vector<FShaderSignatureElement> elements;
		uint32_t nextRegister = 0;
		for (const spvc_reflected_resource& r : vars)
		{
			if (HasDecoration(r.id, SpvDecorationPatch))
				continue; // patch constants live in their own signature
			std::string semantic;
			// A semantic supplied by the HLSL side wins. Otherwise a recognised built-in is used,
			// and a variable with neither gets no entry.
			auto named = Info.Semantics.find(r.id);
			if (named != Info.Semantics.end())
				semantic = named->second;
			else if (HasDecoration(r.id, SpvDecorationBuiltIn))
			{
				const char* s = BuiltInSemantic(Decoration(r.id, SpvDecorationBuiltIn));
				if (s == nullptr)
					continue;
				semantic = s;
			}
			else
				continue;
			std::string upper = semantic;
			for (char& c : upper)
				c = char(std::toupper(uint8_t(c)));
			// "TEXCOORD3" is semantic TEXCOORD, index 3.
			size_t digits = upper.size();
			while (digits > 0 && std::isdigit(uint8_t(upper[digits - 1])))
				--digits;
			const uint32_t index = digits < upper.size() ? uint32_t(std::stoul(upper.substr(digits))) : 0;
			std::string name = semantic.substr(0, digits);
			std::string upperName = upper.substr(0, digits);
			uint32_t systemValue = D3D_NAME_UNDEFINED;
			// System values keep their canonical mixed-case spelling from the table; all other
			// semantic names are reported upper-cased.
			if (upperName.rfind("SV_", 0) == 0)
			{
				const FSystemValue* sv = FindSystemValue(upperName);
				if (sv == nullptr)
					continue; // compute-style and tessellation ids have no signature entry
				name = sv->Name;
				systemValue = sv->D3DName;
			}
			else
				name = upperName;

			spvc_type t = Type(r.type_id);
			const spvc_basetype base = spvc_type_get_basetype(t);
			uint32_t componentType = D3D_REGISTER_COMPONENT_UNKNOWN;
			// 16-bit types are reported as their 32-bit register types and bool as UINT32;
			// anything else, such as doubles, is left unknown.
			if (base == SPVC_BASETYPE_FP32 || base == SPVC_BASETYPE_FP16)
				componentType = D3D_REGISTER_COMPONENT_FLOAT32;
			else if (base == SPVC_BASETYPE_INT32 || base == SPVC_BASETYPE_INT16)
				componentType = D3D_REGISTER_COMPONENT_SINT32;
			else if (base == SPVC_BASETYPE_UINT32 || base == SPVC_BASETYPE_UINT16 || base == SPVC_BASETYPE_BOOLEAN)
				componentType = D3D_REGISTER_COMPONENT_UINT32;
			const uint32_t vecsize = std::max(1u, spvc_type_get_vector_size(t));
			const uint32_t columns = std::max(1u, spvc_type_get_columns(t));
			// SPIR-V lists the outermost dimension last.
			const unsigned dims = spvc_type_get_num_array_dimensions(t);
			uint32_t elementsCount = 1;
			for (unsigned d = 0; d < dims; ++d)
			{
				// Only the per-vertex dimension is skipped. Non-literal dimensions count as one.
				if (perVertex && d == dims - 1)
					continue;
				if (spvc_type_array_dimension_is_literal(t, d))
					elementsCount *= std::max(1u, spvc_type_get_array_dimension(t, d));
			}
			const bool hasLocation = HasDecoration(r.id, SpvDecorationLocation);
			const uint32_t location = hasLocation ? Decoration(r.id, SpvDecorationLocation) : kShaderNoLocation;
			// Each array element and each matrix column takes its own register. For float4 a[2] at
			// TEXCOORD1 and location 5 this gives TEXCOORD1 at location 5 and TEXCOORD2 at
			// location 6.
			const uint32_t rows = elementsCount * columns;
			// Clip and cull distances are scalar arrays packed into one register whose mask covers
			// the array length: float[3] gives mask 7, and more than four components cap the mask
			// at 15.
			const bool scalarArraySystemValue = systemValue == D3D_NAME_CLIP_DISTANCE || systemValue == D3D_NAME_CULL_DISTANCE;
			const uint32_t expanded = scalarArraySystemValue ? 1 : rows;
			for (uint32_t k = 0; k < expanded; ++k)
			{
				FShaderSignatureElement e;
				e.SemanticName = name;
				e.SemanticIndex = index + k;
				// Registers are numbered in order across the whole signature and do not follow the
				// Location decorations.
				e.Register = nextRegister++;
				e.SystemValueType = systemValue;
				e.ComponentType = componentType;
				// The mask covers the vector's components, capped at four: a float3 gives 7.
				// ReadWriteMask copies it for inputs and is 0 for outputs.
				e.Mask = uint8_t((1u << std::min(4u, scalarArraySystemValue ? rows : vecsize)) - 1);
				e.ReadWriteMask = input ? e.Mask : 0;
				e.VulkanLocation = hasLocation ? location + k : kShaderNoLocation;
				e.SpirvId = r.id;
				elements.push_back(std::move(e));
			}
		}
		return elements;
	}
};

// Any stage not listed, compute included, is looked up as a GLCompute entry point.
SpvExecutionModel ExecutionModel(uint32_t stage)
{
	switch (stage)
	{
	case SS_Vertex: return SpvExecutionModelVertex;
	case SS_Pixel: return SpvExecutionModelFragment;
	case SS_Geometry: return SpvExecutionModelGeometry;
	case SS_Hull: return SpvExecutionModelTessellationControl;
	case SS_Domain: return SpvExecutionModelTessellationEvaluation;
	default: return SpvExecutionModelGLCompute;
	}
}
} // namespace

bool ReflectSpirv(FShaderContainer& container, const FSpirvHlslInfo& hlslInfo, std::string& error)
{
	// Every SPIRV-Cross object below belongs to this context and is freed when the function
	// returns.
	FCrossContext cross;
	spvc_parsed_ir ir = nullptr;
	spvc_compiler compiler = nullptr;
	// With TAKE_OWNERSHIP the compiler takes over the parsed IR. SPIRV-Cross reads Spirv as 32-bit
	// words, and its size is a word count.
	if (cross.Context == nullptr ||
		spvc_context_parse_spirv(cross.Context, container.Spirv.data(), container.Spirv.size(), &ir) != SPVC_SUCCESS ||
		spvc_context_create_compiler(cross.Context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
			SPVC_SUCCESS)
	{
		error = "error: cannot read the generated SPIR-V\n";
		return false;
	}

	const SpvExecutionModel model = ExecutionModel(container.Stage);
	const spvc_entry_point* entries = nullptr;
	size_t entryCount = 0;
	spvc_compiler_get_entry_points(compiler, &entries, &entryCount);
	const spvc_entry_point* entry = nullptr;
	// When several entry points share the execution model, the last one listed wins.
	for (size_t i = 0; i < entryCount; ++i)
		if (entries[i].execution_model == model)
			entry = &entries[i];
	// Selecting the entry point makes the active-variable queries below refer to this stage's
	// entry point only.
	if (entry == nullptr || spvc_compiler_set_entry_point(compiler, entry->name, model) != SPVC_SUCCESS)
	{
		error = "error: the SPIR-V has no entry point for this stage\n";
		return false;
	}
	container.EntryPoint = entry->name;

	spvc_set active = nullptr;
	spvc_resources activeResources = nullptr, allResources = nullptr;
	// Resources come from the variables the entry point actually uses, while the signatures use
	// all declared inputs and outputs.
	if (spvc_compiler_get_active_interface_variables(compiler, &active) != SPVC_SUCCESS ||
		spvc_compiler_create_shader_resources_for_active_variables(compiler, &activeResources, active) != SPVC_SUCCESS ||
		spvc_compiler_create_shader_resources(compiler, &allResources) != SPVC_SUCCESS)
	{
		error = "error: cannot reflect the generated SPIR-V\n";
		return false;
	}

	FReflector reflector { compiler, container, hlslInfo, error };
	// Both lists are cleared, so a repeated call does not add to records left from an earlier one.
	container.ConstantBuffers.clear();
	container.Resources.clear();
	if (!reflector.ReflectResources(activeResources))
		return false;
	if (container.Stage != SS_Compute)
	{
		container.Inputs = reflector.Signature(allResources, true);
		container.Outputs = reflector.Signature(allResources, false);
	}
	else
	{
		// A compute shader has no signature. Its thread group size comes from the three LocalSize
		// arguments.
		for (unsigned i = 0; i < 3; ++i)
			container.ThreadGroupSize[i] =
				spvc_compiler_get_execution_mode_argument_by_index(compiler, SpvExecutionModeLocalSize, i);
	}

	uint32_t instructions = 0;
	// Skips the five-word SPIR-V header. Each instruction's first word holds its length in words
	// in its upper 16 bits. A length of 0 stops the walk, because it would never advance.
	for (size_t at = 5; at < container.Spirv.size();)
	{
		const uint32_t words = container.Spirv[at] >> 16;
		if (words == 0)
			break;
		at += words;
		++instructions;
	}
	container.InstructionCount = instructions;
	return true;
}
