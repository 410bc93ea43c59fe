// The ray-traced renderer's construction when a background program does not compile: Init
// fails and the front end gives no renderer. D3DCompile is wrapped (-Wl,--wrap) so that a test
// can refuse one compile.

#include "RaycasterTestSupport.h"

#include "Core/Tests/LogCapture.h"
#include "Renderer/SceneRendererShaders.h"

#include <atomic>
#include <string>

extern "C" HRESULT __real__Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_(LPCVOID source,
    SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entry, LPCSTR target, UINT flags1,
    UINT flags2, ID3DBlob** code, ID3DBlob** errors);

namespace
{
// The compile to refuse: an entry point of a text that equals the given one.
std::string GRefusedEntry;
std::string GRefusedText;
std::atomic<int> GRefusals{0};
} // namespace

extern "C" HRESULT __wrap__Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_(LPCVOID source,
    SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entry, LPCSTR target, UINT flags1,
    UINT flags2, ID3DBlob** code, ID3DBlob** errors)
{
    if (!GRefusedEntry.empty() && entry && GRefusedEntry == entry && std::string(static_cast<const char*>(source), size) == GRefusedText)
    {
        GRefusals.fetch_add(1);
        if (code)
            *code = nullptr;
        if (errors)
            *errors = nullptr;
        return E_FAIL;
    }
    return __real__Z10D3DCompilePKvmPKcPK17_D3D_SHADER_MACROP11ID3DIncludeS2_S2_jjPP10ID3D10BlobSA_(
        source, size, name, defines, include, entry, target, flags1, flags2, code, errors);
}

TEST(SceneRaycasterSetup, InitFailsForEveryRefusedCompile)
{
    struct FCase
    {
        const char* Name;
        const char* Entry;
        const std::string* Text;
    };
    const FCase cases[] = {
        {"background vertex shader", "VSMain", &GetSceneBackgroundShaderText()},
        {"background pixel shader", "PSMain", &GetSceneBackgroundShaderText()},
        {"sky box vertex shader", "VSMain", &GetSceneSkyBoxShaderText()},
        {"sky box pixel shader", "PSMain", &GetSceneSkyBoxShaderText()},
    };
    const FVectorXMV up = VectorSet(0, 1, 0, 0);
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        // A new device each time: its shader cache would answer a second request.
        FRaycasterTestApplication app(BuildRaycasterLibrary({}));
        FLogCapture log;
        GRefusedEntry = test.Entry;
        GRefusedText = *test.Text;
        GRefusals = 0;
        EXPECT_FALSE(app.FrontEnd->CreateSceneRaycaster(16, 16, 1, 0, up));
        EXPECT_GE(GRefusals.load(), 1);
    }
    GRefusedEntry.clear();
    FRaycasterTestApplication app(BuildRaycasterLibrary({}));
    EXPECT_TRUE(app.FrontEnd->CreateSceneRaycaster(16, 16, 1, 0, up));
    // Sizes the device cannot make are refused before anything is made.
    EXPECT_FALSE(app.FrontEnd->CreateSceneRaycaster(0, 16, 1, 0, up));
    EXPECT_FALSE(app.FrontEnd->CreateSceneRaycaster(16385, 16, 1, 0, up));
}
