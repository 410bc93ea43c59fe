#pragma once

#include "Core/ComPointer.h"
#include "Filesystem/StreamBase.h"

// Only the record of this module is used; the library's static ones would go unused.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

// vorbisfile's callback record over a stream; the data source is a pointer to the
// FComPointer<FStreamBase> that holds it. Reads and seeks never leave 0..size; close does
// nothing, the decoder releases the stream itself.
extern const ov_callbacks OggMemoryCallbacks;
