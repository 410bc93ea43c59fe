/*
 * Compiles one HLSL entry point with D3DCompile and serves its #include requests only from files
 * below the source's directory. It then parses the bytecode container to check its bindings
 * against the engine's register limits. Compile reads the source and hands an
 * FSourceIncludeHandler to the compiler. On failure it joins the handler's refusals with the
 * compiler's messages. Only bytecode that passed CheckEngineRegisterLayout is cached.
 */
#include "EffectCompiler/ShaderSourceCompiler.h"

#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace
{
// The static_assert pins the combined flags to the value stated in the header, so changing either
// one breaks the build.
constexpr UINT kCompileFlags = D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_PREFER_FLOW_CONTROL | D3DCOMPILE_PACK_MATRIX_ROW_MAJOR;
static_assert(kCompileFlags == 0x8408);

bool ReadFile(const fs::path& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // Only a hard stream error counts as failure, so an empty file yields empty text and true.
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Serves includes from the source directory. Each opened file remembers its directory, so
// a nested include resolves beside the file that includes it.
class FSourceIncludeHandler final : public ID3DInclude
{
public:
    explicit FSourceIncludeHandler(fs::path root)
        : Root(std::move(root))
    {
    }

    HRESULT STDMETHODCALLTYPE Open(D3D_INCLUDE_TYPE type, LPCSTR name, LPCVOID parent, LPCVOID* data, UINT* bytes) override
    {
        // A null name becomes empty, which the containment check rejects. Backslashes become '/'
        // so path joining treats both spellings alike.
        std::string relative = name ? name : "";
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        if (!IsContainedRelativePath(relative))
        {
            Messages += "error: include \"" + std::string(name ? name : "") +
                "\" refused: includes are relative paths inside the shader directory, without \"..\"\n";
            return E_FAIL;
        }
        fs::path directory;
        // The compiler names the including file by the data pointer this handler returned for it.
        // A pointer not in Files, such as the compiled source itself, leaves directory empty, so
        // the include resolves from Root. Example: "Sub/b.hlsli" included from the source, and
        // "c.hlsli" included from it, reads Root/Sub/c.hlsli.
        auto parentFile = Files.find(parent);
        if (parentFile != Files.end())
            directory = parentFile->second->Directory;
        // The relative part holds no ".." segment, so normalisation only drops "." parts and
        // cannot climb above Root.
        const fs::path path = (directory / relative).lexically_normal();
        auto file = std::make_unique<FOpenFile>();
        if (!ReadFile(Root / path, file->Text))
            return E_FAIL;
        file->Directory = path.parent_path();
        *data = file->Text.data();
        *bytes = UINT(file->Text.size());
        // The map keeps each text buffer at the address given to the compiler until Close erases
        // it.
        Files[*data] = std::move(file);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override
    {
        Files.erase(data);
        return S_OK;
    }

    // Include refusals from one compile; Compile puts them ahead of the compiler's messages.
    std::string Messages;

private:
    struct FOpenFile
    {
        std::string Text;
        fs::path Directory; // relative to the root
    };
    fs::path Root;
    std::map<const void*, std::unique_ptr<FOpenFile>> Files;
};

std::string BlobText(ID3DBlob* blob)
{
    if (blob == nullptr)
        return std::string();
    std::string text(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
    // Message blobs may end in a NUL terminator, which would otherwise land inside the error
    // string.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}
} // namespace

bool IsContainedRelativePath(const std::string& path)
{
    // The colon rule also rejects drive-letter paths such as "C:x".
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // Walks each segment between separators. The <= lets the last segment run to the end. Only a
    // segment exactly equal to ".." fails: "a/../b" is rejected, while "a/..b" and "./b" are
    // accepted.
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool FShaderSourceCompiler::Compile(const fs::path& source, const std::string& entryPoint, const std::string& profile,
    std::vector<uint8_t>& bytecode, std::string& error)
{
    // A cache hit returns the stored bytes without rereading the file or rechecking the layout.
    const auto key = std::make_tuple(source.string(), entryPoint, profile);
    auto compiled = Compiled.find(key);
    if (compiled != Compiled.end())
    {
        bytecode = compiled->second;
        return true;
    }

    std::string text;
    if (!ReadFile(source, text))
    {
        error = source.string() + ": error: cannot read the shader source\n";
        return false;
    }
    const D3D_SHADER_MACRO macros[] = {{"PLATFORM_HLSL_DX11", "1"}, {"PLATFORM_HLSL_DX12", "1"}, {nullptr, nullptr}};
    FSourceIncludeHandler includes(source.parent_path());
    ID3DBlob* code = nullptr;
    ID3DBlob* messages = nullptr;
    const std::string sourceName = source.string();
    const HRESULT result = D3DCompile(text.data(), text.size(), sourceName.c_str(), macros, &includes,
        entryPoint.c_str(), profile.c_str(), kCompileFlags, 0, &code, &messages);
    const std::string messageText = BlobText(messages);
    if (messages)
        messages->Release();
    if (FAILED(result) || code == nullptr)
    {
        if (code)
            code->Release();
        // The include refusals come first, then the compiler's text with its file(line) positions.
        error = sourceName + ": error: " + entryPoint + " (" + profile + ") does not compile:\n" + includes.Messages + messageText;
        if (!error.empty() && error.back() != '\n')
            error += '\n';
        return false;
    }
    const auto* begin = static_cast<const uint8_t*>(code->GetBufferPointer());
    bytecode.assign(begin, begin + code->GetBufferSize());
    code->Release();

    std::string layoutError;
    // Bytecode failing this check is not cached, so a later request compiles and fails again.
    if (!CheckEngineRegisterLayout(bytecode, layoutError))
    {
        error = sourceName + ": error: " + entryPoint + " (" + profile + "): " + layoutError + "\n";
        return false;
    }
    Compiled[key] = bytecode;
    return true;
}

bool CheckEngineRegisterLayout(const std::vector<uint8_t>& bytecode, std::string& error)
{
    FShaderContainer container;
    if (!ParseShaderContainer(bytecode.data(), bytecode.size(), container))
    {
        error = "the compiler produced no valid bytecode";
        return false;
    }
    // Three records are allowed; a fourth fails before any resource is inspected.
    if (container.ConstantBuffers.size() >= 4)
    {
        error = std::to_string(container.ConstantBuffers.size()) +
            " constant-buffer records (cbuffers and structured buffers); the engine binds at most 3";
        return false;
    }
    for (const FShaderResourceInfo& resource : container.Resources)
    {
        uint32_t limit = 0;
        // A register class other than b, t, u or s keeps limit 0 and is always rejected below.
        switch (resource.RegisterClass)
        {
        case 'b': limit = 4; break;
        case 't': limit = 64; break;
        case 'u': limit = 8; break;
        case 's': limit = 16; break;
        default: break;
        }
        const std::string where = "\"" + resource.Name + "\" at " + resource.RegisterClass + std::to_string(resource.BindPoint) +
            ", space" + std::to_string(resource.Space);
        // D3D_SIT_TBUFFER 1; types above 12 (feedback textures) have no engine binding.
        if (resource.InputType == 1 || resource.InputType > 12)
        {
            error = where + ": the engine binds no tbuffers or feedback textures";
            return false;
        }
        const bool unboundedTexture = resource.InputType == 2 && resource.BindCount == 0;
        // Worked case: a cbuffer at register(b5) has limit 4 and BindPoint 5, which gives the
        // message "Far" at b5, space0 is outside the engine's registers. A bind count other than 1
        // fails unless it is the count-0 case of input type 2.
        if (resource.Space != 0 || limit == 0 || resource.BindPoint >= limit || (resource.BindCount != 1 && !unboundedTexture))
        {
            error = where + (resource.BindCount != 1 ? " (" + std::to_string(resource.BindCount) + " registers)" : std::string()) +
                " is outside the engine's registers b0-b3, t0-t63, u0-u7, s0-s15 in space 0";
            return false;
        }
    }
    return true;
}
