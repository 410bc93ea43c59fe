// libFuzzer target: the input is read as the values, strings and vectors of an archive, in
// the order the first byte chooses, until the stream ends.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"

// Each call wraps the fuzzer's bytes in a memory stream and reads them through FArchiveRead until
// 64 items have been read or the position reaches the stream's size, so one input drives at most
// 64 kind bytes, each followed by one item.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemory(int64_t(size), data, false, false));
        FArchiveRead archive(stream);
        for (int step = 0; step < 64 && stream->GetPosition() < stream->GetSize(); ++step)
        {
            uint8_t kind = 0;
            archive.ReadValue(kind);
            // Six residues go to five cases: residue 5 falls to the default and reads a uint64_t,
            // so kind 11 (11 % 6 = 5) reads a value.
            switch (kind % 6)
            {
            case 0: {
                std::string text;
                archive.ReadString(text);
                break;
            }
            case 1: {
                std::vector<uint8_t> bytes;
                archive.ReadVector(bytes);
                break;
            }
            case 2: {
                std::vector<uint32_t> words;
                archive.ReadVector(words);
                break;
            }
            case 3: {
                std::vector<double> values;
                archive.ReadVector(values);
                break;
            }
            case 4: {
                uint32_t count = 0;
                // The second argument is 1 + kind / 6, so kind 4 passes 1 and kind 250 (250 % 6 =
                // 4) passes 42. When ReadCount succeeds, count single bytes are read into kind,
                // which serves as scratch.
                if (archive.ReadCount(count, 1 + kind / 6))
                    for (uint32_t i = 0; i < count; ++i)
                        archive.ReadBytes(&kind, 1);
                break;
            }
            default: {
                uint64_t value = 0;
                archive.ReadValue(value);
                break;
            }
            }
        }
    });
}
