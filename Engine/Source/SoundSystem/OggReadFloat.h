#pragma once

// Only the record of this module is used; the library's static ones would go unused.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

// The read filter: (channel arrays, channels, frames, parameter), called before copying.
typedef void (*FOggReadFilter)(float** pcm, long channels, long frames, void* parameter);

// Reads decoded samples as interleaved 32-bit floats, copied bit for bit. Returns the bytes
// written (whole frames only), 0 at the end of the stream or a negative vorbisfile error;
// OV_EINVAL when the file is not open or the length is below one frame. The current link
// index goes to bitstream when it is not null.
long ov_read_float_interleaved(OggVorbis_File* file, char* buffer, int length, int* bitstream, FOggReadFilter filter,
                               void* parameter);
