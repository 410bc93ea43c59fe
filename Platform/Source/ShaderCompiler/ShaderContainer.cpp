/*
 * Turns an FShaderContainer into a little-endian byte layout and back, and renumbers one stage's
 * input locations so they line up with the previous stage's outputs. FContainerWriter appends
 * bytes, and FContainerReader consumes a span where each read fails instead of running past the
 * end. The write and read functions must list the fields in the same order, since nothing in the
 * bytes names a field. ParseShaderContainer fills a local container and moves it into out only on
 * full success. MatchInputLocations rewrites the consumer's SPIR-V Location decorations and its
 * Inputs together, or leaves both unchanged.
 */
#include "ShaderCompiler/ShaderContainer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

// Layout (little-endian): magic, version, then the fields of FShaderContainer in order.
// Strings are a 32-bit length and the bytes; vectors a 32-bit count and the items.

namespace
{
class FContainerWriter
{
public:
	std::vector<uint8_t> Bytes;

	// Least significant byte first: 0x11223344 is written as 44 33 22 11, which is the order
	// FContainerReader::U32 rebuilds.
	void U32(uint32_t value)
	{
		for (int i = 0; i < 4; ++i)
			Bytes.push_back(uint8_t(value >> (8 * i)));
	}
	void U8(uint8_t value) { Bytes.push_back(value); }
	void Str(const std::string& text)
	{
		// No terminator is written; the length alone tells the reader how many bytes follow.
		U32(uint32_t(text.size()));
		Bytes.insert(Bytes.end(), text.begin(), text.end());
	}
	// A count and the items.
	template <typename T, typename TWriteItem>
	void Items(const std::vector<T>& items, TWriteItem writeItem)
	{
		U32(uint32_t(items.size()));
		for (const T& item : items)
			writeItem(item);
	}
};

class FContainerReader
{
public:
	FContainerReader(const uint8_t* data, size_t size) : Data(data), Remaining(size) {}

	bool U32(uint32_t& value)
	{
		if (Remaining < 4)
			return false;
		value = uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 | uint32_t(Data[3]) << 24;
		Advance(4);
		return true;
	}
	bool U8(uint8_t& value)
	{
		if (Remaining < 1)
			return false;
		value = Data[0];
		Advance(1);
		return true;
	}
	bool Bool(bool& value)
	{
		uint8_t byte = 0;
		// Any byte other than 0 or 1 is refused, so a corrupt flag fails the parse instead of
		// being read as true.
		if (!U8(byte) || byte > 1)
			return false;
		value = byte != 0;
		return true;
	}
	bool Str(std::string& text)
	{
		uint32_t length = 0;
		// The length is checked against the bytes left before assign, so an oversized length fails
		// instead of reading past the data.
		if (!U32(length) || length > Remaining)
			return false;
		text.assign(reinterpret_cast<const char*>(Data), length);
		Advance(length);
		return true;
	}
	// A count of items that each take at least minItemBytes: refuses counts the rest cannot hold.
	bool Count(uint32_t& count, size_t minItemBytes)
	{
		if (!U32(count))
			return false;
		// Dividing avoids overflow: with 100 bytes left and a 34-byte minimum, counts above 2 are
		// refused before Items resizes the vector.
		return minItemBytes == 0 || count <= Remaining / minItemBytes;
	}
	// A count and the items, each read by readItem and at least minItemBytes long.
	template <typename T, typename TReadItem>
	bool Items(std::vector<T>& items, size_t minItemBytes, TReadItem readItem)
	{
		uint32_t count = 0;
		if (!Count(count, minItemBytes))
			return false;
		// On a failed item the vector stays partly filled; ParseShaderContainer then discards its
		// local container.
		items.resize(count);
		for (T& item : items)
			if (!readItem(item))
				return false;
		return true;
	}
	size_t Left() const { return Remaining; }

private:
	void Advance(size_t n)
	{
		Data += n;
		Remaining -= n;
	}
	const uint8_t* Data;
	size_t Remaining;
};

void WriteType(FContainerWriter& w, const FShaderTypeInfo& t)
{
	w.U32(t.Class);
	w.U32(t.Type);
	w.U32(t.Rows);
	w.U32(t.Columns);
	w.U32(t.Elements);
	w.U32(t.Members);
	w.Str(t.Name);
}

bool ReadType(FContainerReader& r, FShaderTypeInfo& t)
{
	return r.U32(t.Class) && r.U32(t.Type) && r.U32(t.Rows) && r.U32(t.Columns) && r.U32(t.Elements) &&
		r.U32(t.Members) && r.Str(t.Name);
}

void WriteSignature(FContainerWriter& w, const std::vector<FShaderSignatureElement>& elements)
{
	w.Items(elements, [&](const FShaderSignatureElement& e) {
		w.Str(e.SemanticName);
		w.U32(e.SemanticIndex);
		w.U32(e.Register);
		w.U32(e.SystemValueType);
		w.U32(e.ComponentType);
		w.U8(e.Mask);
		w.U8(e.ReadWriteMask);
		w.U32(e.Stream);
		w.U32(e.VulkanLocation);
		w.U32(e.SpirvId);
	});
}

bool ReadSignature(FContainerReader& r, std::vector<FShaderSignatureElement>& elements)
{
	// Eight 32-bit fields (SemanticName's length is one of them) plus the two mask bytes: 34.
	constexpr size_t kMinElementBytes = 4 * 8 + 2;
	return r.Items(elements, kMinElementBytes, [&](FShaderSignatureElement& e) {
		return r.Str(e.SemanticName) && r.U32(e.SemanticIndex) && r.U32(e.Register) && r.U32(e.SystemValueType) &&
			r.U32(e.ComponentType) && r.U8(e.Mask) && r.U8(e.ReadWriteMask) && r.U32(e.Stream) && r.U32(e.VulkanLocation) &&
			r.U32(e.SpirvId);
	});
}
} // namespace

bool IsShaderContainer(const void* data, size_t size)
{
	// Eight bytes covers the magic and version, but only the magic is compared here.
	if (data == nullptr || size < 8)
		return false;
	FContainerReader r(static_cast<const uint8_t*>(data), size);
	uint32_t magic = 0;
	return r.U32(magic) && magic == kShaderContainerMagic;
}

std::vector<uint8_t> WriteShaderContainer(const FShaderContainer& c)
{
	FContainerWriter w;
	w.U32(kShaderContainerMagic);
	w.U32(kShaderContainerVersion);
	w.U32(c.Stage);
	w.U32(c.ShaderModel);
	w.Str(c.EntryPoint);
	w.Items(c.Spirv, [&](uint32_t word) { w.U32(word); });

	w.Items(c.ConstantBuffers, [&](const FShaderConstantBufferInfo& cb) {
		w.Str(cb.Name);
		w.U32(cb.Type);
		w.U32(cb.Size);
		w.U32(cb.Flags);
		w.Items(cb.Variables, [&](const FShaderVariableInfo& v) {
			w.Str(v.Name);
			w.U32(v.StartOffset);
			w.U32(v.Size);
			w.U32(v.Flags);
			WriteType(w, v.Type);
		});
	});

	w.Items(c.Resources, [&](const FShaderResourceInfo& res) {
		w.Str(res.Name);
		w.U32(res.InputType);
		w.U32(res.Dimension);
		w.U32(res.ReturnType);
		w.U32(res.NumSamples);
		w.U32(res.Flags);
		w.U8(uint8_t(res.RegisterClass));
		w.U32(res.BindPoint);
		w.U32(res.BindCount);
		w.U32(res.Space);
		w.U32(res.VulkanSet);
		w.U32(res.VulkanBinding);
		w.U32(res.VulkanDescriptorType);
		w.U32(res.StorageFormat);
		w.U8(res.UsedForComparison ? 1 : 0);
		w.U32(res.CounterBinding);
	});

	WriteSignature(w, c.Inputs);
	WriteSignature(w, c.Outputs);
	// ThreadGroupSize has a fixed length, so it is written with no count and read back the same
	// way.
	for (uint32_t n : c.ThreadGroupSize)
		w.U32(n);
	w.U32(c.InstructionCount);
	return std::move(w.Bytes);
}

bool ParseShaderContainer(const void* data, size_t size, FShaderContainer& out)
{
	if (data == nullptr)
		return false;
	FContainerReader r(static_cast<const uint8_t*>(data), size);
	FShaderContainer c;
	uint32_t magic = 0, version = 0;
	if (!r.U32(magic) || magic != kShaderContainerMagic || !r.U32(version) || version != kShaderContainerVersion)
		return false;
	// Stage values above SS_Compute are refused.
	if (!r.U32(c.Stage) || c.Stage > SS_Compute || !r.U32(c.ShaderModel) || !r.Str(c.EntryPoint))
		return false;

	if (!r.Items(c.Spirv, 4, [&](uint32_t& word) { return r.U32(word); }))
		return false;

	// A buffer has at least its name length, Type, Size, Flags and variable count: five words.
	constexpr size_t kMinBufferBytes = 4 * 5;
	// Four words for name length, StartOffset, Size and Flags, plus the type's six values and name
	// length.
	constexpr size_t kMinVariableBytes = 4 * 4 + 4 * 7;
	const bool buffersRead = r.Items(c.ConstantBuffers, kMinBufferBytes, [&](FShaderConstantBufferInfo& cb) {
		// Subtracting instead of adding avoids overflow: with cb.Size 32 and StartOffset 16, Size
		// 16 passes and Size 17 fails.
		return r.Str(cb.Name) && r.U32(cb.Type) && r.U32(cb.Size) && r.U32(cb.Flags) &&
			r.Items(cb.Variables, kMinVariableBytes, [&](FShaderVariableInfo& v) {
				// A variable must lie inside its buffer.
				return r.Str(v.Name) && r.U32(v.StartOffset) && r.U32(v.Size) && r.U32(v.Flags) && ReadType(r, v.Type) &&
					v.StartOffset <= cb.Size && v.Size <= cb.Size - v.StartOffset;
			});
	});
	if (!buffersRead)
		return false;

	// Thirteen 32-bit fields, name length included, plus the register class byte and the bool
	// byte: 54.
	constexpr size_t kMinResourceBytes = 4 * 13 + 2;
	const bool resourcesRead = r.Items(c.Resources, kMinResourceBytes, [&](FShaderResourceInfo& res) {
		uint8_t registerClass = 0;
		if (!(r.Str(res.Name) && r.U32(res.InputType) && r.U32(res.Dimension) && r.U32(res.ReturnType) &&
				r.U32(res.NumSamples) && r.U32(res.Flags) && r.U8(registerClass) && r.U32(res.BindPoint) &&
				r.U32(res.BindCount) && r.U32(res.Space) && r.U32(res.VulkanSet) && r.U32(res.VulkanBinding) &&
				r.U32(res.VulkanDescriptorType) && r.U32(res.StorageFormat) && r.Bool(res.UsedForComparison) &&
				r.U32(res.CounterBinding)))
			return false;
		// Only the register classes b, t, u and s are accepted.
		if (registerClass != 'b' && registerClass != 't' && registerClass != 'u' && registerClass != 's')
			return false;
		res.RegisterClass = char(registerClass);
		return true;
	});
	if (!resourcesRead)
		return false;

	if (!ReadSignature(r, c.Inputs) || !ReadSignature(r, c.Outputs))
		return false;
	for (uint32_t& n : c.ThreadGroupSize)
		if (!r.U32(n))
			return false;
	// Trailing bytes are refused, so the data must be exactly one container.
	if (!r.U32(c.InstructionCount) || r.Left() != 0)
		return false;

	out = std::move(c);
	return true;
}

namespace
{
std::string UpperCase(std::string text)
{
	for (char& c : text)
		c = char(std::toupper(uint8_t(c)));
	return text;
}

constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kDecorationLocation = 30;
} // namespace

bool MatchInputLocations(const FShaderContainer& producer, FShaderContainer& consumer)
{
	// Keys are upper-cased, so "texcoord" index 0 in one stage matches "TEXCOORD" index 0 in the
	// other.
	std::map<std::pair<std::string, uint32_t>, uint32_t> produced;
	// nextFree ends one past the producer's highest location, so consumer inputs with no match get
	// locations the producer does not use.
	uint32_t nextFree = 0;
	for (const FShaderSignatureElement& e : producer.Outputs)
	{
		if (e.VulkanLocation == kShaderNoLocation)
			continue;
		produced[{ UpperCase(e.SemanticName), e.SemanticIndex }] = e.VulkanLocation;
		nextFree = std::max(nextFree, e.VulkanLocation + 1);
	}

	// New base location per interface variable (an array input spans several elements).
	std::map<uint32_t, uint32_t> newBase;
	std::vector<uint32_t> locations;
	for (const FShaderSignatureElement& e : consumer.Inputs)
	{
		if (e.VulkanLocation == kShaderNoLocation)
		{
			locations.push_back(kShaderNoLocation);
			continue;
		}
		// Keyed by SpirvId, so all elements of one array input share a single base.
		auto base = newBase.find(e.SpirvId);
		if (base == newBase.end())
		{
			auto match = produced.find({ UpperCase(e.SemanticName), e.SemanticIndex });
			// With producer COLOR0 at 0 and TEXCOORD0 at 2, nextFree is 3: a consumer TEXCOORD0
			// gets base 2, an unmatched NORMAL0 gets 3 and the next unmatched input gets 4.
			base = newBase.emplace(e.SpirvId, match != produced.end() ? match->second : nextFree).first;
			if (match == produced.end())
				++nextFree;
		}
		// Elements of one variable follow its first element.
		const FShaderSignatureElement* first = nullptr;
		// The search finds at least e itself, so first is never null here.
		for (const FShaderSignatureElement& f : consumer.Inputs)
			if (f.SpirvId == e.SpirvId && f.VulkanLocation != kShaderNoLocation)
			{
				first = &f;
				break;
			}
		// An array input at consumer locations 5, 6 and 7 with base 2 becomes 2, 3 and 4.
		const uint32_t offset = e.VulkanLocation - first->VulkanLocation;
		locations.push_back(base->second + offset);
	}

	// The copy is patched so that a failure below leaves consumer.Spirv unchanged.
	std::vector<uint32_t> spirv = consumer.Spirv;
	for (const auto& [id, location] : newBase)
	{
		bool patched = false;
		// Skips the five-word SPIR-V header. Each instruction's first word holds its word count in
		// the high 16 bits and its opcode in the low 16.
		for (size_t at = 5; at < spirv.size();)
		{
			const uint32_t words = spirv[at] >> 16;
			// A zero count would never advance, and an oversized one would overrun; both fail the
			// match.
			if (words == 0 || words > spirv.size() - at)
				return false;
			// Only OpDecorate id Location value, exactly four words, is rewritten.
			if ((spirv[at] & 0xFFFF) == kOpDecorate && words == 4 && spirv[at + 1] == id &&
				spirv[at + 2] == kDecorationLocation)
			{
				spirv[at + 3] = location;
				patched = true;
			}
			at += words;
		}
		// A variable with no Location decoration fails the whole match.
		if (!patched)
			return false;
	}
	// Spirv and Inputs change only after every variable has been patched.
	consumer.Spirv.swap(spirv);
	for (size_t i = 0; i < consumer.Inputs.size(); ++i)
		consumer.Inputs[i].VulkanLocation = locations[i];
	return true;
}
