/*
 * Tests the DXC-style container path: FDxcLibraryBuilder writes a container whose library part
 * holds functions and their shaders, and DXC classes created through DxcCreateInstance read it
 * back. IDxcContainerReflection lists the parts and gives an ID3D12LibraryReflection for the
 * library part, whose functions report stage, name, resources, buffers and parameters. Other tests
 * corrupt single fields of a container or a library part and expect refusal with cleared output
 * pointers, and check which classes exist and how pinned and copied blobs hold their bytes.
 * FReleaser scopes COM references, and LoadContainer wraps bytes in a pinned blob and loads them.
 */
#include "ShaderCompiler/Tests/DxcLibraryBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// Holds one COM reference. Out() exposes the slot for creation calls, and the destructor releases
// whatever was stored there, so objects are freed even when an ASSERT returns early.
template <typename T> struct FReleaser
{
	T* Object = nullptr;
	~FReleaser()
	{
		if (Object)
			Object->Release();
	}
	T** Out() { return &Object; }
	T* operator->() const { return Object; }
};

const char* kTextureShader = R"(
cbuffer Constants : register(b0) { float4 Tint; float Scale; };
Texture2D<float4> Albedo : register(t2);
SamplerState Linear : register(s1);
RWTexture2D<float4> Output : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID)
{
	Output[id.xy] = Albedo.SampleLevel(Linear, float2(0.5, 0.5), 0) * Tint * Scale;
}
)";

// Part 0 is the library with two functions: RayGen compiled from kTextureShader, and Miss with no
// source and one parameter. Part 1 is five private bytes. The names are read back byte for byte
// later.
std::vector<uint8_t> MakeLibrary()
{
	FDxcLibraryBuilder builder;
	EXPECT_TRUE(builder.AddFunction("\x01?RayGen@@YAXXZ", kLibraryStageRayGeneration, kTextureShader)) << builder.Errors;
	EXPECT_TRUE(builder.AddFunction("\x01?Miss@@YAXUPayload@@@Z", kLibraryStageMiss, std::string(), "cs_5_0", "main",
		{ { "payload", "" } }));
	builder.AddPart(DXC_PART_PRIVATE_DATA, { 1, 2, 3, 4, 5 });
	return builder.Build();
}

// Creates both objects and wraps bytes without copying them. Creation failures are only recorded,
// and the Load result is returned so each caller can expect success or failure.
HRESULT LoadContainer(const std::vector<uint8_t>& bytes, FReleaser<IDxcContainerReflection>& reflection)
{
	FReleaser<IDxcLibrary> library;
	EXPECT_EQ(DxcCreateInstance(CLSID_DxcLibrary, __uuidof(IDxcLibrary), reinterpret_cast<void**>(library.Out())), S_OK);
	EXPECT_EQ(DxcCreateInstance(CLSID_DxcContainerReflection, __uuidof(IDxcContainerReflection),
				  reinterpret_cast<void**>(reflection.Out())),
		S_OK);
	FReleaser<IDxcBlobEncoding> blob;
	EXPECT_EQ(library->CreateBlobWithEncodingFromPinned(bytes.data(), UINT32(bytes.size()), 0, blob.Out()), S_OK);
	return reflection->Load(blob.Object);
}
} // namespace

TEST(DxcContainer, ReflectsPartsFunctionsAndResources)
{
	const std::vector<uint8_t> bytes = MakeLibrary();
	FReleaser<IDxcContainerReflection> container;
	ASSERT_EQ(LoadContainer(bytes, container), S_OK);

	UINT32 count = 0, kind = 0;
	ASSERT_EQ(container->GetPartCount(&count), S_OK);
	ASSERT_EQ(count, 2u);
	ASSERT_EQ(container->GetPartKind(0, &kind), S_OK);
	EXPECT_EQ(kind, DXC_PART_DXIL);
	ASSERT_EQ(container->GetPartKind(1, &kind), S_OK);
	EXPECT_EQ(kind, DXC_PART_PRIVATE_DATA);
	// There are only two parts, so index 2 must fail.
	EXPECT_LT(container->GetPartKind(2, &kind), 0);

	FReleaser<IDxcBlob> privateData;
	ASSERT_EQ(container->GetPartContent(1, privateData.Out()), S_OK);
	ASSERT_EQ(privateData->GetBufferSize(), 5u);
	const uint8_t expected[] = { 1, 2, 3, 4, 5 };
	EXPECT_EQ(std::memcmp(privateData->GetBufferPointer(), expected, 5), 0);

	// found starts at 99 so the check proves the call wrote it.
	UINT32 found = 99;
	EXPECT_EQ(container->FindFirstPartKind(DXC_PART_PRIVATE_DATA, &found), S_OK);
	EXPECT_EQ(found, 1u);
	EXPECT_LT(container->FindFirstPartKind(DXC_PART_ROOT_SIGNATURE, &found), 0);

	// Only library parts reflect.
	void* none = reinterpret_cast<void*>(1);
	EXPECT_LT(container->GetPartReflection(1, IID_ID3D12LibraryReflection, &none), 0);
	EXPECT_EQ(none, nullptr);

	FReleaser<ID3D12LibraryReflection> library;
	ASSERT_EQ(container->GetPartReflection(0, IID_ID3D12LibraryReflection, reinterpret_cast<void**>(library.Out())), S_OK);
	D3D12_LIBRARY_DESC libraryDesc {};
	ASSERT_EQ(library->GetDesc(&libraryDesc), S_OK);
	ASSERT_EQ(libraryDesc.FunctionCount, 2u);

	D3D12_FUNCTION_DESC desc {};
	ID3D12FunctionReflection* rayGen = library->GetFunctionByIndex(0);
	ASSERT_EQ(rayGen->GetDesc(&desc), S_OK);
	EXPECT_EQ(desc.Version >> 16, kLibraryStageRayGeneration);
	EXPECT_STREQ(desc.Name, "\x01?RayGen@@YAXXZ");
	// One buffer and four bindings: Constants, Albedo, Linear and Output.
	EXPECT_EQ(desc.ConstantBuffers, 1u);
	EXPECT_EQ(desc.BoundResources, 4u);
	EXPECT_EQ(desc.FunctionParameterCount, 0);
	D3D12_SHADER_INPUT_BIND_DESC bind {};
	ASSERT_EQ(rayGen->GetResourceBindingDescByName("Albedo", &bind), S_OK);
	EXPECT_EQ(bind.Type, D3D_SIT_TEXTURE);
	EXPECT_EQ(bind.BindPoint, 2u);
	D3D12_SHADER_BUFFER_DESC buffer {};
	ASSERT_EQ(rayGen->GetConstantBufferByIndex(0)->GetDesc(&buffer), S_OK);
	EXPECT_STREQ(buffer.Name, "Constants");
	// Tint takes 16 bytes and Scale sits at 16, rounded up to two registers, giving 32.
	EXPECT_EQ(buffer.Size, 32u);

	ID3D12FunctionReflection* miss = library->GetFunctionByIndex(1);
	ASSERT_EQ(miss->GetDesc(&desc), S_OK);
	EXPECT_EQ(desc.Version >> 16, kLibraryStageMiss);
	// Miss was built without source, so it has no resources, but its parameter is still reflected.
	EXPECT_EQ(desc.BoundResources, 0u);
	ASSERT_EQ(desc.FunctionParameterCount, 1);
	D3D12_PARAMETER_DESC parameter {};
	ASSERT_EQ(miss->GetFunctionParameter(0)->GetDesc(&parameter), S_OK);
	EXPECT_STREQ(parameter.Name, "payload");
	EXPECT_LT(miss->GetFunctionParameter(1)->GetDesc(&parameter), 0);

	// A function index past the end answers with failures, never a crash.
	EXPECT_LT(library->GetFunctionByIndex(2)->GetDesc(&desc), 0);
	EXPECT_LT(library->GetFunctionByIndex(-1)->GetDesc(&desc), 0);
}

TEST(DxcContainer, BrokenContainersAreRefused)
{
	const std::vector<uint8_t> good = MakeLibrary();
	auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
	uint32_t firstPart = 0;
	// The first entry of the part-offset table at byte 32 gives where part 0 starts. The cases
	// show the other header fields: version at 20, total size at 24 and part count at 28.
	std::memcpy(&firstPart, good.data() + 32, 4);
	const struct
	{
		const char* What;
		std::function<void(std::vector<uint8_t>&)> Break;
	} cases[] = {
		{ "empty", [](std::vector<uint8_t>& b) { b.clear(); } },
		{ "header cut short", [](std::vector<uint8_t>& b) { b.resize(20); } },
		{ "wrong magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; } },
		{ "wrong version", [&](std::vector<uint8_t>& b) { put32(b, 20, 2); } },
		{ "total size beyond the bytes", [&](std::vector<uint8_t>& b) { put32(b, 24, uint32_t(b.size() + 1)); } },
		{ "bytes cut before the total size", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); } },
		{ "part count beyond the table", [&](std::vector<uint8_t>& b) { put32(b, 28, 0x40000000); } },
		{ "part offset inside the header", [&](std::vector<uint8_t>& b) { put32(b, 32, 8); } },
		{ "part offset past the end", [&](std::vector<uint8_t>& b) { put32(b, 32, uint32_t(b.size())); } },
		{ "part size past the end", [&](std::vector<uint8_t>& b) { put32(b, firstPart + 4, uint32_t(b.size())); } },
		{ "part size wrapping", [&](std::vector<uint8_t>& b) { put32(b, firstPart + 4, 0xFFFFFFF8u); } },
	};
	for (const auto& test : cases)
	{
		std::vector<uint8_t> bytes = good;
		test.Break(bytes);
		FReleaser<IDxcContainerReflection> container;
		EXPECT_LT(LoadContainer(bytes, container), 0) << test.What;
		// count starts at 7; after a refused Load, GetPartCount must fail as well.
		UINT32 count = 7;
		EXPECT_LT(container->GetPartCount(&count), 0) << test.What;
	}
}

TEST(DxcContainer, BrokenLibraryPartsGiveNoReflection)
{
	FDxcLibraryFunction function;
	// The stage goes in the top 16 bits, as the first test reads back with >> 16.
	function.Version = kLibraryStageMiss << 16;
	function.Name = "\x01?Miss@@YAXXZ";
	function.Parameters = { { "p", "SEM" } };
	// The cases imply the layout: magic at 0, version at 4, function count at 8, name length at
	// 16, name bytes from 20 and the parameter count right after the name.
	const std::vector<uint8_t> part = WriteDxcLibraryPart({ function });
	auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
	const struct
	{
		const char* What;
		std::function<void(std::vector<uint8_t>&)> Break;
	} cases[] = {
		{ "empty part", [](std::vector<uint8_t>& b) { b.clear(); } },
		{ "wrong magic", [](std::vector<uint8_t>& b) { b[0] ^= 0xFF; } },
		{ "wrong version", [&](std::vector<uint8_t>& b) { put32(b, 4, 7); } },
		{ "huge function count", [&](std::vector<uint8_t>& b) { put32(b, 8, 0xFFFFFFFFu); } },
		{ "name longer than the part", [&](std::vector<uint8_t>& b) { put32(b, 16, 0x7FFFFFFFu); } },
		{ "huge parameter count", [&](std::vector<uint8_t>& b) { put32(b, 20 + function.Name.size(), 0x20000000u); } },
		{ "cut in the last field", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); } },
		{ "shader that is not a container",
			[](std::vector<uint8_t>& b) {
				b.resize(b.size() - 4); // the empty shader's size
				// A size of 4 followed by four bytes that do not form a shader container.
				const uint8_t junk[] = { 4, 0, 0, 0, 'j', 'u', 'n', 'k' };
				b.insert(b.end(), junk, junk + 8);
			} },
	};
	for (const auto& test : cases)
	{
		std::vector<uint8_t> bytes = part;
		test.Break(bytes);
		// Only the inner part is broken, so the outer Load succeeds while GetPartReflection must
		// fail and clear library.
		const std::vector<uint8_t> container = WriteDxcContainer({ { DXC_PART_DXIL, bytes } });
		FReleaser<IDxcContainerReflection> reflection;
		ASSERT_EQ(LoadContainer(container, reflection), S_OK) << test.What;
		void* library = reinterpret_cast<void*>(1);
		EXPECT_LT(reflection->GetPartReflection(0, IID_ID3D12LibraryReflection, &library), 0) << test.What;
		EXPECT_EQ(library, nullptr) << test.What;
	}
}

TEST(DxcContainer, ClassesOfThePlatform)
{
	// Only the library and container-reflection classes exist; asking an available class for an
	// interface it lacks must fail too.
	const struct
	{
		const char* What;
		CLSID Class;
		IID Interface;
		bool Available;
	} cases[] = {
		{ "library", CLSID_DxcLibrary, __uuidof(IDxcLibrary), true },
		{ "container reflection", CLSID_DxcContainerReflection, __uuidof(IDxcContainerReflection), true },
		{ "compiler", CLSID_DxcCompiler, __uuidof(IDxcCompiler), false },
		{ "validator", CLSID_DxcValidator, __uuidof(IDxcValidator), false },
		{ "linker", CLSID_DxcLinker, IID_IUnknown, false },
		{ "library asked for another interface", CLSID_DxcLibrary, __uuidof(IDxcCompiler), false },
	};
	for (const auto& test : cases)
	{
		// Preset to 1 so a failure that leaves the pointer untouched is caught; whatever was
		// created is released.
		IUnknown* object = reinterpret_cast<IUnknown*>(1);
		const HRESULT result = DxcCreateInstance(test.Class, test.Interface, reinterpret_cast<void**>(&object));
		EXPECT_EQ(SUCCEEDED(result), test.Available) << test.What;
		EXPECT_EQ(object != nullptr, test.Available) << test.What;
		if (object)
			object->Release();
	}

	// Pinned blobs point at the caller's bytes; heap copies own theirs.
	const char text[] = "hello";
	FReleaser<IDxcLibrary> library;
	ASSERT_EQ(DxcCreateInstance(CLSID_DxcLibrary, __uuidof(IDxcLibrary), reinterpret_cast<void**>(library.Out())), S_OK);
	FReleaser<IDxcBlobEncoding> pinned, copy;
	ASSERT_EQ(library->CreateBlobWithEncodingFromPinned(text, 5, 0, pinned.Out()), S_OK);
	ASSERT_EQ(library->CreateBlobWithEncodingOnHeapCopy(text, 5, 0, copy.Out()), S_OK);
	EXPECT_EQ(pinned->GetBufferPointer(), static_cast<const void*>(text));
	EXPECT_NE(copy->GetBufferPointer(), static_cast<const void*>(text));
	EXPECT_EQ(std::memcmp(copy->GetBufferPointer(), text, 5), 0);
	EXPECT_EQ(copy->GetBufferSize(), 5u);
	IDxcBlob* asBlob = nullptr;
	// The encoding blob also answers as an IDxcBlob, adding a reference that is released below.
	ASSERT_EQ(pinned->QueryInterface(__uuidof(IDxcBlob), reinterpret_cast<void**>(&asBlob)), S_OK);
	EXPECT_EQ(asBlob->GetBufferSize(), 5u);
	asBlob->Release();
}
