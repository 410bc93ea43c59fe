/*
 * Writes a sample container with one of each kind of record (a constant buffer with a variable, a
 * resource, an input element and an output element) and parses it back field by field. It then
 * cuts the bytes at every length, and corrupts them at offsets located by hand, to check that the
 * parser refuses them and leaves its output alone. D3DReflect is run over the same bytes in both
 * whole and cut forms. The corruption offsets follow MakeSample's strings and field order, so
 * changing either moves them; the byte checks in that test catch such a move.
 */
#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// Most fields get a non-default value, so a field the writer or parser drops or swaps shows up in
// the round trip. CounterBinding is left at its default, which the round trip expects back as
// 0xFFFFFFFF.
FShaderContainer MakeSample()
{
	FShaderContainer c;
	c.Stage = SS_Compute;
	c.ShaderModel = 0x51;
	c.EntryPoint = "CSMain";
	// These are five words, and the corruption test counts 5 * 4 bytes for them when it locates
	// the constant-buffer count.
	c.Spirv = { 0x07230203u, 0x00010000u, 0u, 12u, 0u };
	FShaderConstantBufferInfo cb;
	cb.Name = "Globals";
	cb.Size = 32;
	FShaderVariableInfo v;
	v.Name = "Tint";
	v.StartOffset = 16;
	v.Size = 12;
	v.Flags = 2;
	v.Type = { 1, 3, 1, 3, 0, 0, "float3" };
	cb.Variables.push_back(v);
	c.ConstantBuffers.push_back(cb);
	FShaderResourceInfo res;
	res.Name = "Output";
	res.InputType = 4;
	res.Dimension = 4;
	res.RegisterClass = 'u';
	res.BindPoint = 2;
	res.Space = 1;
	res.VulkanSet = 1;
	res.VulkanBinding = 34;
	res.VulkanDescriptorType = 3;
	res.StorageFormat = 37;
	res.UsedForComparison = true;
	c.Resources.push_back(res);
	FShaderSignatureElement e;
	e.SemanticName = "TEXCOORD";
	e.SemanticIndex = 1;
	e.Mask = 0x3;
	e.ComponentType = 3;
	e.VulkanLocation = 4;
	c.Inputs.push_back(e);
	// Reusing e gives the output element the input's semantic index, mask and component type.
	e.SemanticName = "SV_Target";
	e.VulkanLocation = 0;
	c.Outputs.push_back(e);
	c.ThreadGroupSize[0] = 8;
	c.ThreadGroupSize[1] = 4;
	c.ThreadGroupSize[2] = 1;
	return c;
}

// A failed ASSERT_LE returns from this helper only and skips the write; the calling test carries
// on with the failure recorded.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
	ASSERT_LE(at + 4, bytes.size());
	std::memcpy(bytes.data() + at, &value, 4);
}

// Offset of the first occurrence of a byte pattern, so corruptions hit the intended field.
size_t Find(const std::vector<uint8_t>& bytes, const std::string& text)
{
	auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
	return size_t(it - bytes.begin());
}
} // namespace

TEST(ShaderContainer, RoundTripKeepsEveryField)
{
	const FShaderContainer c = MakeSample();
	const std::vector<uint8_t> bytes = WriteShaderContainer(c);
	ASSERT_TRUE(IsShaderContainer(bytes.data(), bytes.size()));
	FShaderContainer back;
	ASSERT_TRUE(ParseShaderContainer(bytes.data(), bytes.size(), back));
	EXPECT_EQ(back.Stage, uint32_t(SS_Compute));
	EXPECT_EQ(back.ShaderModel, 0x51u);
	EXPECT_EQ(back.EntryPoint, "CSMain");
	EXPECT_EQ(back.Spirv, c.Spirv);
	ASSERT_EQ(back.ConstantBuffers.size(), 1u);
	EXPECT_EQ(back.ConstantBuffers[0].Name, "Globals");
	ASSERT_EQ(back.ConstantBuffers[0].Variables.size(), 1u);
	const FShaderVariableInfo& v = back.ConstantBuffers[0].Variables[0];
	EXPECT_EQ(v.Name, "Tint");
	EXPECT_EQ(v.StartOffset, 16u);
	EXPECT_EQ(v.Size, 12u);
	EXPECT_EQ(v.Type.Columns, 3u);
	EXPECT_EQ(v.Type.Name, "float3");
	ASSERT_EQ(back.Resources.size(), 1u);
	EXPECT_EQ(back.Resources[0].RegisterClass, 'u');
	EXPECT_EQ(back.Resources[0].VulkanBinding, 34u);
	EXPECT_EQ(back.Resources[0].StorageFormat, 37u);
	EXPECT_TRUE(back.Resources[0].UsedForComparison);
	EXPECT_EQ(back.Resources[0].CounterBinding, 0xFFFFFFFFu);
	ASSERT_EQ(back.Inputs.size(), 1u);
	EXPECT_EQ(back.Inputs[0].SemanticName, "TEXCOORD");
	EXPECT_EQ(back.Inputs[0].VulkanLocation, 4u);
	ASSERT_EQ(back.Outputs.size(), 1u);
	EXPECT_EQ(back.Outputs[0].SemanticName, "SV_Target");
	EXPECT_EQ(back.ThreadGroupSize[0], 8u);
	EXPECT_EQ(back.ThreadGroupSize[1], 4u);
	// Writing the parsed container again must give the same bytes, which also covers fields the
	// checks above do not name.
	EXPECT_EQ(WriteShaderContainer(back), bytes);
}

TEST(ShaderContainer, EveryTruncationIsRefused)
{
	const std::vector<uint8_t> bytes = WriteShaderContainer(MakeSample());
	for (size_t length = 0; length < bytes.size(); ++length)
	{
		// A heap copy of exactly this length lets the address sanitizer catch any over-read.
		std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
		FShaderContainer out;
		// This is a sentinel: a refused parse must leave the output as it was.
		out.EntryPoint = "untouched";
		EXPECT_FALSE(ParseShaderContainer(cut.data(), cut.size(), out)) << "length " << length;
		EXPECT_EQ(out.EntryPoint, "untouched");
	}
}

TEST(ShaderContainer, CorruptedContainersAreRefused)
{
	const std::vector<uint8_t> good = WriteShaderContainer(MakeSample());
	// The entry length sits at 16, after four 4-byte fields. The SPIR-V count sits at 16 + 4 + 6 =
	// 26, since "CSMain" takes 6 bytes with no terminator. The constant-buffer count sits at 26 +
	// 4 + 20 = 50, past the five SPIR-V words.
	const size_t entryLength = 16;                       // after magic, version, stage, model
	const size_t spirvCount = entryLength + 4 + 6;       // after "CSMain"
	const size_t bufferCount = spirvCount + 4 + 5 * 4;
	const size_t variableOffset = Find(good, "Tint") + 4; // StartOffset follows the name
	// The register-class byte comes after the 6 bytes of "Output" and five 4-byte fields; the
	// comparison flag comes after that byte and seven more 4-byte fields.
	const size_t registerClass = Find(good, "Output") + 6 + 5 * 4;
	const size_t comparisonFlag = registerClass + 1 + 7 * 4;

	struct FCase
	{
		const char* Name;
		std::function<void(std::vector<uint8_t>&)> Corrupt;
	};
	// Offset 28 puts the 12-byte variable's end at 40, past the buffer's 32 bytes. The offset
	// 0xFFFFFFFC + 12 wraps to 8 in 32-bit math, so only a check that guards the addition refuses
	// it.
	const FCase cases[] = {
		{ "bad magic", [](auto& b) { b[0] ^= 0xFF; } },
		{ "future version", [](auto& b) { PutU32(b, 4, kShaderContainerVersion + 1); } },
		{ "unknown stage", [](auto& b) { PutU32(b, 8, 6); } },
		{ "entry length past the end", [&](auto& b) { PutU32(b, entryLength, 0xFFFFFFF0u); } },
		{ "SPIR-V word count past the end", [&](auto& b) { PutU32(b, spirvCount, 0x40000000u); } },
		{ "SPIR-V word count overflowing size_t math", [&](auto& b) { PutU32(b, spirvCount, 0xFFFFFFFFu); } },
		{ "huge constant-buffer count", [&](auto& b) { PutU32(b, bufferCount, 0x7FFFFFFFu); } },
		{ "variable outside its buffer", [&](auto& b) { PutU32(b, variableOffset, 28); } },
		{ "variable offset wrapping", [&](auto& b) { PutU32(b, variableOffset, 0xFFFFFFFCu); } },
		{ "unknown register class", [&](auto& b) { b[registerClass] = 'x'; } },
		{ "non-boolean flag", [&](auto& b) { b[comparisonFlag] = 7; } },
		{ "trailing bytes", [](auto& b) { b.push_back(0); } },
	};
	// The fixture offsets must point at what they claim, or the cases test nothing.
	ASSERT_EQ(good[registerClass], 'u');
	// Each check reads the low byte of a little-endian field: 6 is the length of "CSMain", 5 the
	// SPIR-V word count and 1 the constant-buffer count.
	ASSERT_EQ(good[comparisonFlag], 1);
	ASSERT_EQ(good[entryLength], 6);
	ASSERT_EQ(good[spirvCount], 5);
	ASSERT_EQ(good[bufferCount], 1);
	ASSERT_EQ(good[variableOffset], 16);

	for (const FCase& test : cases)
	{
		std::vector<uint8_t> bytes = good;
		test.Corrupt(bytes);
		FShaderContainer out;
		EXPECT_FALSE(ParseShaderContainer(bytes.data(), bytes.size(), out)) << test.Name;
	}
	FShaderContainer out;
	// A null pointer with a nonzero size must be refused rather than read.
	EXPECT_FALSE(ParseShaderContainer(nullptr, 16, out));
	EXPECT_FALSE(IsShaderContainer(good.data(), 3));
}

TEST(ShaderContainer, ReflectionOverTruncatedBytecodeFailsCleanly)
{
	const std::vector<uint8_t> bytes = WriteShaderContainer(MakeSample());
	// Steps of 3 still reach every remainder modulo 4, since lengths 0, 3, 6 and 9 give 0, 3, 2
	// and 1.
	for (size_t length = 0; length < bytes.size(); length += 3)
	{
		std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
		// A non-null sentinel lets the next check show that a failed call clears the out pointer.
		void* reflection = reinterpret_cast<void*>(0x1);
		EXPECT_LT(D3DReflect(cut.data(), cut.size(), IID_ID3D12ShaderReflection, &reflection), 0) << length;
		EXPECT_EQ(reflection, nullptr);
	}
	ID3D12ShaderReflection* reflection = nullptr;
	// The whole container reflects: variable 0 of constant buffer 0 is Tint, and input 0 is the
	// TEXCOORD1 element set in MakeSample.
	ASSERT_EQ(D3DReflect(bytes.data(), bytes.size(), IID_ID3D12ShaderReflection, reinterpret_cast<void**>(&reflection)), S_OK);
	D3D12_SHADER_VARIABLE_DESC v {};
	ASSERT_EQ(reflection->GetConstantBufferByIndex(0)->GetVariableByIndex(0)->GetDesc(&v), S_OK);
	EXPECT_STREQ(v.Name, "Tint");
	D3D12_SIGNATURE_PARAMETER_DESC p {};
	ASSERT_EQ(reflection->GetInputParameterDesc(0, &p), S_OK);
	EXPECT_STREQ(p.SemanticName, "TEXCOORD");
	EXPECT_EQ(p.SemanticIndex, 1u);
	EXPECT_EQ(p.Mask, 0x3);
	reflection->Release();
}
