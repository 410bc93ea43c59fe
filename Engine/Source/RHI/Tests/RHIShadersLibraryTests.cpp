/*
 * Tests that a DXIL library container loads into an FRHIShadersLibrary. The tests check that each
 * function becomes an export record with a stage, a plain function name and a renamed export name
 * carrying the library key. The records back the state subobject's export descriptions, FindExport
 * looks them up, and their addresses survive SetBytecode. Broken containers must end in the fatal
 * load error. Smaller tests cover the compile stub, the reference-counted blob and the include
 * handler that reads through the mounted filesystem.
 */
#include "RHILooseFilesApplication.h"
#include "RHITestSupport.h"

#include "Application/Application.h"
#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIShadersLibrary.h"
#include "ShaderCompiler/Tests/DxcLibraryBuilder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace
{
// Shared library key; export names show it as two eight-digit hex halves, high word first, e.g.
// "01234567_89ABCDEF".
constexpr FNameKey GKey = 0x0123456789ABCDEFull;

// Builds a one-function container. EXPECT rather than ASSERT is used because ASSERT cannot return
// from a function with a value.
std::vector<uint8_t> SingleFunction(const std::string& reflectedName, uint32_t stage)
{
    FDxcLibraryBuilder builder;
    EXPECT_TRUE(builder.AddFunction(reflectedName, stage));
    return builder.Build();
}

// Wraps raw bytes in a library under the given key; the byte count is cut to 32 bits as the
// constructor takes it.
FComPointer<FRHIShadersLibrary> MakeLibrary(const std::vector<uint8_t>& bytes, FNameKey key = GKey)
{
    return MakeComPointer<FRHIShadersLibrary>(nullptr, bytes.data(), uint32_t(bytes.size()), key);
}

// Narrows by truncating each wide character to one byte, which keeps ASCII and the control byte in
// the test names intact for comparison.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(char(c));
    return out;
}
} // namespace

// The export name is stage prefix, key halves and the reflected name with each '@' turned into
// '_'; the plain name is what the library text is renamed from.
TEST(ShadersLibrary, ExportsCarryTheLibraryKeyAndTheWholeDecoratedName)
{
    const std::vector<uint8_t> bytes = SingleFunction("\x01?RayGen@@YAXXZ", kLibraryStageRayGeneration);
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(bytes);
    ASSERT_EQ(library->GetExports().size(), 1u);
    const FRHIShaderLibraryExport& record = library->GetExports()[0];
    EXPECT_EQ(record.FunctionName, "RayGen");
    EXPECT_EQ(record.Stage, FRHIRT_RayGenShader);
    EXPECT_EQ(record.ExportIndex, 0u);
    EXPECT_EQ(Narrow(record.ReflectedName), "\x01?RayGen@@YAXXZ");
    // Traced: "RG" + "_01234567_89ABCDEF_" + reflected name, with "@@" becoming "__".
    EXPECT_EQ(Narrow(record.ExportName), "RG_01234567_89ABCDEF_\x01?RayGen__YAXXZ");

    // The subobject a state object includes: the container, and each export renamed from
    // its plain function name.
    const D3D12_STATE_SUBOBJECT& subobject = library->GetSubobject();
    EXPECT_EQ(subobject.Type, D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY);
    const auto* desc = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(subobject.pDesc);
    ASSERT_NE(desc, nullptr);
    // The description's bytecode must match the input byte for byte in length and content.
    EXPECT_EQ(desc->DXILLibrary.BytecodeLength, bytes.size());
    EXPECT_EQ(std::memcmp(desc->DXILLibrary.pShaderBytecode, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(desc->NumExports, 1u);
    EXPECT_EQ(std::wstring(desc->pExports[0].Name), record.ExportName);
    EXPECT_EQ(std::wstring(desc->pExports[0].ExportToRename), L"RayGen");
    EXPECT_EQ(desc->pExports[0].Flags, D3D12_EXPORT_FLAG_NONE);

    // Another library (another key) exports the same function under another name.
    FComPointer<FRHIShadersLibrary> other = MakeLibrary(bytes, 0xFEDCBA9876543210ull);
    // Only the key part of the name changes with the key, so two libraries can export one function
    // into one state object without clashing.
    EXPECT_EQ(Narrow(other->GetExports()[0].ExportName), "RG_FEDCBA98_76543210_\x01?RayGen__YAXXZ");
}

// The plain name is the text after a leading "\x01?" or "?" up to the first '@', or the whole
// string when there is no '@'; empty input stays empty.
TEST(ShadersLibrary, FunctionNamesAndLongExportNames)
{
    const struct
    {
        const char* Reflected;
        const char* Plain;
    } names[] = {
        {"\x01?RayGen@@YAXXZ", "RayGen"},
        {"\x01?ClosestHit@@YAXUPayload@@UAttributes@@@Z", "ClosestHit"},
        {"PlainMain", "PlainMain"},
        {"?NoAtSign", "NoAtSign"},
        {"Lead@Tail", "Lead"},
        {"", ""},
    };
    for (const auto& name : names)
        EXPECT_EQ(FRHIShadersLibrary::ShortenFunctionName(name.Reflected), name.Plain) << name.Reflected;

    // The export name stops at 255 characters.
    const std::string longName = "\x01?" + std::string(300, 'L') + "@@YAXXZ";
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(SingleFunction(longName, kLibraryStageMiss));
    ASSERT_EQ(library->GetExports().size(), 1u);
    const std::string exportName = Narrow(library->GetExports()[0].ExportName);
    // 21 characters of prefix and key plus 309 of name would be 330, so the cut to 255 drops the
    // tail, including the "__YAXXZ" ending.
    EXPECT_EQ(exportName.size(), 255u);
    EXPECT_EQ(exportName, ("RM_01234567_89ABCDEF_" + longName).substr(0, 255));
    // The plain name is not shortened, only the export name.
    EXPECT_EQ(library->GetExports()[0].FunctionName, std::string(300, 'L'));
}

// The stage comes from the bits above the low 16 of the version. Kinds 0 to 5 and 7 to 11 map to a
// type, while kind 6, 12 and above give type 0 with prefix "UNKNOWN". Low bits are ignored, so
// 0xBFFFF is still a miss shader.
TEST(ShadersLibrary, StageTable)
{
    const struct
    {
        uint32_t Version;
        const char* Prefix;
        int32_t Type;
    } stages[] = {
        {0x00060, "PS", FRHIRT_FragmentShader},
        {0x10060, "VS", FRHIRT_VertexShader},
        {0x20060, "GS", FRHIRT_GeometryShader},
        {0x30060, "HS", FRHIRT_HullShader},
        {0x40060, "DS", FRHIRT_DomainShader},
        {0x50060, "CS", FRHIRT_ComputeShader},
        {0x60063, "UNKNOWN", 0},
        {0x70063, "RG", FRHIRT_RayGenShader},
        {0x80063, "RI", FRHIRT_RayIntersectionShader},
        {0x90063, "RAH", FRHIRT_RayAnyHitShader},
        {0xA0063, "RH", FRHIRT_RayHitShader},
        {0xB0063, "RM", FRHIRT_RayMissShader},
        {0xBFFFF, "RM", FRHIRT_RayMissShader},
        {0xC0000, "UNKNOWN", 0},
        {0xFFFF0063, "UNKNOWN", 0},
    };
    // One function per table row, so export i and function i line up, and each index equals its
    // row.
    FDxcLibraryBuilder builder;
    for (size_t i = 0; i < std::size(stages); ++i)
        ASSERT_TRUE(builder.AddFunctionWithVersion("F" + std::to_string(i), stages[i].Version));
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(builder.Build());
    ASSERT_EQ(library->GetExports().size(), std::size(stages));
    for (size_t i = 0; i < std::size(stages); ++i)
    {
        const FRHIShaderLibraryExport& record = library->GetExports()[i];
        EXPECT_EQ(record.Stage, stages[i].Type) << i;
        EXPECT_EQ(Narrow(record.ExportName), std::string(stages[i].Prefix) + "_01234567_89ABCDEF_F" + std::to_string(i)) << i;
        // Each is found under its own stage only.
        uint32_t size = 0;
        // A lookup matches on both name and stage. The second check asks under a wrong stage: 0
        // for typed rows, and 99 for the untyped ones, where 0 would be their own stage.
        const uint32_t* index = library->FindExport(("F" + std::to_string(i)).c_str(), &size, stages[i].Type, nullptr);
        ASSERT_NE(index, nullptr) << i;
        EXPECT_EQ(*index, uint32_t(i));
        EXPECT_EQ(library->FindExport(("F" + std::to_string(i)).c_str(), nullptr, stages[i].Type == 0 ? 99 : 0, nullptr), nullptr);
    }
}

// A second function whose plain name is already taken is dropped, whatever its stage. The export
// index keeps the function's place in its part: Hit is function 2 of part 0, although it is the
// second export.
TEST(ShadersLibrary, FindExportAndDuplicateNames)
{
    FDxcLibraryBuilder builder;
    ASSERT_TRUE(builder.AddFunction("\x01?Main@@YAXXZ", kLibraryStageRayGeneration));
    ASSERT_TRUE(builder.AddFunction("\x01?Main@@YAXUPayload@@@Z", kLibraryStageMiss)); // same plain name: dropped
    ASSERT_TRUE(builder.AddFunction("\x01?Hit@@YAXXZ", kLibraryStageClosestHit));
    // Starts a second library part; its functions get indices with part 1 in the upper 16 bits,
    // e.g. 0x10000 and 0x10001.
    builder.NewLibraryPart();
    ASSERT_TRUE(builder.AddFunction("\x01?Other@@YAXXZ", kLibraryStageMiss));
    ASSERT_TRUE(builder.AddFunction("\x01?Second@@YAXXZ", kLibraryStageAnyHit));
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(builder.Build());
    ASSERT_EQ(library->GetExports().size(), 4u);
    ASSERT_EQ(library->GetExportDescs().size(), 4u);

    const struct
    {
        const char* Name;
        int32_t Stage;
        bool Found;
        uint32_t Index;
        const char* Export;
    } lookups[] = {
        {"Main", FRHIRT_RayGenShader, true, 0x00000, "RG_01234567_89ABCDEF_\x01?Main__YAXXZ"},
        {"Main", FRHIRT_RayMissShader, false, 0, nullptr},
        {"Hit", FRHIRT_RayHitShader, true, 0x00002, "RH_01234567_89ABCDEF_\x01?Hit__YAXXZ"},
        {"Hit", FRHIRT_RayAnyHitShader, false, 0, nullptr},
        {"hit", FRHIRT_RayHitShader, false, 0, nullptr},
        {"Other", FRHIRT_RayMissShader, true, 0x10000, "RM_01234567_89ABCDEF_\x01?Other__YAXXZ"},
        {"Second", FRHIRT_RayAnyHitShader, true, 0x10001, "RAH_01234567_89ABCDEF_\x01?Second__YAXXZ"},
        {"Missing", FRHIRT_RayGenShader, false, 0, nullptr},
    };
    for (const auto& lookup : lookups)
    {
        // Sentinel values show that a failed lookup writes neither the size nor the export name.
        uint32_t size = 77;
        std::wstring exportName = L"untouched";
        const uint32_t* index = library->FindExport(lookup.Name, &size, lookup.Stage, &exportName);
        // Lookups are case-sensitive ("hit" misses) and need the stage too ("Hit" as any-hit
        // misses).
        ASSERT_EQ(index != nullptr, lookup.Found) << lookup.Name;
        if (!lookup.Found)
        {
            EXPECT_EQ(size, 77u);
            EXPECT_EQ(exportName, L"untouched");
            continue;
        }
        EXPECT_EQ(*index, lookup.Index) << lookup.Name;
        // On success the size output is 4 here, the number of exports in this library.
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(Narrow(exportName), lookup.Export);
        // The pointer stays put: asking again gives the same record.
        EXPECT_EQ(library->FindExport(lookup.Name, nullptr, lookup.Stage, nullptr), index);
    }
    // A null name finds nothing rather than failing.
    EXPECT_EQ(library->FindExport(nullptr, nullptr, FRHIRT_RayGenShader, nullptr), nullptr);

    // Reflection of each part, by the export index's halves.
    ID3D12LibraryReflection* second = library->GetFunctionReflection(1);
    ASSERT_NE(second, nullptr);
    D3D12_FUNCTION_DESC desc{};
    // Function 1 of part 1 is Second, matching the lower half of export index 0x10001.
    ASSERT_EQ(second->GetFunctionByIndex(1)->GetDesc(&desc), S_OK);
    EXPECT_STREQ(desc.Name, "\x01?Second@@YAXXZ");
    second->Release();
    EXPECT_EQ(library->GetFunctionReflection(7), nullptr);
}

// The private data part is copied out of the container at load; a container without that part
// gives an empty vector.
TEST(ShadersLibrary, PrivateDataIsCopied)
{
    FDxcLibraryBuilder builder;
    ASSERT_TRUE(builder.AddFunction("\x01?RayGen@@YAXXZ", kLibraryStageRayGeneration));
    const std::vector<uint8_t> privateBytes = {9, 8, 7, 6, 5, 4, 3};
    builder.AddPart(DXC_PART_PRIVATE_DATA, privateBytes);
    std::vector<uint8_t> bytes = builder.Build();
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(bytes);
    // A copy: the caller's bytes may go.
    std::fill(bytes.begin(), bytes.end(), 0);
    EXPECT_EQ(library->GetPrivateData(), privateBytes);
    EXPECT_TRUE(MakeLibrary(SingleFunction("x", kLibraryStageMiss))->GetPrivateData().empty());
}

// Records are kept where they are when new bytecode arrives. Names already known are left as they
// were, new ones are appended, and the description array is rebuilt to point at each record's own
// strings.
TEST(ShadersLibrary, ExportDescriptionsStayValidWhenMoreFunctionsArrive)
{
    FComPointer<FRHIShadersLibrary> library = MakeLibrary(SingleFunction("\x01?First@@YAXXZ", kLibraryStageRayGeneration));
    const uint32_t* first = library->FindExport("First", nullptr, FRHIRT_RayGenShader, nullptr);
    ASSERT_NE(first, nullptr);

    // New bytes with many more functions: the earlier record stays, the new names are added.
    FDxcLibraryBuilder builder;
    // First comes back as a miss function here, yet the lookup below still finds it as ray
    // generation, because the earlier record is kept, not replaced.
    ASSERT_TRUE(builder.AddFunction("\x01?First@@YAXXZ", kLibraryStageMiss));
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(builder.AddFunction("\x01?Function" + std::to_string(i) + "@@YAXXZ", kLibraryStageClosestHit));
    const std::vector<uint8_t> bytes = builder.Build();
    library->SetBytecode(bytes.data(), uint32_t(bytes.size()));

    ASSERT_EQ(library->GetExports().size(), 65u);
    // Same pointer, so callers holding an export index from before the reload can keep using it.
    EXPECT_EQ(library->FindExport("First", nullptr, FRHIRT_RayGenShader, nullptr), first);
    EXPECT_EQ(*first, 0u);
    const auto* desc = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(library->GetSubobject().pDesc);
    ASSERT_EQ(desc->NumExports, 65u);
    EXPECT_EQ(desc->DXILLibrary.BytecodeLength, bytes.size());
    for (uint32_t i = 0; i < desc->NumExports; ++i)
    {
        // Each description still points at its own record's strings.
        EXPECT_EQ(desc->pExports[i].Name, library->GetExports()[i].ExportName.c_str()) << i;
        EXPECT_EQ(desc->pExports[i].ExportToRename, library->GetExports()[i].FunctionNameW.c_str()) << i;
    }
    EXPECT_EQ(std::wstring(desc->pExports[0].ExportToRename), L"First");
    EXPECT_EQ(std::wstring(desc->pExports[64].ExportToRename), L"Function63");
}

// Empty, truncated, garbage and out-of-range containers must all stop with one fatal message and
// never yield a library.
TEST(ShadersLibrary, BrokenContainersAreFatal)
{
    const std::vector<uint8_t> good = SingleFunction("\x01?RayGen@@YAXXZ", kLibraryStageRayGeneration);
    const struct
    {
        const char* What;
        std::function<void(std::vector<uint8_t>&)> Break;
    } cases[] = {
        {"no bytes", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }},
        {"not a container", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0xAB); }},
        {"part beyond the end", [](std::vector<uint8_t>& b) { b[42] = 0xFF; b[43] = 0x7F; }},
    };
    // Within this scope a fatal error is caught below as an FFatalError, so the loop can go on to
    // the next case.
    FScopedFatalThrow fatal;
    for (const auto& test : cases)
    {
        std::vector<uint8_t> bytes = good;
        test.Break(bytes);
        try
        {
            MakeLibrary(bytes);
            ADD_FAILURE() << test.What << ": accepted";
        }
        catch (const FFatalError& error)
        {
            EXPECT_STREQ(error.what(), "Failed to load library !") << test.What;
        }
    }
    // A library part that does not read gives no exports, but the container loads.
    const std::vector<uint8_t> junkPart = WriteDxcContainer({{DXC_PART_DXIL, {1, 2, 3}}});
    EXPECT_TRUE(MakeLibrary(junkPart)->GetExports().empty());
}

TEST(ShadersLibrary, NoCompilerHereSoCompilingGivesNothing)
{
    // With no compiler available, compiling returns an empty result. The instance call fails and
    // nulls its output; the sentinel 1 shows that the output really was written.
    EXPECT_TRUE(FRHIShadersLibrary::CompileLibrary("Shaders/RayTracing.hlsl", "lib_6_3").empty());
    IDxcCompiler* compiler = reinterpret_cast<IDxcCompiler*>(1);
    EXPECT_LT(CreateDxcInstance(CLSID_DxcCompiler, __uuidof(IDxcCompiler), reinterpret_cast<void**>(&compiler)), 0);
    EXPECT_EQ(compiler, nullptr);
}

// A blob that owns its data frees it on the final Release; a borrowing blob leaves the caller's
// bytes alone.
TEST(ShadersLibrary, BlobsAnswerTheirInterfaces)
{
    void* data = AlignedAlloc(32, 16);
    std::memset(data, 0x5A, 32);
    IDxcRefBloob* owning = new IDxcRefBloob(data, 32, true);
    IUnknown* unknown = nullptr;
    // Each successful QueryInterface adds a reference, so the three releases count down 2, 1, 0.
    ASSERT_EQ(owning->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(owning));
    IDxcBlob* blob = nullptr;
    ASSERT_EQ(owning->QueryInterface(__uuidof(IDxcBlob), reinterpret_cast<void**>(&blob)), S_OK);
    EXPECT_EQ(blob->GetBufferPointer(), data);
    EXPECT_EQ(blob->GetBufferSize(), 32u);
    void* other = reinterpret_cast<void*>(1);
    // An unsupported interface gives E_NOINTERFACE and nulls the output over the sentinel.
    EXPECT_EQ(owning->QueryInterface(__uuidof(IDxcLibrary), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(blob->Release(), 1u);
    EXPECT_EQ(owning->Release(), 0u); // frees the data (the leak checker would see it otherwise)

    uint8_t borrowed[4] = {1, 2, 3, 4};
    IDxcRefBloob* view = new IDxcRefBloob(borrowed, 4, false);
    EXPECT_EQ(view->GetBufferPointer(), static_cast<void*>(borrowed));
    EXPECT_EQ(view->Release(), 0u);
    // The borrowed array is intact after the blob is gone.
    EXPECT_EQ(borrowed[3], 4);
}

namespace
{
// Copies the blob's bytes into a string for comparison; size comes from the blob, so embedded
// zeros are kept.
std::string ReadBlob(IDxcBlob* blob)
{
    return std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
}
} // namespace

TEST(ShadersLibrary, IncludesResolveFromTheCompiledFilesFolder)
{
    // Mounts a loose-files application so the handler can read the files written below through the
    // filesystem.
    FLooseFilesApplication application("library-includes");
    ASSERT_TRUE(application.Mounted);
    // The compiled file's folder comes back normalised (lower case), the include name as given.
    application.Write("shaders/Common.hlsli", "// beside the library\n");
    application.Write("shaders/Sub/Deep.hlsli", "// one folder down\n");
    application.Write("Root.hlsli", "// at the root\n");

    const struct
    {
        const char* Compiled;
        const wchar_t* Include;
        const char* Expected; // null: not found
    } cases[] = {
        {"Shaders/RayTracing.hlsl", L"Common.hlsli", "// beside the library\n"},
        {"Shaders/RayTracing.hlsl", L"Sub/Deep.hlsli", "// one folder down\n"},
        {"Shaders\\RayTracing.hlsl", L"Sub\\Deep.hlsli", "// one folder down\n"},
        {"Top.hlsl", L"Root.hlsli", "// at the root\n"},
        {"Shaders/RayTracing.hlsl", L"Root.hlsli", nullptr},
        {"Shaders/RayTracing.hlsl", L"Missing.hlsli", nullptr},
    };
    for (const auto& test : cases)
    {
        IDxcIncludeHandlerImpl* handler = new IDxcIncludeHandlerImpl(test.Compiled);
        // The sentinel checks that a failed load sets the blob output to null.
        IDxcBlob* blob = reinterpret_cast<IDxcBlob*>(1);
        const HRESULT result = handler->LoadSource(test.Include, &blob);
        if (test.Expected)
        {
            ASSERT_EQ(result, S_OK) << test.Compiled;
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(ReadBlob(blob), test.Expected);
            blob->Release();
        }
        else
        {
            EXPECT_EQ(result, E_FAIL) << test.Compiled;
            EXPECT_EQ(blob, nullptr);
        }
        // A null output pointer is refused with E_FAIL; the final Release reaching 0 shows the
        // handler starts with a single reference.
        EXPECT_EQ(handler->LoadSource(L"Common.hlsli", nullptr), E_FAIL);
        EXPECT_EQ(handler->Release(), 0u);
    }
}
