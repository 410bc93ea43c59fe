/*
 * Renders into small 16 x 16 targets through the Direct3D 12 layer and checks the texels read
 * back. The tests cover indexed, indirect, instanced and tessellated draws, depth, stencil,
 * blending, multisampling, alpha to coverage, samplers, storage images and how state carries
 * across pipeline changes. The D3D12Graphics fixture builds the RTV and DSV heaps, a position-only
 * vertex shader, a colour pixel shader and a root signature of eight pixel-visible constants at
 * b0; its helpers make pipeline descs, targets and vertex buffers, bind state on List and read
 * results back. New textures are taken from COPY_DEST: BeginTarget moves a target to
 * RENDER_TARGET, and ReadTarget leaves it in COPY_SOURCE, so a test that draws again moves it back
 * and binds its targets anew. Several tests clear and inspect the driver log to check the depth
 * and storage-image formats handed to Vulkan and that no mismatch was recorded.
 */
#include "D3D12DriverLog.h"
#include "D3D12ExtendedStorageFormats.h"
#include "D3D12TestDevice.h"

#include "D3D12/D3D12Device.h"

#include <algorithm>
#include <cmath>

namespace
{
// Width and height of every target; pixel x has its centre at x + 0.5, which is clip x (x + 0.5) /
// 8 - 1, so clip 0 falls on the boundary of columns 7 and 8.
constexpr UINT kSize = 16;

// 12 bytes, matching the R32G32B32_FLOAT POSITION at offset 0 in InputElements and the stride
// VertexBuffer gives its views.
struct FVertex
{
    float X, Y, Z;
};

// Draws with a position-only vertex shader and a pixel shader that outputs the root
// constants (colour in b0, a second colour for dual-source blending).
const char* kVertexShader = R"(
float4 main(float3 position : POSITION) : SV_Position { return float4(position, 1.0); }
)";
// Returns the first four root constants; the fixture's signature holds eight, so the same root
// parameter also serves kDualSourcePixelShader.
const char* kPixelShader = R"(
cbuffer Colour : register(b0) { float4 Colour; };
float4 main() : SV_Target { return Colour; }
)";

// Constants 0..3 go to SV_Target0 and 4..7 to SV_Target1, the second source the SRC1 blend factors
// read while only target 0 is bound.
const char* kDualSourcePixelShader = R"(
cbuffer Colour : register(b0) { float4 Colour; float4 Second; };
struct FOutput { float4 Colour : SV_Target0; float4 Second : SV_Target1; };
FOutput main() { FOutput o; o.Colour = Colour; o.Second = Second; return o; }
)";

// Example: kGreen's bytes are 00 FF 00 FF and kBlue's 00 00 FF FF; alpha always lands in the top
// byte.
constexpr uint32_t kRed = 0xFF0000FFu;   // R8G8B8A8 bytes read as a little-endian word
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;
// The same three colours as floats, for clears and root constants; 0 and 1 convert to exactly the
// bytes 0 and 255 of the packed values.
const float kRedF[4] = {1, 0, 0, 1};
const float kGreenF[4] = {0, 1, 0, 1};
const float kBlueF[4] = {0, 0, 1, 1};

// Fixture for every test below: SetUp builds the shared heaps, shaders and root signature before
// each test, TearDown releases them, and each test records into List from FD3D12Test.
class D3D12Graphics : public FD3D12Test
{
protected:
    // Four RTV slots cover the tests that bind two targets at slots 0 and 1; of the two DSV slots,
    // Dsv uses the first.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FD3D12Test::SetUp());
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, false, RtvHeap));
        ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 2, false, DsvHeap));
        ASSERT_NO_FATAL_FAILURE(Compile(kVertexShader, "vs_5_0", VertexShader));
        ASSERT_NO_FATAL_FAILURE(Compile(kPixelShader, "ps_5_0", PixelShader));

        CD3DX12_ROOT_PARAMETER1 parameter;
        // Eight 32-bit constants at b0, space 0, pixel stage only, as root parameter 0: BindCommon
        // writes the first four, and the blend test all eight for its two outputs.
        parameter.InitAsConstants(8, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, Signature));
    }

    // Releases the fixture's objects before the base TearDown runs, so none of them outlives it.
    void TearDown() override
    {
        Signature.Reset();
        VertexShader.Reset();
        PixelShader.Reset();
        RtvHeap.Reset();
        DsvHeap.Reset();
        FD3D12Test::TearDown();
    }

    // Compiles with entry point main and no flags; ASSERT_EQ returns only from this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test, and the error blob's text, if
    // any, becomes the failure message.
    void Compile(const char* source, const char* target, TCom<ID3DBlob>& code)
    {
        TCom<ID3DBlob> errors;
        const HRESULT result =
            D3DCompile(source, std::strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0, 0, code.Put(), errors.Put());
        ASSERT_EQ(result, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    }

    // The default state of the tests: one R8G8B8A8 target, no depth, back faces culled.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC PipelineDesc()
    {
        // Callers copy the returned desc and change fields; its pointers (root signature, shader
        // bytecode, InputElements) refer to fixture members and stay valid for the whole test.
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = Signature.Get();
        desc.VS = {VertexShader->GetBufferPointer(), VertexShader->GetBufferSize()};
        desc.PS = {PixelShader->GetBufferPointer(), PixelShader->GetBufferSize()};
        desc.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
        desc.SampleMask = UINT_MAX;
        // The default rasterizer: solid fill, back faces culled, clockwise faces in front, depth
        // clip on.
        desc.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
        desc.DepthStencilState = CD3DX12_DEPTH_STENCIL_DESC(D3D12_DEFAULT);
        // Depth off but the default stencil and write masks kept, so tests switch on only what
        // they use; DSVFormat stays UNKNOWN.
        desc.DepthStencilState.DepthEnable = FALSE;
        desc.InputLayout = {InputElements, 1};
        desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        desc.NumRenderTargets = 1;
        desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        return desc;
    }

    // The default state with a D32 depth test (less) and depth writes.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC DepthTestDesc()
    {
        // The write mask from D3D12_DEFAULT is ALL, so draws that pass also write their depth.
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
        desc.DepthStencilState.DepthEnable = TRUE;
        desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
        desc.DSVFormat = DXGI_FORMAT_D32_FLOAT;
        return desc;
    }

    // A root signature of one table of `count` UAVs (u0 on) for the pixel shader.
    void CreateUavTableSignature(UINT count, TCom<ID3D12RootSignature>& signature)
    {
        // count UAV descriptors from u0 in register space 0, one table as root parameter 0.
        CD3DX12_DESCRIPTOR_RANGE1 range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, count, 0);
        CD3DX12_ROOT_PARAMETER1 parameter;
        parameter.InitAsDescriptorTable(1, &range, D3D12_SHADER_VISIBILITY_PIXEL);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    }

    // Fails the test on any result other than S_OK; tests expecting a refusal call
    // CreateGraphicsPipelineState themselves.
    void CreatePipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, TCom<ID3D12PipelineState>& pipeline)
    {
        ASSERT_EQ(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, pipeline.PutVoid()), S_OK);
    }

    ID3D12Resource* CreateTarget(DXGI_FORMAT format, UINT samples = 1, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)
    {
        // A 16 x 16 texture with one slice and one mip; samples above 1 make it multisampled.
        // Tests transition every texture made here from COPY_DEST.
        D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(format, kSize, kSize, 1, 1, samples, 0, flags);
        return CreateTexture(desc);
    }

    D3D12_CPU_DESCRIPTOR_HANDLE Rtv(UINT index)
    {
        // The heap start plus index increments: Rtv(1) is one RTV increment past Rtv(0). The heap
        // holds four slots, so index must stay below 4.
        D3D12_CPU_DESCRIPTOR_HANDLE handle = RtvHeap->GetCPUDescriptorHandleForHeapStart();
        handle.ptr += SIZE_T(index) * Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        return handle;
    }

    // Only the first of the two DSV slots is used.
    D3D12_CPU_DESCRIPTOR_HANDLE Dsv() { return DsvHeap->GetCPUDescriptorHandleForHeapStart(); }

    ID3D12Resource* VertexBuffer(const std::vector<FVertex>& vertices, D3D12_VERTEX_BUFFER_VIEW& view)
    {
        // The upload buffer goes to the caller, which holds it in a TCom until the draws reading
        // it have run; the view spans all vertices with a 12-byte stride.
        ID3D12Resource* buffer = CreateUploadBuffer(vertices.data(), vertices.size() * sizeof(FVertex));
        view = {buffer->GetGPUVirtualAddress(), UINT(vertices.size() * sizeof(FVertex)), sizeof(FVertex)};
        return buffer;
    }

    // A strip of two triangles over the whole target, at depth 0.5.
    ID3D12Resource* FullScreenQuad(D3D12_VERTEX_BUFFER_VIEW& view)
    {
        // Strip order top left, top right, bottom left, bottom right; both triangles come out
        // clockwise on screen, so the default back-face culling keeps them.
        return VertexBuffer({{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}}, view);
    }

    // An R8G8B8A8 target with its view in RTV slot 0.
    ID3D12Resource* CreateColourTarget()
    {
        // Writes the view into RTV slot 0, replacing any view there; BeginTarget binds that slot.
        ID3D12Resource* target = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
        Device->CreateRenderTargetView(target, nullptr, Rtv(0));
        return target;
    }

    // Moves a new target (in RTV slot 0) to the render-target state, binds it alone and, given a
    // colour, clears it.
    D3D12_CPU_DESCRIPTOR_HANDLE BeginTarget(ID3D12Resource* target, const float* clear)
    {
        // Assumes the target is still in COPY_DEST, so it suits a new target only; after a read
        // back, tests write the COPY_SOURCE to RENDER_TARGET barrier themselves.
        const D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(target, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
        List->ResourceBarrier(1, &barrier);
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0);
        // Slot 0 alone and no depth view: depth and stencil tests stay off for later draws until a
        // test binds a DSV.
        List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        // A null colour skips the clear: the multisample test then clears with its own colour, and
        // the occlusion test needs none.
        if (clear)
            List->ClearRenderTargetView(rtv, clear, 0, nullptr);
        return rtv;
    }

    // Binds the pipeline and its root signature, the whole target as viewport and scissor, and the vertices.
    void BindPipeline(ID3D12PipelineState* pipeline, ID3D12RootSignature* signature, const D3D12_VERTEX_BUFFER_VIEW& vertices)
    {
        // Pipeline and its root signature, then viewport and scissor over the whole 16 x 16 target
        // with depth range 0 to 1, then slot 0's vertices; the topology is left to the caller.
        List->SetPipelineState(pipeline);
        List->SetGraphicsRootSignature(signature);
        const D3D12_VIEWPORT viewport{0, 0, float(kSize), float(kSize), 0, 1};
        const D3D12_RECT scissor{0, 0, LONG(kSize), LONG(kSize)};
        List->RSSetViewports(1, &viewport);
        List->RSSetScissorRects(1, &scissor);
        List->IASetVertexBuffers(0, 1, &vertices);
    }

    // Binds the state every draw of the tests shares.
    void BindCommon(ID3D12PipelineState* pipeline, const float colour[4], const D3D12_VERTEX_BUFFER_VIEW& vertices)
    {
        BindPipeline(pipeline, Signature.Get(), vertices);
        // Writes only constants 0..3; tests with another root signature call BindPipeline instead,
        // as their root parameter 0 differs.
        List->SetGraphicsRoot32BitConstants(0, 4, colour, 0);
    }

    // Two half-size quads drawn red at the top left and green at the bottom right over the blue clear.
    void ExpectRedAndGreenQuarters(ID3D12Resource* target)
    {
        // Reads the target (leaving it in COPY_SOURCE) and checks one pixel inside each quarter:
        // (3, 3) top left, (12, 12) bottom right, (12, 3) top right, (3, 12) bottom left.
        const std::vector<uint8_t> texels = ReadTarget(target);
        EXPECT_EQ(Pixel(texels, 3, 3), kRed);
        EXPECT_EQ(Pixel(texels, 12, 12), kGreen);
        EXPECT_EQ(Pixel(texels, 12, 3), kBlue);
        EXPECT_EQ(Pixel(texels, 3, 12), kBlue);
    }

    // The texels of an R8G8B8A8 target (RENDER_TARGET state on entry).
    std::vector<uint8_t> ReadTarget(ID3D12Resource* target)
    {
        // Afterwards the target is in COPY_SOURCE and the read back has reset the list, so a test
        // that draws again must move the target back and bind its targets anew.
        D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        List->ResourceBarrier(1, &barrier);
        return ReadSubresource(target, 0);
    }

    // The texels of an R8G8B8A8 multisampled target (RENDER_TARGET state) resolved into a
    // single-sampled one (COPY_DEST state).
    std::vector<uint8_t> ResolveAndRead(ID3D12Resource* target, ID3D12Resource* resolved)
    {
        // Both transitions in one call, ahead of the resolve that needs them.
        const D3D12_RESOURCE_BARRIER toResolve[2] = {
            CD3DX12_RESOURCE_BARRIER::Transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_RESOLVE_SOURCE),
            CD3DX12_RESOURCE_BARRIER::Transition(resolved, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RESOLVE_DEST)};
        List->ResourceBarrier(2, toResolve);
        // Averages each pixel's samples into the single-sampled target; a pixel with two of four
        // samples white and two black comes out near 128 in each colour channel.
        List->ResolveSubresource(resolved, 0, target, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
        const D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(resolved, D3D12_RESOURCE_STATE_RESOLVE_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
        List->ResourceBarrier(1, &barrier);
        return ReadSubresource(resolved, 0);
    }

    // Pixel (x, y) of a tightly packed 16-wide R8G8B8A8 image starts at byte (y * 16 + x) * 4, so
    // (12, 3) starts at byte 240. x and y must be below 16 and the rows 64 bytes long.
    static uint32_t Pixel(const std::vector<uint8_t>& texels, UINT x, UINT y)
    {
        uint32_t value;
        std::memcpy(&value, &texels[(size_t(y) * kSize + x) * 4], 4);
        return value;
    }

    // A member, so the InputLayout pointer of each PipelineDesc stays valid while the fixture
    // lives: POSITION 0 as three floats at offset 0 of slot 0.
    D3D12_INPUT_ELEMENT_DESC InputElements[1] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
    TCom<ID3D12DescriptorHeap> RtvHeap;
    TCom<ID3D12DescriptorHeap> DsvHeap;
    TCom<ID3DBlob> VertexShader;
    TCom<ID3DBlob> PixelShader;
    TCom<ID3D12RootSignature> Signature;
};
} // namespace

// One indexed triangle, then a refused pipeline whose layout lacks POSITION, then the same
// triangle culled once the front-face winding is flipped.
TEST_F(D3D12Graphics, IndexedTriangleCoversItsPixelsAndLeavesTheClearColour)
{
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), pipeline));
    TCom<ID3D12Resource> target, vertices, indices;
    *target.Put() = CreateColourTarget();
    // Vertex 0 is never indexed. The triangle fills the top half's upper-left corner: clockwise
    // on screen, so it is a front face under the default culling.
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{5, 5, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}}, vertexView);
    // Indices 1, 2 and 3 pick (-1, 1), (1, 1) and (-1, 0): top-left corner, top-right corner,
    // middle of the left edge. The hypotenuse runs from pixel (16, 0) to (0, 8), so a pixel centre
    // is inside when x + 2y < 14.5.
    const uint16_t indexData[3] = {1, 2, 3};
    *indices.Put() = CreateUploadBuffer(indexData, sizeof(indexData));
    // Three 16-bit indices, six bytes.
    const D3D12_INDEX_BUFFER_VIEW indexView{indices->GetGPUVirtualAddress(), sizeof(indexData), DXGI_FORMAT_R16_UINT};

    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = BeginTarget(target.Get(), kBlueF);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    List->IASetIndexBuffer(&indexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawIndexedInstanced(3, 1, 0, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());

    // Worked checks of x + 2y < 14.5: (12, 1) gives 14 and (1, 6) gives 13, both inside; (14, 6)
    // gives 26, outside.
    EXPECT_EQ(Pixel(texels, 0, 0), kRed);
    EXPECT_EQ(Pixel(texels, 2, 2), kRed);
    EXPECT_EQ(Pixel(texels, 12, 1), kRed);
    EXPECT_EQ(Pixel(texels, 1, 6), kRed);
    // Below the diagonal and in the bottom half: the clear colour.
    EXPECT_EQ(Pixel(texels, 14, 6), kBlue);
    EXPECT_EQ(Pixel(texels, 1, 12), kBlue);
    EXPECT_EQ(Pixel(texels, 15, 15), kBlue);

    // A layout without the vertex shader's POSITION input is refused, as in Direct3D 12.
    D3D12_INPUT_ELEMENT_DESC other{"TEXCOORD", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
    D3D12_GRAPHICS_PIPELINE_STATE_DESC unfed = PipelineDesc();
    unfed.InputLayout = {&other, 1};
    TCom<ID3D12PipelineState> refused;
    // Creation must fail with E_INVALIDARG when the shader's POSITION has no element; refused is
    // not used afterwards.
    EXPECT_EQ(Device->CreateGraphicsPipelineState(&unfed, IID_ID3D12PipelineState, refused.PutVoid()), E_INVALIDARG);

    // Counter-clockwise winding is culled.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    TCom<ID3D12PipelineState> front;
    // Counter-clockwise triangles are now front faces, so the clockwise indexed triangle becomes a
    // back face and the default back culling drops it.
    desc.RasterizerState.FrontCounterClockwise = TRUE;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, front));
    // The read left the target in COPY_SOURCE and reset the list, so the target returns to
    // RENDER_TARGET and is bound and cleared again before drawing.
    D3D12_RESOURCE_BARRIER barrier =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &barrier);
    List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    BindCommon(front.Get(), kGreenF, vertexView);
    List->IASetIndexBuffer(&indexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawIndexedInstanced(3, 1, 0, 0, 0);
    // Pixel (2, 2) was red before; blue here means nothing was drawn.
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 2, 2), kBlue);
}

// Two draws against a D32 buffer cleared to 0.5 with the LESS test, then the second draw again
// with the test off.
TEST_F(D3D12Graphics, DepthTestKeepsNearerSurfaces)
{
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = DepthTestDesc();
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    TCom<ID3D12Resource> target, depth, vertices;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    *depth.Put() = CreateTarget(DXGI_FORMAT_D32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    // The colour view goes to RTV slot 0 and the depth view to the DSV slot; both textures start
    // in COPY_DEST like the others.
    Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(0));
    Device->CreateDepthStencilView(depth.Get(), nullptr, Dsv());
    // Left half at depth 0.3, right half at 0.7 (two full-height quads as one list).
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{-1, 1, 0.3f}, {0, 1, 0.3f}, {-1, -1, 0.3f}, {0, 1, 0.3f}, {0, -1, 0.3f}, {-1, -1, 0.3f},
                                       {0, 1, 0.7f}, {1, 1, 0.7f}, {0, -1, 0.7f}, {1, 1, 0.7f}, {1, -1, 0.7f}, {0, -1, 0.7f}},
        vertexView);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0), dsv = Dsv();
    D3D12_RESOURCE_BARRIER barriers[2] = {
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET),
        CD3DX12_RESOURCE_BARRIER::Transition(depth.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_DEPTH_WRITE)};
    // Both transitions in one call, before either view is cleared.
    List->ResourceBarrier(2, barriers);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    // Depth 0.5 everywhere: the left half at 0.3 passes (0.3 < 0.5) and writes 0.3; the right half
    // at 0.7 fails and leaves 0.5.
    List->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 0.5f, 0, 0, nullptr);
    List->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawInstanced(12, 1, 0, 0);
    // A full-screen draw at 0.4 passes only where the depth is still 0.5 (the right half
    // failed the first draw) and not where the left half wrote 0.3.
    TCom<ID3D12Resource> second;
    D3D12_VERTEX_BUFFER_VIEW secondView;
    *second.Put() = VertexBuffer({{-1, 1, 0.4f}, {1, 1, 0.4f}, {-1, -1, 0.4f}, {1, 1, 0.4f}, {1, -1, 0.4f}, {-1, -1, 0.4f}}, secondView);
    // Pipeline, root signature, viewport, scissor and topology from the first draw stay bound;
    // only colour and vertex buffer change.
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->IASetVertexBuffers(0, 1, &secondView);
    List->DrawInstanced(6, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    // Left: 0.4 < 0.3 fails, red stays; right: 0.4 < 0.5 passes, green.
    EXPECT_EQ(Pixel(texels, 2, 8), kRed);
    EXPECT_EQ(Pixel(texels, 13, 8), kGreen);

    // Without the depth test the second draw covers everything.
    desc.DepthStencilState.DepthEnable = FALSE;
    TCom<ID3D12PipelineState> noDepth;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, noDepth));
    // The depth buffer needs no barrier: only the colour target was moved to COPY_SOURCE for the
    // read, and the depth stays in DEPTH_WRITE.
    D3D12_RESOURCE_BARRIER back =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &back);
    // The read reset the list, so the targets are bound again; the depth view stays bound and only
    // the pipeline's test is off.
    List->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
    BindCommon(noDepth.Get(), kGreenF, secondView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawInstanced(6, 1, 0, 0);
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 2, 8), kGreen);
}

// A mask pass writes stencil reference 3 over the left half without touching colour, then an EQUAL
// test lets a full-screen quad draw only where the stencil is 3.
TEST_F(D3D12Graphics, StencilTestDrawsOnlyWhereTheMaskWasWritten)
{
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.DSVFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.DepthStencilState.StencilEnable = TRUE;
    // Stencil-fail, depth-fail and pass operations, then the comparison: ALWAYS passes and REPLACE
    // stores the reference in each covered pixel. With depth disabled, the depth-fail operation is
    // never taken.
    desc.DepthStencilState.FrontFace = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_REPLACE, D3D12_COMPARISON_FUNC_ALWAYS};
    desc.DepthStencilState.BackFace = desc.DepthStencilState.FrontFace;
    desc.BlendState.RenderTarget[0].RenderTargetWriteMask = 0; // the mask pass writes stencil only
    TCom<ID3D12PipelineState> mask, test;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, mask));
    // KEEP everywhere with EQUAL: pixels draw only where the stencil equals the reference, and the
    // stencil stays unchanged.
    desc.DepthStencilState.FrontFace = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_COMPARISON_FUNC_EQUAL};
    desc.DepthStencilState.BackFace = desc.DepthStencilState.FrontFace;
    desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, test));

    TCom<ID3D12Resource> target, depth, left, full;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    *depth.Put() = CreateTarget(DXGI_FORMAT_D24_UNORM_S8_UINT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(0));
    Device->CreateDepthStencilView(depth.Get(), nullptr, Dsv());
    D3D12_VERTEX_BUFFER_VIEW leftView, fullView;
    *left.Put() = VertexBuffer({{-1, 1, 0.5f}, {0, 1, 0.5f}, {-1, -1, 0.5f}, {0, -1, 0.5f}}, leftView);
    *full.Put() = FullScreenQuad(fullView);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0), dsv = Dsv();
    D3D12_RESOURCE_BARRIER barriers[2] = {
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET),
        CD3DX12_RESOURCE_BARRIER::Transition(depth.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_DEPTH_WRITE)};
    List->ResourceBarrier(2, barriers);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    // Stencil 0 everywhere, so the right half still holds 0 after the mask pass; depth 1.
    List->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
    List->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
    // The mask quad writes reference 3 on the left half.
    BindCommon(mask.Get(), kRedF, leftView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // The reference is list state: set once here, it still holds after the switch to the test
    // pipeline below.
    List->OMSetStencilRef(3);
    List->DrawInstanced(4, 1, 0, 0);
    List->SetPipelineState(test.Get());
    List->IASetVertexBuffers(0, 1, &fullView);
    // Green full-screen quad: the left half holds stencil 3 and passes, the right half holds 0 and
    // fails.
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    // A reference that matches nothing draws nothing.
    List->OMSetStencilRef(2);
    List->SetGraphicsRoot32BitConstants(0, 4, kRedF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    // Left half: (3, 3) and (6, 12) green; right half: (10, 3) and (14, 14) keep the blue clear.
    EXPECT_EQ(Pixel(texels, 3, 3), kGreen);
    EXPECT_EQ(Pixel(texels, 6, 12), kGreen);
    EXPECT_EQ(Pixel(texels, 10, 3), kBlue);
    EXPECT_EQ(Pixel(texels, 14, 14), kBlue);
}

namespace
{
// One blend setup under test: colour source factor, destination factor and operation; the test
// fixes alpha blending itself.
struct FBlendCase
{
    D3D12_BLEND Source;
    D3D12_BLEND Dest;
    D3D12_BLEND_OP Op;
};

// The factor of a blend input for the colour channel c.
float Factor(D3D12_BLEND blend, const float* src, const float* dst, const float* factor, const float* src1, int c)
{
    // Follows the Direct3D 12 definitions for channel c: src is SV_Target0, src1 is SV_Target1,
    // dst the target's stored value, factor the blend factor. Example: SRC_ALPHA_SAT with source
    // alpha 0.4 and stored alpha 0.8 gives min(0.4, 1 - 0.8) = 0.2.
    switch (blend)
    {
    case D3D12_BLEND_ZERO: return 0;
    case D3D12_BLEND_ONE: return 1;
    case D3D12_BLEND_SRC_COLOR: return src[c];
    case D3D12_BLEND_INV_SRC_COLOR: return 1 - src[c];
    case D3D12_BLEND_SRC_ALPHA: return src[3];
    case D3D12_BLEND_INV_SRC_ALPHA: return 1 - src[3];
    case D3D12_BLEND_DEST_ALPHA: return dst[3];
    case D3D12_BLEND_INV_DEST_ALPHA: return 1 - dst[3];
    case D3D12_BLEND_DEST_COLOR: return dst[c];
    case D3D12_BLEND_INV_DEST_COLOR: return 1 - dst[c];
    case D3D12_BLEND_SRC_ALPHA_SAT: return std::min(src[3], 1 - dst[3]);
    case D3D12_BLEND_BLEND_FACTOR: return factor[c];
    case D3D12_BLEND_INV_BLEND_FACTOR: return 1 - factor[c];
    case D3D12_BLEND_SRC1_COLOR: return src1[c];
    case D3D12_BLEND_INV_SRC1_COLOR: return 1 - src1[c];
    case D3D12_BLEND_SRC1_ALPHA: return src1[3];
    case D3D12_BLEND_INV_SRC1_ALPHA: return 1 - src1[3];
    // Any value the switch does not list gives -100; the test passes only listed functions.
    default: return -100;
    }
}
} // namespace

// 39 pipelines over one target: each of the 17 blend functions as source factor and as destination
// factor, then the five operations with SRC_ALPHA and INV_SRC_ALPHA, each result compared with the
// formula computed on the CPU.
TEST_F(D3D12Graphics, EveryBlendFunctionAndOperationGivesTheExpectedColour)
{
    TCom<ID3DBlob> dualSource;
    ASSERT_NO_FATAL_FAILURE(Compile(kDualSourcePixelShader, "ps_5_0", dualSource));
    // src + 4 hands the second half to Factor as src1, so SRC1 factors read 0.1, 0.7, 0.5 and
    // 0.25.
    const float src[8] = {0.6f, 0.3f, 0.9f, 0.4f, 0.1f, 0.7f, 0.5f, 0.25f}; // SV_Target0 then SV_Target1
    const float clear[4] = {0.2f, 0.6f, 0.8f, 0.8f};
    float dst[4];
    for (int c = 0; c < 4; ++c)
        dst[c] = std::round(clear[c] * 255.0f) / 255.0f; // what the UNORM target holds
    const float factor[4] = {0.3f, 0.6f, 0.2f, 0.5f};

    std::vector<FBlendCase> cases;
    // Every blend function as the source factor (against ONE) and as the destination factor
    // (against ZERO)...
    const D3D12_BLEND functions[] = {D3D12_BLEND_ZERO, D3D12_BLEND_ONE, D3D12_BLEND_SRC_COLOR, D3D12_BLEND_INV_SRC_COLOR,
        D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_DEST_ALPHA,
        D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_SRC_ALPHA_SAT,
        D3D12_BLEND_SRC1_COLOR, D3D12_BLEND_INV_SRC1_COLOR, D3D12_BLEND_SRC1_ALPHA, D3D12_BLEND_INV_SRC1_ALPHA};
    for (D3D12_BLEND function : functions)
    {
        // The function as source factor with a ZERO destination, so only s counts; then as
        // destination factor with a ZERO source, so only d counts.
        cases.push_back({function, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD});
        cases.push_back({D3D12_BLEND_ZERO, function, D3D12_BLEND_OP_ADD});
    }
    // ...and every operation.
    for (D3D12_BLEND_OP op : {D3D12_BLEND_OP_ADD, D3D12_BLEND_OP_SUBTRACT, D3D12_BLEND_OP_REV_SUBTRACT, D3D12_BLEND_OP_MIN, D3D12_BLEND_OP_MAX})
        cases.push_back({D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, op});

    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0);
    D3D12_RESOURCE_BARRIER barrier =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
    // Moved to RENDER_TARGET once; each case moves it back after its read.
    List->ResourceBarrier(1, &barrier);
    for (const FBlendCase& test : cases)
    {
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
        desc.PS = {dualSource->GetBufferPointer(), dualSource->GetBufferSize()};
        D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
        blend.BlendEnable = TRUE;
        blend.SrcBlend = test.Source;
        blend.DestBlend = test.Dest;
        blend.BlendOp = test.Op;
        // Alpha is always ONE, ZERO, ADD: the stored alpha becomes the source alpha, and only
        // channels 0..2 are checked.
        blend.SrcBlendAlpha = D3D12_BLEND_ONE;
        blend.DestBlendAlpha = D3D12_BLEND_ZERO;
        blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
        TCom<ID3D12PipelineState> pipeline;
        ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
        // Each case binds and clears again, as the previous case's read reset the list and its
        // draw changed the target.
        List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        List->ClearRenderTargetView(rtv, clear, 0, nullptr);
        BindCommon(pipeline.Get(), src, vertexView);
        // All eight constants, overwriting the four BindCommon wrote: SV_Target0 gets src[0..3]
        // and SV_Target1 src[4..7].
        List->SetGraphicsRoot32BitConstants(0, 8, src, 0);
        // Read only by the BLEND_FACTOR and INV_BLEND_FACTOR cases.
        List->OMSetBlendFactor(factor);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        List->DrawInstanced(4, 1, 0, 0);
        const std::vector<uint8_t> texels = ReadTarget(target.Get());
        barrier = CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
        List->ResourceBarrier(1, &barrier);
        for (int c = 0; c < 3; ++c)
        {
            // Example, SRC_ALPHA with a ZERO destination, red channel: s = 0.6 * 0.4 = 0.24, d =
            // 0.2 * 0 = 0, expected 0.24 * 255 = 61.2.
            const float s = src[c] * Factor(test.Source, src, dst, factor, src + 4, c);
            const float d = dst[c] * Factor(test.Dest, src, dst, factor, src + 4, c);
            // MIN and MAX ignore both factors in Direct3D 12 and compare the raw colours; SUBTRACT
            // and REV_SUBTRACT can go negative and are clamped below.
            float expected = test.Op == D3D12_BLEND_OP_ADD ? s + d
                : test.Op == D3D12_BLEND_OP_SUBTRACT       ? s - d
                : test.Op == D3D12_BLEND_OP_REV_SUBTRACT   ? d - s
                : test.Op == D3D12_BLEND_OP_MIN            ? std::min(src[c], dst[c])
                                                           : std::max(src[c], dst[c]);
            expected = std::clamp(expected, 0.0f, 1.0f) * 255.0f;
            // Pixel (5, 5), byte (5 * 16 + 5) * 4 + c; the 1.6 margin covers the rounding of the
            // stored byte and of dst.
            EXPECT_NEAR(float(texels[(5 * kSize + 5) * 4 + c]), expected, 1.6f)
                << "source " << test.Source << ", dest " << test.Dest << ", op " << test.Op << ", channel " << c;
        }
    }
}

TEST_F(D3D12Graphics, WriteMaskKeepsMaskedChannels)
{
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    // Only green and alpha are written, so white over the blue clear changes green alone.
    desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_GREEN | D3D12_COLOR_WRITE_ENABLE_ALPHA;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    BeginTarget(target.Get(), kBlueF);
    const float white[4] = {1, 1, 1, 1};
    BindCommon(pipeline.Get(), white, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    // Red stays 0 from the clear, green becomes 255, blue keeps 255 and alpha is 255 either way:
    // bytes 00 FF FF FF, the word 0xFFFFFF00.
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 7, 7), 0xFFFFFF00u);
}

// One white quad on a 4x target with its right edge through column 8, resolved and read.
TEST_F(D3D12Graphics, MultisampledEdgeResolvesToTheAverage)
{
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    // The pipeline's sample count must match the 4x target created below.
    desc.SampleDesc.Count = 4;
    desc.RasterizerState.MultisampleEnable = TRUE;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    TCom<ID3D12Resource> target, resolved, vertices;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    *resolved.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM, 1, D3D12_RESOURCE_FLAG_NONE);
    Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(0));
    // A quad from the left edge to x = 8.5 pixels: its right edge halves column 8, where two
    // of the four standard sample positions lie left of the pixel centre.
    const float edge = 8.5f / kSize * 2.0f - 1.0f;
    // 8.5 / 16 * 2 - 1 = 0.0625: the quad's right edge in clip x, half way across column 8.
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{-1, 1, 0.5f}, {edge, 1, 0.5f}, {-1, -1, 0.5f}, {edge, -1, 0.5f}}, vertexView);
    // Transition and bind only; the black clear follows.
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = BeginTarget(target.Get(), nullptr);
    const float black[4] = {0, 0, 0, 1};
    List->ClearRenderTargetView(rtv, black, 0, nullptr);
    const float white[4] = {1, 1, 1, 1};
    BindCommon(pipeline.Get(), white, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    // Leaves the 4x target in RESOLVE_SOURCE and the resolved one in COPY_SOURCE.
    const std::vector<uint8_t> texels = ResolveAndRead(target.Get(), resolved.Get());
    for (UINT y : {0u, 7u, 15u})
    {
        // Columns 3 and 7 lie wholly left of the edge, all samples white; column 9 wholly right,
        // the black clear with alpha 255.
        EXPECT_EQ(Pixel(texels, 3, y), 0xFFFFFFFFu);
        EXPECT_EQ(Pixel(texels, 7, y), 0xFFFFFFFFu);
        EXPECT_EQ(Pixel(texels, 9, y), 0xFF000000u);
        // Column 8 has two of four samples white: 255 * 2 / 4 = 127.5, so 128 within 2 in each
        // colour channel.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(texels[(y * kSize + 8) * 4 + c], 128, 2) << "row " << y;
    }
}

// Two draw commands from a GPU buffer of three: argument contents and the maximum count decide
// what is drawn, and a stride too short for the arguments is refused.
TEST_F(D3D12Graphics, IndirectDrawsDrawWhatTheirArgumentsSay)
{
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), pipeline));
    D3D12_INDIRECT_ARGUMENT_DESC argument{};
    argument.Type = D3D12_INDIRECT_ARGUMENT_TYPE_DRAW;
    // Byte stride 16 is sizeof(D3D12_DRAW_ARGUMENTS), four UINTs: vertex count, instance count,
    // start vertex, start instance.
    D3D12_COMMAND_SIGNATURE_DESC signatureDesc{16, 1, &argument, 0};
    TCom<ID3D12CommandSignature> signature;
    ASSERT_EQ(Device->CreateCommandSignature(&signatureDesc, nullptr, IID_ID3D12CommandSignature, signature.PutVoid()), S_OK);
    // 12 bytes is shorter than one draw's arguments, so creation fails with E_INVALIDARG.
    D3D12_COMMAND_SIGNATURE_DESC tooShort{12, 1, &argument, 0};
    TCom<ID3D12CommandSignature> rejected;
    EXPECT_EQ(Device->CreateCommandSignature(&tooShort, nullptr, IID_ID3D12CommandSignature, rejected.PutVoid()), E_INVALIDARG);

    TCom<ID3D12Resource> target, vertices, argumentUpload, arguments;
    *target.Put() = CreateColourTarget();
    // Three triangles: top-left, top-right and bottom-left quarters' corners.
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{-1, 1, 0.5f}, {-0.2f, 1, 0.5f}, {-1, 0.2f, 0.5f}, {0.2f, 1, 0.5f}, {1, 1, 0.5f}, {0.2f, 0.2f, 0.5f},
                                       {-1, -0.2f, 0.5f}, {-0.2f, -0.2f, 0.5f}, {-1, -1, 0.5f}},
        vertexView);
    // Draw 0: the second triangle. Draw 1: no vertices. Draw 2 (past the count): the third.
    const D3D12_DRAW_ARGUMENTS draws[3] = {{3, 1, 3, 0}, {0, 1, 0, 0}, {3, 1, 6, 0}};
    *argumentUpload.Put() = CreateUploadBuffer(draws, sizeof(draws));
    *arguments.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, sizeof(draws));
    // The arguments go from an upload buffer into a default-heap buffer, which then moves to
    // INDIRECT_ARGUMENT for ExecuteIndirect.
    List->CopyBufferRegion(arguments.Get(), 0, argumentUpload.Get(), 0, sizeof(draws));
    D3D12_RESOURCE_BARRIER barriers[2] = {
        CD3DX12_RESOURCE_BARRIER::Transition(arguments.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT),
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET)};
    List->ResourceBarrier(2, barriers);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0);
    List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // Maximum count 2 and no count buffer: draws 0 and 1 run, read from byte 0. Draw 0 starts at
    // vertex 3 and draws the top-right triangle; draw 1 has a vertex count of 0.
    List->ExecuteIndirect(signature.Get(), 2, arguments.Get(), 0, nullptr, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    EXPECT_EQ(Pixel(texels, 1, 1), kBlue);  // first triangle: never drawn
    EXPECT_EQ(Pixel(texels, 10, 1), kRed);  // second: draw 0
    EXPECT_EQ(Pixel(texels, 1, 10), kBlue); // third: beyond the maximum count
}

// Draws red, reads the target in a compute dispatch, then draws green with the graphics state
// bound before the dispatch.
TEST_F(D3D12Graphics, ComputeDispatchBetweenDrawsSeesTheFirstDraw)
{
    // The compute pass reads the render target through an SRV and copies pixel (2, 2) out.
    const char* source = R"(
Texture2D<float4> Image : register(t0);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main() { Output[0] = Image.Load(int3(2, 2, 0)); }
)";
    TCom<ID3DBlob> code;
    ASSERT_NO_FATAL_FAILURE(CompileCompute(source, code));
    CD3DX12_DESCRIPTOR_RANGE1 range;
    // One SRV at t0 in a table (root parameter 0) and the output as a root UAV at u0 (parameter
    // 1); no input-assembler flag, as only compute uses it.
    range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsDescriptorTable(1, &range);
    parameters[1].InitAsUnorderedAccessView(0);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(2, parameters);
    TCom<ID3D12RootSignature> computeSignature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, computeSignature));
    TCom<ID3D12PipelineState> compute, draw;
    ASSERT_NO_FATAL_FAILURE(CreateComputePipeline(computeSignature.Get(), code.Get(), compute));
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), draw));
    TCom<ID3D12DescriptorHeap> heap;
    // Shader-visible, as a table given to SetComputeRootDescriptorTable must come from such a
    // heap.
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, true, heap));

    // The output buffer is 16 bytes, one float4, the size Output[0] writes.
    TCom<ID3D12Resource> target, vertices, output;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    *output.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(0));
    // The SRV sits in slot 0 of the shader-visible heap, where the table bound below starts.
    Device->CreateShaderResourceView(target.Get(), nullptr, heap->GetCPUDescriptorHandleForHeapStart());
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    BeginTarget(target.Get(), kBlueF);
    BindCommon(draw.Get(), kRedF, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);

    // The compute shader reads the target as a non-pixel shader resource, so it leaves
    // RENDER_TARGET first, and returns to it before the second draw.
    D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET,
        D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    List->ResourceBarrier(1, &barrier);
    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    // Set before the table, whose handle must lie in a heap bound on the list.
    List->SetDescriptorHeaps(1, heaps);
    List->SetPipelineState(compute.Get());
    List->SetComputeRootSignature(computeSignature.Get());
    List->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    List->SetComputeRootUnorderedAccessView(1, output->GetGPUVirtualAddress());
    List->Dispatch(1, 1, 1);

    barrier = CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE,
        D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &barrier);
    // Only the pipeline is set again: root signature, viewport, scissor, vertex buffer, topology
    // and target bound before the dispatch must still hold for this draw.
    List->SetPipelineState(draw.Get());
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    // Green at (2, 2) shows the last draw ran after the dispatch.
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 2, 2), kGreen);
    const std::vector<uint8_t> bytes = ReadBuffer(output.Get(), 16);
    float seen[4];
    std::memcpy(seen, bytes.data(), 16);
    // The dispatch copied red (1, 0, 0, 1) from pixel (2, 2), the first draw's colour, not the
    // green drawn after it.
    EXPECT_FLOAT_EQ(seen[0], 1.0f);
    EXPECT_FLOAT_EQ(seen[1], 0.0f);
    EXPECT_FLOAT_EQ(seen[2], 0.0f);
    EXPECT_FLOAT_EQ(seen[3], 1.0f);
}

// The same register b0 in two stages, kept apart by root parameter visibility.
TEST_F(D3D12Graphics, StagesReadTheSameRegisterFromTheirOwnParameters)
{
    // b0 of the vertex shader moves the quad; b0 of the pixel shader colours it. The root
    // signature tells them apart by visibility, as the engine's linked programs do.
    const char* vertexSource = R"(
cbuffer Offset : register(b0) { float4 Offset; };
float4 main(float3 position : POSITION) : SV_Position { return float4(position.xy * 0.5 + Offset.xy, position.z, 1.0); }
)";
    TCom<ID3DBlob> vertexShader;
    ASSERT_NO_FATAL_FAILURE(Compile(vertexSource, "vs_5_0", vertexShader));
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    // Parameter 0 is the vertex stage's b0 (the offset), parameter 1 the pixel stage's b0 (the
    // colour); each stage must read its own.
    parameters[0].InitAsConstants(4, 0, 0, D3D12_SHADER_VISIBILITY_VERTEX);
    parameters[1].InitAsConstants(4, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(2, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.pRootSignature = signature.Get();
    desc.VS = {vertexShader->GetBufferPointer(), vertexShader->GetBufferSize()};
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));

    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    BeginTarget(target.Get(), kBlueF);
    BindPipeline(pipeline.Get(), signature.Get(), vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // The shader halves the full-screen quad to -0.5..0.5 and adds the offset: topLeft moves it to
    // x -1..0 and y 0..1, the top-left quarter; bottomRight to the bottom-right quarter.
    const float topLeft[4] = {-0.5f, 0.5f, 0, 0}, bottomRight[4] = {0.5f, -0.5f, 0, 0};
    List->SetGraphicsRoot32BitConstants(0, 4, topLeft, 0);
    List->SetGraphicsRoot32BitConstants(1, 4, kRedF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    List->SetGraphicsRoot32BitConstants(0, 4, bottomRight, 0);
    List->SetGraphicsRoot32BitConstants(1, 4, kGreenF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    // Red top left, green bottom right, blue elsewhere.
    ExpectRedAndGreenQuarters(target.Get());
}

TEST_F(D3D12Graphics, RootConstantsReachAPipelineThatReadsThemAsAUniformBuffer)
{
    // One root signature, constants for each stage. The first pipeline's pixel shader alone
    // reads constants, so they go into push constants; the second one's vertex shader takes
    // the push constants and its pixel shader reads the same parameter from a uniform buffer.
    // The colour is set once, before the first draw.
    const char* vertexSource = R"(
cbuffer Offset : register(b0) { float4 Offset; };
float4 main(float3 position : POSITION) : SV_Position { return float4(position.xy * 0.5 + Offset.xy, position.z, 1.0); }
)";
    TCom<ID3DBlob> vertexShader;
    ASSERT_NO_FATAL_FAILURE(Compile(vertexSource, "vs_5_0", vertexShader));
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsConstants(4, 0, 0, D3D12_SHADER_VISIBILITY_VERTEX);
    parameters[1].InitAsConstants(4, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(2, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.pRootSignature = signature.Get();
    // colourOnly keeps the fixture's vertex shader, which reads no constants; offsetAndColour
    // takes the offset shader, so only its vertex stage reads parameter 0.
    TCom<ID3D12PipelineState> colourOnly, offsetAndColour;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, colourOnly));
    desc.VS = {vertexShader->GetBufferPointer(), vertexShader->GetBufferSize()};
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, offsetAndColour));

    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    BeginTarget(target.Get(), kBlueF);
    BindPipeline(colourOnly.Get(), signature.Get(), vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    const float topLeft[4] = {-0.5f, 0.5f, 0, 0};
    // Both parameters are set once, while colourOnly is bound; neither is set again before the
    // second draw.
    List->SetGraphicsRoot32BitConstants(0, 4, topLeft, 0);
    List->SetGraphicsRoot32BitConstants(1, 4, kRedF, 0);
    // The whole quad, cut to the top right quarter.
    const D3D12_RECT topRight{LONG(kSize / 2), 0, LONG(kSize), LONG(kSize / 2)};
    // Left, top, right, bottom: columns 8..15 and rows 0..7, so colourOnly's full-screen quad is
    // cut to that quarter.
    List->RSSetScissorRects(1, &topRight);
    List->DrawInstanced(4, 1, 0, 0);
    // The quad moved to the top left quarter.
    const D3D12_RECT whole{0, 0, LONG(kSize), LONG(kSize)};
    List->RSSetScissorRects(1, &whole);
    // The pipeline change must keep the root constants: the offset moves the halved quad to the
    // top-left quarter, and the red set before the first draw must still colour it.
    List->SetPipelineState(offsetAndColour.Get());
    List->DrawInstanced(4, 1, 0, 0);

    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    // (12, 3) red from the scissored first draw, (3, 3) red from the moved second; the bottom
    // quarters keep the blue clear.
    EXPECT_EQ(Pixel(texels, 12, 3), kRed);
    EXPECT_EQ(Pixel(texels, 3, 3), kRed);
    EXPECT_EQ(Pixel(texels, 3, 12), kBlue);
    EXPECT_EQ(Pixel(texels, 12, 12), kBlue);
}

// A clear of two rectangles, a scissor, and a draw with the first of two target slots given a zero
// handle.
TEST_F(D3D12Graphics, ScissorsClearRectanglesAndUnusedTargetSlots)
{
    // Two targets, the first slot left empty with a zero handle: only the second is written.
    const char* source = R"(
cbuffer Colour : register(b0) { float4 Colour; };
struct FOutput { float4 First : SV_Target0; float4 Second : SV_Target1; };
FOutput main() { FOutput o; o.First = float4(1, 1, 1, 1); o.Second = Colour; return o; }
)";
    TCom<ID3DBlob> pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "ps_5_0", pixelShader));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
    // Two targets, both R8G8B8A8: slot 0 keeps the format PipelineDesc set.
    desc.NumRenderTargets = 2;
    desc.RTVFormats[1] = DXGI_FORMAT_R8G8B8A8_UNORM;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    TCom<ID3D12Resource> first, second, vertices;
    *first.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    *second.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    Device->CreateRenderTargetView(first.Get(), nullptr, Rtv(0));
    Device->CreateRenderTargetView(second.Get(), nullptr, Rtv(1));
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    D3D12_RESOURCE_BARRIER barriers[2] = {
        CD3DX12_RESOURCE_BARRIER::Transition(first.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET),
        CD3DX12_RESOURCE_BARRIER::Transition(second.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET)};
    List->ResourceBarrier(2, barriers);
    // Both targets fully blue first; the rectangles then turn part of the second green.
    List->ClearRenderTargetView(Rtv(0), kBlueF, 0, nullptr);
    List->ClearRenderTargetView(Rtv(1), kBlueF, 0, nullptr);
    // A clear of two rectangles of the second target, one partly outside it.
    const D3D12_RECT rects[2] = {{0, 12, 4, 16}, {14, 14, 40, 40}};
    // Rectangles are left, top, right, bottom: the first covers columns 0..3 of rows 12..15; the
    // second starts at (14, 14) and is cut to the target, leaving columns and rows 14..15.
    List->ClearRenderTargetView(Rtv(1), kGreenF, 2, rects);
    // A zero handle in slot 0: SV_Target0's white goes nowhere and the first target keeps its
    // blue.
    const D3D12_CPU_DESCRIPTOR_HANDLE targets[2] = {{0}, Rtv(1)};
    List->OMSetRenderTargets(2, targets, FALSE, nullptr);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    // The scissor keeps the draw inside the top-left quarter.
    const D3D12_RECT scissor{0, 0, 8, 8};
    // Replaces the whole-target scissor BindCommon set: columns and rows 0..7.
    List->RSSetScissorRects(1, &scissor);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    const std::vector<uint8_t> written = ReadTarget(second.Get());
    EXPECT_EQ(Pixel(written, 2, 2), kRed);
    EXPECT_EQ(Pixel(written, 7, 7), kRed);
    EXPECT_EQ(Pixel(written, 9, 2), kBlue);
    // (1, 13) lies in the first rectangle and (5, 13) just right of it; (15, 15) lies in the
    // second and (13, 13) just outside.
    EXPECT_EQ(Pixel(written, 1, 13), kGreen);
    EXPECT_EQ(Pixel(written, 5, 13), kBlue);
    EXPECT_EQ(Pixel(written, 15, 15), kGreen);
    EXPECT_EQ(Pixel(written, 13, 13), kBlue);
    // The first target was never read before, so it is still in RENDER_TARGET as ReadTarget
    // expects.
    const std::vector<uint8_t> untouched = ReadTarget(first.Get());
    EXPECT_EQ(Pixel(untouched, 2, 2), kBlue);
}

// A three-point patch list through hull and domain shaders that rebuild the input triangle, and a
// patch pipeline refused without them.
TEST_F(D3D12Graphics, PatchListsDrawThroughHullAndDomainShaders)
{
    const char* hullSource = R"(
struct FPoint { float4 Position : SV_Position; };
struct FConstants { float Edges[3] : SV_TessFactor; float Inside : SV_InsideTessFactor; };
FConstants PatchConstants(InputPatch<FPoint, 3> patch)
{
    FConstants c; c.Edges[0] = c.Edges[1] = c.Edges[2] = 2; c.Inside = 2; return c;
}
[domain("tri")]
[partitioning("integer")]
[outputtopology("triangle_cw")]
[outputcontrolpoints(3)]
[patchconstantfunc("PatchConstants")]
FPoint main(InputPatch<FPoint, 3> patch, uint id : SV_OutputControlPointID) { return patch[id]; }
)";
    const char* domainSource = R"(
struct FPoint { float4 Position : SV_Position; };
struct FConstants { float Edges[3] : SV_TessFactor; float Inside : SV_InsideTessFactor; };
[domain("tri")]
float4 main(FConstants c, float3 uvw : SV_DomainLocation, const OutputPatch<FPoint, 3> patch) : SV_Position
{
    return patch[0].Position * uvw.x + patch[1].Position * uvw.y + patch[2].Position * uvw.z;
}
)";
    TCom<ID3DBlob> hull, domain;
    ASSERT_NO_FATAL_FAILURE(Compile(hullSource, "hs_5_0", hull));
    ASSERT_NO_FATAL_FAILURE(Compile(domainSource, "ds_5_0", domain));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    // Edge and inside factors of 2 subdivide the triangle, and the domain shader places each new
    // vertex by its barycentric weights, so the pieces cover exactly the input triangle.
    desc.HS = {hull->GetBufferPointer(), hull->GetBufferSize()};
    desc.DS = {domain->GetBufferPointer(), domain->GetBufferSize()};
    // No culling, so the winding of the tessellated triangles cannot hide them.
    desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    // A patch type without hull and domain shaders is refused.
    desc.HS = desc.DS = {};
    TCom<ID3D12PipelineState> refused;
    // The desc still asks for PATCH topology, now with empty HS and DS.
    EXPECT_EQ(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, refused.PutVoid()), E_INVALIDARG);

    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}}, vertexView);
    BeginTarget(target.Get(), kBlueF);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    // Three control points per patch, matching InputPatch<FPoint, 3>; each vertex shader output
    // becomes one control point.
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST);
    List->DrawInstanced(3, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    // The covered area matches the indexed triangle above: pixels of the top half with x + 2y <
    // 14.5.
    EXPECT_EQ(Pixel(texels, 2, 2), kRed);
    EXPECT_EQ(Pixel(texels, 12, 1), kRed);
    EXPECT_EQ(Pixel(texels, 14, 6), kBlue);
    EXPECT_EQ(Pixel(texels, 1, 12), kBlue);
}

// Three fill and depth-clip settings over one quad that lies beyond the far plane.
TEST_F(D3D12Graphics, RasterizerFillModeAndDepthClip)
{
    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    // Worked: e = 4.5 / 16 * 2 - 1 = -0.4375, so the quad spans clip x and y from -0.4375 to
    // 0.4375, pixel centres 4.5 to 11.5, with vertices top left, top right, bottom left, bottom
    // right.
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    // A quad beyond the far plane (z = 1.5) with its edges through the centres of pixels 4 and 11.
    const float e = 4.5f / kSize * 2.0f - 1.0f;
    *vertices.Put() = VertexBuffer({{e, -e, 1.5f}, {-e, -e, 1.5f}, {e, e, 1.5f}, {-e, e, 1.5f}}, vertexView);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0);
    D3D12_RESOURCE_BARRIER barrier =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &barrier);
    struct FCase
    {
        D3D12_FILL_MODE Fill;
        BOOL DepthClip;
        uint32_t Inside; // pixel (6, 6), inside the quad but away from its edges and diagonal
        uint32_t Corner; // pixel (4, 4), on the quad's edges
    };
    // Depth testing is off in every case, so clipping alone decides whether z = 1.5 draws; with
    // clipping on, the wireframe case would draw nothing, so it runs with clipping off.
    const FCase cases[] = {
        {D3D12_FILL_MODE_SOLID, TRUE, kBlue, kBlue},      // clipped at the far plane
        {D3D12_FILL_MODE_SOLID, FALSE, kRed, kRed},       // clamped to it instead
        {D3D12_FILL_MODE_WIREFRAME, FALSE, kBlue, kRed},  // only the edges
    };
    for (const FCase& test : cases)
    {
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
        desc.RasterizerState.FillMode = test.Fill;
        desc.RasterizerState.DepthClipEnable = test.DepthClip;
        TCom<ID3D12PipelineState> pipeline;
        ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
        // Bound and cleared in every case, since the previous case's read reset the list.
        List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
        BindCommon(pipeline.Get(), kRedF, vertexView);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        List->DrawInstanced(4, 1, 0, 0);
        const std::vector<uint8_t> texels = ReadTarget(target.Get());
        EXPECT_EQ(Pixel(texels, 6, 6), test.Inside) << "fill " << test.Fill << ", clip " << test.DepthClip;
        EXPECT_EQ(Pixel(texels, 4, 4), test.Corner) << "fill " << test.Fill << ", clip " << test.DepthClip;
        // (14, 14) lies outside the quad in every case.
        EXPECT_EQ(Pixel(texels, 14, 14), kBlue);
        barrier = CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
        List->ResourceBarrier(1, &barrier);
    }
}

// One draw samples a float ramp through a minimum-reduction linear sampler and an RGBA8 texture
// through a plain linear sampler.
TEST_F(D3D12Graphics, MinSamplerOfAFilterableViewKeepsLinearFilteringBesideAViewThatCannotFilterSo)
{
    // A pixel shader reads an R32 ramp (0, 10, 20, 30) through a MIN sampler and an RGBA8 view
    // (lavapipe cannot filter it min/max) through a plain linear sampler: the MIN sampler keeps
    // its filtering, as it never reads the RGBA8 view.
    const char* source = R"(
Texture2D<float> Ramp : register(t0);
Texture2D<float4> Colours : register(t1);
SamplerState MinSampler : register(s0);
SamplerState Plain : register(s1);
float4 main(float4 position : SV_Position) : SV_Target
{
    return float4(Ramp.SampleLevel(MinSampler, float2(0.5, 0.5), 0) / 51, Colours.SampleLevel(Plain, float2(0.5, 0.5), 0).r, 0, 1);
}
)";
    TCom<ID3DBlob> pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "ps_5_0", pixelShader));
    CD3DX12_DESCRIPTOR_RANGE1 textures, samplers;
    // t0..t1 in one table (parameter 0) and s0..s1 in another (parameter 1), both for the pixel
    // stage.
    textures.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0);
    samplers.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2, 0);
    CD3DX12_ROOT_PARAMETER1 parameters[2];
    parameters[0].InitAsDescriptorTable(1, &textures, D3D12_SHADER_VISIBILITY_PIXEL);
    parameters[1].InitAsDescriptorTable(1, &samplers, D3D12_SHADER_VISIBILITY_PIXEL);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
    rootDesc.Init_1_1(2, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, signature));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.pRootSignature = signature.Get();
    desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));

    TCom<ID3D12DescriptorHeap> heap, samplerHeap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2, true, heap));
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 2, true, samplerHeap));
    // Four R32_FLOAT texels, 16 bytes, the same row size as the four RGBA8 texels below.
    const float tens[4] = {0, 10, 20, 30};
    // Red 0, 50, 100 and 150, alpha 255.
    const uint8_t texels[16] = {0, 0, 0, 255, 50, 0, 0, 255, 100, 0, 0, 255, 150, 0, 0, 255};
    TCom<ID3D12Resource> ramp, colours, rampUpload, coloursUpload;
    *ramp.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_FLOAT, 4, 1, 1, 1));
    *colours.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 1, 1));
    const std::pair<ID3D12Resource*, const void*> uploads[2] = {{ramp.Get(), tens}, {colours.Get(), texels}};
    // The staging buffers are held outside the loop so they live until the copies recorded on List
    // have run.
    TCom<ID3D12Resource>* staging[2] = {&rampUpload, &coloursUpload};
    const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (UINT i = 0; i < 2; ++i)
    {
        *staging[i]->Put() = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, GetRequiredIntermediateSize(uploads[i].first, 0, 1));
        // Row and slice pitch 16: one row of four 4-byte texels for either format.
        D3D12_SUBRESOURCE_DATA data{uploads[i].second, 16, 16};
        // Records a copy through the staging buffer into the texture, which must be in COPY_DEST.
        UpdateSubresources(List.Get(), uploads[i].first, staging[i]->Get(), 0, 0, 1, &data);
        const D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(uploads[i].first, D3D12_RESOURCE_STATE_COPY_DEST,
            D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        List->ResourceBarrier(1, &barrier);
        // SRV i in slot i, so the table's t0 is the ramp and t1 the colours.
        Device->CreateShaderResourceView(uploads[i].first, nullptr, CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), i, increment));
        D3D12_SAMPLER_DESC sampler{};
        // Sampler 0 reduces its linear footprint by minimum instead of weighting; sampler 1
        // filters normally. Both clamp and allow every mip level.
        sampler.Filter = i == 0 ? D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR : D3D12_FILTER_MIN_MAG_MIP_LINEAR;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        sampler.MaxAnisotropy = 1;
        sampler.MaxLOD = D3D12_FLOAT32_MAX;
        Device->CreateSampler(&sampler, CD3DX12_CPU_DESCRIPTOR_HANDLE(samplerHeap->GetCPUDescriptorHandleForHeapStart(), i,
                                            Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER)));
    }

    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW view;
    *vertices.Put() = FullScreenQuad(view);
    BeginTarget(target.Get(), kBlueF);
    BindPipeline(pipeline.Get(), signature.Get(), view);
    ID3D12DescriptorHeap* heaps[] = {heap.Get(), samplerHeap.Get()};
    // One CBV/SRV/UAV heap and one sampler heap, the most a list can have bound at once.
    List->SetDescriptorHeaps(2, heaps);
    List->SetGraphicsRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    List->SetGraphicsRootDescriptorTable(1, samplerHeap->GetGPUDescriptorHandleForHeapStart());
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Every pixel samples the fixed coordinate (0.5, 0.5), so any pixel of the target can be
    // checked.
    List->DrawInstanced(4, 1, 0, 0);
    const std::vector<uint8_t> pixels = ReadTarget(target.Get());
    // u = 0.5 is texel coordinate 2.0: the minimum of texels 1 and 2 is 10, 10 / 51 is red 50;
    // the nearest texel would give 20 (red 100). Red 50 and 100 average to green 75.
    EXPECT_EQ(Pixel(pixels, 5, 5), 0xFF004B32u);
}

// Counts the samples that pass during a draw over the top half of a single-sample target.
TEST_F(D3D12Graphics, OcclusionQueryCountsTheSamplesOfADraw)
{
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), pipeline));
    // One occlusion query, index 0.
    D3D12_QUERY_HEAP_DESC queryDesc{D3D12_QUERY_HEAP_TYPE_OCCLUSION, 1, 0};
    TCom<ID3D12QueryHeap> queries;
    ASSERT_EQ(Device->CreateQueryHeap(&queryDesc, IID_ID3D12QueryHeap, queries.PutVoid()), S_OK);
    TCom<ID3D12Resource> target, vertices, results;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    *results.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 8);
    Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(0));
    // The top half: 16 x 8 pixels.
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}, {1, 0, 0.5f}}, vertexView);
    // No clear: the query counts samples, not colours.
    BeginTarget(target.Get(), nullptr);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->BeginQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
    List->DrawInstanced(4, 1, 0, 0);
    List->EndQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0);
    // Writes query 0's 64-bit count at offset 0 of the 8-byte results buffer.
    List->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 0, 1, results.Get(), 0);
    const std::vector<uint8_t> bytes = ReadBuffer(results.Get(), 8);
    uint64_t samples = 0;
    std::memcpy(&samples, bytes.data(), 8);
    // One sample per pixel over 16 x 8 pixels: 128.
    EXPECT_EQ(samples, 16u * 8u);
}

// An input layout out of declaration order, with semantic index 3 and a per-instance slot, feeding
// two instances.
TEST_F(D3D12Graphics, InputLayoutFeedsInputsBySemanticAcrossSlotsAndInstances)
{
    const char* vertexSource = R"(
struct FOutput { float4 Position : SV_Position; float4 Colour : COLOR0; };
FOutput main(float3 position : POSITION, float2 offset : TEXCOORD3, float4 colour : COLOR0)
{
    FOutput o; o.Position = float4(position.xy * 0.5 + offset, position.z, 1.0); o.Colour = colour; return o;
}
)";
    const char* pixelSource = R"(
float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target { return colour; }
)";
    TCom<ID3DBlob> vertexShader, pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(vertexSource, "vs_5_0", vertexShader));
    ASSERT_NO_FATAL_FAILURE(Compile(pixelSource, "ps_5_0", pixelShader));
    // Listed in another order than the shader declares them; slot 1 advances per instance.
    const D3D12_INPUT_ELEMENT_DESC elements[3] = {
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1},
        {"TEXCOORD", 3, DXGI_FORMAT_R32G32_FLOAT, 1, D3D12_APPEND_ALIGNED_ELEMENT, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1},
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
    // COLOR at byte 0 of slot 1 and TEXCOORD3 appended after it at byte 4, both advancing once per
    // instance; POSITION per vertex from slot 0. Each must reach the shader by semantic, not by
    // order.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.VS = {vertexShader->GetBufferPointer(), vertexShader->GetBufferSize()};
    desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
    desc.InputLayout = {elements, 3};
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));

    // Laid out to match the appended offsets: four colour bytes at 0 and two floats at 4, 12 bytes
    // in all.
    struct FInstance
    {
        uint8_t Colour[4];
        float Offset[2];
    };
    // Instance 0: red, moved to the top-left quarter; instance 1: green, moved to the
    // bottom-right. The vertex shader halves the full-screen quad before adding the offset.
    const FInstance instances[2] = {{{255, 0, 0, 255}, {-0.5f, 0.5f}}, {{0, 255, 0, 255}, {0.5f, -0.5f}}};
    TCom<ID3D12Resource> target, vertices, instanceBuffer;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW views[2];
    *vertices.Put() = FullScreenQuad(views[0]);
    *instanceBuffer.Put() = CreateUploadBuffer(instances, sizeof(instances));
    views[1] = {instanceBuffer->GetGPUVirtualAddress(), sizeof(instances), sizeof(FInstance)};
    BeginTarget(target.Get(), kBlueF);
    // The constant colour is never read, as the pixel shader returns the instance colour; slot 0
    // set here is set again with slot 1 on the next call.
    BindCommon(pipeline.Get(), kBlueF, views[0]);
    List->IASetVertexBuffers(0, 2, views);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Four vertices, two instances: slot 1 advances once per instance.
    List->DrawInstanced(4, 2, 0, 0);
    ExpectRedAndGreenQuarters(target.Get());
}

// A vertex shader reading only SV_VertexID, drawn between two draws of a pipeline fed from a
// vertex buffer.
TEST_F(D3D12Graphics, DrawWithoutVertexInputBuildsItsVerticesFromTheVertexId)
{
    // A full-screen triangle made from SV_VertexID alone: no input layout, no vertex buffer.
    const char* source = R"(
float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0.5, 1);
}
)";
    // Worked: id 0 gives uv (0, 0) and position (-1, 1); id 1 gives uv (2, 0), (3, 1); id 2 gives
    // uv (0, 2), (-1, -3). The triangle overhangs two sides and covers the whole target.
    TCom<ID3DBlob> vertexShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "vs_5_0", vertexShader));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.VS = {vertexShader->GetBufferPointer(), vertexShader->GetBufferSize()};
    // No input elements: the generated pipeline reads no vertex buffer.
    desc.InputLayout = {nullptr, 0};
    // Culling off, so the generated triangle draws whatever its winding.
    desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    TCom<ID3D12PipelineState> generated, fed;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, generated));
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), fed));
    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}}, vertexView);

    BeginTarget(target.Get(), kBlueF);
    // Fed, generated, then fed again without setting the vertex buffers anew: they stay bound
    // across the pipeline that reads none.
    BindCommon(fed.Get(), kRedF, vertexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawInstanced(3, 1, 0, 0);
    // Green over the whole target, covering the first red triangle.
    List->SetPipelineState(generated.Get());
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->DrawInstanced(3, 1, 0, 0);
    // The third draw reads the slot 0 buffer bound before the generated draw; red here shows the
    // binding survived.
    List->SetPipelineState(fed.Get());
    List->SetGraphicsRoot32BitConstants(0, 4, kRedF, 0);
    List->DrawInstanced(3, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
        {
            // The fed triangle covers the upper-left half of the top half.
            const bool red = y < kSize / 2 && x + 2 * y < kSize - 1;
            // A centre is inside the red triangle when x + 2y < 14.5; pixels with x + 2y of 15 or
            // 16 sit next to the hypotenuse and go unchecked. Example in row 1: (12, 1) gives 14,
            // red; (13, 1) and (14, 1) skipped; (15, 1) green.
            const bool edge = y < kSize / 2 && (x + 2 * y == kSize - 1 || x + 2 * y == kSize);
            if (!edge)
            {
                // ASSERT stops at the first wrong pixel instead of reporting all 256.
                ASSERT_EQ(Pixel(texels, x, y), red ? kRed : kGreen) << "pixel " << x << ", " << y;
            }
        }
}

// Five draws that change vertex buffers, strides, viewports and scissors in between, each of which
// must use what was set since the draw before.
TEST_F(D3D12Graphics, DrawsReadTheBuffersViewportsAndScissorsSetSinceTheLastDraw)
{
    // Quarters of the target (pixels 0..8 and 8..16 on each axis) as strips, from buffers of
    // the same stride, then of a wider one, then the same stride again.
    struct FWideVertex
    {
        float X, Y, Z, W;
    };
    // A strip in the order top left, top right, bottom left, bottom right.
    auto quad = [](float left, float top, float right, float bottom) {
        return std::vector<FVertex>{{left, top, 0.5f}, {right, top, 0.5f}, {left, bottom, 0.5f}, {right, bottom, 0.5f}};
    };
    // 16-byte vertices; the layout reads only X, Y and Z, so the W of 9 is never used.
    const FWideVertex topRight[4] = {{0, 1, 0.5f, 9}, {1, 1, 0.5f, 9}, {0, 0, 0.5f, 9}, {1, 0, 0.5f, 9}};
    const float kBlackF[4] = {0, 0, 0, 1};
    const float kWhiteF[4] = {1, 1, 1, 1};
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), pipeline));
    TCom<ID3D12Resource> target, topLeftBuffer, bottomRightBuffer, topRightBuffer, wholeBuffer, cornerBuffer;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW topLeftView, bottomRightView, wholeView, cornerView;
    *topLeftBuffer.Put() = VertexBuffer(quad(-1, 1, 0, 0), topLeftView);
    *bottomRightBuffer.Put() = VertexBuffer(quad(0, 0, 1, -1), bottomRightView);
    *wholeBuffer.Put() = FullScreenQuad(wholeView);
    *cornerBuffer.Put() = VertexBuffer(quad(-1, -0.5f, -0.5f, -1), cornerView);
    *topRightBuffer.Put() = CreateUploadBuffer(topRight, sizeof(topRight));
    const D3D12_VERTEX_BUFFER_VIEW topRightView{topRightBuffer->GetGPUVirtualAddress(), sizeof(topRight), sizeof(FWideVertex)};

    BeginTarget(target.Get(), kBlackF);
    BindCommon(pipeline.Get(), kRedF, topLeftView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    // Another buffer of the same stride; the same pipeline, viewport and scissor again.
    BindCommon(pipeline.Get(), kGreenF, bottomRightView);
    List->DrawInstanced(4, 1, 0, 0);
    // A wider stride.
    List->IASetVertexBuffers(0, 1, &topRightView);
    // The 16-byte stride comes from topRightView; the pipeline's layout still reads only the first
    // 12 bytes of each vertex.
    List->SetGraphicsRoot32BitConstants(0, 4, kBlueF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    // The first stride again, two viewports with one scissor (the second scissor is the whole
    // target), then one viewport: the bottom-left quarter alone is drawn.
    const D3D12_VIEWPORT viewports[2] = {{0, 0, float(kSize), float(kSize), 0, 1}, {0, 0, float(kSize), float(kSize), 0, 1}};
    // Columns 0..7, rows 8..15.
    const D3D12_RECT bottomLeft{0, LONG(kSize / 2), LONG(kSize / 2), LONG(kSize)};
    List->RSSetViewports(2, viewports);
    List->RSSetScissorRects(1, &bottomLeft);
    List->IASetVertexBuffers(0, 1, &wholeView);
    List->SetGraphicsRoot32BitConstants(0, 4, kWhiteF, 0);
    // A white full-screen quad cut to the bottom-left quarter by the scissor.
    List->DrawInstanced(4, 1, 0, 0);
    // Back to one viewport; the bottom-left scissor stays set.
    List->RSSetViewports(1, viewports);
    List->IASetVertexBuffers(0, 1, &cornerView);
    List->SetGraphicsRoot32BitConstants(0, 4, kRedF, 0);
    // quad(-1, -0.5, -0.5, -1) covers columns 0..3 and rows 12..15, inside the scissor, so red
    // lands over the white there.
    List->DrawInstanced(4, 1, 0, 0);

    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    const struct
    {
        UINT X, Y;
        uint32_t Expected;
    } cases[] = {{3, 3, kRed}, {12, 12, kGreen}, {12, 3, kBlue}, {6, 10, kWhite}, {1, 14, kRed}, {6, 14, kWhite}, {1, 10, kWhite}};
    // (3, 3) red, (12, 12) green and (12, 3) blue from the first three draws; (1, 14) red from the
    // corner quad; (6, 10), (6, 14) and (1, 10) white, in the bottom-left quarter outside the
    // corner.
    for (const auto& point : cases)
        EXPECT_EQ(Pixel(texels, point.X, point.Y), point.Expected) << "pixel " << point.X << ", " << point.Y;
}

// Two pipelines reading POSITION from slots 0 and 1 of different strides, the first drawn again
// without its slot being set anew.
TEST_F(D3D12Graphics, VerticesAreReadWithTheirSlotsStrideAfterAPipelineReadingAnotherSlot)
{
    // Two input layouts read POSITION from different slots of different strides: the quad's
    // from slot 0 (20-byte vertices), the other's from slot 1 (48-byte vertices). The quad's
    // pipeline comes back after the other without slot 0 being set again.
    struct FQuadVertex
    {
        float X, Y, Z, U, V;
    };
    struct FWideVertex
    {
        float X, Y, Z, Rest[9];
    };
    // The strides the test depends on: 20 bytes in slot 0, 48 in slot 1.
    static_assert(sizeof(FQuadVertex) == 20 && sizeof(FWideVertex) == 48);
    const D3D12_INPUT_ELEMENT_DESC slot0[1] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
    const D3D12_INPUT_ELEMENT_DESC slot1[1] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 1, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    TCom<ID3D12PipelineState> quadPipeline, widePipeline;
    desc.InputLayout = {slot0, 1};
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, quadPipeline));
    desc.InputLayout = {slot1, 1};
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, widePipeline));

    // The quad buffer holds the top-left quarter, then the bottom-right one; zeros after them
    // keep a read with the wrong stride inside the buffer (degenerate triangles).
    std::vector<FQuadVertex> quads(32, FQuadVertex{});
    // Vertices 0..3 make the top-left quarter's strip, vertices 4..7 the bottom-right one's.
    const float corners[8][2] = {{-1, 1}, {0, 1}, {-1, 0}, {0, 0}, {0, 0}, {1, 0}, {0, -1}, {1, -1}};
    // U and V are set to 7 and never read.
    for (int i = 0; i < 8; ++i)
        quads[i] = {corners[i][0], corners[i][1], 0.5f, 7, 7};
    // The wide buffer: the top-right quarter.
    const FWideVertex wide[4] = {{0, 1, 0.5f, {}}, {1, 1, 0.5f, {}}, {0, 0, 0.5f, {}}, {1, 0, 0.5f, {}}};
    TCom<ID3D12Resource> target, quadBuffer, wideBuffer;
    *target.Put() = CreateColourTarget();
    *quadBuffer.Put() = CreateUploadBuffer(quads.data(), quads.size() * sizeof(FQuadVertex));
    *wideBuffer.Put() = CreateUploadBuffer(wide, sizeof(wide));
    const D3D12_VERTEX_BUFFER_VIEW views[2] = {
        {quadBuffer->GetGPUVirtualAddress(), UINT(quads.size() * sizeof(FQuadVertex)), sizeof(FQuadVertex)},
        {wideBuffer->GetGPUVirtualAddress(), sizeof(wide), sizeof(FWideVertex)}};
    const float kBlackF[4] = {0, 0, 0, 1};

    BeginTarget(target.Get(), kBlackF);
    // BindCommon binds slot 0 only; slot 1 is bound just before the wide pipeline draws.
    BindCommon(quadPipeline.Get(), kRedF, views[0]);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    List->SetPipelineState(widePipeline.Get());
    // Only slot 1 is set; slot 0 keeps the quad buffer and its 20-byte stride.
    List->IASetVertexBuffers(1, 1, &views[1]);
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    List->SetPipelineState(quadPipeline.Get());
    List->SetGraphicsRoot32BitConstants(0, 4, kBlueF, 0);
    // Start vertex 4 with the 20-byte stride reads the bottom-right strip at bytes 80..159; read
    // with 48 it would take bytes 192..347 of the 640-byte buffer, all zeros, and draw nothing.
    List->DrawInstanced(4, 1, 4, 0);

    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    constexpr uint32_t kBlack = 0xFF000000u;
    const struct
    {
        UINT X, Y;
        uint32_t Expected;
    } cases[] = {{1, 1, kRed}, {6, 6, kRed}, {9, 1, kGreen}, {14, 6, kGreen}, {9, 9, kBlue}, {14, 14, kBlue}, {1, 14, kBlack}, {6, 9, kBlack}};
    // Red top left and green top right from the first two draws, blue bottom right from the third,
    // black in the bottom-left quarter no draw covers.
    for (const auto& point : cases)
        EXPECT_EQ(Pixel(texels, point.X, point.Y), point.Expected) << "pixel " << point.X << ", " << point.Y;
}

// State set once before the first of two pipelines draws; the second must draw with all of it.
TEST_F(D3D12Graphics, StateSetBeforeAPipelineChangeHoldsAfterIt)
{
    // Viewport, scissor, topology, blend factor and primitive restart are set once, then
    // drawn with by two pipelines one after the other: the second must see them all. Each
    // draw is two quads in one strip cut by the strip-cut index; without the cut, the second
    // quad's triangles would be wound the other way round and culled.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    // Cut at 0xFFFF, the strip-cut value for 16-bit indices.
    desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF;
    TCom<ID3D12PipelineState> plain, blended;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, plain));
    D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
    blend.BlendEnable = TRUE;
    // Colour and alpha become the source times the blend factor, plus the destination times zero.
    blend.SrcBlend = blend.SrcBlendAlpha = D3D12_BLEND_BLEND_FACTOR;
    blend.DestBlend = blend.DestBlendAlpha = D3D12_BLEND_ZERO;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, blended));

    // Vertices 0..15: the top-left, bottom-right, top-right and bottom-left quarters. The
    // buffer reaches index 0xFFFF (zeros) so that a strip read without the cut stays inside it.
    std::vector<FVertex> vertices(0x10000, FVertex{0, 0, 0});
    // Quarter origins; vertex c of quarter q adds c & 1 to x and subtracts c >> 1 from y, so c =
    // 0..3 run top left, top right, bottom left, bottom right.
    const float origins[4][2] = {{-1, 1}, {0, 0}, {0, 1}, {-1, 0}};
    for (int q = 0; q < 4; ++q)
        for (int c = 0; c < 4; ++c)
            vertices[q * 4 + c] = {origins[q][0] + float(c & 1), origins[q][1] - float(c >> 1), 0.5f};
    // First draw, indices 0..8: vertices 0..3, a cut, 4..7, the top-left and bottom-right
    // quarters. Second draw, from index 9: vertices 8..11, a cut, 12..15, the top-right and
    // bottom-left quarters.
    const uint16_t indices[18] = {0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7, 8, 9, 10, 11, 0xFFFF, 12, 13, 14, 15};
    TCom<ID3D12Resource> target, vertexBuffer, indexBuffer;
    *target.Put() = CreateColourTarget();
    *vertexBuffer.Put() = CreateUploadBuffer(vertices.data(), vertices.size() * sizeof(FVertex));
    *indexBuffer.Put() = CreateUploadBuffer(indices, sizeof(indices));
    const D3D12_VERTEX_BUFFER_VIEW vertexView{vertexBuffer->GetGPUVirtualAddress(), UINT(vertices.size() * sizeof(FVertex)), sizeof(FVertex)};
    const D3D12_INDEX_BUFFER_VIEW indexView{indexBuffer->GetGPUVirtualAddress(), sizeof(indices), DXGI_FORMAT_R16_UINT};
    const float kBlackF[4] = {0, 0, 0, 1};
    const float kWhiteF[4] = {1, 1, 1, 1};
    const float factor[4] = {0.4f, 0.6f, 0.2f, 1.0f};
    const D3D12_RECT scissor{0, 0, LONG(kSize), 12}; // leaves out the last four rows

    BeginTarget(target.Get(), kBlackF);
    BindCommon(plain.Get(), kRedF, vertexView);
    List->RSSetScissorRects(1, &scissor);
    List->IASetIndexBuffer(&indexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Set while the plain pipeline, which does not blend, is bound; only the second draw uses it.
    List->OMSetBlendFactor(factor);
    // Nine indices: two four-vertex strips and the cut between them.
    List->DrawIndexedInstanced(9, 1, 0, 0, 0);
    List->SetPipelineState(blended.Get());
    List->SetGraphicsRoot32BitConstants(0, 4, kWhiteF, 0);
    // From index 9 with the second pipeline, only the colour set anew.
    List->DrawIndexedInstanced(9, 1, 9, 0, 0);

    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    constexpr uint32_t kBlack = 0xFF000000u;
    // White times the blend factor: 0.4, 0.6, 0.2 and 1 of 255.
    constexpr uint32_t kFactor = 0xFF339966u;
    const struct
    {
        UINT X, Y;
        uint32_t Expected;
    } cases[] = {{1, 1, kRed}, {6, 6, kRed}, {9, 9, kRed}, {14, 11, kRed}, {14, 13, kBlack}, // plain, in the scissor
        {9, 1, kFactor}, {14, 6, kFactor},                                                   // blended, both triangles
        {1, 9, kFactor}, {6, 11, kFactor}, {1, 13, kBlack}};                                 // after the cut, in the scissor
    // Plain red in the top-left and bottom-right quarters down to row 11 and black below the
    // scissor; the blended colour in the top-right quarter and the bottom-left one above row 12.
    for (const auto& point : cases)
        EXPECT_EQ(Pixel(texels, point.X, point.Y), point.Expected) << "pixel " << point.X << ", " << point.Y;
}

TEST_F(D3D12Graphics, AlphaToCoverageTakesSvTarget0sAlphaWithTargetZeroUnbound)
{
    // A depth-only draw at depth 0.5 over a depth of 1 (one sample), alpha 0 on the left half
    // and 1 on the right: Direct3D takes the coverage from SV_Target0's alpha whether or not
    // target 0 is bound, so only the right half writes depth. Two ways to leave target 0
    // unbound: a pipeline without targets, and one with a target no view is bound to.
    const char* source = R"(
float4 main(float4 position : SV_Position) : SV_Target { return float4(1, 1, 1, position.x < 8.0 ? 0.0 : 1.0); }
)";
    TCom<ID3DBlob> pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "ps_5_0", pixelShader));
    // 0: no render target formats at all; 1: one R8G8B8A8 format, never bound below.
    for (const UINT targets : {0u, 1u})
    {
        SCOPED_TRACE(targets ? "a pipeline with a target, no view bound" : "a pipeline without targets");
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = DepthTestDesc();
        desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
        desc.NumRenderTargets = targets;
        desc.RTVFormats[0] = targets ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_UNKNOWN;
        // Alpha 0 covers no sample and alpha 1 every sample; with one sample a pixel either writes
        // depth or not.
        desc.BlendState.AlphaToCoverageEnable = TRUE;
        TCom<ID3D12PipelineState> pipeline;
        ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
        TCom<ID3D12Resource> depth, vertices;
        *depth.Put() = CreateTarget(DXGI_FORMAT_D32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
        // Each pass makes a new depth texture and puts its view in the one DSV slot used.
        Device->CreateDepthStencilView(depth.Get(), nullptr, Dsv());
        D3D12_VERTEX_BUFFER_VIEW vertexView;
        *vertices.Put() = FullScreenQuad(vertexView);
        D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(depth.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_DEPTH_WRITE);
        List->ResourceBarrier(1, &barrier);
        const D3D12_CPU_DESCRIPTOR_HANDLE dsv = Dsv();
        // Depth 1 everywhere; LESS lets 0.5 through wherever coverage allows.
        List->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 1.0f, 0, 0, nullptr);
        // No render targets, only the depth view.
        List->OMSetRenderTargets(0, nullptr, FALSE, &dsv);
        BindCommon(pipeline.Get(), kRedF, vertexView);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        List->DrawInstanced(4, 1, 0, 0);
        barrier = CD3DX12_RESOURCE_BARRIER::Transition(depth.Get(), D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_STATE_COPY_SOURCE);
        List->ResourceBarrier(1, &barrier);
        // D32_FLOAT texels are four bytes each, so the rows are 64 bytes as for the colour
        // targets.
        const std::vector<uint8_t> bytes = ReadSubresource(depth.Get(), 0);
        ASSERT_EQ(bytes.size(), size_t(kSize) * kSize * 4);
        for (UINT y = 0; y < kSize; y += 5)
            for (UINT x : {0u, 7u, 8u, 15u})
            {
                float value = 0;
                std::memcpy(&value, &bytes[(size_t(y) * kSize + x) * 4], 4);
                // Columns 0 and 7 lie left of x = 8 (alpha 0) and keep 1; columns 8 and 15 take
                // 0.5. Both values are exact in 32-bit floats, so equality holds exactly.
                EXPECT_EQ(value, x < 8 ? 1.0f : 0.5f) << "pixel " << x << ", " << y;
            }
    }
}

// Counts covered samples per pixel with only target 1 bound, for two pipelines that differ in
// target 0's format.
TEST_F(D3D12Graphics, AlphaToCoverageCountsSamplesWithTargetZeroUnboundAndTargetOneBound)
{
    // 4x MSAA, target 1 bound, target 0 not: SV_Target0's alpha, 0, 0.25, 0.5, 0.75 and 1 in
    // bands of three columns (1.25 in the last column), covers that many quarters of the
    // samples, which take SV_Target1's white over a transparent black clear: resolved, a
    // quarter of 255 per sample. Two ways to leave target 0 unbound: a pipeline without its
    // format, and one with it and no view bound there.
    const char* source = R"(
struct FOutput { float4 Coverage : SV_Target0; float4 Colour : SV_Target1; };
FOutput main(float4 position : SV_Position)
{
    FOutput o;
    o.Coverage = float4(0, 0, 0, floor(position.x / 3.0) * 0.25);
    o.Colour = float4(1, 1, 1, 1);
    return o;
}
)";
    TCom<ID3DBlob> pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "ps_5_0", pixelShader));
    // UNKNOWN leaves target 0 without a format; R8G8B8A8 declares it, but slot 0 gets no view in
    // either pass.
    for (const DXGI_FORMAT first : {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R8G8B8A8_UNORM})
    {
        SCOPED_TRACE(first == DXGI_FORMAT_UNKNOWN ? "a pipeline without target 0" : "a pipeline with target 0, no view bound");
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
        desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
        desc.NumRenderTargets = 2;
        desc.RTVFormats[0] = first;
        desc.RTVFormats[1] = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 4;
        desc.RasterizerState.MultisampleEnable = TRUE;
        desc.BlendState.AlphaToCoverageEnable = TRUE;
        // Independent blend is on but neither target blends; only the coverage from SV_Target0's
        // alpha decides what target 1 receives.
        desc.BlendState.IndependentBlendEnable = TRUE;
        TCom<ID3D12PipelineState> pipeline;
        ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
        TCom<ID3D12Resource> target, resolved, vertices;
        *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM, 4);
        *resolved.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM, 1, D3D12_RESOURCE_FLAG_NONE);
        // The multisampled target is target 1, in RTV slot 1.
        Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(1));
        D3D12_VERTEX_BUFFER_VIEW vertexView;
        *vertices.Put() = FullScreenQuad(vertexView);
        D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
        List->ResourceBarrier(1, &barrier);
        const float transparent[4] = {0, 0, 0, 0};
        List->ClearRenderTargetView(Rtv(1), transparent, 0, nullptr);
        // A zero handle in slot 0 and the 4x view in slot 1.
        const D3D12_CPU_DESCRIPTOR_HANDLE targets[2] = {{0}, Rtv(1)};
        List->OMSetRenderTargets(2, targets, FALSE, nullptr);
        // The log from here holds only this pass's draws.
        ClearDriverLog();
        BindCommon(pipeline.Get(), kRedF, vertexView);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        // Twice, a clear between: two passes of the list take attachment 0's stand-in in turn.
        List->DrawInstanced(4, 1, 0, 0);
        // Clears target 1 again, so only the second draw's samples remain.
        List->ClearRenderTargetView(Rtv(1), transparent, 0, nullptr);
        List->DrawInstanced(4, 1, 0, 0);
        const std::vector<uint8_t> texels = ResolveAndRead(target.Get(), resolved.Get());
        ASSERT_EQ(texels.size(), size_t(kSize) * kSize * 4);
        for (UINT y : {0u, 9u, 15u})
            for (UINT x = 0; x < kSize; ++x)
            {
                // floor((x + 0.5) / 3) equals x / 3 for whole x, and four is the most samples
                // there are. Example: x = 7 gives 2, 255 * 2 / 4 = 127.5; x = 15 gives 5, capped
                // to 4, 255.
                const double samples = std::min(x / 3, 4u);
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(texels[(y * kSize + x) * 4 + c], 255.0 * samples / 4.0, 1.0) << "pixel " << x << ", " << y << " channel " << c;
            }
        // No mismatch may be logged in either pass.
        EXPECT_EQ(GetDriverLog().Mismatches, std::vector<std::string>{});
    }
}

// The same two draws with no depth view and then with one cleared to 0.6, with the driver's depth
// formats logged.
TEST_F(D3D12Graphics, WithoutADepthViewThePipelineDeclaresNoDepthAndTestsNone)
{
    // A pipeline testing depth (less) draws red at 0.5, then green at 0.7. Without a depth
    // view Direct3D tests nothing: green everywhere; the pass has no depth attachment, and the
    // pipeline the driver is given declares no depth format. With a view cleared to 0.6, red
    // passes and green fails.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = DepthTestDesc();
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    TCom<ID3D12Resource> target, depth, nearer, farther;
    *target.Put() = CreateColourTarget();
    *depth.Put() = CreateTarget(DXGI_FORMAT_D32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    Device->CreateDepthStencilView(depth.Get(), nullptr, Dsv());
    D3D12_VERTEX_BUFFER_VIEW nearView, farView;
    *nearer.Put() = FullScreenQuad(nearView);
    *farther.Put() = VertexBuffer({{-1, 1, 0.7f}, {1, 1, 0.7f}, {-1, -1, 0.7f}, {1, -1, 0.7f}}, farView);
    // The depth texture moves to DEPTH_WRITE once; only the colour target moves for reads, so the
    // depth stays there.
    const D3D12_RESOURCE_BARRIER barrier =
        CD3DX12_RESOURCE_BARRIER::Transition(depth.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    List->ResourceBarrier(1, &barrier);
    // BeginTarget binds slot 0 with no depth view, so the first drawBoth runs without depth.
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = BeginTarget(target.Get(), kBlueF);
    const D3D12_CPU_DESCRIPTOR_HANDLE dsv = Dsv();
    ClearDriverLog();
    // Red at 0.5 from the full-screen quad, then green at 0.7 with the same pipeline and its LESS
    // test.
    auto drawBoth = [&] {
        BindCommon(pipeline.Get(), kRedF, nearView);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        List->DrawInstanced(4, 1, 0, 0);
        List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
        List->IASetVertexBuffers(0, 1, &farView);
        List->DrawInstanced(4, 1, 0, 0);
    };
    drawBoth();
    std::vector<uint8_t> texels = ReadTarget(target.Get());
    // Without a view the green quad, drawn last, covers the red.
    EXPECT_EQ(Pixel(texels, 3, 3), kGreen);
    EXPECT_EQ(Pixel(texels, 12, 12), kGreen);

    const D3D12_RESOURCE_BARRIER back =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &back);
    // With the view cleared to 0.6: 0.5 < 0.6 passes and writes 0.5, then 0.7 < 0.5 fails, so red
    // stays.
    List->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 0.6f, 0, 0, nullptr);
    List->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
    drawBoth();
    texels = ReadTarget(target.Get());
    EXPECT_EQ(Pixel(texels, 3, 3), kRed);
    EXPECT_EQ(Pixel(texels, 12, 12), kRed);

    const FDriverLog& log = GetDriverLog();
    EXPECT_EQ(log.Mismatches, std::vector<std::string>{});
    // Two UNDEFINED entries from the drawBoth without a view, then two D32_SFLOAT from the one
    // with the D32 view.
    EXPECT_EQ(log.DepthFormats,
        (std::vector<VkFormat>{VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT}));
}

// One texel of an RGBA16F storage image read in a pixel shader, with the storage format the module
// declares to the driver checked.
TEST_F(D3D12Graphics, APixelShaderReadsAStorageImageThroughTheFormatOfItsView)
{
    // The texel (1, 0, 1, 0) of an RGBA16F view, swizzled to (0, 1, 0, 1): green. Read through
    // a declared R32f it would be (1, 0, 0, 1), swizzled blue.
    const char* source = R"(
RWTexture2D<float4> Source : register(u0);
float4 main(float4 position : SV_Position) : SV_Target { return Source[uint2(0, 0)].yzwx; }
)";
    TCom<ID3DBlob> pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "ps_5_0", pixelShader));
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateUavTableSignature(1, signature));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.pRootSignature = signature.Get();
    desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));

    TCom<ID3D12Resource> image, staging, target, vertices;
    *image.Put() = CreateTexture(
        CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 1, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS));
    const uint16_t texel[4] = {0x3C00, 0x0000, 0x3C00, 0x0000}; // 1, 0, 1, 0
    // A 1 x 1 footprint with a 256-byte row pitch, the alignment Direct3D 12 needs for copies from
    // buffers; the staging data is padded to match.
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 1, 1, 256}};
    std::vector<uint8_t> padded(256, 0);
    std::memcpy(padded.data(), texel, sizeof(texel));
    *staging.Put() = CreateUploadBuffer(padded.data(), padded.size());
    const CD3DX12_TEXTURE_COPY_LOCATION dst(image.Get(), 0), src(staging.Get(), footprint);
    List->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    TCom<ID3D12DescriptorHeap> heap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, true, heap));
    // A null UAV desc takes the texture's own format, RGBA16F.
    Device->CreateUnorderedAccessView(image.Get(), nullptr, nullptr, heap->GetCPUDescriptorHandleForHeapStart());
    const D3D12_RESOURCE_BARRIER toUav =
        CD3DX12_RESOURCE_BARRIER::Transition(image.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    List->ResourceBarrier(1, &toUav);

    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    // Cleared red, so a draw that never ran leaves red instead of green.
    BeginTarget(target.Get(), kRedF);
    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    List->SetDescriptorHeaps(1, heaps);
    // The log then holds only what this draw produced.
    ClearDriverLog();
    BindPipeline(pipeline.Get(), signature.Get(), vertexView);
    List->SetGraphicsRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    EXPECT_EQ(Pixel(texels, 3, 3), kGreen);
    EXPECT_EQ(Pixel(texels, 12, 12), kGreen);
    // The expected declared format depends on the device: Unknown when it can read storage images
    // without a format, Rgba16f otherwise.
    const bool readsWithoutFormat = static_cast<FD3D12Device*>(Device.Get())->bStorageReadWithoutFormat;
    EXPECT_EQ(GetDriverLog().StorageFormats,
        (std::vector<std::vector<uint32_t>>{{readsWithoutFormat ? SpirvImageFormat::Unknown : SpirvImageFormat::Rgba16f}}));
    EXPECT_EQ(GetDriverLog().Mismatches, std::vector<std::string>{});
}

// Every extended storage format case read by a pixel shader from an image and from a typed buffer,
// the words read compared and the declared formats logged.
TEST_F(D3D12Graphics, APixelShaderReadsExtendedStorageFormatsWithTheirCapability)
{
    // The compute case of D3D12StorageFormats in a pixel shader: an image and a typed buffer
    // without a format read through views of the formats StorageImageExtendedFormats covers,
    // stored as bits into a raw buffer, with the validation layer watching the modules.
    using namespace ExtendedStorageFormats;
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateUavTableSignature(3, signature));
    // One pipeline per element kind, 'f', 'i' and 'u', made before the cases; ElementOf picks one
    // per case.
    std::map<char, TCom<ID3D12PipelineState>> pipelines;
    for (char element : {'f', 'i', 'u'})
    {
        TCom<ID3DBlob> pixelShader;
        ASSERT_NO_FATAL_FAILURE(Compile(ReadingShader(element, true).c_str(), "ps_5_0", pixelShader));
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
        desc.pRootSignature = signature.Get();
        desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
        // pipelines[element] creates the map entry that CreatePipeline then fills.
        ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipelines[element]));
    }
    TCom<ID3D12Resource> target, vertices;
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    // Cleared red once; every case draws into it, and it is read once at the end.
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = BeginTarget(target.Get(), kRedF);
    TCom<ID3D12DescriptorHeap> heap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 3, true, heap));
    const UINT increment = Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // Handle of heap slot index: UAVs 0, 1 and 2 are the image, the typed buffer and the raw
    // output.
    auto cpu = [&](UINT index) { return CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), index, increment); };
    for (const FCase& test : Cases())
    {
        SCOPED_TRACE(test.Name);
        const std::vector<uint8_t> texel = PackTexel(test);
        TCom<ID3D12Resource> image, buffer, output, staging;
        *image.Put() = CreateTexture(CD3DX12_RESOURCE_DESC::Tex2D(test.Format, 1, 1, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS));
        *buffer.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 256, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
        *output.Put() = CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 32, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
        // The texel at the start of a 256-byte row for the image, and at 256 for the buffer.
        std::vector<uint8_t> padded(512, 0);
        // Bytes from 0 hold the texel for the image copy (row pitch 256), bytes from 256 the same
        // texel for the buffer copy.
        std::memcpy(padded.data(), texel.data(), texel.size());
        std::memcpy(padded.data() + 256, texel.data(), texel.size());
        *staging.Put() = CreateUploadBuffer(padded.data(), padded.size());
        const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0, {test.Format, 1, 1, 1, 256}};
        const CD3DX12_TEXTURE_COPY_LOCATION dst(image.Get(), 0), src(staging.Get(), footprint);
        List->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        // 256 bytes from offset 256 of the staging buffer: the texel and its zero padding.
        List->CopyBufferRegion(buffer.Get(), 0, staging.Get(), 256, 256);
        const D3D12_RESOURCE_BARRIER toUav[2] = {
            CD3DX12_RESOURCE_BARRIER::Transition(image.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS),
            CD3DX12_RESOURCE_BARRIER::Transition(buffer.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS)};
        List->ResourceBarrier(2, toUav);
        Device->CreateUnorderedAccessView(image.Get(), nullptr, nullptr, cpu(0));
        const D3D12_UNORDERED_ACCESS_VIEW_DESC typed = BufferUavDesc(test.Format, 4), raw = BufferUavDesc(DXGI_FORMAT_R32_TYPELESS, 8);
        Device->CreateUnorderedAccessView(buffer.Get(), nullptr, &typed, cpu(1));
        Device->CreateUnorderedAccessView(output.Get(), nullptr, &raw, cpu(2));
        ID3D12DescriptorHeap* heaps[] = {heap.Get()};
        List->SetDescriptorHeaps(1, heaps);
        // Each read back resets the list, and with it the targets bound.
        List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        ClearDriverLog();
        // The pipeline for this case's element kind, with the three-UAV signature.
        BindPipeline(pipelines[ElementOf(test)].Get(), signature.Get(), vertexView);
        List->SetGraphicsRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        List->DrawInstanced(4, 1, 0, 0);

        // Eight words: 0..3 from the image and 4..7 from the typed buffer; an empty string from
        // CompareRead is a pass.
        const std::vector<uint8_t> bytes = ReadBuffer(output.Get(), 32);
        uint32_t words[8];
        std::memcpy(words, bytes.data(), sizeof(words));
        EXPECT_EQ(CompareRead(test, words), "") << "the image";
        EXPECT_EQ(CompareRead(test, words + 4), "") << "the typed buffer";
        const bool readsWithoutFormat = static_cast<FD3D12Device*>(Device.Get())->bStorageReadWithoutFormat;
        const uint32_t declared = readsWithoutFormat ? SpirvImageFormat::Unknown : test.Spirv;
        // Two storage formats in one module, for the image and the typed buffer: Unknown when the
        // device reads without a format, else the case's own.
        EXPECT_EQ(GetDriverLog().StorageFormats, (std::vector<std::vector<uint32_t>>{{declared, declared}}));
        EXPECT_EQ(GetDriverLog().Mismatches, std::vector<std::string>{});
    }
    // The target, cleared red and drawn by every case, is expected green at its centre.
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 8, 8), kGreen);
}

// A pixel shader writing a storage image and two targets, drawn with only the first target bound.
TEST_F(D3D12Graphics, APixelShaderWritingAStorageImageDrawsWithItsSecondTargetUnbound)
{
    // A storage image only written needs no format on either driver, in the pipeline made at
    // creation and in the variant for a pass that leaves the second target unbound.
    const char* source = R"(
RWTexture2D<float4> Marks : register(u0);
struct FOutput { float4 First : SV_Target0; float4 Second : SV_Target1; };
FOutput main(float4 position : SV_Position)
{
    Marks[uint2(position.xy)] = float4(1, 0, 0, 1);
    FOutput o;
    o.First = float4(0, 1, 0, 1);
    o.Second = float4(0, 0, 1, 1);
    return o;
}
)";
    TCom<ID3DBlob> pixelShader;
    ASSERT_NO_FATAL_FAILURE(Compile(source, "ps_5_0", pixelShader));
    TCom<ID3D12RootSignature> signature;
    ASSERT_NO_FATAL_FAILURE(CreateUavTableSignature(1, signature));
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.pRootSignature = signature.Get();
    desc.PS = {pixelShader->GetBufferPointer(), pixelShader->GetBufferSize()};
    desc.NumRenderTargets = 2;
    // Target 1 is declared, but BeginTarget binds only slot 0.
    desc.RTVFormats[1] = DXGI_FORMAT_R8G8B8A8_UNORM;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));

    // marks is RGBA8 with unordered access and no render-target use: the shader writes red into
    // each covered pixel's own texel.
    TCom<ID3D12Resource> marks, target, vertices;
    *marks.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    TCom<ID3D12DescriptorHeap> heap;
    ASSERT_NO_FATAL_FAILURE(CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, true, heap));
    Device->CreateUnorderedAccessView(marks.Get(), nullptr, nullptr, heap->GetCPUDescriptorHandleForHeapStart());
    const D3D12_RESOURCE_BARRIER toUav =
        CD3DX12_RESOURCE_BARRIER::Transition(marks.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    List->ResourceBarrier(1, &toUav);
    *target.Put() = CreateColourTarget();
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = FullScreenQuad(vertexView);
    // Cleared red, so green shows the draw wrote target 0.
    BeginTarget(target.Get(), kRedF);
    ID3D12DescriptorHeap* heaps[] = {heap.Get()};
    List->SetDescriptorHeaps(1, heaps);
    ClearDriverLog();
    BindPipeline(pipeline.Get(), signature.Get(), vertexView);
    List->SetGraphicsRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->DrawInstanced(4, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    EXPECT_EQ(Pixel(texels, 3, 3), kGreen);
    EXPECT_EQ(Pixel(texels, 12, 12), kGreen);
    const D3D12_RESOURCE_BARRIER toCopy =
        CD3DX12_RESOURCE_BARRIER::Transition(marks.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
    List->ResourceBarrier(1, &toCopy);
    const std::vector<uint8_t> marked = ReadSubresource(marks.Get(), 0);
    // Every pixel is covered, so both corners hold the red the shader stored.
    EXPECT_EQ(Pixel(marked, 0, 0), kRed);
    EXPECT_EQ(Pixel(marked, 15, 15), kRed);
    // One storage format, Unknown, whatever bStorageReadWithoutFormat says, since the image is
    // never read.
    EXPECT_EQ(GetDriverLog().StorageFormats, (std::vector<std::vector<uint32_t>>{{SpirvImageFormat::Unknown}}));
    EXPECT_EQ(GetDriverLog().Mismatches, std::vector<std::string>{});
}
