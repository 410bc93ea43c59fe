// Seeds for OggDecoderFuzz: short files from the sound tests' encoder, mono and stereo.

#include "Core/Tests/FuzzTarget.h"
#include "OggTestFiles.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    bool ok = true;
    ok &= WriteFuzzSeed(argv[1], "mono.ogg", SoundTest::EncodeOgg(SoundTest::MakeSignal(2000, 1, 22050), 1, 22050, 0.0f));
    ok &= WriteFuzzSeed(argv[1], "stereo.ogg", SoundTest::EncodeOgg(SoundTest::MakeSignal(3000, 2, 44100, 7), 2, 44100, 0.1f));
    return ok ? 0 : 1;
}
