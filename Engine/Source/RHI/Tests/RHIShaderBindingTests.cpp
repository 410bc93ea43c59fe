/*
 * Runs small shaders on the device to check how they see resources and constants. A compute shader
 * reads one mip and one array slice through views and writes one mip of its output, and the test
 * checks which subresources change state. Two programs built from the same shaders draw several
 * times in one recording, and each draw must keep the constants its program had at that moment.
 * Unbounded texture arrays, and stages taken from a shader library, are accepted when set up but
 * refused with a fatal report when dispatched or drawn. The value setters are checked by copying
 * the constant buffer out word by word, through a raw buffer or a row of pixels.
 */
#include "RHITestShaders.h"

#include "RHI/RHIComputeShader.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHIShadersLibrary.h"
#include "ShaderCompiler/Tests/DxcLibraryBuilder.h"

#include <cmath>

namespace
{
// Reads one mip of a 2D texture and one slice of a 2D array through views bound by name, and
// writes through a view of one mip of the output.
const char* GViewReader = R"(
Texture2D<float4> MipView : register(t1);
Texture2DArray<float4> SliceView : register(t4);
RWTexture2D<float4> Output : register(u2);
[numthreads(2, 2, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output[id.xy] = float4(MipView.Load(int3(id.xy, 0)).r, SliceView.Load(int4(id.xy, 0, 0)).g, 0.0, 1.0);
}
)";

// Passes the Subresource transition mode and the texture itself along with its resource, so one
// mip or slice is read back on its own.
std::vector<uint8_t> ReadSubresource(FRHIDevice* device, FRHITexture* texture, uint32_t subresource)
{
    return ReadSubresourceThrough(device, texture->GetResource(), subresource, EReadTransition::Subresource, texture);
}

// Packs a colour into the little-endian word an RGBA8 texel reads as, with red in the lowest byte.
// For example, (0.6, 0.4, 0, 1) becomes 153 | 102 << 8 | 255 << 24 = 0xFF006699.
uint32_t Texel(float r, float g, float b, float a)
{
    // Rounds rather than truncates, so 0.6 * 255 = 153.0 gives 153, the same value the UNORM clear
    // stores.
    auto channel = [](float v) { return uint32_t(std::lround(v * 255.0f)); };
    return channel(r) | channel(g) << 8 | channel(b) << 16 | channel(a) << 24;
}
} // namespace

TEST_F(FRHIDeviceTest, ShadersReadAndWriteThroughTheViewsOfTextures)
{
    // The source is compiled as shader model 5.0, and the parameters are then bound by name, not
    // by register.
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GViewReader, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetTemplate()) << shader->GetCompileErrors();

    // An 8 x 8 texture with three mips whose red channel tells the mip: 0.2, 0.6, 1.0.
    FComPointer<FRHITexture2D> mips = Device->CreateTexture2D(8, 8, FRHIPF_R8G8B8A8UNorm, 3, false, false, false, true, false,
        false, false, false, 0, false);
    ASSERT_TRUE(mips && mips->GetResource());
    FComPointer<FRHITexture2D> mipViews[3];
    for (uint32_t mip = 0; mip < 3; ++mip)
    {
        // Each view covers only mip range [mip, mip + 1), so the clear through it touches that one
        // level.
        mipViews[mip] = Device->CreateTexture2DView(mips.Get(), 0, mip, mip + 1, false, false);
        ASSERT_TRUE(mipViews[mip] && mipViews[mip]->GetResource()) << mip;
        // Red is 0.2, 0.6 and 1.0 for mips 0, 1 and 2, that is 51, 153 and 255 once stored.
        const float colour[4] = {0.2f + 0.4f * float(mip), 0.0f, 0.0f, 1.0f};
        Primary->ClearUAVFloat(mipViews[mip].Get(), colour);
    }
    // A 2 x 2 array of three slices whose green channel tells the slice: 0.0, 0.4, 0.8.
    FComPointer<FRHITexture2DArray> slices = Device->CreateTexture2DArray(2, 2, 3, FRHIPF_R8G8B8A8UNorm, 1, false, false, false,
        true,
        false, false, false, false, 0);
    ASSERT_TRUE(slices && slices->GetResource());
    FComPointer<FRHITexture2DArray> sliceViews[3];
    for (uint32_t slice = 0; slice < 3; ++slice)
    {
        // The view covers mip range [0, 1) and slice range [slice, slice + 1). With a single mip,
        // the subresource index of a slice equals the slice number.
        sliceViews[slice] = Device->CreateTexture2DArrayView(slices.Get(), 0, 0, 1, slice, slice + 1, false);
        ASSERT_TRUE(sliceViews[slice] && sliceViews[slice]->GetResource()) << slice;
        const float colour[4] = {0.0f, 0.4f * float(slice), 0.0f, 1.0f};
        Primary->ClearUAVFloat(sliceViews[slice].Get(), colour);
    }
    // The output has two mips; mip 0 is blue and must stay so.
    FComPointer<FRHITexture2D> output = Device->CreateTexture2D(4, 4, FRHIPF_R8G8B8A8UNorm, 2, false, false, false, true, false,
        false, false, false, 0, false);
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // Clears every mip of the output, so mip 0 holds a known blue that the later read-back can
    // compare against.
    Primary->ClearUAVFloat(output.Get(), blue);
    FComPointer<FRHITexture2D> outputMip1 = Device->CreateTexture2DView(output.Get(), 0, 1, 2, false, false);
    ASSERT_TRUE(outputMip1 && outputMip1->GetResource());
    // The clears are unordered-access writes, so a barrier orders them before the dispatch reads
    // the same resources.
    Primary->UAVBarrier();

    FComPointer<FRHIBaseShaderCB> state;
    shader->CreateBindingState(state);
    ASSERT_TRUE(state);
    // Binds mip 1 and slice 1, so the shader should see red 0.6 and green 0.4.
    shader->SetResource(ComputeNameKey("MipView"), state.Get(), mipViews[1].Get());
    shader->SetResource(ComputeNameKey("SliceView"), state.Get(), sliceViews[1].Get());
    shader->SetResource(ComputeNameKey("Output"), state.Get(), outputMip1.Get());
    // One group of 2 x 2 threads covers exactly mip 1 of the 4 x 4 output, which is 2 x 2.
    Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);

    // Only the subresources the views reach change state: the other mips of the source stay
    // writable, mip 0 of the output is not asked to become writable.
    const FRHIResourceStateMap& states = Primary->GetCurrentStates();
    uint32_t known = 0;
    ASSERT_TRUE(states.count(mips->GetResource()));
    // Subresource 1 is mip 1, the one the view exposes to the shader. Mip 0 keeps the
    // unordered-access state its clear left.
    ASSERT_TRUE(states.at(mips->GetResource()).Get(1, known));
    EXPECT_EQ(known, uint32_t(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE));
    ASSERT_TRUE(states.at(mips->GetResource()).Get(0, known));
    EXPECT_EQ(known, uint32_t(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
    // Slice 1 is read by the shader, while slice 2, untouched by the dispatch, stays writable.
    ASSERT_TRUE(states.at(slices->GetResource()).Get(1, known));
    EXPECT_EQ(known, uint32_t(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE));
    ASSERT_TRUE(states.at(slices->GetResource()).Get(2, known));
    EXPECT_EQ(known, uint32_t(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
    ASSERT_TRUE(states.at(output->GetResource()).Get(1, known));
    EXPECT_EQ(known, uint32_t(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));

    // Mip 1 is 2 x 2 texels of 4 bytes, so 16 bytes.
    const std::vector<uint8_t> written = ReadSubresource(Device.Get(), output.Get(), 1);
    ASSERT_EQ(written.size(), 2u * 2u * 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(PixelAt(written, i), Texel(0.6f, 0.4f, 0.0f, 1.0f)) << i;
    const std::vector<uint8_t> untouched = ReadSubresource(Device.Get(), output.Get(), 0);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(PixelAt(untouched, i), Texel(0.0f, 0.0f, 1.0f, 1.0f)) << i;
}

namespace
{
// Passes the 2D position through unchanged, so clip space and the target line up.
const char* GColourVertex = R"(
float4 main(float2 position : POSITION) : SV_Position { return float4(position, 0.0, 1.0); }
)";
// Writes the constant Colour from register b0 to every pixel.
const char* GColourFragment = R"(
cbuffer Params : register(b0) { float4 Colour; };
float4 main() : SV_Target { return Colour; }
)";
} // namespace

TEST_F(FRHIDeviceTest, ProgramsOfOneShaderKeepTheirOwnConstantsAcrossDraws)
{
    FComPointer<FRHIVertexShader> vertex = MakeComPointer<FRHIVertexShader>(Device.Get(), GColourVertex, "main", FRHISM_SM50);
    FComPointer<FRHIFragmentShader> fragment = MakeComPointer<FRHIFragmentShader>(Device.Get(), GColourFragment, "main", FRHISM_SM50);
    ASSERT_TRUE(vertex->GetTemplate()) << vertex->GetCompileErrors();
    ASSERT_TRUE(fragment->GetTemplate()) << fragment->GetCompileErrors();
    // Both programs link the same two shader objects, so any per-program constants must live in
    // the program and not in the shader.
    FComPointer<FRHILinkedProgram> programs[2];
    for (FComPointer<FRHILinkedProgram>& program : programs)
    {
        program = Device->CreateLinkedProgram();
        program->SetVertexShader(vertex.Get());
        program->SetFragmentShader(fragment.Get());
        ASSERT_TRUE(program->Link());
    }
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    programs[0]->SetVector(ComputeNameKey("Colour"), red);
    programs[1]->SetVector(ComputeNameKey("Colour"), green);

    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    // The triangle (-1,-1), (-1,3), (3,-1) covers the whole [-1, 1] clip square, so one draw fills
    // every pixel of the target.
    const float triangle[6] = {-1, -1, -1, 3, 3, -1};
    // The stride of 8 bytes is the two floats of one position.
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(sizeof(triangle), false, false, false, false, false, 8,
        triangle);
    FRHIVertexBuffer* buffers[1] = {vertices.Get()};
    FComPointer<FRHIRenderstate> state = Device->CreateRenderstate();
    state->SetCullMode(FRHICM_None);
    state->SetDepthEnable(false);

    // One recording: each draw must read the values its program had when it was drawn, also
    // when the program did not change since an earlier draw of the other program.
    struct FDraw
    {
        uint32_t Program;
        const float* NewColour;
        uint32_t Expected;
    };
    // The third draw reuses program 0 unchanged after program 1 was drawn. The fourth changes
    // program 0 to blue in the middle of the recording. The fifth reuses program 1 unchanged.
    const FDraw draws[] = {
        {0, nullptr, 0xFF0000FFu},
        {1, nullptr, 0xFF00FF00u},
        {0, nullptr, 0xFF0000FFu},
        {0, blue, 0xFFFF0000u},
        {1, nullptr, 0xFF00FF00u},
    };
    std::vector<FComPointer<FRHITexture2D>> targets;
    std::vector<FComPointer<FRHIFramebuffer>> framebuffers;
    for (const FDraw& draw : draws)
    {
        // Each draw gets its own 2 x 2 target, so every result survives until it is read back
        // after the recording ends.
        targets.push_back(MakeTarget(2, 2));
        framebuffers.push_back(Device->CreateFramebuffer("Constants"));
        framebuffers.back()->SetColorAttachment(0, targets.back().Get());
        ASSERT_TRUE(framebuffers.back()->Finalize());
        if (draw.NewColour)
            programs[draw.Program]->SetVector(ComputeNameKey("Colour"), draw.NewColour);
        Primary->BindFramebuffer(framebuffers.back().Get());
        Primary->Draw(FRHIPT_TriangleList, state.Get(), programs[draw.Program].Get(), declaration.Get(), buffers, 1, 3, 0);
        Primary->UnbindFramebuffer();
    }
    // Reads happen only after all the draws, so a draw that picked up a later value of its
    // constants would show here.
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const std::vector<uint8_t> pixels = ReadTexture(targets[i].Get());
        for (uint32_t p = 0; p < 4; ++p)
            EXPECT_EQ(PixelAt(pixels, p), draws[i].Expected) << "draw " << i << " pixel " << p;
    }
}

TEST_F(FRHIDeviceTest, UnboundedTextureArraysAreKeptButNotBound)
{
    // An unbounded array (Many[]) needs shader model 5.1.
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), R"(
Texture2D<float4> Many[] : register(t5);
RWTexture2D<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { Output[id.xy] = Many[id.x].Load(int3(0, 0, 0)); }
)",
        "main", FRHISM_SM51);
    ASSERT_TRUE(shader->GetTemplate()) << shader->GetCompileErrors();
    const int32_t index = shader->FindParameter(ComputeNameKey("Many"));
    ASSERT_GE(index, 0);
    // The array is reported as a Texture2D parameter at register 5 with a component count of 255,
    // but the shader's template does not mark register 5 as used.
    EXPECT_EQ(shader->GetParameters()[index].Type, uint32_t(FRHIVT_Texture2D));
    EXPECT_EQ(shader->GetParameters()[index].ComponentCount, 255);
    EXPECT_EQ(shader->GetParameters()[index].OffsetOrRegister, 5u);
    EXPECT_FALSE(shader->GetTemplate()->ResourceUsed[5]);

    FComPointer<FRHIBaseShaderCB> state;
    shader->CreateBindingState(state);
    ASSERT_TRUE(state);
    FComPointer<FRHITexture2D> texture = MakeTarget(1, 1);
    // Offers 2000 entries, and the binding state keeps 1024 of them in UnboundResources.
    std::vector<FRHIResource*> many(2000, texture.Get());
    shader->SetResourceArray(ComputeNameKey("Many"), state.Get(), many.data(), uint32_t(many.size()));
    EXPECT_EQ(state->UnboundResources.size(), 1024u);
    // The ordinary slot for register 5 stays empty, because the array is held apart from the
    // regular bindings.
    EXPECT_FALSE(state->Resources[5]);
    // A name the shader lacks leaves the kept entries as they were.
    shader->SetResourceArray(ComputeNameKey("Missing"), state.Get(), many.data(), 3);
    EXPECT_EQ(state->UnboundResources.size(), 1024u);

    // The dispatch is where the refusal comes; FScopedFatalThrow turns the fatal report into an
    // FFatalError the test can catch.
    FScopedFatalThrow fatal;
    try
    {
        Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);
        ADD_FAILURE() << "no fatal report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_NE(std::string(error.what()).find("@todo! - Unbound resources support in CS !"), std::string::npos) << error.what();
    }
}

TEST_F(FRHIDeviceTest, StagesFromShaderLibrariesAreRefusedAtBinding)
{
    FDxcLibraryBuilder builder;
    // Each function is added with an export name, a stage, its source and a target profile. The
    // compute entry passes no profile.
    ASSERT_TRUE(builder.AddFunction("\x01?Vs@@YAXXZ", kLibraryStageVertex, GColourVertex, "vs_5_0")) << builder.Errors;
    ASSERT_TRUE(builder.AddFunction("\x01?Ps@@YAXXZ", kLibraryStagePixel, GColourFragment, "ps_5_0")) << builder.Errors;
    ASSERT_TRUE(builder.AddFunction("\x01?Cs@@YAXXZ", kLibraryStageCompute,
        "RWTexture2D<float4> O : register(u0);\n[numthreads(1,1,1)] void main() { O[uint2(0,0)] = 1; }"))
        << builder.Errors;
    const std::vector<uint8_t> bytes = builder.Build();
    // The library is keyed by a hash of its own bytes.
    FComPointer<FRHIShadersLibrary> library =
        MakeComPointer<FRHIShadersLibrary>(Device.Get(), bytes.data(), uint32_t(bytes.size()), ComputeDataKey(bytes.data(), bytes.size()));
    // Stages are picked from the library by their short names.
    FComPointer<FRHIVertexShader> libraryVertex = MakeComPointer<FRHIVertexShader>(Device.Get(), library.Get(), "Vs");
    FComPointer<FRHIFragmentShader> libraryFragment = MakeComPointer<FRHIFragmentShader>(Device.Get(), library.Get(), "Ps");
    FComPointer<FRHIComputeShader> libraryCompute = MakeComPointer<FRHIComputeShader>(Device.Get(), library.Get(), "Cs");
    // All three library stages must load, so that the refusals below come from binding and not
    // from a failed load.
    ASSERT_TRUE(libraryVertex->GetTemplate() && libraryFragment->GetTemplate() && libraryCompute->GetTemplate());
    FComPointer<FRHIVertexShader> vertex = MakeComPointer<FRHIVertexShader>(Device.Get(), GColourVertex, "main", FRHISM_SM50);
    FComPointer<FRHIFragmentShader> fragment = MakeComPointer<FRHIFragmentShader>(Device.Get(), GColourFragment, "main", FRHISM_SM50);

    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    const float triangle[6] = {-1, -1, -1, 3, 3, -1};
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(sizeof(triangle), false, false, false, false, false, 8,
        triangle);
    FRHIVertexBuffer* buffers[1] = {vertices.Get()};
    FComPointer<FRHIRenderstate> state = Device->CreateRenderstate();
    FComPointer<FRHITexture2D> target = MakeTarget(2, 2);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Library");
    framebuffer->SetColorAttachment(0, target.Get());
    ASSERT_TRUE(framebuffer->Finalize());

    struct FCase
    {
        FRHIBaseShader* Vertex;
        FRHIBaseShader* Fragment;
        const char* Message;
    };
    // The third case pairs two library stages and still expects the vertex message, so the vertex
    // stage is reported first.
    const FCase cases[] = {
        {libraryVertex.Get(), fragment.Get(), "@todo! - Bind VS contained in library !"},
        {vertex.Get(), libraryFragment.Get(), "@todo! - Bind FS contained in library !"},
        {libraryVertex.Get(), libraryFragment.Get(), "@todo! - Bind VS contained in library !"},
    };
    FScopedFatalThrow fatal;
    for (const FCase& c : cases)
    {
        FComPointer<FRHILinkedProgram> program = Device->CreateLinkedProgram();
        program->SetVertexShader(c.Vertex);
        program->SetFragmentShader(c.Fragment);
        // Linking succeeds even with library stages; the refusal comes only at the draw.
        ASSERT_TRUE(program->Link()) << c.Message;
        Primary->BindFramebuffer(framebuffer.Get());
        try
        {
            Primary->Draw(FRHIPT_TriangleList, state.Get(), program.Get(), declaration.Get(), buffers, 1, 3, 0);
            ADD_FAILURE() << "no fatal report: " << c.Message;
        }
        catch (const FFatalError& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
        // Unbinds after each case, including after an exception, so the next case binds the
        // framebuffer anew.
        Primary->UnbindFramebuffer();
    }
    FComPointer<FRHIBaseShaderCB> bindings;
    libraryCompute->CreateBindingState(bindings);
    ASSERT_TRUE(bindings);
    try
    {
        // The library compute stage is refused at dispatch in the same way.
        Primary->Dispatch(libraryCompute.Get(), bindings.Get(), 1, 1, 1);
        ADD_FAILURE() << "no fatal report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_NE(std::string(error.what()).find("@todo! - Bind CS contained in library !"), std::string::npos) << error.what();
    }
}

namespace
{
// Copies its constants, word for word, into a raw buffer. The variables sit where HLSL packs
// them (a float3 and a float share a 16-byte row; a row-major float3x3 takes three rows,
// the last one 12 bytes long).
const char* GConstantCopy = R"(
cbuffer Values : register(b0)
{
    float3 V3;
    float After3;
    float2 V2;
    float2 After2;
    int I;
    float F;
    uint U;
    float AfterU;
    row_major float3x3 M;
    float AfterM;
};
RWByteAddressBuffer Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    Output.Store4(0, uint4(asuint(V3), asuint(After3)));
    Output.Store4(16, uint4(asuint(V2), asuint(After2)));
    Output.Store4(32, uint4(asuint(I), asuint(F), U, asuint(AfterU)));
    Output.Store4(48, uint4(asuint(M[0]), 0));
    Output.Store4(64, uint4(asuint(M[1]), 0));
    Output.Store4(80, uint4(asuint(M[2]), asuint(AfterM)));
}
)";

// Returns, pixel by pixel, the bits of a row-major float3x3 (with the float packed after it),
// a float4 and two float2s.
const char* GMatrixWords = R"(
cbuffer Values : register(b0)
{
    row_major float3x3 M;
    float AfterM;
    float4 Row;
    float2 Pair;
    float2 AfterPair;
};
uint4 main(float4 position : SV_Position) : SV_Target
{
    const uint x = uint(position.x);
    if (x == 0) return uint4(asuint(M[0]), 0);
    if (x == 1) return uint4(asuint(M[1]), 0);
    if (x == 2) return uint4(asuint(M[2]), asuint(AfterM));
    if (x == 3) return asuint(Row);
    return uint4(asuint(Pair), asuint(AfterPair));
}
)";
} // namespace

// The cbuffer of GConstantCopy places V3 at byte 0, After3 at 12, V2 at 16, After2 at 24, I, F, U
// and AfterU at 32 to 44, the rows of M at 48, 64 and 80, and AfterM at 92. That makes 96 bytes,
// or 24 words.
TEST_F(FRHIDeviceTest, ValueSettersWriteTheirWidthClampedToTheVariable)
{
    FComPointer<FRHIComputeShader> shader = MakeComPointer<FRHIComputeShader>(Device.Get(), GConstantCopy, "main", FRHISM_SM50);
    ASSERT_TRUE(shader->GetTemplate()) << shader->GetCompileErrors();
    FComPointer<FRHIBaseShaderCB> state;
    shader->CreateBindingState(state);
    ASSERT_TRUE(state);

    // Four setters, chosen per entry so that each one can be given a variable of another width or
    // type.
    enum ESetter { Float, Int, Vector, IntVector };
    struct FSet
    {
        ESetter Setter;
        const char* Name;
        float Floats[4];
        int32_t Ints[4];
    };
    // Neighbours are set first, so a write past a narrower variable would show in them.
    const FSet sets[] = {
        {Float, "After3", {7}, {}},
        {Vector, "V3", {1, 2, 3, 4}, {}},
        {Vector, "After2", {8, 9, 10, 11}, {}},
        {Vector, "V2", {5, 6, 12, 13}, {}},
        {Float, "I", {2.5f}, {}},                      // a float's bytes into an int
        {Int, "F", {}, {0x3F800000}},                  // an int's bytes into a float
        {Float, "AfterU", {0.5f}, {}},
        {IntVector, "U", {}, {42, 43, 44, 45}},        // only the first of four into a uint
        {Float, "AfterM", {50}, {}},
        {Vector, "M", {20, 21, 22, 23}, {}},           // the first row of a float3x3 (and its padding)
        {Float, "Output", {123}, {}},                  // not a constant: nothing
        {Vector, "NotInTheShader", {1, 1, 1, 1}, {}},  // unknown: nothing
    };
    for (const FSet& set : sets)
    {
        const FNameKey key = ComputeNameKey(set.Name);
        switch (set.Setter)
        {
        // Only the first float or int of the entry is passed to the scalar setters.
        case Float: shader->SetFloat(key, state.Get(), set.Floats[0]); break;
        case Int: shader->SetInt(key, state.Get(), set.Ints[0]); break;
        case Vector: shader->SetVector(key, state.Get(), set.Floats); break;
        case IntVector: shader->SetIntVector(key, state.Get(), set.Ints); break;
        }
    }

    // A 96-byte buffer created with unordered access, so the shader can store the 24 words into
    // it.
    FComPointer<FRHIBuffer> output = MakeComPointer<FRHIIndexBuffer>(Device.Get(), 96, false, false, true, false, 0, nullptr);
    ASSERT_NE(output->GetUAV(), 0u);
    shader->SetResource(ComputeNameKey("Output"), state.Get(), output.Get());
    Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);
    const std::vector<uint8_t> bytes = ReadBufferThrough(Device.Get(), output->GetResource(), 96, output.Get());
    ASSERT_EQ(bytes.size(), 96u);
    uint32_t words[24] = {};
    memcpy(words, bytes.data(), 96);

    // Word 3 keeps 7 because V3 takes three of the four floats, and words 6 and 7 keep 8 and 9
    // because V2 takes two. Word 8 is 2.5 as bits (0x40200000), and word 9 is the int 0x3F800000
    // stored as it is. Words 15 to 22 are 0, either written as 0 by the shader or left unset in
    // rows 1 and 2 of M.
    const uint32_t expected[24] = {
        FloatBits(1), FloatBits(2), FloatBits(3), FloatBits(7),
        FloatBits(5), FloatBits(6), FloatBits(8), FloatBits(9),
        0x40200000u, 0x3F800000u, 42, FloatBits(0.5f),
        FloatBits(20), FloatBits(21), FloatBits(22), 0,
        0, 0, 0, 0,
        0, 0, 0, FloatBits(50),
    };
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

// The cbuffer of GMatrixWords places the rows of M at bytes 0, 16 and 32 (12 bytes each), AfterM
// at 44, Row at 48, Pair at 64 and AfterPair at 72.
TEST_F(FRHIDeviceTest, MatricesGoIntoNarrowerVariablesRowByRow)
{
    FComPointer<FRHILinkedProgram> program = MakeProgram(Device.Get(), GPositionVertexShader, GMatrixWords);
    ASSERT_TRUE(program->Link());
    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const float after[4] = {70, 71, 72, 73};
    // Neighbours first: a write past a variable would show in them.
    program->SetFloat(ComputeNameKey("AfterM"), 50);
    program->SetVector(ComputeNameKey("AfterPair"), after);
    // The 16 floats are taken as four rows of four. Into a float3x3, each of the first three rows
    // gives its first three floats: 1 2 3, 5 6 7 and 9 10 11. The 4, 8 and 12 are dropped, and
    // AfterM keeps its 50.
    program->SetMatrix(ComputeNameKey("M"), matrix);
    // A float4 receives only the first row, 1 2 3 4.
    program->SetMatrix(ComputeNameKey("Row"), matrix);
    // A float2 receives 1 and 2, so AfterPair keeps 70 and 71.
    program->SetMatrix(ComputeNameKey("Pair"), matrix);
    FComPointer<FRHIRenderstate> state = Device->CreateRenderstate();
    state->SetCullMode(FRHICM_None);

    // Draws 5 pixels, and each pixel returns 4 words, 20 words in all. Words 3 and 7 are 0 because
    // the shader writes them so.
    const std::vector<uint32_t> words = DrawWordRow(Device.Get(), program.Get(), state.Get(), 5);
    ASSERT_EQ(words.size(), 20u);
    const uint32_t expected[20] = {
        FloatBits(1), FloatBits(2), FloatBits(3), 0,
        FloatBits(5), FloatBits(6), FloatBits(7), 0,
        FloatBits(9), FloatBits(10), FloatBits(11), FloatBits(50),
        FloatBits(1), FloatBits(2), FloatBits(3), FloatBits(4),
        FloatBits(1), FloatBits(2), FloatBits(70), FloatBits(71),
    };
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
}
