// HLSL packing of constant buffers in glslang's SPIR-V.
//
// glslang lays cbuffers out by std140 rules with HLSL's rule for vectors added: an array, a
// matrix or a structure takes its size rounded up to a whole register, so the value after
// it starts on the next register. HLSL packs that value into the aggregate's last register
// when it fits (float2 W[2]; float X; puts X at 24, not 32). The offsets after arrays and
// structures are rewritten here to HLSL's, which Vulkan accepts under scalar block layout;
// after a matrix the next register it stays (see Size).

#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <spirv_cross/spirv.h>

#include <algorithm>

namespace
{
constexpr size_t kModuleHeaderWords = 5;
constexpr uint32_t kRegister = 16;

uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct FMemberLayout
{
	size_t OffsetWord = 0; // index of the Offset value in the module, 0 when none
	uint32_t MatrixStride = 0;
	bool bRowMajor = false;
};

class FPacker
{
public:
	explicit FPacker(std::vector<uint32_t>& spirv) : Spirv(spirv) {}

	bool Read()
	{
		size_t at = kModuleHeaderWords;
		while (at < Spirv.size())
		{
			const uint32_t words = Spirv[at] >> 16;
			const uint32_t opcode = Spirv[at] & 0xFFFF;
			if (words == 0 || words > Spirv.size() - at)
				return false;
			const uint32_t* w = Spirv.data() + at;
			switch (opcode)
			{
			case SpvOpTypeInt:
			case SpvOpTypeFloat:
			case SpvOpTypeBool:
			case SpvOpTypeVector:
			case SpvOpTypeMatrix:
			case SpvOpTypeArray:
			case SpvOpTypeRuntimeArray:
			case SpvOpTypeStruct:
			case SpvOpTypePointer:
				if (words >= 2)
					Types[w[1]] = std::vector<uint32_t>(w, w + words);
				break;
			case SpvOpConstant:
				if (words >= 4)
					Constants[w[2]] = w[3];
				break;
			case SpvOpDecorate:
				if (words >= 4 && w[2] == SpvDecorationArrayStride)
					ArrayStrides[w[1]] = at + 3;
				if (words >= 3 && w[2] == SpvDecorationBlock)
					Blocks.push_back(w[1]);
				break;
			case SpvOpMemberDecorate:
				if (words >= 4)
				{
					FMemberLayout& member = Members[{ w[1], w[2] }];
					if (w[3] == SpvDecorationOffset && words >= 5)
						member.OffsetWord = at + 4;
					else if (w[3] == SpvDecorationMatrixStride && words >= 5)
						member.MatrixStride = w[4];
					else if (w[3] == SpvDecorationRowMajor)
						member.bRowMajor = true;
				}
				break;
			case SpvOpVariable:
				if (words >= 4)
					Variables.push_back({ w[1], w[3] });
				break;
			default:
				break;
			}
			at += words;
		}
		return true;
	}

	void PackConstantBuffers()
	{
		// Structures that other buffers use keep glslang's layout: only those reached from
		// constant buffers alone are rewritten.
		std::set<uint32_t> uniformBlocks, otherStructs;
		for (const auto& [typeId, storage] : Variables)
		{
			const std::vector<uint32_t>* pointer = Find(typeId);
			if (pointer == nullptr || (*pointer)[0] >> 16 < 4 || ((*pointer)[0] & 0xFFFF) != SpvOpTypePointer)
				continue;
			const uint32_t pointee = Peel((*pointer)[3]);
			const bool block = std::find(Blocks.begin(), Blocks.end(), pointee) != Blocks.end();
			if (storage == SpvStorageClassUniform && block)
				uniformBlocks.insert(pointee);
			else
				CollectStructs(pointee, otherStructs);
		}
		for (uint32_t block : uniformBlocks)
		{
			std::set<uint32_t> reached;
			CollectStructs(block, reached);
			bool shared = false;
			for (uint32_t id : reached)
				shared |= otherStructs.count(id) != 0;
			if (!shared)
				PackStruct(block);
		}
	}

private:
	const std::vector<uint32_t>* Find(uint32_t id) const
	{
		auto found = Types.find(id);
		return found == Types.end() ? nullptr : &found->second;
	}

	uint32_t Opcode(uint32_t id) const
	{
		const std::vector<uint32_t>* type = Find(id);
		return type ? (*type)[0] & 0xFFFF : 0;
	}

	// The element type under arrays.
	uint32_t Peel(uint32_t id) const
	{
		while (Opcode(id) == SpvOpTypeArray || Opcode(id) == SpvOpTypeRuntimeArray)
			id = (*Find(id))[2];
		return id;
	}

	void CollectStructs(uint32_t id, std::set<uint32_t>& out) const
	{
		id = Peel(id);
		if (Opcode(id) != SpvOpTypeStruct || !out.insert(id).second)
			return;
		const std::vector<uint32_t>& type = *Find(id);
		for (size_t m = 2; m < type.size(); ++m)
			CollectStructs(type[m], out);
	}

	uint32_t ScalarBytes(uint32_t id) const
	{
		const std::vector<uint32_t>* type = Find(id);
		if (type == nullptr)
			return 4;
		switch ((*type)[0] & 0xFFFF)
		{
		case SpvOpTypeInt:
		case SpvOpTypeFloat: return std::max<uint32_t>((*type)[2] / 8, 1);
		case SpvOpTypeVector:
		case SpvOpTypeMatrix:
		case SpvOpTypeArray: return ScalarBytes((*type)[2]);
		default: return 4;
		}
	}

	bool IsAggregate(uint32_t id) const
	{
		const uint32_t opcode = Opcode(id);
		return opcode == SpvOpTypeArray || opcode == SpvOpTypeMatrix || opcode == SpvOpTypeStruct;
	}

	// Bytes the value takes before the next one may start: HLSL counts the last array element
	// only as far as it is used. A matrix keeps its last register whole, as Vulkan's layout
	// rules count the matrix stride for every column (or row), so the value after a matrix
	// still starts on the next register.
	uint32_t Size(uint32_t id, const FMemberLayout& member)
	{
		const std::vector<uint32_t>* type = Find(id);
		if (type == nullptr)
			return 0;
		switch ((*type)[0] & 0xFFFF)
		{
		case SpvOpTypeVector: return (*type)[3] * ScalarBytes((*type)[2]);
		case SpvOpTypeMatrix:
		{
			const uint32_t columns = (*type)[3];
			const std::vector<uint32_t>* column = Find((*type)[2]);
			const uint32_t rows = column && ((*column)[0] & 0xFFFF) == SpvOpTypeVector ? (*column)[3] : 1;
			const uint32_t stride = member.MatrixStride ? member.MatrixStride : kRegister;
			return (member.bRowMajor ? rows : columns) * stride;
		}
		case SpvOpTypeArray:
		{
			const uint32_t element = (*type)[2];
			auto length = Constants.find((*type)[3]);
			const uint32_t count = length == Constants.end() ? 1 : std::max<uint32_t>(length->second, 1);
			const uint32_t elementSize = Size(element, member);
			// Elements start on a register each: a structure element's stride follows its packed size.
			auto stride = ArrayStrides.find(id);
			uint32_t strideBytes = stride == ArrayStrides.end() ? AlignUp(elementSize, kRegister) : Spirv[stride->second];
			if (Opcode(element) == SpvOpTypeStruct && stride != ArrayStrides.end())
			{
				strideBytes = AlignUp(elementSize, kRegister);
				Spirv[stride->second] = strideBytes;
			}
			return (count - 1) * strideBytes + elementSize;
		}
		case SpvOpTypeStruct: return PackStruct(id);
		default: return ScalarBytes(id);
		}
	}

	// Lays the structure's members out by HLSL's rules and returns its packed size.
	uint32_t PackStruct(uint32_t id)
	{
		auto done = Packed.find(id);
		if (done != Packed.end())
			return done->second;
		const std::vector<uint32_t>& type = *Find(id);
		uint32_t offset = 0;
		for (uint32_t m = 0; m + 2 < type.size(); ++m)
		{
			const uint32_t memberType = type[m + 2];
			const FMemberLayout member = Members[{ id, m }];
			const uint32_t size = Size(memberType, member);
			if (IsAggregate(memberType))
				offset = AlignUp(offset, kRegister);
			else
			{
				offset = AlignUp(offset, ScalarBytes(memberType));
				if (offset % kRegister + size > kRegister)
					offset = AlignUp(offset, kRegister);
			}
			if (member.OffsetWord)
				Spirv[member.OffsetWord] = offset;
			offset += size;
		}
		Packed[id] = offset;
		return offset;
	}

	std::vector<uint32_t>& Spirv;
	std::map<uint32_t, std::vector<uint32_t>> Types;
	std::map<uint32_t, uint32_t> Constants;
	std::map<uint32_t, size_t> ArrayStrides;
	std::map<std::pair<uint32_t, uint32_t>, FMemberLayout> Members;
	std::vector<uint32_t> Blocks;
	std::vector<std::pair<uint32_t, uint32_t>> Variables; // (pointer type, storage class)
	std::map<uint32_t, uint32_t> Packed;
};
} // namespace

void PackConstantBuffersAsHlsl(std::vector<uint32_t>& spirv)
{
	FPacker packer(spirv);
	if (packer.Read())
		packer.PackConstantBuffers();
}
