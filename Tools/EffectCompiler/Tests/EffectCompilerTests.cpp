/*
 * Runs the effect compiler end to end and reads its output back the way the engine's loader does.
 * Each test compiles a description, parses the resulting XML with tinyxml2, and checks each
 * Parameter, Technique, Pass, per-stage shader container and render-state attribute. Base64 is
 * tested first on its own, because every RAWValue attribute depends on it, including the stage
 * bytecode that StageOf decodes and parses. The sample tests use the shipped SYSCopy and SYSClear
 * sources and the build's generated output. The encoding test writes its own sources into an
 * FTestDirectory to cover every value kind, nested includes and a per-stage source override.
 */
#include "Core/Tests/TestDirectory.h"
#include "EffectTestSupport.h"

#include <cstring>

using namespace EffectTest;
using tinyxml2::XMLElement;

namespace
{
// Parsed as the engine parses effect files: entities processed, whitespace preserved.
struct FEffectDocument
{
    // The first argument, true, turns on entity processing. The explicit length lets Parse read
    // the vector without needing a terminating zero.
    explicit FEffectDocument(const std::vector<uint8_t>& bytes)
        : Document(true, tinyxml2::PRESERVE_WHITESPACE)
    {
        Parsed = Document.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == tinyxml2::XML_SUCCESS;
        // Effect stays null when parsing fails or there is no root Effect element, so tests ASSERT
        // on it before walking its children.
        Effect = Parsed ? Document.FirstChildElement("Effect") : nullptr;
    }
    tinyxml2::XMLDocument Document;
    bool Parsed = false;
    const XMLElement* Effect = nullptr;
};

// Uses EXPECT rather than ASSERT, so a failure is recorded but the caller still gets whatever
// output was produced, possibly empty; the caller's own parse or size checks then fail. A
// successful compile must also leave the error text empty.
std::vector<uint8_t> CompileOrFail(const fs::path& description)
{
    std::vector<uint8_t> output;
    std::string error;
    EXPECT_TRUE(CompileShaderDescription(description, output, error)) << error;
    EXPECT_TRUE(error.empty()) << error;
    return output;
}

// Copies with memcpy, which avoids an unaligned float read. When fewer than four bytes remain from
// offset, it returns 0.0f instead of reading past the end.
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float value = 0.0f;
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, &bytes[offset], 4);
    return value;
}

// Each case must encode to the exact text and decode back to the same bytes. Inputs of zero to
// four bytes cover both padding lengths and a full group without padding; the last two cases add
// embedded zero bytes and bytes above 0x7F.
TEST(EffectBase64, KnownTextsAndRoundTrips)
{
    const struct
    {
        std::string Bytes;
        const char* Text;
    } cases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="},
        {std::string("\x00\x00\x80\x3F", 4), "AACAPw=="}, {"\xFF\xFE\xFD", "//79"}};
    for (const auto& entry : cases)
    {
        const std::string text = Base64Encode(reinterpret_cast<const uint8_t*>(entry.Bytes.data()), entry.Bytes.size());
        EXPECT_EQ(text, entry.Text);
        std::vector<uint8_t> back;
        ASSERT_TRUE(Base64Decode(text, back)) << entry.Text;
        EXPECT_EQ(std::string(back.begin(), back.end()), entry.Bytes);
    }
    std::vector<uint8_t> out;
    // Each of these must be rejected: a length that is not a multiple of four, padding in the
    // middle, three padding characters, a character outside the alphabet, and data after padding.
    for (const char* bad : {"QUJ", "QU=D", "Q===", "QUJD!A==", "QQ==QQ=="})
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}

// The shipped sample, read field by field as the effect loader reads it.
TEST(EffectCompilerSample, CopyEffectHoldsWhatTheEngineReads)
{
    const std::vector<uint8_t> bytes = CompileOrFail(fs::path(FWS_SHADER_SOURCES_DIR) / "SYSCopy.effect");
    FEffectDocument file(bytes);
    ASSERT_TRUE(file.Parsed);
    ASSERT_NE(file.Effect, nullptr);

    const auto parameters = Children(file.Effect, "Parameter");
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_STREQ(parameters[0]->Attribute("Name"), "Intensity");
    // A lone float is written as one array entry of one element taking four bytes.
    EXPECT_EQ(IntOf(parameters[0], "DALType"), 9);
    EXPECT_EQ(IntOf(parameters[0], "DALArray"), 1);
    EXPECT_EQ(IntOf(parameters[0], "DALElms"), 1);
    EXPECT_EQ(IntOf(parameters[0], "DALData"), 4);
    const std::vector<uint8_t> intensity = DecodedOf(parameters[0], "RAWValue");
    ASSERT_EQ(intensity.size(), 4u);
    EXPECT_EQ(FloatAt(intensity, 0), 1.0f);

    EXPECT_STREQ(parameters[1]->Attribute("Name"), "SourceTexture");
    EXPECT_EQ(IntOf(parameters[1], "DALType"), 59);
    // A texture parameter carries a type but neither a value nor a data size.
    EXPECT_EQ(parameters[1]->Attribute("RAWValue"), nullptr);
    EXPECT_EQ(parameters[1]->Attribute("DALData"), nullptr);

    EXPECT_STREQ(parameters[2]->Attribute("Name"), "SourceSampler");
    EXPECT_EQ(IntOf(parameters[2], "DALType"), 40);
    for (const char* filter : {"DALMinFilter", "DALMagFilter", "DALMipFilter"})
        EXPECT_EQ(IntOf(parameters[2], filter), 1) << filter;
    for (const char* address : {"DALAddressU", "DALAddressV", "DALAddressW"})
        EXPECT_EQ(IntOf(parameters[2], address), 2) << address;

    const auto techniques = Children(file.Effect, "Technique");
    ASSERT_EQ(techniques.size(), 1u);
    EXPECT_STREQ(techniques[0]->Attribute("Name"), "Copy");
    const auto passes = Children(techniques[0], "Pass");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_STREQ(passes[0]->Attribute("Name"), "Main");
    // Stages that the pass does not use must be left out of the pass element entirely.
    for (const char* absent : {"GeometryShader", "HullShader", "DomainShader"})
        EXPECT_EQ(passes[0]->FirstChildElement(absent), nullptr) << absent;

    const FShaderContainer vertex = StageOf(passes[0], "VertexShader");
    EXPECT_EQ(vertex.Stage, uint32_t(SS_Vertex));
    EXPECT_EQ(vertex.EntryPoint, "VSMain");
    EXPECT_EQ(vertex.ShaderModel, 0x50u);
    // The vertex stage binds no textures or samplers, so its resource list is empty.
    EXPECT_TRUE(vertex.Resources.empty());
    const FShaderContainer pixel = StageOf(passes[0], "PixelShader");
    EXPECT_EQ(pixel.Stage, uint32_t(SS_Pixel));
    EXPECT_EQ(pixel.EntryPoint, "PSMain");
    // The effect's parameters are what the pixel shader reflects.
    ASSERT_EQ(pixel.ConstantBuffers.size(), 1u);
    ASSERT_EQ(pixel.ConstantBuffers[0].Variables.size(), 1u);
    EXPECT_EQ(pixel.ConstantBuffers[0].Variables[0].Name, "Intensity");
    EXPECT_EQ(pixel.ConstantBuffers[0].Variables[0].Size, 4u);
    const FShaderResourceInfo* texture = FindResource(pixel, "SourceTexture");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->InputType, 2u);  // D3D_SIT_TEXTURE
    EXPECT_EQ(texture->Dimension, 4u);  // D3D_SRV_DIMENSION_TEXTURE2D
    EXPECT_EQ(texture->BindPoint, 0u);
    const FShaderResourceInfo* sampler = FindResource(pixel, "SourceSampler");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->InputType, 3u);  // D3D_SIT_SAMPLER
    EXPECT_EQ(sampler->RegisterClass, 's');

    const XMLElement* blend = passes[0]->FirstChildElement("BlendState");
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(IntOf(blend, "BlendEnable"), 0);
    EXPECT_EQ(IntOf(blend, "WriteMask"), 15);
    const XMLElement* depth = passes[0]->FirstChildElement("DepthStencilState");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(IntOf(depth, "DepthEnable"), 0);
    EXPECT_EQ(IntOf(depth, "DepthWriteEnable"), 0);
    unsigned mask = 0;
    // Stencil masks are written in hex and must be read with QueryHex, not as decimal integers.
    EXPECT_TRUE(QueryHex(depth, "StencilReadMask", mask));
    EXPECT_EQ(mask, 0xFFu);
    EXPECT_TRUE(QueryHex(depth, "StencilWriteMask", mask));
    EXPECT_EQ(mask, 0xFFu);
    const XMLElement* raster = passes[0]->FirstChildElement("RasterizerState");
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(IntOf(raster, "FillMode"), 1);
    EXPECT_EQ(IntOf(raster, "CullMode"), 0);
    EXPECT_EQ(IntOf(raster, "DepthClipEnable"), 1);
}

TEST(EffectCompilerSample, ClearComputeIsRawBytecode)
{
    const std::vector<uint8_t> bytes = CompileOrFail(fs::path(FWS_SHADER_SOURCES_DIR) / "SYSClear.compute");
    FShaderContainer container;
    // Output for a .compute description is not XML. The whole file is one shader container, parsed
    // directly.
    ASSERT_TRUE(ParseShaderContainer(bytes.data(), bytes.size(), container));
    EXPECT_EQ(container.Stage, uint32_t(SS_Compute));
    EXPECT_EQ(container.EntryPoint, "CSMain");
    EXPECT_EQ(container.ThreadGroupSize[0], 8u);
    EXPECT_EQ(container.ThreadGroupSize[1], 8u);
    EXPECT_EQ(container.ThreadGroupSize[2], 1u);
    const FShaderResourceInfo* target = FindResource(container, "Target");
    ASSERT_NE(target, nullptr);
    // The compute target sits in register class 'u' at slot 0.
    EXPECT_EQ(target->RegisterClass, 'u');
    EXPECT_EQ(target->BindPoint, 0u);
    ASSERT_EQ(container.ConstantBuffers.size(), 1u);
    EXPECT_EQ(container.ConstantBuffers[0].Name, "ClearConstants");
}

// The build's generated files are what the library makes, and two runs agree byte for byte.
TEST(EffectCompilerSample, OutputIsDeterministicAndMatchesTheBuild)
{
    const struct
    {
        const char* Name;
        const char* Description;
    } samples[] = {{"SYSCopy", "SYSCopy.effect"}, {"SYSClear", "SYSClear.compute"}};
    for (const auto& [name, descriptionName] : samples)
    {
        SCOPED_TRACE(name);
        const fs::path description = fs::path(FWS_SHADER_SOURCES_DIR) / descriptionName;
        // Compiles twice, so any nondeterminism in the output shows up as a mismatch between first
        // and second.
        const std::vector<uint8_t> first = CompileOrFail(description);
        const std::vector<uint8_t> second = CompileOrFail(description);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first, second);
        // The bytes must also equal the build's generated file, named from the sample name plus
        // .efo.dx11 under Shaders.
        EXPECT_EQ(ReadBytes(fs::path(FWS_GENERATED_DATA_DIR) / "Shaders" / (std::string(name) + ".efo.dx11")), first);
    }
}

// Every value kind in the engine's encoding, several techniques and passes, sources per
// stage and nested includes.
TEST(EffectCompilerEncoding, EveryAttributeIsWrittenAsTheLoaderReadsIt)
{
    FTestDirectory directory("effect");
    // Colour.hlsli includes Scale.hlsli by bare name, so the include must resolve next to
    // Colour.hlsli in Lib rather than next to Main.hlsl.
    WriteText(directory.Path() / "Lib" / "Colour.hlsli", "#include \"Scale.hlsli\"\nfloat4 Tint(float4 c) { return c * Scale(); }\n");
    WriteText(directory.Path() / "Lib" / "Scale.hlsli", "cbuffer Shared : register(b1) { float4 Weights[3]; float Gain; };\nfloat Scale() { return Gain * Weights[2].x; }\n");
    // Values holds one each of int, bool, uint2 and double next to a float4x4, so every scalar
    // encoding is reflected from one buffer.
    WriteText(directory.Path() / "Main.hlsl",
        "#include \"Lib/Colour.hlsli\"\n"
        "cbuffer Values : register(b0) { float4x4 World; int Mode; bool Flag; uint2 Size; double Precise; };\n"
        "float4 VSMain(float3 p : POSITION) : SV_Position { return mul(float4(p, 1), World) + float4(Mode, Flag, Size.x, Size.y) + float(Precise); }\n"
        "Texture2DArray Layers : register(t2);\n"
        "SamplerState Wrap : register(s3);\n"
        "float4 PSMain(float4 p : SV_Position) : SV_Target { return Tint(Layers.Sample(Wrap, p.xyz)); }\n");
    // Holds only PSOther. Pass B reaches it through its own Source attribute, which replaces the
    // effect-wide Main.hlsl for that one stage.
    WriteText(directory.Path() / "Other.hlsl", "float4 PSOther() : SV_Target { return float4(1, 0, 0, 1); }\n");
    // Offsets has no Default. BorderColor and BlendFactor both mix commas and spaces, which tests
    // how each list is rewritten. The stencil values use both the 0x and 0X prefixes.
    WriteText(directory.Path() / "Test.effect", R"(<Effect Source="Main.hlsl">
  <Parameter Name="Weights" Type="float4" Array="3" Default="1 2 3 4, 5 6 7 8, 9 10 11 12"/>
  <Parameter Name="Gain" Type="float" Default="0.25"/>
  <Parameter Name="World" Type="float4x4" Default="1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1"/>
  <Parameter Name="Mode" Type="int" Default="-3"/>
  <Parameter Name="Flag" Type="bool" Default="true"/>
  <Parameter Name="Size" Type="uint2" Default="640 480"/>
  <Parameter Name="Offsets" Type="float2" Array="3"/>
  <Parameter Name="Precise" Type="double" Default="0.5"/>
  <Parameter Name="Layers" Type="Texture2DArray"/>
  <Parameter Name="Output" Type="RWTexture2D"/>
  <Parameter Name="Wrap" Type="Sampler" DALMinFilter="0" BorderColor="0.25, 0.5 1 0" SetMAXAnisotrophy="8"
             DALComparision="4" DALLODMin="-2" DALLODMax="12.5" DALLODBias="0.75" AutoAniso="1"/>
  <Technique Name="First">
    <Pass Name="A">
      <VertexShader Entry="VSMain" Profile="vs_5_0"/>
      <PixelShader Entry="PSMain" Profile="ps_5_1"/>
      <BlendState AlphaToCoverage="1" IndependentBlend="1" BlendFactor="0.5 0.25, 1, 0" BlendEnable="1" BlendEnable2="0"
                  WriteMask3="7" ColorBlendSrc="5" ColorBlendDst="6" ColorBlendOp="1" AlphaBlendSrc="2" AlphaBlendDst="3" AlphaBlendOp="4"/>
      <DepthStencilState DepthEnable="1" DepthWriteEnable="1" DepthFunc="4" StencilEnable="1" StencilReadMask="0x0f"
                         StencilWriteMask="0XF0" StencilRefValue="0x7" StencilFrontFail="2" StencilFrontDepthFail="3"
                         StencilFrontPass="4" StencilFrontFunc="8" StencilBackFail="5" StencilBackDepthFail="6"
                         StencilBackPass="7" StencilBackFunc="2"/>
      <RasterizerState FillMode="0" CullMode="2" ScisorEnable="1" MultisampleEnable="1" DepthClipEnable="0"
                       DepthBias="-16" DepthBiasClamp="0.125" DepthBiasSlope="1.5"/>
    </Pass>
    <Pass Name="B">
      <VertexShader Entry="VSMain" Profile="vs_5_0"/>
      <PixelShader Entry="PSOther" Profile="ps_5_0" Source="Other.hlsl"/>
    </Pass>
  </Technique>
  <Technique Name="Second">
    <Pass Name="A">
      <VertexShader Entry="VSMain" Profile="vs_5_0"/>
    </Pass>
  </Technique>
</Effect>
)");
    const std::vector<uint8_t> bytes = CompileOrFail(directory.Path() / "Test.effect");
    FEffectDocument file(bytes);
    ASSERT_NE(file.Effect, nullptr);

    const auto parameters = Children(file.Effect, "Parameter");
    // Eleven parameters: the eight in the table below, then Layers, Output and Wrap.
    ASSERT_EQ(parameters.size(), 11u);
    // DALData is the byte size in the constant buffer layout. Weights is 3 × 16 = 48. Offsets is
    // two padded 16-byte rows plus 8 bytes for the last float2, 16 + 16 + 8 = 40. World is 16 × 4
    // = 64. Precise is one 8-byte double.
    const struct
    {
        const char* Name;
        int Type;
        int Array;
        int Elements;
        int Data;
    } values[] = {{"Weights", 9, 3, 4, 48}, {"Gain", 9, 1, 1, 4}, {"World", 13, 1, 1, 64}, {"Mode", 7, 1, 1, 4},
        {"Flag", 1, 1, 1, 4}, {"Size", 8, 1, 2, 8}, {"Offsets", 9, 3, 2, 40}, {"Precise", 12, 1, 1, 8}};
    for (size_t i = 0; i < std::size(values); ++i)
    {
        SCOPED_TRACE(values[i].Name);
        EXPECT_STREQ(parameters[i]->Attribute("Name"), values[i].Name);
        EXPECT_EQ(IntOf(parameters[i], "DALType"), values[i].Type);
        EXPECT_EQ(IntOf(parameters[i], "DALArray"), values[i].Array);
        EXPECT_EQ(IntOf(parameters[i], "DALElms"), values[i].Elements);
        EXPECT_EQ(IntOf(parameters[i], "DALData"), values[i].Data);
        // Only parameters that have a Default carry RAWValue, and its decoded length must equal
        // DALData.
        if (parameters[i]->Attribute("RAWValue"))
        {
            EXPECT_EQ(DecodedOf(parameters[i], "RAWValue").size(), size_t(values[i].Data));
        }
    }
    const std::vector<uint8_t> weights = DecodedOf(parameters[0], "RAWValue");
    // Each float4 of Weights fills a 16-byte row, so value k sits at row k / 4, column k % 4. For
    // example, k = 5 gives 1 × 16 + 1 × 4 = 20, which holds 6.0f.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(FloatAt(weights, size_t(k / 4 * 16 + k % 4 * 4)), float(k + 1)) << k;
    EXPECT_EQ(FloatAt(DecodedOf(parameters[1], "RAWValue"), 0), 0.25f);
    const std::vector<uint8_t> world = DecodedOf(parameters[2], "RAWValue");
    // World keeps the written order: the thirteenth float, at offset 48, is 5, and the sixteenth,
    // at offset 60, is 1.
    EXPECT_EQ(FloatAt(world, 48), 5.0f);
    EXPECT_EQ(FloatAt(world, 60), 1.0f);
    EXPECT_EQ(FloatAt(world, 4), 0.0f);
    const std::vector<uint8_t> mode = DecodedOf(parameters[3], "RAWValue");
    // -3 is stored as a little-endian 32-bit two's complement integer.
    EXPECT_EQ(mode, (std::vector<uint8_t> {0xFD, 0xFF, 0xFF, 0xFF}));
    // true is stored as a four-byte 1.
    EXPECT_EQ(DecodedOf(parameters[4], "RAWValue"), (std::vector<uint8_t> {1, 0, 0, 0}));
    // 640 = 0x280 and 480 = 0x1E0, each stored as four little-endian bytes.
    EXPECT_EQ(DecodedOf(parameters[5], "RAWValue"), (std::vector<uint8_t> {0x80, 2, 0, 0, 0xE0, 1, 0, 0}));
    // Offsets had no Default, so it has no RAWValue even though its DALData is still 40.
    EXPECT_EQ(parameters[6]->Attribute("RAWValue"), nullptr);
    const std::vector<uint8_t> precise = DecodedOf(parameters[7], "RAWValue");
    double half = 0.0;
    ASSERT_EQ(precise.size(), 8u);
    // memcpy into a double avoids an unaligned read from the vector.
    std::memcpy(&half, precise.data(), 8);
    EXPECT_EQ(half, 0.5);
    EXPECT_EQ(IntOf(parameters[8], "DALType"), 61);
    EXPECT_EQ(IntOf(parameters[9], "DALType"), 72);

    const XMLElement* wrap = parameters[10];
    EXPECT_EQ(IntOf(wrap, "DALType"), 40);
    EXPECT_EQ(IntOf(wrap, "DALMinFilter"), 0);
    // Only the sampler attributes given in the description are written, and DALMagFilter was not
    // given.
    EXPECT_EQ(wrap->Attribute("DALMagFilter"), nullptr);
    float border[4] = {};
    ASSERT_NE(wrap->Attribute("BorderColor"), nullptr);
    // The description put a comma after 0.25, so this passes only if the output uses spaces
    // throughout. With a comma, sscanf would stop after the first value.
    EXPECT_EQ(std::sscanf(wrap->Attribute("BorderColor"), "%f %f %f %f", &border[0], &border[1], &border[2], &border[3]), 4);
    EXPECT_EQ(border[0], 0.25f);
    EXPECT_EQ(border[1], 0.5f);
    EXPECT_EQ(border[2], 1.0f);
    EXPECT_EQ(border[3], 0.0f);
    EXPECT_EQ(IntOf(wrap, "SetMAXAnisotrophy"), 8);
    EXPECT_EQ(IntOf(wrap, "DALComparision"), 4);
    EXPECT_EQ(FloatOf(wrap, "DALLODMin"), -2.0f);
    EXPECT_EQ(FloatOf(wrap, "DALLODMax"), 12.5f);
    EXPECT_EQ(FloatOf(wrap, "DALLODBias"), 0.75f);
    EXPECT_EQ(IntOf(wrap, "AutoAniso"), 1);

    const auto techniques = Children(file.Effect, "Technique");
    ASSERT_EQ(techniques.size(), 2u);
    EXPECT_STREQ(techniques[0]->Attribute("Name"), "First");
    EXPECT_STREQ(techniques[1]->Attribute("Name"), "Second");
    const auto passes = Children(techniques[0], "Pass");
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_STREQ(passes[0]->Attribute("Name"), "A");
    EXPECT_STREQ(passes[1]->Attribute("Name"), "B");
    ASSERT_EQ(Children(techniques[1], "Pass").size(), 1u);

    const FShaderContainer pixel = StageOf(passes[0], "PixelShader");
    // Profile ps_5_1 is expected as ShaderModel 0x51.
    EXPECT_EQ(pixel.ShaderModel, 0x51u);
    const FShaderResourceInfo* layers = FindResource(pixel, "Layers");
    ASSERT_NE(layers, nullptr);
    // The registers written in the HLSL, t2 and s3, come through as bind points.
    EXPECT_EQ(layers->BindPoint, 2u);
    EXPECT_EQ(layers->Dimension, 5u); // D3D_SRV_DIMENSION_TEXTURE2DARRAY
    ASSERT_NE(FindResource(pixel, "Wrap"), nullptr);
    EXPECT_EQ(FindResource(pixel, "Wrap")->BindPoint, 3u);
    bool sharedFromInclude = false;
    // Shared is declared two includes deep, in Scale.hlsli, and reaches the pixel shader only
    // through Tint. Finding it shows the nested includes were compiled.
    for (const FShaderConstantBufferInfo& buffer : pixel.ConstantBuffers)
        sharedFromInclude |= buffer.Name == "Shared";
    EXPECT_TRUE(sharedFromInclude);
    const FShaderContainer vertex = StageOf(passes[0], "VertexShader");
    // The vertex shader uses only Values, and Shared is expected to be missing from its buffers.
    ASSERT_EQ(vertex.ConstantBuffers.size(), 1u);
    EXPECT_EQ(vertex.ConstantBuffers[0].Name, "Values");
    // A single input, the POSITION semantic.
    EXPECT_EQ(vertex.Inputs.size(), 1u);
    // Pass B's pixel stage must come from Other.hlsl, not Main.hlsl.
    EXPECT_EQ(StageOf(passes[1], "PixelShader").EntryPoint, "PSOther");

    const XMLElement* blend = passes[0]->FirstChildElement("BlendState");
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(IntOf(blend, "AlphaToCoverage"), 1);
    EXPECT_EQ(IntOf(blend, "IndependentBlend"), 1);
    float factor[4] = {};
    ASSERT_NE(blend->Attribute("BlendFactor"), nullptr);
    // The expected output is comma-separated. The format has literal commas, so a space-only list
    // would stop after one value.
    EXPECT_EQ(std::sscanf(blend->Attribute("BlendFactor"), "%f, %f, %f, %f", &factor[0], &factor[1], &factor[2], &factor[3]), 4);
    EXPECT_EQ(factor[0], 0.5f);
    EXPECT_EQ(factor[1], 0.25f);
    EXPECT_EQ(factor[2], 1.0f);
    EXPECT_EQ(factor[3], 0.0f);
    const struct
    {
        const char* Name;
        int Value;
    } blendValues[] = {{"BlendEnable", 1}, {"BlendEnable2", 0}, {"WriteMask3", 7}, {"ColorBlendSrc", 5}, {"ColorBlendDst", 6},
        {"ColorBlendOp", 1}, {"AlphaBlendSrc", 2}, {"AlphaBlendDst", 3}, {"AlphaBlendOp", 4}};
    for (const auto& value : blendValues)
        EXPECT_EQ(IntOf(blend, value.Name), value.Value) << value.Name;

    const XMLElement* depth = passes[0]->FirstChildElement("DepthStencilState");
    ASSERT_NE(depth, nullptr);
    const struct
    {
        const char* Name;
        unsigned Value;
    } hexValues[] = {{"StencilReadMask", 0x0F}, {"StencilWriteMask", 0xF0}, {"StencilRefValue", 0x7}};
    for (const auto& value : hexValues)
    {
        unsigned read = 0;
        EXPECT_TRUE(QueryHex(depth, value.Name, read)) << value.Name;
        EXPECT_EQ(read, value.Value) << value.Name;
        // Every hex value must be written with a lowercase 0x prefix, including StencilWriteMask,
        // whose description used 0XF0. QueryHex's format needs that exact prefix.
        EXPECT_EQ(std::string(depth->Attribute(value.Name)).substr(0, 2), "0x") << value.Name;
    }
    const struct
    {
        const char* Name;
        int Value;
    } depthValues[] = {{"DepthEnable", 1}, {"DepthWriteEnable", 1}, {"DepthFunc", 4}, {"StencilEnable", 1},
        {"StencilFrontFail", 2}, {"StencilFrontDepthFail", 3}, {"StencilFrontPass", 4}, {"StencilFrontFunc", 8},
        {"StencilBackFail", 5}, {"StencilBackDepthFail", 6}, {"StencilBackPass", 7}, {"StencilBackFunc", 2}};
    for (const auto& value : depthValues)
        EXPECT_EQ(IntOf(depth, value.Name), value.Value) << value.Name;

    const XMLElement* raster = passes[0]->FirstChildElement("RasterizerState");
    ASSERT_NE(raster, nullptr);
    const struct
    {
        const char* Name;
        int Value;
    } rasterValues[] = {{"FillMode", 0}, {"CullMode", 2}, {"ScisorEnable", 1}, {"MultisampleEnable", 1},
        {"DepthClipEnable", 0}, {"DepthBias", -16}};
    for (const auto& value : rasterValues)
        EXPECT_EQ(IntOf(raster, value.Name), value.Value) << value.Name;
    EXPECT_EQ(FloatOf(raster, "DepthBiasClamp"), 0.125f);
    EXPECT_EQ(FloatOf(raster, "DepthBiasSlope"), 1.5f);

    // Passes without state elements carry none: the loader's defaults apply.
    EXPECT_EQ(passes[1]->FirstChildElement("BlendState"), nullptr);
}
} // namespace
