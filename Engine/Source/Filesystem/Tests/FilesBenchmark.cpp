// Reads every entry of a generated 64 MiB archive (stored, deflate and LZMA entries in
// turn) through FFileSystemManager, beside a plain zlib/liblzma decode of the same entries
// straight from the file, and prints how much the manager's road costs on top (goal: at
// most 1.05 times the plain decode).
#include "Core/Tests/BenchmarkRatios.h"
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"
#include "ZipPacker/ZipWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <map>
#include <unistd.h>
#include <zlib.h>

namespace
{
// 64 entries of 1 MiB give the 64 MiB that each iteration reads; both benchmarks report this same
// product as bytes processed.
constexpr size_t EntrySize = 1 << 20;
constexpr size_t EntryCount = 64;

// Writes the archive into a temporary directory and mounts it. Names holds each entry's name
// without the "data/" prefix it was packed under, which is how both benchmarks look entries up.
struct FBenchArchive
{
    FTestDirectory Directory;
    std::string Path;
    std::vector<std::string> Names;
    FComPointer<FFileSystemManager> Manager;

    FBenchArchive()
    {
        Path = Directory / "Bench.zva";
        FZipWriter writer;
        // i % 3 cycles the methods: entries 0, 3, … 63 are stored (22 entries), 1, 4, … 61 deflate
        // (21) and 2, 5, … 62 LZMA (21).
        const FZipMethod methods[] = {FZM_Stored, FZM_Deflate, FZM_LZMA};
        for (size_t i = 0; i < EntryCount; ++i)
        {
            // Seed i + 1 gives every entry different bytes.
            const std::vector<uint8_t> data = MakeTestBytes(EntrySize, uint32_t(i + 1));
            const std::string name = "Bench/Entry" + std::to_string(i) + ".bin";
            FZipWriter::FOptions options;
            options.Level = methods[i % 3] == FZM_LZMA ? 0 : 6;
            writer.AddEntry("data/" + name, data.data(), data.size(), methods[i % 3], options);
            Names.push_back(name);
        }
        WriteHostFile(Path, writer.Finish());
        Manager = MakeComPointer<FFileSystemManager>();
        // With no mounted archive neither benchmark can run, so the process stops here.
        if (!Manager->Mount(Path.c_str()))
            abort();
    }
};

FBenchArchive& Archive()
{
    // Built on the first call only; main calls it before any benchmark, so writing and mounting
    // the archive are not timed.
    static FBenchArchive archive;
    return archive;
}

void ManagerReadAll(benchmark::State& state)
{
    FBenchArchive& archive = Archive();
    std::vector<uint8_t> data;
    // Each iteration reads all 64 entries. A failed read marks the run as an error, but the loop
    // still goes on.
    for (auto _ : state)
    {
        for (const std::string& name : archive.Names)
        {
            if (!archive.Manager->ReadWholeFile(name.c_str(), data))
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(data.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(EntryCount * EntrySize));
}

// The same work without the manager: one descriptor, pread of each entry's data, and the
// library decode into the caller's vector.
void RawDecodeAll(benchmark::State& state)
{
    FBenchArchive& archive = Archive();
    // One descriptor serves the whole run, so opening the file is not part of the timed loop.
    const int handle = open(archive.Path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<const FFileSystemManager::FArchiveEntry*> entries;
    for (const std::string& name : archive.Names)
        entries.push_back(&archive.Manager->GetArchiveMap().at(ComputePathKey(name.c_str())));
    std::vector<uint8_t> input;
    std::vector<uint8_t> data;
    for (auto _ : state)
    {
        for (const FFileSystemManager::FArchiveEntry* entry : entries)
        {
            // Masking off the flag bits leaves the compressed size.
            const size_t compressed = size_t(entry->CompressedSizeAndFlags & FFileSystemManager::EntryCompressedSizeMask);
            // The output is resized and zero-filled to the uncompressed size on every pass.
            data.assign(size_t(entry->UncompressedSize), 0);
            if (entry->CompressedSizeAndFlags & FFileSystemManager::EntryStored)
            {
                // A stored entry needs no decoding: its bytes are read straight into the output.
                if (pread(handle, data.data(), data.size(), off_t(entry->DataOffset)) != ssize_t(data.size()))
                    state.SkipWithError("read failed");
                continue;
            }
            input.resize(compressed);
            if (pread(handle, input.data(), compressed, off_t(entry->DataOffset)) != ssize_t(compressed))
                state.SkipWithError("read failed");
            if (entry->CompressedSizeAndFlags & FFileSystemManager::EntryLZMA)
            {
                // The 5 LZMA property bytes start at offset 4 of the entry's data and are decoded
                // into filters[0].options. The raw stream begins after them, at offset 9.
                lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
                lzma_properties_decode(&filters[0], nullptr, input.data() + 4, 5);
                auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
                // Allowing an end marker while also giving the known size lets the decoder stop at
                // either. The high half is 0 because each entry is 1 MiB.
                options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
                options->ext_size_low = uint32_t(data.size());
                options->ext_size_high = 0;
                lzma_stream stream = LZMA_STREAM_INIT;
                const lzma_ret ready = lzma_raw_decoder(&stream, filters);
                // The options block was allocated by lzma_properties_decode and is released as
                // soon as the decoder is set up.
                free(options);
                if (ready != LZMA_OK)
                    state.SkipWithError("decoder refused");
                stream.next_in = input.data() + 9;
                stream.avail_in = compressed - 9;
                stream.next_out = data.data();
                stream.avail_out = data.size();
                // The whole input and output are given in a single call, so anything short of
                // LZMA_STREAM_END counts as a failed decode.
                if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END)
                    state.SkipWithError("decode failed");
                lzma_end(&stream);
            }
            else
            {
                z_stream stream;
                memset(&stream, 0, sizeof(stream));
                // A window of -15 selects raw deflate with no zlib header, which is the form ZIP
                // entries hold.
                inflateInit2(&stream, -15);
                stream.next_in = input.data();
                stream.avail_in = uInt(compressed);
                stream.next_out = data.data();
                stream.avail_out = uInt(data.size());
                if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
                    state.SkipWithError("inflate failed");
                inflateEnd(&stream);
            }
            benchmark::DoNotOptimize(data.data());
        }
    }
    close(handle);
    // The bytes reported match ManagerReadAll's, so the two throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(EntryCount * EntrySize));
}

BENCHMARK(ManagerReadAll)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(2.0));
BENCHMARK(RawDecodeAll)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(2.0));
} // namespace

const char* const Usage =
    "usage: files_bench [Google Benchmark flags]\n"
    "Reads every entry of a generated 64 MiB archive (stored, deflate and LZMA entries) through the\n"
    "engine's file system, beside a plain zlib/liblzma decode of the same entries, and prints the\n"
    "ratio of the two (goal: at most 1.05x).\n";

int main(int argc, char** argv)
{
    // A status of 0 or more ends the program before any benchmark runs; a negative one means carry
    // on.
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    Archive();
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints ManagerReadAll's time against RawDecodeAll's, with the goal text as its label.
    reporter.PrintRatio("ManagerReadAll", "RawDecodeAll", "(FFileSystemManager / raw decode; goal: at most 1.05x)");
    benchmark::Shutdown();
    return 0;
}
