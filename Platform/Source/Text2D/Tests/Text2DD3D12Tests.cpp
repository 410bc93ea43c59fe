// 2D drawing onto Direct3D 12 textures of the layer through the D3D11On12 stand-in, checked
// by reading the texture back with the layer's own copy.

#include "D3D12/D3D12Layer.h"
#include "Text2D/D3D11On12.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace
{
// Nulls the pointer after releasing it, so TearDown can run after a partly finished SetUp, or
// after a helper has already released an object, without releasing anything twice.
template <class T>
void SafeRelease(T*& object)
{
    if (object)
    {
        object->Release();
        object = nullptr;
    }
}

// The layer keeps images in the GENERAL layout by design, which the validation layer reports
// as a performance warning on every copy; anything else fails the test.
void FailOnValidationMessage(const char* message, void*)
{
    // ADD_FAILURE records a non-fatal failure, so the test keeps running and every other
    // validation message is reported.
    if (!std::strstr(message, "Validation Performance Warning"))
        ADD_FAILURE() << "Vulkan validation: " << message;
}

// SetUp builds a D3D12 device with one direct queue, one allocator, one command list and one
// fence, then a 64x32 texture filled with blue, then the D3D11On12 and Direct2D chain ending in a
// red brush. Every helper reuses the same allocator and list, and Execute waits for the fence, so
// each GPU copy finishes before the next one is recorded.
class FText2DOnD3D12Test : public ::testing::Test
{
protected:
    // Test coordinates depend on these sizes. For example, (63, 31) is the bottom-right pixel.
    static constexpr UINT Width = 64;
    static constexpr UINT Height = 32;

    void SetUp() override
    {
        // The copies of the 2D side must be valid Vulkan work too.
        FD3D12LayerOptions options;
        // Options are set before the device is created. TearDown resets them to the defaults so
        // they do not carry over into other tests.
        options.bEnableValidation = true;
        options.OnValidationMessage = FailOnValidationMessage;
        SetD3D12LayerOptions(options);
        ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_1, IID_ID3D12Device, reinterpret_cast<void**>(&Device)),
                  S_OK);
        D3D12_COMMAND_QUEUE_DESC queueDesc{};
        queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
        ASSERT_EQ(Device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&Queue)), S_OK);
        ASSERT_EQ(Device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                 reinterpret_cast<void**>(&Allocator)),
                  S_OK);
        ASSERT_EQ(Device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator, nullptr,
                                            IID_ID3D12GraphicsCommandList, reinterpret_cast<void**>(&List)),
                  S_OK);
        // Command lists are created open. Closing it here lets FillTexture and ReadTexture start
        // with Allocator->Reset and List->Reset, which need a closed list.
        ASSERT_EQ(List->Close(), S_OK);
        ASSERT_EQ(Device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&Fence)), S_OK);

        // A render-target texture as the engine makes one for 2D drawing, filled with blue.
        ASSERT_NO_FATAL_FAILURE(UseTexture(DXGI_FORMAT_R8G8B8A8_UNORM));
        // In R8G8B8A8 the bytes are red, green, blue, alpha, so this fills the texture with opaque
        // blue.
        FillTexture(0, 0, 255, 255);

        // The BGRA support flag is the one Direct2D interop expects. The queue is passed as a
        // one-element array of IUnknown pointers.
        ASSERT_EQ(D3D11On12CreateDevice(Device, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                        reinterpret_cast<IUnknown* const*>(&Queue), 1, 0, &Device11, &Context11, nullptr),
                  S_OK);
        ASSERT_EQ(Device11->QueryInterface(IID_PPV_ARGS(&On12)), S_OK);
        ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, nullptr, &Factory), S_OK);
        ASSERT_EQ(Factory->CreateDevice(On12, &Device2D), S_OK);
        ASSERT_EQ(Device2D->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &Context), S_OK);
        // The first two tests draw with this red brush; the blending test replaces its colour.
        const D2D1_COLOR_F red{1.0f, 0.0f, 0.0f, 1.0f};
        ASSERT_EQ(Context->CreateSolidColorBrush(&red, nullptr, &Brush), S_OK);
    }

    // Whatever the test or the 2D side made and did not release keeps a factory or the
    // device alive: that fails the test.
    void TearDown() override
    {
        SafeRelease(Brush);
        SafeRelease(Context);
        SafeRelease(Device2D);
        if (Factory)
        {
            // std::exchange clears the member before Release, so the factory pointer is never left
            // pointing at a released object.
            EXPECT_EQ(std::exchange(Factory, nullptr)->Release(), 0u) << "objects of the Direct2D factory are still alive";
        }
        SafeRelease(On12);
        SafeRelease(Context11);
        SafeRelease(Device11);
        SafeRelease(Texture);
        SafeRelease(Fence);
        SafeRelease(List);
        SafeRelease(Allocator);
        SafeRelease(Queue);
        if (Device)
        {
            EXPECT_EQ(std::exchange(Device, nullptr)->Release(), 0u) << "objects of the device are still alive at the end of the test";
        }
        SetD3D12LayerOptions(FD3D12LayerOptions{});
    }

    // Replaces any earlier texture. The texture is created in RENDER_TARGET state, which matches
    // the states Wrap declares. An ASSERT failure here only returns from this helper, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void UseTexture(DXGI_FORMAT format)
    {
        SafeRelease(Texture);
        D3D12_HEAP_PROPERTIES heap{};
        heap.Type = D3D12_HEAP_TYPE_DEFAULT;
        D3D12_RESOURCE_DESC desc{};
        desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        desc.Width = Width;
        desc.Height = Height;
        desc.DepthOrArraySize = 1;
        desc.MipLevels = 1;
        desc.Format = format;
        desc.SampleDesc.Count = 1;
        desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        ASSERT_EQ(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                                  nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&Texture)),
                  S_OK);
    }

    // Closes and submits the list, signals the next fence value, then spins with sched_yield until
    // the GPU reaches that value. It returns false if closing or signalling fails. The list must
    // have been reset and recorded before each call.
    bool Execute()
    {
        if (FAILED(List->Close()))
            return false;
        ID3D12CommandList* lists[] = {List};
        Queue->ExecuteCommandLists(1, lists);
        if (FAILED(Queue->Signal(Fence, ++FenceValue)))
            return false;
        while (Fence->GetCompletedValue() < FenceValue)
            sched_yield();
        return true;
    }

    // Upload heaps must start in GENERIC_READ and readback heaps in COPY_DEST. On failure it
    // records a non-fatal failure and returns null.
    ID3D12Resource* MakeBuffer(D3D12_HEAP_TYPE type, UINT64 size)
    {
        D3D12_HEAP_PROPERTIES heap{};
        heap.Type = type;
        D3D12_RESOURCE_DESC bufferDesc{};
        bufferDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
        bufferDesc.Width = size;
        bufferDesc.Height = 1;
        bufferDesc.DepthOrArraySize = 1;
        bufferDesc.MipLevels = 1;
        bufferDesc.SampleDesc.Count = 1;
        bufferDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        ID3D12Resource* buffer = nullptr;
        EXPECT_EQ(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                                  type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ
                                                                                 : D3D12_RESOURCE_STATE_COPY_DEST,
                                                  nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&buffer)),
                  S_OK);
        return buffer;
    }

    // Fills the texture with one colour, copied in by the layer.
    void FillTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        // The bytes are written in the order given whatever the format, so for B8G8R8A8 the first
        // byte is blue.
        FillTexture([&](UINT, UINT, uint8_t* p) { p[0] = r, p[1] = g, p[2] = b, p[3] = a; });
    }

    // Fills the texture with the bytes pixel(x, y, bytes) gives.
    void FillTexture(const std::function<void(UINT, UINT, uint8_t*)>& pixel)
    {
        const D3D12_RESOURCE_DESC desc = Texture->GetDesc();
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        UINT64 total = 0;
        // Rows in the buffer are RowPitch bytes apart, which may exceed Width * 4, so each pixel
        // is addressed through the footprint's offset and pitch.
        Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
        ID3D12Resource* buffer = MakeBuffer(D3D12_HEAP_TYPE_UPLOAD, total);
        ASSERT_NE(buffer, nullptr);
        void* mapped = nullptr;
        ASSERT_EQ(buffer->Map(0, nullptr, &mapped), S_OK);
        for (UINT y = 0; y < Height; ++y)
            for (UINT x = 0; x < Width; ++x)
                pixel(x, y, static_cast<uint8_t*>(mapped) + footprint.Offset + y * footprint.Footprint.RowPitch + x * 4);
        buffer->Unmap(0, nullptr);
        // Resetting the allocator is allowed here because Execute waited for all earlier work on
        // it.
        ASSERT_EQ(Allocator->Reset(), S_OK);
        ASSERT_EQ(List->Reset(Allocator, nullptr), S_OK);
        D3D12_TEXTURE_COPY_LOCATION destination{};
        destination.pResource = Texture;
        destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource = buffer;
        source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        source.PlacedFootprint = footprint;
        // A null source box copies the whole subresource.
        List->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        EXPECT_TRUE(Execute());
        // Released only after Execute has waited for the copy that reads from it.
        buffer->Release();
    }

    // The texture's pixels, copied out by the layer.
    std::vector<uint8_t> ReadTexture()
    {
        const D3D12_RESOURCE_DESC desc = Texture->GetDesc();
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
        UINT64 total = 0;
        Device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
        // The result is tightly packed at Width * 4 bytes per row. It stays all zero if the buffer
        // or the map fails, so pixel checks then fail instead of reading bad memory.
        std::vector<uint8_t> pixels(Width * Height * 4);
        ID3D12Resource* buffer = MakeBuffer(D3D12_HEAP_TYPE_READBACK, total);
        if (!buffer)
            return pixels;
        EXPECT_EQ(Allocator->Reset(), S_OK);
        EXPECT_EQ(List->Reset(Allocator, nullptr), S_OK);
        D3D12_TEXTURE_COPY_LOCATION source{};
        source.pResource = Texture;
        source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        D3D12_TEXTURE_COPY_LOCATION destination{};
        destination.pResource = buffer;
        destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        destination.PlacedFootprint = footprint;
        List->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        EXPECT_TRUE(Execute());
        void* mapped = nullptr;
        EXPECT_EQ(buffer->Map(0, nullptr, &mapped), S_OK);
        if (mapped)
        {
            for (UINT y = 0; y < Height; ++y)
                std::memcpy(pixels.data() + y * Width * 4,
                            static_cast<const uint8_t*>(mapped) + footprint.Offset + y * footprint.Footprint.RowPitch,
                            Width * 4);
            buffer->Unmap(0, nullptr);
        }
        buffer->Release();
        return pixels;
    }

    // Wraps the texture as the engine does for a texture shared with 2D.
    ID3D11Resource* Wrap()
    {
        // The fields are bind flags, misc flags, CPU access flags and structure stride.
        const D3D11_RESOURCE_FLAGS flags{D3D11_BIND_RENDER_TARGET, D3D11_RESOURCE_MISC_SHARED, 0, 0};
        ID3D11Resource* wrapped = nullptr;
        // The in and out states are both RENDER_TARGET, the state the texture was created in.
        EXPECT_EQ(On12->CreateWrappedResource(Texture, &flags, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                              D3D12_RESOURCE_STATE_RENDER_TARGET, IID_PPV_ARGS(&wrapped)),
                  S_OK);
        return wrapped;
    }

    ID2D1Bitmap1* TargetOf(ID3D11Resource* wrapped)
    {
        IText2DSurface* surface = nullptr;
        EXPECT_EQ(wrapped->QueryInterface(IID_PPV_ARGS(&surface)), S_OK);
        if (!surface)
            return nullptr;
        // DXGI_FORMAT_UNKNOWN takes the format from the surface; the first test checks that it
        // comes out as R8G8B8A8.
        const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(
            D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
            D2D1::PixelFormat(DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_PREMULTIPLIED));
        ID2D1Bitmap1* bitmap = nullptr;
        EXPECT_EQ(Context->CreateBitmapFromSurface(surface, &properties, &bitmap), S_OK);
        surface->Release();
        return bitmap;
    }

    ID3D12Device* Device = nullptr;
    ID3D12CommandQueue* Queue = nullptr;
    ID3D12CommandAllocator* Allocator = nullptr;
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12Fence* Fence = nullptr;
    // Incremented before each Signal, so each wait targets a value the fence has not reached yet.
    UINT64 FenceValue = 0;
    ID3D12Resource* Texture = nullptr;
    ID3D11Device* Device11 = nullptr;
    ID3D11DeviceContext* Context11 = nullptr;
    ID3D11On12Device* On12 = nullptr;
    ID2D1Factory3* Factory = nullptr;
    ID2D1Device2* Device2D = nullptr;
    ID2D1DeviceContext2* Context = nullptr;
    ID2D1SolidColorBrush* Brush = nullptr;
};

// Draws a red rectangle covering x 8 to 24 and y 4 to 24 exclusive of 12. Pixel (10, 6) lies
// inside it; (30, 6), (10, 20) and the corners (0, 0) and (63, 31) lie outside and must stay blue.
TEST_F(FText2DOnD3D12Test, DrawingReachesTheTextureOverItsContents)
{
    ID3D11Resource* wrapped = Wrap();
    ASSERT_NE(wrapped, nullptr);
    ID2D1Bitmap1* target = TargetOf(wrapped);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetPixelSize().width, Width);
    EXPECT_EQ(target->GetPixelFormat().format, DXGI_FORMAT_R8G8B8A8_UNORM);

    // The wrapped texture is acquired before drawing and released after EndDraw, then Flush
    // submits the D3D11 side's work before the readback.
    On12->AcquireWrappedResources(&wrapped, 1);
    Context->SetTarget(target);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(8.0f, 4.0f, 24.0f, 12.0f);
    Context->FillRectangle(&rect, Brush);
    EXPECT_EQ(Context->EndDraw(), S_OK);
    Context->SetTarget(nullptr);
    On12->ReleaseWrappedResources(&wrapped, 1);
    Context11->Flush();

    const std::vector<uint8_t> pixels = ReadTexture();
    auto at = [&](UINT x, UINT y) { return pixels.data() + (y * Width + x) * 4; };
    const uint8_t* red = at(10, 6);
    EXPECT_TRUE(red[0] == 255 && red[1] == 0 && red[2] == 0 && red[3] == 255)
        << int(red[0]) << " " << int(red[1]) << " " << int(red[2]) << " " << int(red[3]);
    for (auto [x, y] : {std::pair<UINT, UINT>{0, 0}, {30, 6}, {10, 20}, {63, 31}})
    {
        const uint8_t* blue = at(x, y);
        EXPECT_TRUE(blue[0] == 0 && blue[1] == 0 && blue[2] == 255 && blue[3] == 255) << x << "," << y;
    }
    target->Release();
    wrapped->Release();
}

// Draws without acquiring the wrapped texture: EndDraw must fail and the texture must keep its
// contents.
TEST_F(FText2DOnD3D12Test, PixelsMoveOnlyWhileAcquired)
{
    ID3D11Resource* wrapped = Wrap();
    ASSERT_NE(wrapped, nullptr);
    ID2D1Bitmap1* target = TargetOf(wrapped);
    ASSERT_NE(target, nullptr);
    Context->SetTarget(target);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 64.0f, 32.0f);
    Context->FillRectangle(&rect, Brush);
    EXPECT_EQ(Context->EndDraw(), E_FAIL);
    Context->SetTarget(nullptr);
    const std::vector<uint8_t> pixels = ReadTexture();
    // Byte 0 is red and byte 2 is blue of the first pixel.
    EXPECT_TRUE(pixels[0] == 0 && pixels[2] == 255); // still the blue it was cleared to
    target->Release();
    wrapped->Release();
}

TEST_F(FText2DOnD3D12Test, OnlyFourByteTexturesAreWrapped)
{
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = 4;
    desc.Height = 4;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    // Eight bytes per pixel, so wrapping must fail with E_INVALIDARG and leave the out pointer
    // null.
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    desc.SampleDesc.Count = 1;
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    ID3D12Resource* wide = nullptr;
    ASSERT_EQ(Device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                              nullptr, IID_ID3D12Resource, reinterpret_cast<void**>(&wide)),
              S_OK);
    const D3D11_RESOURCE_FLAGS flags{D3D11_BIND_RENDER_TARGET, D3D11_RESOURCE_MISC_SHARED, 0, 0};
    ID3D11Resource* wrapped = nullptr;
    EXPECT_EQ(On12->CreateWrappedResource(wide, &flags, D3D12_RESOURCE_STATE_GENERIC_READ,
                                          D3D12_RESOURCE_STATE_RENDER_TARGET, IID_PPV_ARGS(&wrapped)),
              E_INVALIDARG);
    EXPECT_EQ(wrapped, nullptr);
    wide->Release();
}

// Half-transparent drawing over a texture of varied pixels, in each byte order and in sRGB
// (whose bytes the 2D side takes as they are): blended on the GPU, source-over with
// premultiplied alpha, without the texture being read back or uploaded whole.
TEST_F(FText2DOnD3D12Test, DrawingIsBlendedOntoTheTextureWithoutMovingItWhole)
{
    for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB})
    {
        SCOPED_TRACE(format);
        // Only B8G8R8A8 swaps the red and blue bytes; the sRGB format uses the same order as
        // R8G8B8A8.
        const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM;
        ASSERT_NO_FATAL_FAILURE(UseTexture(format));
        // Every pixel different; some with a colour above their alpha, as additive rendering
        // leaves them.
        auto original = [](UINT x, UINT y, uint8_t* p) {
            // Example: x = 63 and y = 0 gives red 252 with alpha 100, a colour above its alpha.
            // All values stay within a byte: 252, 248, 66 to 255, and 100 to 224.
            p[0] = static_cast<uint8_t>(x * 4), p[1] = static_cast<uint8_t>(y * 8), p[2] = static_cast<uint8_t>(255 - x * 3),
            p[3] = static_cast<uint8_t>(100 + y * 4);
        };
        // Filled before the counts are taken, so this upload is not counted against the draw.
        FillTexture(original);
        ID3D11Resource* wrapped = Wrap();
        ASSERT_NE(wrapped, nullptr);
        ID2D1Bitmap1* target = TargetOf(wrapped);
        ASSERT_NE(target, nullptr);
        FText2DTransferCounts before{};
        On12->GetTransferCounts(&before);

        // Premultiplied, the brush is whole bytes: 51, 102, 153 with alpha 153.
        const D2D1_COLOR_F color{1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 0.6f};
        Brush->SetColor(&color);
        On12->AcquireWrappedResources(&wrapped, 1);
        Context->SetTarget(target);
        Context->BeginDraw();
        const D2D1_RECT_F rect = D2D1::RectF(8.0f, 4.0f, 24.0f, 12.0f);
        Context->FillRectangle(&rect, Brush);
        EXPECT_EQ(Context->EndDraw(), S_OK);
        Context->SetTarget(nullptr);
        On12->ReleaseWrappedResources(&wrapped, 1);
        Context11->Flush();

        FText2DTransferCounts after{};
        On12->GetTransferCounts(&after);
        // The whole texture must never be copied in either direction. There must be exactly one
        // blend, covering at least the 16x8 rectangle and at most 20x12, which allows two pixels
        // of margin on each side.
        EXPECT_EQ(after.TextureReads - before.TextureReads, 0u);
        EXPECT_EQ(after.TextureWrites - before.TextureWrites, 0u);
        EXPECT_EQ(after.Blends - before.Blends, 1u);
        EXPECT_GE(after.BlendedPixels - before.BlendedPixels, 16u * 8u);
        EXPECT_LE(after.BlendedPixels - before.BlendedPixels, 20u * 12u);

        const std::vector<uint8_t> pixels = ReadTexture();
        // The brush premultiplied, in the texture's byte order.
        const double logical[4] = {color.r * color.a, color.g * color.a, color.b * color.a, color.a};
        // Reorders red and blue so that source[c] lines up with byte c of the texture.
        const double source[4] = {logical[bgra ? 2 : 0], logical[1], logical[bgra ? 0 : 2], logical[3]};
        int wrong = 0;
        for (UINT y = 0; y < Height; ++y)
            for (UINT x = 0; x < Width; ++x)
            {
                uint8_t was[4];
                original(x, y, was);
                const uint8_t* now = pixels.data() + (y * Width + x) * 4;
                const bool covered = x >= 8 && x < 24 && y >= 4 && y < 12;
                for (int c = 0; c < 4; ++c)
                {
                    // Example: pixel (8, 4) was {32, 32, 231, 116}. Its red byte should become 51
                    // + 32 * 0.4 = 63.8 and its alpha 153 + 116 * 0.4 = 199.4. Covered bytes may
                    // be off by 1; uncovered bytes must be exact.
                    const double expected = covered ? 255.0 * source[c] + was[c] * (1.0 - color.a) : was[c];
                    // wrong counts every mismatch, but only the first eight are reported.
                    if (std::fabs(now[c] - expected) > (covered ? 1.0 : 0.0) && ++wrong <= 8)
                        ADD_FAILURE() << x << "," << y << " byte " << c << ": " << int(now[c]) << ", expected " << expected;
                }
            }
        EXPECT_EQ(wrong, 0);
        target->Release();
        wrapped->Release();
    }
}
} // namespace
