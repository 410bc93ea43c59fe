// GPU time of one full-screen pass at 1600 x 900 (a textured quad, four bilinear taps of a
// 1600 x 900 picture) drawn through the layer, beside the same pass written directly on
// Vulkan on the same device: the same SPIR-V, formats and sizes, with its own pipeline,
// descriptor set and rendering, the images in their optimal layouts. Each side brackets
// the pass with two timestamps (Direct3D 12 timestamp queries, vkCmdWriteTimestamp2);
// lavapipe takes them when its rasteriser reaches them.

#include "D3D12BenchSupport.h"

#include <directx/d3dx12.h>

#include "ShaderCompiler/ShaderContainer.h"

#include <cstring>
#include <vector>

namespace
{
// Sets up two matching fixtures that each draw one full-screen quad, which samples a checkered
// gradient picture into a render target. One fixture goes through the layer's Direct3D 12
// interfaces and the other uses Vulkan directly. Each constructor creates the picture and target,
// uploads the picture and leaves it readable by the pixel shader, then builds the binding objects,
// the pipeline and a two-slot timestamp pool. Record rewrites the whole command list on every
// call, with a timestamp before and after the draw. GPUSeconds turns those two ticks into seconds.
// The Direct3D 12 readback is mapped without waiting, so that list must have finished before
// GPUSeconds runs.
constexpr uint32_t kWidth = 1600;
constexpr uint32_t kHeight = 900;

// No vertex buffer is used: SV_VertexID picks one of six corners, which form two triangles
// covering the unit square. UV (0,0) maps to clip (-1, 1), the top-left, and UV (1,1) maps to clip
// (1, -1), so v grows downward like the picture's rows.
const char* kVertexShader = R"(
struct FVertex { float4 Position : SV_Position; float2 UV : TEXCOORD0; };
static const float2 kCorners[6] = { float2(0, 0), float2(1, 0), float2(0, 1), float2(0, 1), float2(1, 0), float2(1, 1) };
FVertex main(uint id : SV_VertexID)
{
    FVertex vertex;
    vertex.UV = kCorners[id];
    vertex.Position = float4(vertex.UV.x * 2 - 1, 1 - vertex.UV.y * 2, 0, 1);
    return vertex;
}
)";
const char* kPixelShader = R"(
Texture2D<float4> Picture : register(t0);
SamplerState Linear : register(s0);
struct FVertex { float4 Position : SV_Position; float2 UV : TEXCOORD0; };
float4 main(FVertex vertex) : SV_Target
{
    const float2 texel = float2(1.0 / 1600.0, 1.0 / 900.0);
    float4 sum = Picture.Sample(Linear, vertex.UV + texel * float2(-1.5, -1.5));
    sum += Picture.Sample(Linear, vertex.UV + texel * float2(1.5, -1.5));
    sum += Picture.Sample(Linear, vertex.UV + texel * float2(-1.5, 1.5));
    sum += Picture.Sample(Linear, vertex.UV + texel * float2(1.5, 1.5));
    return sum * 0.25;
}
)";

// Gradients with a checker, so that neighbouring taps differ.
uint32_t PictureTexel(uint32_t x, uint32_t y)
{
    // Bit 0 of (x/8) xor (y/8) flips every 8 pixels. For example, x=8, y=0 gives 1 xor 0 = 1, so
    // that square gets 0x40 and its left neighbour gets 0.
    const uint32_t checker = ((x / 8) ^ (y / 8)) & 1 ? 0x40 : 0;
    // Packs R = x*255/1600, G = y*255/900, B = checker and A = 255, with R in the low byte. For
    // example, (800, 450) gives R 127 and G 127, and (100 xor 56) & 1 = 0, so the result is
    // 0xFF007F7F.
    return (x * 255 / kWidth) | ((y * 255 / kHeight) << 8) | (checker << 16) | 0xFF000000u;
}

// The Direct3D 12 fixture. It uses the base's Device, Queue, Allocator, List, SubmitAndWait and
// Release, and reuses its one list for both the upload and every recorded pass.
struct FLayerPass : FLayerBenchQueue
{
    ID3D12Resource* Picture = nullptr;
    ID3D12Resource* Target = nullptr;
    ID3D12DescriptorHeap* ShaderHeap = nullptr;
    ID3D12DescriptorHeap* TargetHeap = nullptr;
    ID3D12RootSignature* Signature = nullptr;
    ID3D12PipelineState* Pipeline = nullptr;
    ID3D12QueryHeap* Timestamps = nullptr;
    // Sixteen bytes in a readback heap that receive the two ticks resolved from Timestamps.
    ID3D12Resource* Readback = nullptr;
    // Ticks per second from the queue. The constructor requires it to be nonzero, so GPUSeconds
    // never divides by zero.
    UINT64 Frequency = 0;

    FLayerPass() : FLayerBenchQueue(EBenchDriverThreads::Default)
    {
        const CD3DX12_HEAP_PROPERTIES defaultHeap(D3D12_HEAP_TYPE_DEFAULT);
        const CD3DX12_RESOURCE_DESC pictureDesc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, 1, 1);
        // The picture is created in COPY_DEST, so the copy in UploadPicture needs no barrier
        // beforehand.
        BenchRequire(Device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &pictureDesc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                         IID_ID3D12Resource, reinterpret_cast<void**>(&Picture)) == S_OK,
            "picture");
        const CD3DX12_RESOURCE_DESC targetDesc =
            CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
        // The target is created in RENDER_TARGET and never leaves that state, so Record binds it
        // without barriers.
        BenchRequire(Device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &targetDesc, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr,
                         IID_ID3D12Resource, reinterpret_cast<void**>(&Target)) == S_OK,
            "target");
        // This needs Picture to exist already. It submits and waits, so the constructor blocks
        // until the copy is done.
        UploadPicture();

        // A single shader-visible slot holds the picture's SRV. Record binds this heap and points
        // root parameter 0 at its start.
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
        Device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&ShaderHeap));
        Device->CreateShaderResourceView(Picture, nullptr, ShaderHeap->GetCPUDescriptorHandleForHeapStart());
        // A separate non-shader-visible heap with one RTV slot for the target.
        heapDesc = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
        Device->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&TargetHeap));
        Device->CreateRenderTargetView(Target, nullptr, TargetHeap->GetCPUDescriptorHandleForHeapStart());

        // A table of one SRV at register t0, visible only to the pixel stage, matching Picture in
        // the pixel shader.
        CD3DX12_DESCRIPTOR_RANGE1 range;
        range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
        CD3DX12_ROOT_PARAMETER1 parameter;
        parameter.InitAsDescriptorTable(1, &range, D3D12_SHADER_VISIBILITY_PIXEL);
        // Static sampler s0: linear filtering and clamp addressing, so taps 1.5 texels beyond an
        // edge repeat the border texels. LOD bias is 0, anisotropy is 1, and the LOD range is 0 to
        // FLT_MAX; the ALWAYS comparison has no effect with a non-comparison filter.
        const CD3DX12_STATIC_SAMPLER_DESC sampler(0, D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
            D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, 0, 1, D3D12_COMPARISON_FUNC_ALWAYS,
            D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK, 0, D3D12_FLOAT32_MAX, D3D12_SHADER_VISIBILITY_PIXEL);
        CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc;
        rootDesc.Init_1_1(1, &parameter, 1, &sampler);
        ID3DBlob* blob = nullptr;
        // Serialization at version 1.1 is checked; a failure stops the benchmark before blob is
        // used.
        BenchRequire(D3DX12SerializeVersionedRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_1, &blob, nullptr) == S_OK, "root signature");
        Device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_ID3D12RootSignature,
            reinterpret_cast<void**>(&Signature));
        // The serialized blob is needed only until CreateRootSignature has copied it.
        blob->Release();

        // The same HLSL is compiled again for the Vulkan fixture, so both sides run the same
        // shader source.
        ID3DBlob* vs = BenchCompile(kVertexShader, "vs_5_0");
        ID3DBlob* ps = BenchCompile(kPixelShader, "ps_5_0");
        D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
        desc.pRootSignature = Signature;
        desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
        desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
        // Default blending writes all four channels unchanged.
        desc.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
        desc.SampleMask = UINT_MAX;
        desc.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
        // Culling is off, so the winding of the six corners does not matter.
        desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
        // Depth is off and no depth format is set; the pass has only the one colour target.
        desc.DepthStencilState.DepthEnable = FALSE;
        desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        desc.NumRenderTargets = 1;
        desc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        BenchRequire(Device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, reinterpret_cast<void**>(&Pipeline)) == S_OK,
            "graphics pipeline");
        vs->Release();
        ps->Release();

        // Two timestamp slots: 0 before the draw and 1 after it.
        const D3D12_QUERY_HEAP_DESC queryDesc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
        BenchRequire(Device->CreateQueryHeap(&queryDesc, IID_ID3D12QueryHeap, reinterpret_cast<void**>(&Timestamps)) == S_OK, "query heap");
        const CD3DX12_HEAP_PROPERTIES readbackHeap(D3D12_HEAP_TYPE_READBACK);
        // Room for two UINT64 ticks. Readback-heap resources must start in COPY_DEST, which is
        // also the state ResolveQueryData writes to.
        const CD3DX12_RESOURCE_DESC readbackDesc = CD3DX12_RESOURCE_DESC::Buffer(2 * sizeof(UINT64));
        Device->CreateCommittedResource(&readbackHeap, D3D12_HEAP_FLAG_NONE, &readbackDesc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
            IID_ID3D12Resource, reinterpret_cast<void**>(&Readback));
        BenchRequire(Queue->GetTimestampFrequency(&Frequency) == S_OK && Frequency, "timestamp frequency");
    }

    // Releases the objects in the reverse of their creation order.
    ~FLayerPass() { Release({Readback, Timestamps, Pipeline, Signature, TargetHeap, ShaderHeap, Target, Picture}); }

    // The picture through an upload buffer, then left for the pixel shader.
    void UploadPicture()
    {
        // GetCopyableFootprints gives the subresource offset and a row pitch aligned to 256 bytes.
        // Here 1600 * 4 = 6400 = 25 * 256, so the pitch is exactly 6400, but the loop uses
        // RowPitch so other widths also stay correct.
        const D3D12_RESOURCE_DESC desc = Picture->GetDesc();
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        UINT64 total = 0;
        Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
        const CD3DX12_HEAP_PROPERTIES uploadHeap(D3D12_HEAP_TYPE_UPLOAD);
        const CD3DX12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(total);
        ID3D12Resource* upload = nullptr;
        BenchRequire(Device->CreateCommittedResource(&uploadHeap, D3D12_HEAP_FLAG_NONE, &bufferDesc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                         IID_ID3D12Resource, reinterpret_cast<void**>(&upload)) == S_OK,
            "upload buffer");
        uint8_t* mapped = nullptr;
        upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped));
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
            {
                const uint32_t texel = PictureTexel(x, y);
                // Each texel goes to its row start (Offset plus y times RowPitch) plus 4 bytes per
                // column.
                std::memcpy(mapped + footprint.Offset + y * footprint.Footprint.RowPitch + x * 4, &texel, 4);
            }
        upload->Unmap(0, nullptr);
        // The allocator and list are shared with Record; both are reset before recording again.
        Allocator->Reset();
        List->Reset(Allocator, nullptr);
        const CD3DX12_TEXTURE_COPY_LOCATION dst(Picture, 0);
        const CD3DX12_TEXTURE_COPY_LOCATION src(upload, footprint);
        List->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        // After the copy, the picture moves to PIXEL_SHADER_RESOURCE and stays there for every
        // pass, so Record needs no barrier for it.
        const CD3DX12_RESOURCE_BARRIER barrier =
            CD3DX12_RESOURCE_BARRIER::Transition(Picture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        List->ResourceBarrier(1, &barrier);
        BenchRequire(List->Close() == S_OK, "upload list");
        // Waiting here is what allows the upload buffer to be released on the next line, after the
        // GPU has read it.
        SubmitAndWait();
        upload->Release();
    }

    // Records the whole pass into the shared list on each call. Timestamp 0 comes before any state
    // is set, and timestamp 1 follows the draw.
    void Record()
    {
        Allocator->Reset();
        List->Reset(Allocator, nullptr);
        // Timestamp queries use EndQuery alone; there is no matching BeginQuery.
        List->EndQuery(Timestamps, D3D12_QUERY_TYPE_TIMESTAMP, 0);
        const D3D12_CPU_DESCRIPTOR_HANDLE rtv = TargetHeap->GetCPUDescriptorHandleForHeapStart();
        List->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        ID3D12DescriptorHeap* heaps[] = {ShaderHeap};
        // The heap must be bound before SetGraphicsRootDescriptorTable, because the GPU handle
        // refers to the bound shader-visible heap.
        List->SetDescriptorHeaps(1, heaps);
        List->SetGraphicsRootSignature(Signature);
        List->SetGraphicsRootDescriptorTable(0, ShaderHeap->GetGPUDescriptorHandleForHeapStart());
        List->SetPipelineState(Pipeline);
        List->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        const D3D12_VIEWPORT viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
        const D3D12_RECT scissor{0, 0, LONG(kWidth), LONG(kHeight)};
        List->RSSetViewports(1, &viewport);
        List->RSSetScissorRects(1, &scissor);
        // Six vertices and no vertex buffer; the vertex shader builds each corner from its index.
        List->DrawInstanced(6, 1, 0, 0);
        List->EndQuery(Timestamps, D3D12_QUERY_TYPE_TIMESTAMP, 1);
        // Both ticks are copied into Readback at offset 0 within the same list, so they are ready
        // as soon as the list completes.
        List->ResolveQueryData(Timestamps, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, Readback, 0);
        BenchRequire(List->Close() == S_OK, "pass list");
    }

    // Subtracts tick 0 from tick 1 and divides by Frequency. For example, 2,500,000 ticks at
    // 1,000,000,000 per second gives 0.0025 s.
    double GPUSeconds()
    {
        UINT64* stamps = nullptr;
        // The read range covers exactly the two ticks.
        const D3D12_RANGE range{0, 2 * sizeof(UINT64)};
        Readback->Map(0, &range, reinterpret_cast<void**>(&stamps));
        const double seconds = double(stamps[1] - stamps[0]) / double(Frequency);
        // The null written range means the CPU wrote nothing to the buffer.
        Readback->Unmap(0, nullptr);
        return seconds;
    }
};

// The Vulkan fixture. It uses the base's Device, Allocate, BeginCommands, Commands, SubmitAndWait,
// Module and Layer, and reuses Commands for both the upload and each pass.
struct FDirectPass : FVulkanBenchQueue
{
    VkImage Picture = VK_NULL_HANDLE;
    VkImage Target = VK_NULL_HANDLE;
    VkImageView PictureView = VK_NULL_HANDLE;
    VkImageView TargetView = VK_NULL_HANDLE;
    VkSampler Sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout SetLayout = VK_NULL_HANDLE;
    VkDescriptorPool DescriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet Set = VK_NULL_HANDLE;
    VkPipelineLayout Layout = VK_NULL_HANDLE;
    VkPipeline Pipeline = VK_NULL_HANDLE;
    VkQueryPool Timestamps = VK_NULL_HANDLE;
    double Period = 0; // nanoseconds per tick

    // Creates a 1600 x 900 RGBA8 image with one mip and one layer, bound at offset 0 to
    // device-local memory, and writes a matching colour view into view. The zero-initialised
    // tiling is OPTIMAL and the initial layout is UNDEFINED, which is why UploadPicture
    // transitions both images from UNDEFINED.
    VkImage MakeImage(VkImageUsageFlags usage, VkImageView& view)
    {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.extent = {kWidth, kHeight, 1};
        info.mipLevels = info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.usage = usage;
        VkImage image = VK_NULL_HANDLE;
        BenchRequire(vkCreateImage(Device, &info, nullptr, &image) == VK_SUCCESS, "vkCreateImage");
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(Device, image, &requirements);
        vkBindImageMemory(Device, image, Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);
        VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        BenchRequire(vkCreateImageView(Device, &viewInfo, nullptr, &view) == VK_SUCCESS, "vkCreateImageView");
        return image;
    }

    FDirectPass() : FVulkanBenchQueue(EBenchDriverThreads::Default)
    {
        // The picture is sampled and receives the copy; the target is only ever a colour
        // attachment.
        Picture = MakeImage(VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, PictureView);
        Target = MakeImage(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, TargetView);
        // This must follow both MakeImage calls, since its barriers transition the picture and the
        // target.
        UploadPicture();

        // Mirrors the Direct3D 12 static sampler: linear filtering for min, mag and mip, with
        // clamp-to-edge on all axes. minLod is 0 from zero-init and maxLod is unclamped.
        VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
        samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        samplerInfo.maxLod = VK_LOD_CLAMP_NONE;
        vkCreateSampler(Device, &samplerInfo, nullptr, &Sampler);

        FShaderContainer vs, ps;
        ID3DBlob* vsCode = BenchCompile(kVertexShader, "vs_5_0");
        ID3DBlob* psCode = BenchCompile(kPixelShader, "ps_5_0");
        // Both containers must parse and MatchInputLocations must accept the pair; otherwise the
        // benchmark stops before any Vulkan object depends on them.
        BenchRequire(ParseShaderContainer(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), vs) &&
                ParseShaderContainer(psCode->GetBufferPointer(), psCode->GetBufferSize(), ps) && MatchInputLocations(vs, ps),
            "shader containers");
        vsCode->Release();
        psCode->Release();

        // The picture and the sampler where the pixel shader declares them.
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        // One write per binding, filled now but given dstSet only after the set is allocated.
        std::vector<VkWriteDescriptorSet> writes;
        // The layout named here must match the one UploadPicture leaves the picture in.
        const VkDescriptorImageInfo pictureInfo{VK_NULL_HANDLE, PictureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        // A sampler descriptor reads only the sampler, so the view and layout are unused.
        const VkDescriptorImageInfo samplerImageInfo{Sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        for (const FShaderResourceInfo& resource : ps.Resources)
        {
            // Only one set layout is built, so every pixel-shader resource has to sit in set 0.
            BenchRequire(resource.VulkanSet == 0, "pixel shader set");
            const VkDescriptorType type = VkDescriptorType(resource.VulkanDescriptorType);
            bindings.push_back(VkDescriptorSetLayoutBinding{resource.VulkanBinding, type, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            write.dstBinding = resource.VulkanBinding;
            write.descriptorCount = 1;
            write.descriptorType = type;
            // The sampler binding gets Sampler; every other descriptor type gets the picture view.
            write.pImageInfo = type == VK_DESCRIPTOR_TYPE_SAMPLER ? &samplerImageInfo : &pictureInfo;
            writes.push_back(write);
        }
        VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        setInfo.bindingCount = uint32_t(bindings.size());
        setInfo.pBindings = bindings.data();
        vkCreateDescriptorSetLayout(Device, &setInfo, nullptr, &SetLayout);
        // The pool holds one set with one sampled image and one sampler, the t0 and s0 of the
        // pixel shader.
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}, {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
        VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        poolInfo.maxSets = 1;
        poolInfo.poolSizeCount = 2;
        poolInfo.pPoolSizes = sizes;
        vkCreateDescriptorPool(Device, &poolInfo, nullptr, &DescriptorPool);
        VkDescriptorSetAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        allocateInfo.descriptorPool = DescriptorPool;
        allocateInfo.descriptorSetCount = 1;
        allocateInfo.pSetLayouts = &SetLayout;
        BenchRequire(vkAllocateDescriptorSets(Device, &allocateInfo, &Set) == VK_SUCCESS, "descriptor set");
        // The writes were built before the set existed, so their target set is filled in here.
        for (VkWriteDescriptorSet& write : writes)
            write.dstSet = Set;
        vkUpdateDescriptorSets(Device, uint32_t(writes.size()), writes.data(), 0, nullptr);
        VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &SetLayout;
        vkCreatePipelineLayout(Device, &layoutInfo, nullptr, &Layout);

        // pName points into the strings of vs and ps, which live until the constructor ends, past
        // pipeline creation.
        VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = Module(vs.Spirv);
        stages[0].pName = vs.EntryPoint.c_str();
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = Module(ps.Spirv);
        stages[1].pName = ps.EntryPoint.c_str();
        // The vertex input state is empty because positions come from the vertex index.
        VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        // One viewport and one scissor; their values are set dynamically in Record.
        viewport.viewportCount = viewport.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        // The zero-initialised fill mode and cull mode give solid triangles with no culling. A
        // line width of 1 is required without the wide-lines feature.
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // Zero-initialised depth state means no depth test and no depth write.
        VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
        VkPipelineColorBlendAttachmentState blendAttachment{};
        // 0xF enables writes to R, G, B and A, with blending off.
        blendAttachment.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;
        const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dynamics;
        const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
        // Dynamic rendering is used instead of a render pass; the format must match TargetView.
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
        BenchRequire(vkCreateGraphicsPipelines(Device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &Pipeline) == VK_SUCCESS,
            "graphics pipeline");
        // The shader modules are no longer needed once the pipeline has been created.
        vkDestroyShaderModule(Device, stages[0].module, nullptr);
        vkDestroyShaderModule(Device, stages[1].module, nullptr);

        VkQueryPoolCreateInfo queryInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = 2;
        vkCreateQueryPool(Device, &queryInfo, nullptr, &Timestamps);
        // The device limit gives nanoseconds per tick, which GPUSeconds multiplies by.
        Period = Layer->Properties.limits.timestampPeriod;
    }

    ~FDirectPass()
    {
        // Waits until no submitted work can still use the objects destroyed below.
        vkDeviceWaitIdle(Device);
        vkDestroyQueryPool(Device, Timestamps, nullptr);
        vkDestroyPipeline(Device, Pipeline, nullptr);
        vkDestroyPipelineLayout(Device, Layout, nullptr);
        vkDestroyDescriptorPool(Device, DescriptorPool, nullptr);
        vkDestroyDescriptorSetLayout(Device, SetLayout, nullptr);
        vkDestroySampler(Device, Sampler, nullptr);
        vkDestroyImageView(Device, TargetView, nullptr);
        vkDestroyImageView(Device, PictureView, nullptr);
        vkDestroyImage(Device, Target, nullptr);
        vkDestroyImage(Device, Picture, nullptr);
    }

    // The picture from a staging buffer, then in the layout the pass reads; the target in the
    // layout the pass writes.
    void UploadPicture()
    {
        // The staging buffer is tightly packed: 1600 * 900 * 4 = 5,760,000 bytes. The copy
        // region's zero row length and height mean rows are read back-to-back, matching y*kWidth+x
        // below.
        VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferInfo.size = VkDeviceSize(kWidth) * kHeight * 4;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VkBuffer staging = VK_NULL_HANDLE;
        vkCreateBuffer(Device, &bufferInfo, nullptr, &staging);
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(Device, staging, &requirements);
        // Host-coherent memory makes the writes visible without a flush.
        const VkDeviceMemory memory = Allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        vkBindBufferMemory(Device, staging, memory, 0);
        uint32_t* texels = nullptr;
        vkMapMemory(Device, memory, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&texels));
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                texels[y * kWidth + x] = PictureTexel(x, y);
        vkUnmapMemory(Device, memory);

        BeginCommands();
        // The oldLayout and source masks are zero, i.e. UNDEFINED with no prior access, so earlier
        // contents are discarded. That is fine: the picture is overwritten and the target is fully
        // redrawn by every pass.
        VkImageMemoryBarrier2 barriers[2] = {{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}, {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}};
        barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
        barriers[0].dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barriers[0].newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barriers[0].image = Picture;
        barriers[0].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // The target moves to COLOR_ATTACHMENT_OPTIMAL once and stays there; Record renders in
        // that layout without a barrier.
        barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        barriers[1].dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        barriers[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barriers[1].image = Target;
        barriers[1].subresourceRange = barriers[0].subresourceRange;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 2;
        dependency.pImageMemoryBarriers = barriers;
        vkCmdPipelineBarrier2(Commands, &dependency);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kWidth, kHeight, 1};
        vkCmdCopyBufferToImage(Commands, staging, Picture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // Barrier 0 is reused to make the copy's writes visible to sampled reads in the fragment
        // stage and to move the picture to SHADER_READ_ONLY_OPTIMAL.
        barriers[0].srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
        barriers[0].srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
        barriers[0].dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
        barriers[0].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barriers[0].newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        // Only the picture's barrier is submitted the second time.
        dependency.imageMemoryBarrierCount = 1;
        vkCmdPipelineBarrier2(Commands, &dependency);
        vkEndCommandBuffer(Commands);
        // Waiting lets the staging buffer be destroyed right after, since the copy has finished.
        SubmitAndWait();
        vkDestroyBuffer(Device, staging, nullptr);
    }

    // Re-records the pass into Commands on each call. It needs no barriers, because both images
    // already sit in the layouts the pass uses.
    void Record()
    {
        BeginCommands();
        // The two queries are reset inside the command buffer before they are written again, as
        // Vulkan requires on each reuse.
        vkCmdResetQueryPool(Commands, Timestamps, 0, 2);
        // With ALL_COMMANDS, this tick is taken once earlier work has completed; the second tick
        // likewise waits for the draw.
        vkCmdWriteTimestamp2(Commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, Timestamps, 0);
        VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        attachment.imageView = TargetView;
        attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Every pixel is written: what the target held does not matter.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        // STORE keeps the drawn pixels in the target.
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea = {{0, 0}, {kWidth, kHeight}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &attachment;
        vkCmdBeginRendering(Commands, &rendering);
        vkCmdBindPipeline(Commands, VK_PIPELINE_BIND_POINT_GRAPHICS, Pipeline);
        // Binds the single set at index 0, matching the set-0 requirement checked in the
        // constructor.
        vkCmdBindDescriptorSets(Commands, VK_PIPELINE_BIND_POINT_GRAPHICS, Layout, 0, 1, &Set, 0, nullptr);
        const VkViewport viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
        const VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
        vkCmdSetViewport(Commands, 0, 1, &viewport);
        vkCmdSetScissor(Commands, 0, 1, &scissor);
        vkCmdDraw(Commands, 6, 1, 0, 0);
        vkCmdEndRendering(Commands);
        // Unlike the Direct3D 12 side, nothing copies the ticks out; GPUSeconds fetches them from
        // the pool.
        vkCmdWriteTimestamp2(Commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, Timestamps, 1);
        vkEndCommandBuffer(Commands);
    }

    // WAIT_BIT blocks until both queries have results, which are read as 64-bit values with an
    // 8-byte stride. The tick difference times Period gives nanoseconds; for example, 2,000,000
    // ticks with a Period of 1.0 gives 0.002 s.
    double GPUSeconds()
    {
        uint64_t stamps[2] = {};
        vkGetQueryPoolResults(Device, Timestamps, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
        return double(stamps[1] - stamps[0]) * Period * 1e-9;
    }
};

// Runs both fixtures under one benchmark state, each measured with FGPUTime.
void BM_PassGPUTime(benchmark::State& state) { BenchPair(state, BenchContext<FLayerPass>(), BenchContext<FDirectPass>(), FGPUTime()); }

BENCHMARK(BM_PassGPUTime)->Apply(Repeated);
} // namespace
