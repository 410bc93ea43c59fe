// Small word-level edits of glslang's SPIR-V output.

#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv.h>
#include <vulkan/vulkan_core.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace
{
constexpr size_t kHeaderWords = 5;

struct FInstruction
{
	size_t At;       // word index of the first word
	uint32_t Words;  // word count
	uint32_t Opcode;
};

// Instructions of a module; stops at the first malformed one (glslang's output has none).
std::vector<FInstruction> ListInstructions(const std::vector<uint32_t>& spirv)
{
	std::vector<FInstruction> list;
	size_t at = kHeaderWords;
	while (at < spirv.size())
	{
		const uint32_t words = spirv[at] >> 16;
		if (words == 0 || words > spirv.size() - at)
			break;
		list.push_back({ at, words, spirv[at] & 0xFFFF });
		at += words;
	}
	return list;
}

std::string ReadString(const std::vector<uint32_t>& spirv, size_t from, size_t end)
{
	std::string text;
	for (size_t w = from; w < end; ++w)
	{
		for (int b = 0; b < 4; ++b)
		{
			const char c = char(spirv[w] >> (8 * b));
			if (c == 0)
				return text;
			text.push_back(c);
		}
	}
	return text;
}

bool IsHlslExtension(const std::string& name)
{
	return name == "SPV_GOOGLE_hlsl_functionality1" || name == "SPV_GOOGLE_user_type" ||
		name == "SPV_GOOGLE_decorate_string";
}

// Variables of a function (or, with withPrivate, of the module's private storage too) whose
// type is an image, sampler or sampled image, or an array of them: what Vulkan forbids.
std::set<uint32_t> FindOpaqueLocals(const std::vector<uint32_t>& spirv, bool withPrivate = false)
{
	const auto local = [withPrivate](uint32_t storage) {
		return storage == SpvStorageClassFunction || (withPrivate && storage == SpvStorageClassPrivate);
	};
	std::set<uint32_t> opaque;            // type ids
	std::map<uint32_t, uint32_t> pointee; // pointer type id -> pointee type id
	std::set<uint32_t> locals;
	for (const FInstruction& in : ListInstructions(spirv))
	{
		const uint32_t* w = spirv.data() + in.At;
		switch (in.Opcode)
		{
		case SpvOpTypeImage:
		case SpvOpTypeSampler:
		case SpvOpTypeSampledImage:
			if (in.Words >= 2)
				opaque.insert(w[1]);
			break;
		case SpvOpTypeArray:
		case SpvOpTypeRuntimeArray:
			if (in.Words >= 3 && opaque.count(w[2]))
				opaque.insert(w[1]);
			break;
		case SpvOpTypePointer:
			if (in.Words >= 4 && local(w[2]))
				pointee[w[1]] = w[3];
			break;
		case SpvOpVariable:
			if (in.Words >= 4 && local(w[3]))
			{
				auto type = pointee.find(w[1]);
				if (type != pointee.end() && opaque.count(type->second))
					locals.insert(w[2]);
			}
			break;
		default: break;
		}
	}
	return locals;
}

// Whether an instruction reads one of the pointers through the operands code may use a pointer
// in. A use it misses leaves an id without its declaration, which the validation refuses.
bool ReadsPointer(const uint32_t* w, uint32_t words, uint32_t opcode, const std::set<uint32_t>& pointers)
{
	uint32_t first = 0, end = 0, step = 1;
	switch (opcode)
	{
	case SpvOpLoad:
	case SpvOpAccessChain:
	case SpvOpInBoundsAccessChain:
	case SpvOpPtrAccessChain:
	case SpvOpCopyObject:
	case SpvOpImageTexelPointer:
	case SpvOpBitcast: first = 3, end = 4; break;
	case SpvOpStore: first = 2, end = 3; break; // the value stored
	case SpvOpCopyMemory:
	case SpvOpCopyMemorySized: first = 1, end = 3; break;
	case SpvOpFunctionCall: first = 4, end = words; break;
	case SpvOpExtInst: first = 5, end = words; break;
	case SpvOpPhi: first = 3, end = words, step = 2; break;
	case SpvOpSelect: first = 4, end = 6; break;
	case SpvOpReturnValue: first = 1, end = 2; break;
	default:
		if (opcode >= SpvOpAtomicLoad && opcode <= SpvOpAtomicXor)
			first = 3, end = 4;
		break;
	}
	for (uint32_t k = first; k < end && k < words; k += step)
		if (pointers.count(w[k]))
			return true;
	return false;
}

// Removes the stores into, the names of and the declarations of the given variables, when
// nothing reads them, and the loads that only fed those stores (a whole array of textures
// loaded as one value); false when something reads them.
bool RemoveUnreadLocals(std::vector<uint32_t>& spirv, const std::set<uint32_t>& locals)
{
	const std::vector<FInstruction> list = ListInstructions(spirv);
	std::vector<bool> drop(list.size(), false);
	std::set<uint32_t> storedValues;
	for (size_t i = 0; i < list.size(); ++i)
	{
		const FInstruction& in = list[i];
		const uint32_t* w = spirv.data() + in.At;
		if (ReadsPointer(w, in.Words, in.Opcode, locals))
			return false;
		if ((in.Opcode == SpvOpName || in.Opcode == SpvOpDecorate) && in.Words >= 2 && locals.count(w[1]))
			drop[i] = true;
		else if (in.Opcode == SpvOpVariable && in.Words >= 3 && locals.count(w[2]))
			drop[i] = true;
		else if (in.Opcode == SpvOpStore && in.Words >= 3 && locals.count(w[1]))
		{
			drop[i] = true;
			storedValues.insert(w[2]);
		}
	}
	// A stored value that is a load and appears nowhere else (any word counts: a literal that
	// happens to equal it only keeps a dead load) goes with its stores.
	std::map<uint32_t, size_t> loads; // value id -> index of the load that makes it
	for (size_t i = 0; i < list.size(); ++i)
		if (list[i].Opcode == SpvOpLoad && list[i].Words >= 4 && storedValues.count(spirv[list[i].At + 2]))
			loads[spirv[list[i].At + 2]] = i;
	std::set<uint32_t> used;
	for (size_t i = 0; i < list.size(); ++i)
	{
		if (drop[i])
			continue;
		for (uint32_t k = 1; k < list[i].Words; ++k)
		{
			const uint32_t word = spirv[list[i].At + k];
			auto load = loads.find(word);
			if (load != loads.end() && !(load->second == i && k == 2))
				used.insert(word);
		}
	}
	for (const auto& [value, index] : loads)
		if (!used.count(value))
			drop[index] = true;

	std::vector<uint32_t> kept(spirv.begin(), spirv.begin() + kHeaderWords);
	kept.reserve(spirv.size());
	for (size_t i = 0; i < list.size(); ++i)
		if (!drop[i])
			kept.insert(kept.end(), spirv.begin() + list[i].At, spirv.begin() + list[i].At + list[i].Words);
	spirv = std::move(kept);
	return true;
}

// Runs SPIRV-Tools passes over a module; empty when the optimizer refuses it.
template <typename... TPasses> std::vector<uint32_t> RunPasses(const std::vector<uint32_t>& spirv, TPasses&&... passes)
{
	spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
	// A copy the passes cannot remove is found afterwards.
	optimizer.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
	(optimizer.RegisterPass(std::forward<TPasses>(passes)), ...);
	spvtools::OptimizerOptions options;
	options.set_run_validator(false);
	std::vector<uint32_t> optimized;
	if (!optimizer.Run(spirv.data(), spirv.size(), &optimized, options))
		return {};
	return optimized;
}

// The module with its calls inlined and each copy of a texture or sampler forwarded to its
// loads, and removed where nothing reads it any more; empty when the optimizer refuses it.
std::vector<uint32_t> RemoveOpaqueCopies(const std::vector<uint32_t>& spirv)
{
	// Only what these copies need, not glslang's whole legalisation: that one also drops
	// unused inputs, which the reflection still reports. The inliner takes no function that
	// returns early, so those returns are merged first (functions that return only at their
	// end stay as they are).
	std::vector<uint32_t> optimized = RunPasses(spirv, spvtools::CreateMergeReturnPass(),
		spvtools::CreateInlineExhaustivePass(), spvtools::CreateEliminateDeadFunctionsPass(),
		spvtools::CreateLocalSingleStoreElimPass());
	if (optimized.empty())
		return optimized;
	std::set<uint32_t> left = FindOpaqueLocals(optimized);
	if (!left.empty())
		RemoveUnreadLocals(optimized, left);
	if (FindOpaqueLocals(optimized, true).empty())
		return optimized;
	// Only for modules the passes above leave illegal, as these leave unused instructions
	// behind: a static texture becomes a variable of the one function that uses it, which is
	// then forwarded as above; an array of textures handed on is copied whole and read by
	// element, and the array propagation has those reads take the resource it copies.
	std::vector<uint32_t> propagated = RunPasses(optimized, spvtools::CreatePrivateToLocalPass(),
		spvtools::CreateLocalSingleStoreElimPass(), spvtools::CreateCopyPropagateArraysPass());
	if (propagated.empty())
		return optimized;
	left = FindOpaqueLocals(propagated);
	if (!left.empty())
		RemoveUnreadLocals(propagated, left);
	return propagated;
}

// "Blur(t21;vf2;" -> "Blur"; glslang calls the body of an HLSL entry point "@main(".
std::string FunctionName(const std::string& mangled)
{
	std::string name = mangled.substr(0, mangled.find('('));
	if (!name.empty() && name[0] == '@')
		name.erase(0, 1);
	return name;
}
} // namespace

bool LegaliseOpaqueLocals(std::vector<uint32_t>& spirv)
{
	if (spirv.size() < kHeaderWords)
		return true;
	if (FindOpaqueLocals(spirv, true).empty())
		return true;
	std::vector<uint32_t> legal = RemoveOpaqueCopies(spirv);
	if (legal.empty() || !FindOpaqueLocals(legal, true).empty())
		return false;
	spirv = std::move(legal);
	return true;
}

bool LocateOpaqueLocal(const std::vector<uint32_t>& spirv, FSpirvSourceLocation& where)
{
	if (spirv.size() < kHeaderWords)
		return false;
	// Where each function of the module as written begins: the line its definition carries.
	struct FFunctionStart
	{
		uint32_t File, Line, Id;
	};
	std::vector<FFunctionStart> functions;
	std::map<uint32_t, std::string> strings, names;
	bool lined = false;
	uint32_t file = 0, line = 0;
	for (const FInstruction& in : ListInstructions(spirv))
	{
		const uint32_t* w = spirv.data() + in.At;
		if (in.Opcode == SpvOpString && in.Words >= 3)
			strings[w[1]] = ReadString(spirv, in.At + 2, in.At + in.Words);
		else if (in.Opcode == SpvOpName && in.Words >= 3)
			names[w[1]] = ReadString(spirv, in.At + 2, in.At + in.Words);
		else if (in.Opcode == SpvOpLine && in.Words >= 3)
			lined = true, file = w[1], line = w[2];
		else if (in.Opcode == SpvOpNoLine || in.Opcode == SpvOpFunctionEnd)
			lined = false;
		else if (in.Opcode == SpvOpFunction && in.Words >= 3 && lined)
			functions.push_back({ file, line, w[2] });
	}

	// The variables left after the legalisation that something still reads, and the last
	// store into one of them or into an element of one: the assignment that keeps it (the
	// second of two, one that fills an array in parts, or one the passes could not forward).
	// Where none carries a line, the first read that does.
	std::vector<uint32_t> legal = FindOpaqueLocals(spirv, true).empty() ? spirv : RemoveOpaqueCopies(spirv);
	if (legal.empty())
		legal = spirv;
	const std::set<uint32_t> left = FindOpaqueLocals(legal, true);
	const std::vector<FInstruction> list = ListInstructions(legal);
	std::set<uint32_t> read;
	std::map<uint32_t, uint32_t> elements; // access chain into one of them -> the variable
	for (const FInstruction& in : list)
	{
		const uint32_t* w = legal.data() + in.At;
		for (uint32_t variable : left)
			if (ReadsPointer(w, in.Words, in.Opcode, { variable }))
				read.insert(variable);
		if ((in.Opcode == SpvOpAccessChain || in.Opcode == SpvOpInBoundsAccessChain) && in.Words >= 4 && left.count(w[3]))
			elements[w[2]] = w[3];
	}
	bool stored = false, readAt = false;
	FSpirvSourceLocation firstRead;
	lined = false;
	for (const FInstruction& in : list)
	{
		const uint32_t* w = legal.data() + in.At;
		if (in.Opcode == SpvOpLine && in.Words >= 3)
			lined = true, file = w[1], line = w[2];
		else if (in.Opcode == SpvOpNoLine || in.Opcode == SpvOpFunctionEnd || in.Opcode == SpvOpLabel)
			lined = false;
		if (!lined)
			continue;
		auto text = strings.find(file);
		const FSpirvSourceLocation here { text == strings.end() ? std::string() : text->second, line, {} };
		if (in.Opcode == SpvOpStore && in.Words >= 3)
		{
			auto element = elements.find(w[1]);
			const uint32_t variable = element == elements.end() ? w[1] : element->second;
			if (read.count(variable))
				stored = true, where = here;
		}
		else if (!readAt && ReadsPointer(w, in.Words, in.Opcode, read))
			readAt = true, firstRead = here;
	}
	if (!stored && !readAt)
		return false;
	if (!stored)
		where = firstRead;
	// The function that begins last at or before that line of that file.
	const FFunctionStart* best = nullptr;
	for (const FFunctionStart& function : functions)
	{
		auto text = strings.find(function.File);
		if (text == strings.end() || text->second != where.File || function.Line > where.Line)
			continue;
		if (best == nullptr || function.Line > best->Line)
			best = &function;
	}
	where.Function = best ? FunctionName(names[best->Id]) : std::string();
	return true;
}

FSpirvHlslInfo StripHlslDecorations(std::vector<uint32_t>& spirv)
{
	FSpirvHlslInfo info;
	if (spirv.size() < kHeaderWords)
		return info;
	std::vector<uint32_t> kept(spirv.begin(), spirv.begin() + kHeaderWords);
	kept.reserve(spirv.size());
	for (const FInstruction& in : ListInstructions(spirv))
	{
		const uint32_t* w = spirv.data() + in.At;
		bool drop = false;
		switch (in.Opcode)
		{
		case SpvOpExtension:
			drop = IsHlslExtension(ReadString(spirv, in.At + 1, in.At + in.Words));
			break;
		case SpvOpDecorateString:
			if (in.Words >= 4 && w[2] == SpvDecorationUserSemantic)
				info.Semantics[w[1]] = ReadString(spirv, in.At + 3, in.At + in.Words);
			drop = true;
			break;
		case SpvOpMemberDecorateString:
			drop = true;
			break;
		case SpvOpDecorateId:
			if (in.Words >= 4 && w[2] == SpvDecorationCounterBuffer)
			{
				info.CounterBuffers[w[1]] = w[3];
				drop = true;
			}
			break;
		default:
			break;
		}
		if (!drop)
			kept.insert(kept.end(), w, w + in.Words);
	}
	spirv.swap(kept);
	return info;
}

bool SetSpirvBinding(std::vector<uint32_t>& spirv, uint32_t variableId, uint32_t binding)
{
	for (const FInstruction& in : ListInstructions(spirv))
	{
		uint32_t* w = spirv.data() + in.At;
		if (in.Opcode == SpvOpDecorate && in.Words == 4 && w[1] == variableId && w[2] == SpvDecorationBinding)
		{
			w[3] = binding;
			return true;
		}
	}
	return false;
}

namespace
{
// Formats beyond the basic storage set need the StorageImageExtendedFormats capability: a
// module that names one without declaring it is invalid SPIR-V.
void RequireFormatCapability(std::vector<uint32_t>& spirv, uint32_t spirvImageFormat)
{
	switch (spirvImageFormat)
	{
	case SpvImageFormatUnknown:
	case SpvImageFormatRgba32f: case SpvImageFormatRgba16f: case SpvImageFormatR32f: case SpvImageFormatRgba8:
	case SpvImageFormatRgba8Snorm: case SpvImageFormatRgba32i: case SpvImageFormatRgba16i: case SpvImageFormatRgba8i:
	case SpvImageFormatR32i: case SpvImageFormatRgba32ui: case SpvImageFormatRgba16ui: case SpvImageFormatRgba8ui:
	case SpvImageFormatR32ui: case SpvImageFormatR64ui: case SpvImageFormatR64i:
		return;
	default:
		break;
	}
	for (const FInstruction& in : ListInstructions(spirv))
		if (in.Opcode == SpvOpCapability && in.Words == 2 && spirv[in.At + 1] == SpvCapabilityStorageImageExtendedFormats)
			return;
	// Capabilities open the module, right after its five-word header.
	const uint32_t capability[2] = { (2u << 16) | SpvOpCapability, SpvCapabilityStorageImageExtendedFormats };
	spirv.insert(spirv.begin() + 5, capability, capability + 2);
}
} // namespace

bool SetSpirvImageFormat(std::vector<uint32_t>& spirv, uint32_t variableId, uint32_t spirvImageFormat)
{
	const std::vector<FInstruction> list = ListInstructions(spirv);
	auto find = [&](uint32_t opcode, auto&& match) -> const FInstruction* {
		for (const FInstruction& in : list)
			if (in.Opcode == opcode && match(spirv.data() + in.At, in.Words))
				return &in;
		return nullptr;
	};

	const FInstruction* variable =
		find(SpvOpVariable, [&](const uint32_t* w, uint32_t n) { return n >= 4 && w[2] == variableId; });
	if (variable == nullptr)
		return false;
	const uint32_t pointerType = spirv[variable->At + 1];
	const FInstruction* pointer = find(SpvOpTypePointer, [&](const uint32_t* w, uint32_t n) { return n == 4 && w[1] == pointerType; });
	if (pointer == nullptr || spirv[pointer->At + 2] != SpvStorageClassUniformConstant)
		return false;
	const uint32_t imageType = spirv[pointer->At + 3];
	const FInstruction* image = find(SpvOpTypeImage, [&](const uint32_t* w, uint32_t n) { return n >= 9 && w[1] == imageType; });
	if (image == nullptr || spirv[image->At + 7] != 2) // Sampled = 2: a storage image
		return false;
	if (spirv[image->At + 8] == spirvImageFormat)
	{
		RequireFormatCapability(spirv, spirvImageFormat);
		return true;
	}

	// The image type with the wanted format, reused when the module has it already (SPIR-V
	// forbids two identical non-aggregate types).
	std::vector<uint32_t> wanted(spirv.begin() + image->At, spirv.begin() + image->At + image->Words);
	wanted[8] = spirvImageFormat;
	const FInstruction* existingImage = find(SpvOpTypeImage, [&](const uint32_t* w, uint32_t n) {
		return n == wanted.size() && std::equal(w + 2, w + n, wanted.begin() + 2);
	});
	uint32_t bound = spirv[3];
	std::vector<uint32_t> inserted;
	uint32_t newImage = 0;
	if (existingImage)
		newImage = spirv[existingImage->At + 1];
	else
	{
		newImage = bound++;
		wanted[1] = newImage;
		inserted = wanted;
	}
	const FInstruction* existingPointer = existingImage ? find(SpvOpTypePointer, [&](const uint32_t* w, uint32_t n) {
		return n == 4 && w[2] == SpvStorageClassUniformConstant && w[3] == newImage;
	})
														: nullptr;
	uint32_t newPointer = 0;
	if (existingPointer)
		newPointer = spirv[existingPointer->At + 1];
	else
	{
		newPointer = bound++;
		inserted.insert(inserted.end(), { (4u << 16) | SpvOpTypePointer, newPointer, SpvStorageClassUniformConstant, newImage });
	}

	// Retype the variable and the loads from it, then insert the new types right after the
	// old pointer type (before any use of them).
	spirv[variable->At + 1] = newPointer;
	for (const FInstruction& in : list)
		if (in.Opcode == SpvOpLoad && in.Words >= 4 && spirv[in.At + 3] == variableId)
			spirv[in.At + 1] = newImage;
	spirv[3] = bound;
	const size_t insertAt = existingPointer ? 0 : pointer->At + pointer->Words;
	if (!inserted.empty())
	{
		// An existing image type but no pointer to it: the pointer still goes after the old one,
		// which follows every image type it could name... unless the reused image comes later.
		size_t at = insertAt;
		if (existingImage && existingImage->At > pointer->At)
			at = existingImage->At + existingImage->Words;
		spirv.insert(spirv.begin() + at, inserted.begin(), inserted.end());
	}
	RequireFormatCapability(spirv, spirvImageFormat);
	return true;
}

uint32_t SpirvImageFormatFromName(const std::string& name)
{
	static const struct
	{
		const char* Name;
		uint32_t Format;
	} table[] = {
		{ "rgba32f", SpvImageFormatRgba32f }, { "rgba16f", SpvImageFormatRgba16f }, { "r32f", SpvImageFormatR32f },
		{ "rgba8", SpvImageFormatRgba8 }, { "rgba8snorm", SpvImageFormatRgba8Snorm }, { "rg32f", SpvImageFormatRg32f },
		{ "rg16f", SpvImageFormatRg16f }, { "r11g11b10f", SpvImageFormatR11fG11fB10f }, { "r16f", SpvImageFormatR16f },
		{ "rgba16", SpvImageFormatRgba16 }, { "rgb10a2", SpvImageFormatRgb10A2 }, { "rg16", SpvImageFormatRg16 },
		{ "rg8", SpvImageFormatRg8 }, { "r16", SpvImageFormatR16 }, { "r8", SpvImageFormatR8 },
		{ "rgba16snorm", SpvImageFormatRgba16Snorm }, { "rg16snorm", SpvImageFormatRg16Snorm },
		{ "rg8snorm", SpvImageFormatRg8Snorm }, { "r16snorm", SpvImageFormatR16Snorm }, { "r8snorm", SpvImageFormatR8Snorm },
		{ "rgba32i", SpvImageFormatRgba32i }, { "rgba16i", SpvImageFormatRgba16i }, { "rgba8i", SpvImageFormatRgba8i },
		{ "r32i", SpvImageFormatR32i }, { "rg32i", SpvImageFormatRg32i }, { "rg16i", SpvImageFormatRg16i },
		{ "rg8i", SpvImageFormatRg8i }, { "r16i", SpvImageFormatR16i }, { "r8i", SpvImageFormatR8i },
		{ "rgba32ui", SpvImageFormatRgba32ui }, { "rgba16ui", SpvImageFormatRgba16ui }, { "rgba8ui", SpvImageFormatRgba8ui },
		{ "r32ui", SpvImageFormatR32ui }, { "rgb10a2ui", SpvImageFormatRgb10a2ui }, { "rg32ui", SpvImageFormatRg32ui },
		{ "rg16ui", SpvImageFormatRg16ui }, { "rg8ui", SpvImageFormatRg8ui }, { "r16ui", SpvImageFormatR16ui },
		{ "r8ui", SpvImageFormatR8ui }, { "r64ui", SpvImageFormatR64ui }, { "r64i", SpvImageFormatR64i },
	};
	for (const auto& entry : table)
		if (name == entry.Name)
			return entry.Format;
	return SpvImageFormatUnknown;
}

uint32_t VulkanFormatFromSpirvImageFormat(uint32_t spirvImageFormat)
{
	switch (spirvImageFormat)
	{
	case SpvImageFormatRgba32f: return VK_FORMAT_R32G32B32A32_SFLOAT;
	case SpvImageFormatRgba16f: return VK_FORMAT_R16G16B16A16_SFLOAT;
	case SpvImageFormatR32f: return VK_FORMAT_R32_SFLOAT;
	case SpvImageFormatRgba8: return VK_FORMAT_R8G8B8A8_UNORM;
	case SpvImageFormatRgba8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
	case SpvImageFormatRg32f: return VK_FORMAT_R32G32_SFLOAT;
	case SpvImageFormatRg16f: return VK_FORMAT_R16G16_SFLOAT;
	case SpvImageFormatR11fG11fB10f: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
	case SpvImageFormatR16f: return VK_FORMAT_R16_SFLOAT;
	case SpvImageFormatRgba16: return VK_FORMAT_R16G16B16A16_UNORM;
	case SpvImageFormatRgb10A2: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
	case SpvImageFormatRg16: return VK_FORMAT_R16G16_UNORM;
	case SpvImageFormatRg8: return VK_FORMAT_R8G8_UNORM;
	case SpvImageFormatR16: return VK_FORMAT_R16_UNORM;
	case SpvImageFormatR8: return VK_FORMAT_R8_UNORM;
	case SpvImageFormatRgba16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
	case SpvImageFormatRg16Snorm: return VK_FORMAT_R16G16_SNORM;
	case SpvImageFormatRg8Snorm: return VK_FORMAT_R8G8_SNORM;
	case SpvImageFormatR16Snorm: return VK_FORMAT_R16_SNORM;
	case SpvImageFormatR8Snorm: return VK_FORMAT_R8_SNORM;
	case SpvImageFormatRgba32i: return VK_FORMAT_R32G32B32A32_SINT;
	case SpvImageFormatRgba16i: return VK_FORMAT_R16G16B16A16_SINT;
	case SpvImageFormatRgba8i: return VK_FORMAT_R8G8B8A8_SINT;
	case SpvImageFormatR32i: return VK_FORMAT_R32_SINT;
	case SpvImageFormatRg32i: return VK_FORMAT_R32G32_SINT;
	case SpvImageFormatRg16i: return VK_FORMAT_R16G16_SINT;
	case SpvImageFormatRg8i: return VK_FORMAT_R8G8_SINT;
	case SpvImageFormatR16i: return VK_FORMAT_R16_SINT;
	case SpvImageFormatR8i: return VK_FORMAT_R8_SINT;
	case SpvImageFormatRgba32ui: return VK_FORMAT_R32G32B32A32_UINT;
	case SpvImageFormatRgba16ui: return VK_FORMAT_R16G16B16A16_UINT;
	case SpvImageFormatRgba8ui: return VK_FORMAT_R8G8B8A8_UINT;
	case SpvImageFormatR32ui: return VK_FORMAT_R32_UINT;
	case SpvImageFormatRgb10a2ui: return VK_FORMAT_A2B10G10R10_UINT_PACK32;
	case SpvImageFormatRg32ui: return VK_FORMAT_R32G32_UINT;
	case SpvImageFormatRg16ui: return VK_FORMAT_R16G16_UINT;
	case SpvImageFormatRg8ui: return VK_FORMAT_R8G8_UINT;
	case SpvImageFormatR16ui: return VK_FORMAT_R16_UINT;
	case SpvImageFormatR8ui: return VK_FORMAT_R8_UINT;
	case SpvImageFormatR64ui: return VK_FORMAT_R64_UINT;
	case SpvImageFormatR64i: return VK_FORMAT_R64_SINT;
	default: return VK_FORMAT_UNDEFINED;
	}
}
