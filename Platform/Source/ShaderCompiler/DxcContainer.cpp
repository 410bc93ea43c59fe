/*
 * Parses and builds a DXC-style container and the library part it can hold. ParseDxcContainer
 * checks the header, the offset table and each part's bounds against the stored total size. The
 * parts it returns point into the caller's bytes, so those bytes must outlive them.
 * ParseDxcLibraryPart walks a part with FByteReader, where the first failed read makes every later
 * read fail, and copies names, parameters and shader bytes into owned storage. WriteDxcLibraryPart
 * and WriteDxcContainer produce the same layouts, copying values in host byte order, so a written
 * library part placed in a written container parses back.
 */
#include "ShaderCompiler/DxcContainer.h"

#include <cstring>

namespace
{
// Reads values from a byte range; any read past the end fails and stays failed.
class FByteReader
{
public:
	FByteReader(const uint8_t* data, size_t size) : Data(data), Size(size) {}

	bool ReadU32(uint32_t& value)
	{
		// Comparing the remainder instead of Position + 4 cannot overflow. Position only grows by
		// amounts already checked, so Size - Position never wraps.
		if (!Ok || Size - Position < 4)
			return Fail();
		std::memcpy(&value, Data + Position, 4);
		Position += 4;
		return true;
	}
	bool ReadBytes(size_t count, const uint8_t*& out)
	{
		if (!Ok || Size - Position < count)
			return Fail();
		out = Data + Position;
		Position += count;
		return true;
	}
	bool ReadString(std::string& out)
	{
		uint32_t length = 0;
		const uint8_t* bytes = nullptr;
		// A length prefix larger than what remains fails in ReadBytes before anything is copied.
		// For example, a length of 10 with 6 bytes left fails.
		if (!ReadU32(length) || !ReadBytes(length, bytes))
			return false;
		out.assign(reinterpret_cast<const char*>(bytes), length);
		return true;
	}
	size_t Remaining() const { return Size - Position; }

private:
	bool Fail()
	{
		Ok = false;
		return false;
	}

	const uint8_t* Data;
	size_t Size;
	size_t Position = 0;
	bool Ok = true;
};

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
	out.insert(out.end(), bytes, bytes + 4);
}

void PutString(std::vector<uint8_t>& out, const std::string& text)
{
	PutU32(out, uint32_t(text.size()));
	out.insert(out.end(), text.begin(), text.end());
}

// The header holds the 4-byte magic, the 16-byte digest, the version, the total size and the part
// count, 32 bytes in all, so the offset table starts at byte 32.
constexpr size_t kHeaderSize = 4 + 16 + 4 + 4 + 4;
} // namespace

bool ParseDxcContainer(const void* data, size_t size, std::vector<FDxcContainerPart>& parts)
{
	parts.clear();
	if (data == nullptr || size < kHeaderSize)
		return false;
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	uint32_t magic = 0, version = 0, total = 0, count = 0;
	std::memcpy(&magic, bytes, 4);
	// The version, total and count fields sit at 20, 24 and 28, after the magic (0..3) and the
	// digest (4..19).
	std::memcpy(&version, bytes + 20, 4);
	std::memcpy(&total, bytes + 24, 4);
	std::memcpy(&count, bytes + 28, 4);
	// Only the low 16 bits of the version must equal 1, which is the value WriteDxcContainer
	// writes. Because total may be smaller than size, any bytes past total are ignored.
	if (magic != kDxcContainerMagic || (version & 0xFFFF) != 1 || total < kHeaderSize || total > size)
		return false;
	// The offset table must fit in the container.
	if (uint64_t(count) * 4 > total - kHeaderSize)
		return false;
	std::vector<FDxcContainerPart> found;
	// This reserve is bounded, since count * 4 was just checked against total.
	found.reserve(count);
	for (uint32_t i = 0; i < count; ++i)
	{
		uint32_t offset = 0;
		std::memcpy(&offset, bytes + kHeaderSize + size_t(i) * 4, 4);
		// An offset must lie past the offset table and leave room for the 8-byte kind and size.
		// With 2 parts, offsets below 40 fail. The 64-bit sum keeps offset + 8 from wrapping.
		if (offset < kHeaderSize + size_t(count) * 4 || uint64_t(offset) + 8 > total)
			return false;
		FDxcContainerPart part;
		std::memcpy(&part.Kind, bytes + offset, 4);
		std::memcpy(&part.Size, bytes + offset + 4, 4);
		// This subtraction cannot wrap, because offset + 8 <= total was checked above.
		if (uint64_t(part.Size) > uint64_t(total) - offset - 8)
			return false;
		part.Data = bytes + offset + 8;
		found.push_back(part);
	}
	// parts is replaced only on success. On any failure it stays as cleared at the start.
	parts = std::move(found);
	return true;
}

bool ParseDxcLibraryPart(const void* data, size_t size, std::vector<FDxcLibraryFunction>& functions)
{
	functions.clear();
	if (data == nullptr)
		return false;
	FByteReader reader(static_cast<const uint8_t*>(data), size);
	uint32_t magic = 0, version = 0, count = 0;
	if (!reader.ReadU32(magic) || !reader.ReadU32(version) || !reader.ReadU32(count) || magic != kDxcLibraryPartMagic ||
		version != kDxcLibraryPartVersion)
		return false;
	// Each function takes at least 16 bytes: no count can ask for more than remains.
	if (uint64_t(count) * 16 > reader.Remaining())
		return false;
	// A version, a name length, a parameter count and a shader size take at least 16 bytes, so the
	// earlier check keeps this allocation within the input.
	std::vector<FDxcLibraryFunction> parsed(count);
	for (FDxcLibraryFunction& function : parsed)
	{
		uint32_t parameters = 0, shaderSize = 0;
		const uint8_t* shader = nullptr;
		if (!reader.ReadU32(function.Version) || !reader.ReadString(function.Name) || !reader.ReadU32(parameters))
			return false;
		// Each parameter needs at least its two 4-byte length prefixes, so a huge count fails
		// before resize.
		if (uint64_t(parameters) * 8 > reader.Remaining())
			return false;
		function.Parameters.resize(parameters);
		for (FDxcLibraryParameter& parameter : function.Parameters)
			if (!reader.ReadString(parameter.Name) || !reader.ReadString(parameter.Semantic))
				return false;
		if (!reader.ReadU32(shaderSize) || !reader.ReadBytes(shaderSize, shader))
			return false;
		// A shaderSize of 0 leaves Shader empty.
		function.Shader.assign(shader, shader + shaderSize);
	}
	functions = std::move(parsed);
	return true;
}

std::vector<uint8_t> WriteDxcLibraryPart(const std::vector<FDxcLibraryFunction>& functions)
{
	std::vector<uint8_t> out;
	PutU32(out, kDxcLibraryPartMagic);
	PutU32(out, kDxcLibraryPartVersion);
	PutU32(out, uint32_t(functions.size()));
	for (const FDxcLibraryFunction& function : functions)
	{
		PutU32(out, function.Version);
		PutString(out, function.Name);
		PutU32(out, uint32_t(function.Parameters.size()));
		for (const FDxcLibraryParameter& parameter : function.Parameters)
		{
			PutString(out, parameter.Name);
			PutString(out, parameter.Semantic);
		}
		PutU32(out, uint32_t(function.Shader.size()));
		out.insert(out.end(), function.Shader.begin(), function.Shader.end());
	}
	return out;
}

std::vector<uint8_t> WriteDxcContainer(const std::vector<FDxcContainerPartData>& parts)
{
	std::vector<uint8_t> out;
	PutU32(out, kDxcContainerMagic);
	// The digest is left as zeros, and ParseDxcContainer does not read it.
	out.resize(out.size() + 16, 0);
	PutU32(out, 1); // version 1.0
	// The total size is written as 0 here and patched at the end, once every part is appended.
	const size_t totalAt = out.size();
	PutU32(out, 0);
	PutU32(out, uint32_t(parts.size()));
	const size_t tableAt = out.size();
	// The zero-filled offset table is filled in entry by entry as each part is appended.
	out.resize(out.size() + parts.size() * 4, 0);
	for (size_t i = 0; i < parts.size(); ++i)
	{
		const uint32_t offset = uint32_t(out.size());
		std::memcpy(out.data() + tableAt + i * 4, &offset, 4);
		PutU32(out, parts[i].Kind);
		PutU32(out, uint32_t(parts[i].Bytes.size()));
		out.insert(out.end(), parts[i].Bytes.begin(), parts[i].Bytes.end());
		// Padding each part to 4 bytes keeps the next offset aligned, while the size field keeps
		// the unpadded length. A 5-byte part takes 8 + 5 = 13 bytes plus 3 zeros.
		while (out.size() % 4)
			out.push_back(0);
	}
	// The total includes the final part's padding.
	const uint32_t total = uint32_t(out.size());
	std::memcpy(out.data() + totalAt, &total, 4);
	return out;
}
