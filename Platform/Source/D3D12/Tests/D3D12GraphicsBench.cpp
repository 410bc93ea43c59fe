// Cost of recording and submitting 10,000 draws with state changes (pipeline, vertex
// buffer, root constants, viewport and scissor alternate) through the layer, beside the
// same work written directly on Vulkan with dynamic rendering, on the same Vulkan device.

#include "D3D12BenchSupport.h"

#include <directx/d3dx12.h>

#include "D3D12/D3D12SpirvRewrite.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Draws per recorded list on each side; every iteration changes all the state the header names, so
// one recording makes 10,000 pipeline binds and as many constant, vertex-buffer, viewport and
// scissor updates.
constexpr int kDraws = 10000;
// Width and height of the square R8G8B8A8 target on both sides; odd draws shrink viewport and
// scissor to 64 - 16 = 48, so these really change from one draw to the next.
constexpr uint32_t kTargetSize = 64;

// Passes the two-float POSITION through with z 0.5; the layer side feeds it from an R32G32_FLOAT
// input element, the Vulkan side from an R32G32_SFLOAT attribute at the location the shader
// container reports.
const char* kVertexShader = R"(
float4 main(float2 position : POSITION) : SV_Position { return float4(position, 0.5, 1.0); }
)";
// Outputs the four floats of b0. The layer fills b0 from four root constants; the Vulkan side
// rewrites the block into a 16-byte push-constant range, so both sides record the same 16 bytes
// per draw.
const char* kPixelShader = R"(
cbuffer Colour : register(b0) { float4 Colour; };
float4 main() : SV_Target { return Colour; }
)";

// Two small triangles, one per vertex buffer.
const float kTriangles[2][6] = {{-1, 1, 0, 1, -1, 0}, {0, 0, 1, 0, 0, -1}};
// Chosen per draw by parity; 16 bytes each, the size of both the root-constant parameter and the
// push-constant range.
const float kColours[2][4] = {{1, 0, 0, 1}, {0, 0.5f, 1, 0.5f}};

// Layer side: owns the heap, root signature, pipelines, target and vertex buffer it creates and
// releases them in its destructor; Record uses only these and the List and Allocator of its base.
struct FLayerGraphics : FLayerBenchQueue
{
    ID3D12DescriptorHeap* RtvHeap = nullptr;
    ID3D12RootSignature* Signature = nullptr;
    // Index 0 draws without blending, index 1 with source-alpha blending; Record picks one by draw
    // parity.
    ID3D12PipelineState* Pipelines[2] = {};
    ID3D12Resource* Target = nullptr;
    ID3D12Resource* Vertices = nullptr;
    // Both views lie in the one upload buffer Vertices: view i starts i * 24 bytes in (one
    // triangle of three 8-byte vertices) and spans 24 bytes.
    D3D12_VERTEX_BUFFER_VIEW Views[2] = {};

    // Driver threads off here and on the Vulkan side, so both contexts run with the same
    // EBenchDriverThreads setting.
    FLayerGraphics() : FLayerBenchQueue(EBenchDriverThreads::Off)
    {
        // One non-shader-visible RTV slot is enough: Record binds only the heap start.
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        Device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&RtvHeap));
        const CD3DX12_HEAP_PROPERTIES defaultHeap(D3D12_HEAP_TYPE_DEFAULT);
        const CD3DX12_RESOURCE_DESC targetDesc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, kTargetSize, kTargetSize, 1, 1, 1,
            0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
        // The target is created already in RENDER_TARGET, so Record needs no barrier; the Vulkan
        // side gets the same by one layout transition during construction.
        BenchRequire(Device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &targetDesc, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr,
                    IID_ID3D12Resource, reinterpret_cast<void**>(&Target)) == S_OK,
            "render target");
        Device->CreateRenderTargetView(Target, nullptr, RtvHeap->GetCPUDescriptorHandleForHeapStart());
        const CD3DX12_HEAP_PROPERTIES uploadHeap(D3D12_HEAP_TYPE_UPLOAD);
        // One 48-byte buffer holds both triangles: sizeof(kTriangles) is 2 * 6 floats.
        const CD3DX12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(sizeof(kTriangles));
        Device->CreateCommittedResource(&uploadHeap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
            IID_ID3D12Resource, reinterpret_cast<void**>(&Vertices));
        void* mapped = nullptr;
        // The upload buffer stays mapped; it is filled once here and only read by the GPU
        // afterwards.
        Vertices->Map(0, nullptr, &mapped);
        std::memcpy(mapped, kTriangles, sizeof(kTriangles));
        // Example: view 1 gets the buffer address + 24, size 24 and stride 8, so its first vertex
        // reads floats 6 and 7, the point (0, 0).
        for (int i = 0; i < 2; ++i)
            Views[i] = {Vertices->GetGPUVirtualAddress() + i * sizeof(kTriangles[0]), sizeof(kTriangles[0]), 8};

        CD3DX12_ROOT_PARAMETER1 parameter;
        // Four 32-bit constants at b0 in space 0, visible to the pixel stage alone; Record writes
        // them through root parameter 0.
        parameter.InitAsConstants(4, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        // The input-assembler flag lets the pipelines below use an input layout with this root
        // signature.
        rootDesc.Init_1_1(1, &parameter, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
        ID3DBlob* blob = nullptr;
        // Serialization is checked here; the creation that follows is not.
        BenchRequire(D3DX12SerializeVersionedRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_1, &blob, nullptr) == S_OK, "root signature");
        Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
            reinterpret_cast<void**>(&Signature));
        blob->Release();

        // The bytecode is needed only until both pipelines exist, and is released at the end of
        // the constructor.
        ID3DBlob* vs = BenchCompile(kVertexShader, "vs_5_0");
        ID3DBlob* ps = BenchCompile(kPixelShader, "ps_5_0");
        // POSITION 0 as two floats at offset 0 of slot 0, matching the 8-byte stride of Views.
        const D3D12_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = Signature;
        desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
        desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
        desc.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
        // All samples enabled; with a single-sample target only bit 0 matters.
        desc.SampleMask = UINT_MAX;
        desc.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
        // Culling off, so winding never hides a triangle; the Vulkan rasterization state's zero
        // cull mode matches this.
        desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
        desc.InputLayout = {&element, 1};
        desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        desc.NumRenderTargets = 1;
        desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        // The same desc creates both pipelines with only BlendEnable differing; the factors set on
        // each pass take effect only when blending is on.
        for (int i = 0; i < 2; ++i)
        {
            // The second pipeline blends.
            desc.BlendState.RenderTarget[0].BlendEnable = i == 1;
            desc.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_SRC_ALPHA;
            desc.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
            BenchRequire(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, reinterpret_cast<void**>(&Pipelines[i])) == S_OK,
                "graphics pipeline");
        }
        vs->Release();
        ps->Release();
    }

    // Release comes from the bench support; pipelines go before the root signature and resources,
    // the heap last.
    ~FLayerGraphics() { Release({Pipelines[0], Pipelines[1], Signature, Vertices, Target, RtvHeap}); }

    // Rebuilds the whole list on each call: reset, bind the shared state once, record 10,000 draws
    // alternating between two complete sets of state, then close.
    void Record()
    {
        // Direct3D 12 allows an allocator reset only once the GPU has finished the commands
        // recorded from it, so callers must have waited on the previous submission; the list reset
        // onto it follows.
        Allocator->Reset();
        // No initial pipeline: each draw sets its own with SetPipelineState.
        List->Reset(Allocator, nullptr);
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = RtvHeap->GetCPUDescriptorHandleForHeapStart();
        // Target, root signature and topology are the same for every draw, so they are set once
        // outside the loop.
        List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        List->SetGraphicsRootSignature(Signature);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        for (int i = 0; i < kDraws; ++i)
        {
            // 0 for even draws, 1 for odd ones; it indexes Pipelines, kColours and Views alike.
            const int odd = i & 1;
            // Even draws: 64; odd draws: 64 - 16 = 48.
            const float size = float(kTargetSize - 16 * odd);
            const D3D12_VIEWPORT viewport{0, 0, size, size, 0, 1};
            const D3D12_RECT scissor{0, 0, LONG(size), LONG(size)};
            List->SetPipelineState(Pipelines[odd]);
            List->SetGraphicsRoot32BitConstants(0, 4, kColours[odd], 0);
            List->IASetVertexBuffers(0, 1, &Views[odd]);
            List->RSSetViewports(1, &viewport);
            List->RSSetScissorRects(1, &scissor);
            // Three vertices, one instance: one triangle from the view just bound.
            List->DrawInstanced(3, 1, 0, 0);
        }
        List->Close();
    }
};

// Direct Vulkan side: the same target size, shaders, vertex data, pipelines and per-draw state,
// recorded with dynamic rendering instead of a render pass; Record uses Commands and BeginCommands
// of its base.
struct FDirectGraphics : FVulkanBenchQueue
{
    VkImage Image = VK_NULL_HANDLE;
    VkImageView View = VK_NULL_HANDLE;
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    VkPipeline Pipelines[2] = {};

    FDirectGraphics() : FVulkanBenchQueue(EBenchDriverThreads::Off)
    {
        VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        imageInfo.extent = {kTargetSize, kTargetSize, 1};
        // One mip and one layer; the fields left zero give optimal tiling and an UNDEFINED initial
        // layout.
        imageInfo.mipLevels = imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        vkCreateImage(Device, &imageInfo, nullptr, &Image);
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(Device, Image, &requirements);
        // Allocate comes from the bench support; the image sits in device-local memory as the
        // layer's default-heap target does.
        vkBindImageMemory(Device, Image, Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);
        VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        viewInfo.image = Image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCreateImageView(Device, &viewInfo, nullptr, &View);

        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = sizeof(kTriangles);
        bufferInfo.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
        vkCreateBuffer(Device, &bufferInfo, nullptr, &Buffer);
        vkGetBufferMemoryRequirements(Device, Buffer, &requirements);
        // Host-visible and coherent, so the memcpy below needs no flush, like the layer's upload
        // heap.
        VkDeviceMemory bufferMemory = Allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        vkBindBufferMemory(Device, Buffer, bufferMemory, 0);
        void* mapped = nullptr;
        // The memory stays mapped, as on the layer side; it is written once here.
        vkMapMemory(Device, bufferMemory, 0, VK_WHOLE_SIZE, 0, &mapped);
        std::memcpy(mapped, kTriangles, sizeof(kTriangles));

        // The same shaders, the colour block moved to push constants as the layer does.
        FShaderContainer vs, ps;
        ID3DBlob* vsCode = BenchCompile(kVertexShader, "vs_5_0");
        ID3DBlob* psCode = BenchCompile(kPixelShader, "ps_5_0");
        BenchRequire(ParseShaderContainer(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), vs) &&
                ParseShaderContainer(psCode->GetBufferPointer(), psCode->GetBufferSize(), ps) && ps.Resources.size() == 1,
            "shader containers");
        vsCode->Release();
        psCode->Release();
        // A copy, so the container's own SPIR-V stays as compiled.
        std::vector<uint32_t> psSpirv = ps.Spirv;
        // Rewrites the uniform block at the set and binding of the pixel shader's one resource
        // into push constants; the check above that ps.Resources holds exactly one entry makes
        // index 0 that block.
        BenchRequire(MoveUniformBlockToPushConstants(psSpirv, ps.Resources[0].VulkanSet, ps.Resources[0].VulkanBinding), "push constants");
        // 16 bytes for the four floats of kColours, fragment stage only, matching the layer's four
        // pixel-visible root constants.
        const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
        VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &range;
        vkCreatePipelineLayout(Device, &layoutInfo, nullptr, &Layout);

        VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        // Module comes from the bench support; both modules are destroyed once the pipelines
        // exist, which Vulkan allows.
        stages[0].module = Module(vs.Spirv);
        stages[0].pName = vs.EntryPoint.c_str();
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = Module(psSpirv);
        stages[1].pName = ps.EntryPoint.c_str();
        const VkVertexInputBindingDescription binding{0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
        // The location comes from the vertex shader's container rather than a fixed 0, as the
        // compiled SPIR-V assigns it.
        const VkVertexInputAttributeDescription attribute{vs.Inputs[0].VulkanLocation, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        vertexInput.vertexBindingDescriptionCount = 1;
        vertexInput.pVertexBindingDescriptions = &binding;
        vertexInput.vertexAttributeDescriptionCount = 1;
        vertexInput.pVertexAttributeDescriptions = &attribute;
        VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        // Counts only: viewport and scissor are dynamic and given per draw in Record.
        viewport.viewportCount = viewport.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // Zero-initialized: depth and stencil tests off, and dynamic rendering declares no depth
        // format.
        VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
        VkPipelineColorBlendAttachmentState blendAttachment{};
        // All four channel bits: R, G, B and A are written.
        blendAttachment.colorWriteMask = 0xF;
        blendAttachment.srcColorBlendFactor = blendAttachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blendAttachment.dstColorBlendFactor = blendAttachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;
        // Viewport and scissor are the only dynamic states; pipeline, blend and vertex layout stay
        // fixed per pipeline, as in the layer's pipeline state objects.
        const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dynamics;
        const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
        // Dynamic rendering: the pipeline declares only its colour format, and Record begins
        // rendering on the image view with no render pass or framebuffer.
        VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &format;
        VkGraphicsPipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        pipelineInfo.pNext = &rendering;
        pipelineInfo.stageCount = 2;
        pipelineInfo.pStages = stages;
        pipelineInfo.pVertexInputState = &vertexInput;
        pipelineInfo.pInputAssemblyState = &inputAssembly;
        pipelineInfo.pViewportState = &viewport;
        pipelineInfo.pRasterizationState = &raster;
        pipelineInfo.pMultisampleState = &multisample;
        pipelineInfo.pDepthStencilState = &depth;
        pipelineInfo.pColorBlendState = &blend;
        pipelineInfo.pDynamicState = &dynamic;
        pipelineInfo.layout = Layout;
        // Index 1 blends, matching Pipelines[1] on the layer side.
        for (int i = 0; i < 2; ++i)
        {
            blendAttachment.blendEnable = i == 1;
            BenchRequire(vkCreateGraphicsPipelines(Device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &Pipelines[i]) == VK_SUCCESS,
                "graphics pipeline");
        }
        vkDestroyShaderModule(Device, stages[0].module, nullptr);
        vkDestroyShaderModule(Device, stages[1].module, nullptr);

        // The image starts in the layout the recorded passes use.
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        vkBeginCommandBuffer(Commands, &begin);
        // The zero oldLayout is UNDEFINED, so the contents are dropped once; after this single
        // submission the image stays in GENERAL, the layout Record's attachment names, so no
        // barrier is needed per record.
        VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barrier.image = Image;
        barrier.subresourceRange = viewInfo.subresourceRange;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &barrier;
        vkCmdPipelineBarrier2(Commands, &dependency);
        vkEndCommandBuffer(Commands);
        // Blocks until the transition has run, so the first Record starts from GENERAL.
        SubmitAndWait();
    }

    ~FDirectGraphics()
    {
        // Waits for all submitted work before destroying objects it may still use.
        vkDeviceWaitIdle(Device);
        for (VkPipeline pipeline : Pipelines)
            vkDestroyPipeline(Device, pipeline, nullptr);
        vkDestroyPipelineLayout(Device, Layout, nullptr);
        vkDestroyBuffer(Device, Buffer, nullptr);
        vkDestroyImageView(Device, View, nullptr);
        vkDestroyImage(Device, Image, nullptr);
    }

    // Records one rendering scope around the 10,000 draws and ends the command buffer; submission
    // is left to the caller.
    void Record()
    {
        BeginCommands();
        VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        attachment.imageView = View;
        attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        // LOAD and STORE keep the previous contents, so nothing is cleared per record, as on the
        // layer side which issues no clear.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea = {{0, 0}, {kTargetSize, kTargetSize}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &attachment;
        vkCmdBeginRendering(Commands, &rendering);
        for (int i = 0; i < kDraws; ++i)
        {
            const int odd = i & 1;
            const float size = float(kTargetSize - 16 * odd);
            // A negative height with y at the bottom flips the y axis so clip-space +y points up
            // as in Direct3D 12; a draw of size 48 covers rows 0 to 47 either way.
            const VkViewport viewport{0, size, size, -size, 0, 1};
            const VkRect2D scissor{{0, 0}, {uint32_t(size), uint32_t(size)}};
            // 0 for even draws, 24 bytes for odd ones: the same offsets as the layer's two views,
            // into one buffer.
            const VkDeviceSize offset = VkDeviceSize(odd) * sizeof(kTriangles[0]);
            vkCmdBindPipeline(Commands, VK_PIPELINE_BIND_POINT_GRAPHICS, Pipelines[odd]);
            // The same 16 bytes as the layer's root constants, written to the range the rewritten
            // pixel shader reads.
            vkCmdPushConstants(Commands, Layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, kColours[odd]);
            vkCmdBindVertexBuffers(Commands, 0, 1, &Buffer, &offset);
            vkCmdSetViewport(Commands, 0, 1, &viewport);
            vkCmdSetScissor(Commands, 0, 1, &scissor);
            vkCmdDraw(Commands, 3, 1, 0, 0);
        }
        vkCmdEndRendering(Commands);
        vkEndCommandBuffer(Commands);
    }

};

// Both benchmarks run the layer context and the direct Vulkan context through BenchPair; they
// differ only in the timing policy passed, FRecordAndSubmitTime here and FRecordTime below.
void BM_DrawRecordAndSubmit(benchmark::State& state)
{
    BenchPair(state, BenchContext<FLayerGraphics>(), BenchContext<FDirectGraphics>(), FRecordAndSubmitTime());
}
void BM_DrawRecord(benchmark::State& state) { BenchPair(state, BenchContext<FLayerGraphics>(), BenchContext<FDirectGraphics>(), FRecordTime()); }

BENCHMARK(BM_DrawRecordAndSubmit)->Apply(Repeated);
BENCHMARK(BM_DrawRecord)->Apply(Repeated);
} // namespace
