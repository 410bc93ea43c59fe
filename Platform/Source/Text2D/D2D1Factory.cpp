/*
 * Provides the factory and device behind D2D1CreateFactory. The factory's CreateDevice makes a
 * device, and the device's CreateDeviceContext makes the context that does the drawing. Each of
 * these objects keeps a reference to the factory that made it. The device also holds the optional
 * graphics device it was given.
 */
#include "Text2D/D2D1Objects.h"

namespace
{
class FD2D1Device final : public TD2D1Resource<ID2D1Device2>
{
public:
    FD2D1Device(ID2D1Factory* factory, IUnknown* graphicsDevice) : TD2D1Resource(factory), GraphicsDevice(graphicsDevice)
    {
        if (GraphicsDevice)
            GraphicsDevice->AddRef();
    }
    ~FD2D1Device() override { Text2DSafeRelease(GraphicsDevice); }

    HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext2** deviceContext) override
    {
        if (!deviceContext)
            return E_INVALIDARG;
        *deviceContext = new FD2D1DeviceContext(Factory, this);
        return S_OK;
    }

private:
    IUnknown* GraphicsDevice;
};

class FD2D1Factory final : public TText2DObject<ID2D1Factory3>
{
public:
    HRESULT CreateDevice(IUnknown* graphicsDevice, ID2D1Device2** d2dDevice) override
    {
        if (!d2dDevice)
            return E_INVALIDARG;
        *d2dDevice = new FD2D1Device(this, graphicsDevice);
        return S_OK;
    }
};
} // namespace

HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE factoryType, const D2D1_FACTORY_OPTIONS* factoryOptions,
                          ID2D1Factory3** factory)
{
    if (!factory)
        return E_INVALIDARG;
    *factory = nullptr;
    // Only the single-threaded and multi-threaded factory types are accepted.
    if (factoryType != D2D1_FACTORY_TYPE_SINGLE_THREADED && factoryType != D2D1_FACTORY_TYPE_MULTI_THREADED)
        return E_INVALIDARG;
    *factory = new FD2D1Factory();
    return S_OK;
}
