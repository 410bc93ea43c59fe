#include "D3D12TestDevice.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr UINT kSize = 16;

struct FVertex
{
    float X, Y, Z;
};

// Draws with a position-only vertex shader and a pixel shader that outputs the root
// constants (colour in b0, a second colour for dual-source blending).
const char* kVertexShader = R"(
float4 main(float3 position : POSITION) : SV_Position { return float4(position, 1.0); }
)";
const char* kPixelShader = R"(
cbuffer Colour : register(b0) { float4 Colour; };
float4 main() : SV_Target { return Colour; }
)";

class D3D12Graphics : public FD3D12Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FD3D12Test::SetUp());
        D3D12_DESCRIPTOR_HEAP_DESC rtvHeap{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        ASSERT_EQ(Device->CreateDescriptorHeap(&rtvHeap, IID_ID3D12DescriptorHeap, RtvHeap.PutVoid()), S_OK);
        D3D12_DESCRIPTOR_HEAP_DESC dsvHeap{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        ASSERT_EQ(Device->CreateDescriptorHeap(&dsvHeap, IID_ID3D12DescriptorHeap, DsvHeap.PutVoid()), S_OK);
        ASSERT_NO_FATAL_FAILURE(Compile(kVertexShader, "vs_5_0", VertexShader));
        ASSERT_NO_FATAL_FAILURE(Compile(kPixelShader, "ps_5_0", PixelShader));

        CD3DX12_ROOT_PARAMETER1 parameter;
        parameter.InitAsConstants(8, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
        ASSERT_NO_FATAL_FAILURE(CreateRootSignature(rootDesc, Signature));
    }

    void TearDown() override
    {
        Signature.Reset();
        VertexShader.Reset();
        PixelShader.Reset();
        RtvHeap.Reset();
        DsvHeap.Reset();
        FD3D12Test::TearDown();
    }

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
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = Signature.Get();
        desc.VS = {VertexShader->GetBufferPointer(), VertexShader->GetBufferSize()};
        desc.PS = {PixelShader->GetBufferPointer(), PixelShader->GetBufferSize()};
        desc.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
        desc.SampleMask = UINT_MAX;
        desc.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
        desc.DepthStencilState = CD3DX12_DEPTH_STENCIL_DESC(D3D12_DEFAULT);
        desc.DepthStencilState.DepthEnable = FALSE;
        desc.InputLayout = {InputElements, 1};
        desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        desc.NumRenderTargets = 1;
        desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        return desc;
    }

    void CreatePipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, TCom<ID3D12PipelineState>& pipeline)
    {
        ASSERT_EQ(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, pipeline.PutVoid()), S_OK);
    }

    ID3D12Resource* CreateTarget(DXGI_FORMAT format, UINT samples = 1, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)
    {
        D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(format, kSize, kSize, 1, 1, samples, 0, flags);
        return CreateTexture(desc);
    }

    D3D12_CPU_DESCRIPTOR_HANDLE Rtv(UINT index)
    {
        D3D12_CPU_DESCRIPTOR_HANDLE handle = RtvHeap->GetCPUDescriptorHandleForHeapStart();
        handle.ptr += SIZE_T(index) * Device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
        return handle;
    }

    D3D12_CPU_DESCRIPTOR_HANDLE Dsv() { return DsvHeap->GetCPUDescriptorHandleForHeapStart(); }

    ID3D12Resource* VertexBuffer(const std::vector<FVertex>& vertices, D3D12_VERTEX_BUFFER_VIEW& view)
    {
        ID3D12Resource* buffer = CreateUploadBuffer(vertices.data(), vertices.size() * sizeof(FVertex));
        view = {buffer->GetGPUVirtualAddress(), UINT(vertices.size() * sizeof(FVertex)), sizeof(FVertex)};
        return buffer;
    }

    // Binds the state every draw of the tests shares.
    void BindCommon(ID3D12PipelineState* pipeline, const float colour[4], const D3D12_VERTEX_BUFFER_VIEW& vertices)
    {
        List->SetPipelineState(pipeline);
        List->SetGraphicsRootSignature(Signature.Get());
        List->SetGraphicsRoot32BitConstants(0, 4, colour, 0);
        const D3D12_VIEWPORT viewport{0, 0, float(kSize), float(kSize), 0, 1};
        const D3D12_RECT scissor{0, 0, LONG(kSize), LONG(kSize)};
        List->RSSetViewports(1, &viewport);
        List->RSSetScissorRects(1, &scissor);
        List->IASetVertexBuffers(0, 1, &vertices);
    }

    // The texels of an R8G8B8A8 target (RENDER_TARGET state on entry).
    std::vector<uint8_t> ReadTarget(ID3D12Resource* target)
    {
        D3D12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
        List->ResourceBarrier(1, &barrier);
        return ReadSubresource(target, 0);
    }

    static uint32_t Pixel(const std::vector<uint8_t>& texels, UINT x, UINT y)
    {
        uint32_t value;
        std::memcpy(&value, &texels[(size_t(y) * kSize + x) * 4], 4);
        return value;
    }

    D3D12_INPUT_ELEMENT_DESC InputElements[1] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
    TCom<ID3D12DescriptorHeap> RtvHeap;
    TCom<ID3D12DescriptorHeap> DsvHeap;
    TCom<ID3DBlob> VertexShader;
    TCom<ID3DBlob> PixelShader;
    TCom<ID3D12RootSignature> Signature;
};

constexpr uint32_t kRed = 0xFF0000FFu;   // R8G8B8A8 bytes read as a little-endian word
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;
const float kRedF[4] = {1, 0, 0, 1};
const float kGreenF[4] = {0, 1, 0, 1};
const float kBlueF[4] = {0, 0, 1, 1};
} // namespace

TEST_F(D3D12Graphics, IndexedTriangleCoversItsPixelsAndLeavesTheClearColour)
{
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(PipelineDesc(), pipeline));
    TCom<ID3D12Resource> target, vertices, indices;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    Device->CreateRenderTargetView(target.Get(), nullptr, Rtv(0));
    // Vertex 0 is never indexed. The triangle fills the top half's upper-left corner: clockwise
    // on screen, so it is a front face under the default culling.
    D3D12_VERTEX_BUFFER_VIEW vertexView;
    *vertices.Put() = VertexBuffer({{5, 5, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, 0, 0.5f}}, vertexView);
    const uint16_t indexData[3] = {1, 2, 3};
    *indices.Put() = CreateUploadBuffer(indexData, sizeof(indexData));
    const D3D12_INDEX_BUFFER_VIEW indexView{indices->GetGPUVirtualAddress(), sizeof(indexData), DXGI_FORMAT_R16_UINT};

    D3D12_RESOURCE_BARRIER barrier =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &barrier);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0);
    List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    BindCommon(pipeline.Get(), kRedF, vertexView);
    List->IASetIndexBuffer(&indexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawIndexedInstanced(3, 1, 0, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());

    EXPECT_EQ(Pixel(texels, 0, 0), kRed);
    EXPECT_EQ(Pixel(texels, 2, 2), kRed);
    EXPECT_EQ(Pixel(texels, 12, 1), kRed);
    EXPECT_EQ(Pixel(texels, 1, 6), kRed);
    // Below the diagonal and in the bottom half: the clear colour.
    EXPECT_EQ(Pixel(texels, 14, 6), kBlue);
    EXPECT_EQ(Pixel(texels, 1, 12), kBlue);
    EXPECT_EQ(Pixel(texels, 15, 15), kBlue);

    // Counter-clockwise winding is culled.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    TCom<ID3D12PipelineState> front;
    desc.RasterizerState.FrontCounterClockwise = TRUE;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, front));
    barrier = CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &barrier);
    List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    BindCommon(front.Get(), kGreenF, vertexView);
    List->IASetIndexBuffer(&indexView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawIndexedInstanced(3, 1, 0, 0, 0);
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 2, 2), kBlue);
}

TEST_F(D3D12Graphics, DepthTestKeepsNearerSurfaces)
{
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.DepthStencilState.DepthEnable = TRUE;
    desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
    desc.DSVFormat = DXGI_FORMAT_D32_FLOAT;
    TCom<ID3D12PipelineState> pipeline;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, pipeline));
    TCom<ID3D12Resource> target, depth, vertices;
    *target.Put() = CreateTarget(DXGI_FORMAT_R8G8B8A8_UNORM);
    *depth.Put() = CreateTarget(DXGI_FORMAT_D32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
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
    List->ResourceBarrier(2, barriers);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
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
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->IASetVertexBuffers(0, 1, &secondView);
    List->DrawInstanced(6, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    EXPECT_EQ(Pixel(texels, 2, 8), kRed);
    EXPECT_EQ(Pixel(texels, 13, 8), kGreen);

    // Without the depth test the second draw covers everything.
    desc.DepthStencilState.DepthEnable = FALSE;
    TCom<ID3D12PipelineState> noDepth;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, noDepth));
    D3D12_RESOURCE_BARRIER back =
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    List->ResourceBarrier(1, &back);
    List->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
    BindCommon(noDepth.Get(), kGreenF, secondView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    List->DrawInstanced(6, 1, 0, 0);
    EXPECT_EQ(Pixel(ReadTarget(target.Get()), 2, 8), kGreen);
}

TEST_F(D3D12Graphics, StencilTestDrawsOnlyWhereTheMaskWasWritten)
{
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = PipelineDesc();
    desc.DSVFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.DepthStencilState.StencilEnable = TRUE;
    desc.DepthStencilState.FrontFace = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_REPLACE, D3D12_COMPARISON_FUNC_ALWAYS};
    desc.DepthStencilState.BackFace = desc.DepthStencilState.FrontFace;
    desc.BlendState.RenderTarget[0].RenderTargetWriteMask = 0; // the mask pass writes stencil only
    TCom<ID3D12PipelineState> mask, test;
    ASSERT_NO_FATAL_FAILURE(CreatePipeline(desc, mask));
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
    *full.Put() = VertexBuffer({{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}}, fullView);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = Rtv(0), dsv = Dsv();
    D3D12_RESOURCE_BARRIER barriers[2] = {
        CD3DX12_RESOURCE_BARRIER::Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET),
        CD3DX12_RESOURCE_BARRIER::Transition(depth.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_DEPTH_WRITE)};
    List->ResourceBarrier(2, barriers);
    List->ClearRenderTargetView(rtv, kBlueF, 0, nullptr);
    List->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
    List->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
    // The mask quad writes reference 3 on the left half.
    BindCommon(mask.Get(), kRedF, leftView);
    List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    List->OMSetStencilRef(3);
    List->DrawInstanced(4, 1, 0, 0);
    List->SetPipelineState(test.Get());
    List->IASetVertexBuffers(0, 1, &fullView);
    List->SetGraphicsRoot32BitConstants(0, 4, kGreenF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    // A reference that matches nothing draws nothing.
    List->OMSetStencilRef(2);
    List->SetGraphicsRoot32BitConstants(0, 4, kRedF, 0);
    List->DrawInstanced(4, 1, 0, 0);
    const std::vector<uint8_t> texels = ReadTarget(target.Get());
    EXPECT_EQ(Pixel(texels, 3, 3), kGreen);
    EXPECT_EQ(Pixel(texels, 6, 12), kGreen);
    EXPECT_EQ(Pixel(texels, 10, 3), kBlue);
    EXPECT_EQ(Pixel(texels, 14, 14), kBlue);
}
