// The interface ids of the reflection interfaces: the DirectX-Guids library does not carry
// them, so they are defined here, once for the program.

#include <wsl/winadapter.h>
#include <directx/d3dcommon.h>

#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
	EXTERN_C const GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }
#include <directx/d3d12shader.h>
