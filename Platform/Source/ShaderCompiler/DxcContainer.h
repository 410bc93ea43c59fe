#pragma once

// Shader-library containers as DXC produces them, with a library part of our own.
//
// Container (all values little-endian, every offset from the container's first byte):
//   "DXBC"                   4 bytes
//   digest                   16 bytes (not checked)
//   version                  uint16 major, uint16 minor (1.0)
//   total size               uint32, at most the number of bytes given
//   part count               uint32
//   part offsets             uint32 x part count
//   each part at its offset: uint32 kind (four characters, e.g. 'DXIL', 'PRIV'), uint32 size,
//                            then size bytes; the part must end inside the total size.
//
// Library part (kind 'DXIL'). No DXIL runs on this platform, so the part holds, in place of
// DXIL, what reflection needs:
//   magic "FWSL"             uint32 0x4C535746
//   version                  uint32 1
//   function count           uint32
//   per function:
//     shader version         uint32, D3D12_SHADER_VERSION_TYPE << 16 | model (as D3D12_FUNCTION_DESC::Version)
//     reflected name         uint32 length, then the bytes (no terminator), e.g. "\x01?RayGen@@YAXXZ"
//     parameter count        uint32
//     per parameter:         uint32 length + name bytes, uint32 length + semantic bytes
//     shader                 uint32 size, then one shader container of ours (ShaderContainer.h)
//                            whose reflection (constant buffers, bound resources) is the
//                            function's; size 0 means a function without resources.
//
// Every size, count and offset read from either format is checked against what remains.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kDxcContainerMagic = 0x43425844;  // "DXBC"
constexpr uint32_t kDxcLibraryPartMagic = 0x4C535746; // "FWSL"
constexpr uint32_t kDxcLibraryPartVersion = 1;

struct FDxcContainerPart
{
	uint32_t Kind = 0;
	const uint8_t* Data = nullptr; // points into the parsed bytes
	uint32_t Size = 0;
};

// True when the bytes hold a well-formed container; parts point into data.
bool ParseDxcContainer(const void* data, size_t size, std::vector<FDxcContainerPart>& parts);

struct FDxcLibraryParameter
{
	std::string Name;
	std::string Semantic;
};

struct FDxcLibraryFunction
{
	uint32_t Version = 0;
	std::string Name;
	std::vector<FDxcLibraryParameter> Parameters;
	std::vector<uint8_t> Shader; // our shader container, or empty
};

bool ParseDxcLibraryPart(const void* data, size_t size, std::vector<FDxcLibraryFunction>& functions);

// Writers, used by tools and tests to make containers.
std::vector<uint8_t> WriteDxcLibraryPart(const std::vector<FDxcLibraryFunction>& functions);
struct FDxcContainerPartData
{
	uint32_t Kind = 0;
	std::vector<uint8_t> Bytes;
};
std::vector<uint8_t> WriteDxcContainer(const std::vector<FDxcContainerPartData>& parts);
