/*
 * Checks the failure paths of the shader description compiler. A broken description names its own
 * line and leaves no output file. HLSL and register-layout errors carry the compiler's messages.
 * Declared parameters must match what the shaders read, and includes cannot leave the shader
 * directory. The command-line tool reports errors through its exit status and standard error. Each
 * test writes its HLSL and descriptions into a fresh FTestDirectory and matches substrings of the
 * error text.
 */
#include "Core/Tests/TestDirectory.h"
#include "EffectTestSupport.h"

using namespace EffectTest;

namespace
{
// A vertex and pixel shader that compile cleanly, so a failure in the table comes from the
// description itself.
const char kShader[] =
    "float4 VSMain(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n"
    "float4 PSMain() : SV_Target { return 1; }\n";

// A description that fails leaves no output, also where an older output was, and names
// the offending line.
TEST(EffectCompilerErrors, BrokenDescriptionsNameTheirLine)
{
    const struct
    {
        const char* Case;
        const char* Description;
        int Line;
        const char* Message;
    } cases[] = {
        {"malformed XML", "<Effect Source=\"S.hlsl\">\n  <Technique Name=\"T\">\n    <Pass Name=\"P\">\n  </Technique>\n</Effect>\n", 3, "malformed XML"},
        {"unknown root", "\n<Shader/>\n", 2, "unknown root element"},
        {"misspelled state key", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n<RasterizerState ScissorEnable=\"1\"/>\n</Pass></Technique></Effect>", 4, "unknown attribute \"ScissorEnable\""},
        {"mask without 0x", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n\n<DepthStencilState StencilReadMask=\"15\"/>\n</Pass></Technique></Effect>", 5, "hexadecimal"},
        {"integer with text", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n<BlendState BlendEnable=\"yes\"/>\n</Pass></Technique></Effect>", 4, "decimal integer"},
        {"target key without independent blend", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n<BlendState BlendEnable2=\"1\"/>\n</Pass></Technique></Effect>", 4, "IndependentBlend"},
        {"unknown type", "<Effect>\n<Parameter Name=\"X\" Type=\"float5\"/>\n</Effect>", 2, "unknown parameter type"},
        {"default count", "<Effect>\n\n<Parameter Name=\"X\" Type=\"float3\" Default=\"1 2\"/>\n</Effect>", 3, "needs 3 values"},
        {"default value", "<Effect>\n<Parameter Name=\"X\" Type=\"int\" Default=\"1.5\"/>\n</Effect>", 2, "not a int value"},
        {"duplicated parameter", "<Effect>\n<Parameter Name=\"X\" Type=\"float\"/>\n<Parameter Name=\"X\" Type=\"int\"/>\n</Effect>", 3, "duplicated parameter"},
        {"duplicated technique", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\"><VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/></Pass></Technique>\n<Technique Name=\"T\"><Pass Name=\"P\"><VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/></Pass></Technique>\n</Effect>", 3, "duplicated technique"},
        {"duplicated pass", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\">\n<Pass Name=\"P\"><VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/></Pass>\n<Pass Name=\"P\"><VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/></Pass>\n</Technique></Effect>", 4, "duplicated pass"},
        {"pass without vertex shader", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\">\n<Pass Name=\"P\">\n<PixelShader Entry=\"PSMain\" Profile=\"ps_5_0\"/>\n</Pass></Technique></Effect>", 3, "no \"VertexShader\""},
        {"technique without pass", "<Effect>\n<Technique Name=\"T\"/>\n</Effect>", 2, "has no pass"},
        {"profile of another stage", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"ps_5_0\"/>\n</Pass></Technique></Effect>", 3, "\"vs_*\" profile"},
        {"missing entry", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Profile=\"vs_5_0\"/>\n</Pass></Technique></Effect>", 3, "\"Entry\""},
        {"two vertex shaders", "<Effect Source=\"S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n</Pass></Technique></Effect>", 4, "at most one"},
        {"source outside", "<Effect Source=\"../S.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n</Pass></Technique></Effect>", 3, "without \"..\""},
        {"absolute source", "<Effect>\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\" Source=\"/etc/S.hlsl\"/>\n</Pass></Technique></Effect>", 3, "relative path"},
        {"no source", "<Effect>\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n</Pass></Technique></Effect>", 3, "no \"Source\""},
        {"compute with a graphics profile", "<ComputeShader Source=\"S.hlsl\" Entry=\"VSMain\" Profile=\"vs_5_0\"/>", 1, "\"cs_*\" profile"},
    };
    FTestDirectory directory("effect");
    WriteText(directory.Path() / "S.hlsl", kShader);
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Case);
        // Every case reuses the same description and output paths.
        const fs::path description = directory.Path() / "Broken.effect";
        const fs::path output = directory.Path() / "Out" / "Broken.efo.dx11";
        WriteText(description, entry.Description);
        // The stale file proves that a failure deletes an existing output rather than merely not
        // writing one.
        WriteText(output, "stale output");
        std::string error;
        EXPECT_FALSE(CompileShaderDescriptionToFile(description, output, error));
        EXPECT_FALSE(fs::exists(output));
        // No ".tmp" sibling may survive a failed compile either.
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
        // Errors take the form "<description>(<line>): error: ", e.g. ".../Broken.effect(4):
        // error: unknown attribute ...".
        EXPECT_NE(error.find(description.string() + "(" + std::to_string(entry.Line) + "): error: "), std::string::npos) << error;
        EXPECT_NE(error.find(entry.Message), std::string::npos) << error;
    }
}

// The compiler's message reaches the user with the HLSL file and line.
TEST(EffectCompilerErrors, HlslErrorsCarryTheCompilerMessage)
{
    FTestDirectory directory("effect");
    WriteText(directory.Path() / "Bad.hlsl", "float4 VSMain(float3 p : POSITION) : SV_Position\n{\n    return float4(p, 1)\n    + undefinedThing;\n}\n");
    WriteText(directory.Path() / "Bad.effect",
        "<Effect Source=\"Bad.hlsl\">\n<Technique Name=\"T\"><Pass Name=\"P\">\n<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>\n</Pass></Technique></Effect>\n");
    std::vector<uint8_t> output;
    std::string error;
    EXPECT_FALSE(CompileShaderDescription(directory.Path() / "Bad.effect", output, error));
    // A failed compile leaves the output vector empty.
    EXPECT_TRUE(output.empty());
    const std::string source = (directory.Path() / "Bad.hlsl").string();
    EXPECT_NE(error.find(source + ": error: VSMain (vs_5_0) does not compile"), std::string::npos) << error;
    EXPECT_NE(error.find(source + "(4)"), std::string::npos) << error;
    EXPECT_NE(error.find("undefinedThing"), std::string::npos) << error;
    EXPECT_NE(error.find("(3): error: cannot compile \"VertexShader\""), std::string::npos) << error;

    // An entry point the file lacks, and a compute shader outside the engine's registers.
    WriteText(directory.Path() / "Wide.hlsl",
        "cbuffer Far : register(b5) { float4 Value; };\nRWBuffer<float4> Out : register(u0);\n"
        "[numthreads(1, 1, 1)] void CSMain() { Out[0] = Value; }\n");
    // Three compute failures: an entry point the file lacks, and a cbuffer at b5 that compiles but
    // exceeds b0-b3 in the register check. The third is a source file that does not exist.
    const struct
    {
        const char* Description;
        const char* Message;
    } cases[] = {
        {"<ComputeShader Source=\"Wide.hlsl\" Entry=\"Missing\" Profile=\"cs_5_0\"/>", "Missing (cs_5_0) does not compile"},
        {"<ComputeShader Source=\"Wide.hlsl\" Entry=\"CSMain\" Profile=\"cs_5_0\"/>", "\"Far\" at b5"},
        {"<ComputeShader Source=\"Absent.hlsl\" Entry=\"CSMain\" Profile=\"cs_5_0\"/>", "cannot read the shader source"},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Description);
        WriteText(directory.Path() / "Case.compute", entry.Description);
        // The output and error variables are reused across cases, so only the presence of each
        // message is checked.
        EXPECT_FALSE(CompileShaderDescription(directory.Path() / "Case.compute", output, error));
        EXPECT_NE(error.find(entry.Message), std::string::npos) << error;
    }
}

// A parameter the shaders read must be declared with the type and size they read, or the
// engine would drop its default.
TEST(EffectCompilerErrors, DeclaredParametersMatchTheShaders)
{
    FTestDirectory directory("effect");
    // Gain is a 4-byte float and Tint a 12-byte float3 in one cbuffer; Image is a texture at t1
    // and Linear a sampler at s0. Gain is read by the vertex stage and Tint by the pixel stage, so
    // the messages name different entry points.
    WriteText(directory.Path() / "P.hlsl",
        "cbuffer C : register(b0) { float Gain; float3 Tint; };\nTexture2D Image : register(t1);\nSamplerState Linear : register(s0);\n"
        "float4 VSMain(float3 p : POSITION) : SV_Position { return float4(p * Gain, 1); }\n"
        "float4 PSMain(float4 p : SV_Position) : SV_Target { return Image.Sample(Linear, p.xy) * float4(Tint, 1); }\n");
    const struct
    {
        const char* Parameter;
        // Unread is read by no stage and is accepted with any type. Gain declared as int keeps 4
        // bytes yet still fails on its type, and Tint declared as float4 fails on its size.
        const char* Message; // null: accepted
    } cases[] = {
        {"<Parameter Name=\"Gain\" Type=\"float\"/>", nullptr},
        {"<Parameter Name=\"Tint\" Type=\"float3\" Default=\"1 1 1\"/>", nullptr},
        {"<Parameter Name=\"Unread\" Type=\"float4x4\"/>", nullptr},
        {"<Parameter Name=\"Gain\" Type=\"float2\"/>", "VSMain (vs_5_0) of P.hlsl reads type 9, 4 bytes"},
        {"<Parameter Name=\"Gain\" Type=\"int\"/>", "reads type 9"},
        {"<Parameter Name=\"Tint\" Type=\"float4\"/>", "PSMain (ps_5_0) of P.hlsl reads type 9, 12 bytes"},
        {"<Parameter Name=\"Image\" Type=\"Texture3D\"/>", "reads type 59"},
        {"<Parameter Name=\"Linear\" Type=\"Texture2D\"/>", "reads type 40"},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Parameter);
        WriteText(directory.Path() / "P.effect", std::string("<Effect Source=\"P.hlsl\">\n") + entry.Parameter +
            "\n<Technique Name=\"T\"><Pass Name=\"P\"><VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/>"
            "<PixelShader Entry=\"PSMain\" Profile=\"ps_5_0\"/></Pass></Technique></Effect>");
        std::vector<uint8_t> output;
        std::string error;
        // Success is expected exactly when the case has no message.
        EXPECT_EQ(CompileShaderDescription(directory.Path() / "P.effect", output, error), entry.Message == nullptr) << error;
        if (entry.Message)
        {
            EXPECT_NE(error.find("P.effect(2): error: parameter"), std::string::npos) << error;
            EXPECT_NE(error.find(entry.Message), std::string::npos) << error;
        }
    }
}

// Includes resolve beside the including file and never leave the shader directory.
TEST(EffectCompilerErrors, IncludesCannotEscapeTheSourceDirectory)
{
    FTestDirectory directory("effect");
    const fs::path shaders = directory.Path() / "Shaders";
    // Both files define Secret, so either include would satisfy CSUse; only the path rule decides.
    WriteText(directory.Path() / "Outside.hlsli", "float Secret() { return 7; }\n");
    WriteText(shaders / "Inside.hlsli", "float Secret() { return 3; }\n");
    // The absolute path of a real file outside the shader directory; a leading separator or a
    // colon is enough to reject it.
    const std::string absolute = (directory.Path() / "Outside.hlsli").string();
    const struct
    {
        std::string Include;
        bool Accepted;
    } cases[] = {{"../Outside.hlsli", false}, {"Sub/../../Outside.hlsli", false}, {"..\\\\Outside.hlsli", false},
        {absolute, false}, {"./Inside.hlsli", true}, {"Inside.hlsli", true}};
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Include);
        // CSUse calls Secret, so an accepted include must actually resolve for the compile to
        // succeed.
        WriteText(shaders / "Main.hlsl", std::string("#include \"") + entry.Include + "\"\n[numthreads(1, 1, 1)] void CSMain() {}\n"
            "RWBuffer<float> Out : register(u0);\n[numthreads(1, 1, 1)] void CSUse() { Out[0] = Secret(); }\n");
        WriteText(shaders / "Main.compute", "<ComputeShader Source=\"Main.hlsl\" Entry=\"CSUse\" Profile=\"cs_5_0\"/>");
        std::vector<uint8_t> output;
        std::string error;
        EXPECT_EQ(CompileShaderDescription(shaders / "Main.compute", output, error), entry.Accepted) << error;
        if (!entry.Accepted)
        {
            EXPECT_NE(error.find("refused"), std::string::npos) << error;
            EXPECT_TRUE(output.empty());
        }
    }
}

// The executable prints the messages, exits non-zero and writes nothing; a good
// description gives the same bytes as the library.
TEST(EffectCompilerErrors, ToolExitStatusAndOutput)
{
    FTestDirectory directory("effect");
    WriteText(directory.Path() / "S.hlsl", kShader);
    // Bad.hlsl uses an undefined name on its only line.
    WriteText(directory.Path() / "Bad.hlsl", "float4 VSMain() : SV_Position { return oops; }\n");
    WriteText(directory.Path() / "Good.effect", "<Effect Source=\"S.hlsl\"><Technique Name=\"T\"><Pass Name=\"P\">"
        "<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/><PixelShader Entry=\"PSMain\" Profile=\"ps_5_0\"/></Pass></Technique></Effect>");
    WriteText(directory.Path() / "Bad.effect", "<Effect Source=\"Bad.hlsl\"><Technique Name=\"T\"><Pass Name=\"P\">"
        "<VertexShader Entry=\"VSMain\" Profile=\"vs_5_0\"/></Pass></Technique></Effect>");
    const fs::path log = directory.Path() / "log.txt";
    // Runs the built executable through the shell, sends both standard output and error to log,
    // and returns the shell's status.
    auto run = [&](const char* description, const fs::path& output) {
        const std::string command = std::string("\"") + FWS_EFFECT_COMPILER_EXE + "\" \"" + (directory.Path() / description).string() +
            "\" \"" + output.string() + "\" > \"" + log.string() + "\" 2>&1";
        return std::system(command.c_str());
    };
    const fs::path good = directory.Path() / "Out" / "Good.efo.dx11";
    EXPECT_EQ(run("Good.effect", good), 0);
    std::vector<uint8_t> expected;
    std::string error;
    // ASSERT stops the test if the library itself fails, since the byte comparison would then mean
    // nothing.
    ASSERT_TRUE(CompileShaderDescription(directory.Path() / "Good.effect", expected, error)) << error;
    // The tool's file must equal, byte for byte, what the library produces for the same
    // description.
    EXPECT_EQ(ReadBytes(good), expected);

    const fs::path bad = directory.Path() / "Out" / "Bad.efo.dx11";
    EXPECT_NE(run("Bad.effect", bad), 0);
    EXPECT_FALSE(fs::exists(bad));
    const std::vector<uint8_t> printed = ReadBytes(log);
    const std::string text(printed.begin(), printed.end());
    EXPECT_NE(text.find((directory.Path() / "Bad.hlsl").string() + "(1)"), std::string::npos) << text;
    EXPECT_NE(text.find("oops"), std::string::npos) << text;
}
} // namespace
