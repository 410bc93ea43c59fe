// Packs a directory into the data archive: every regular file below it, in name order,
// under the "data/" prefix that the engine's mount drops.
//
//   ToolZipPacker [--method stored|deflate|lzma] [--level N] <directory> <archive.zip>
//
// Compressed methods fall back to stored for a file that does not shrink.

#include "ToolCommandLine.h"
#include "ZipPacker/ZipWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The same text goes to stdout for --help and to stderr for a usage error.
const char* const UsageText = "usage: ToolZipPacker [--method stored|deflate|lzma] [--level N] <directory> <archive.zip>\n"
                              "Packs every regular file below the directory into the archive, under \"data/\".\n";

int Usage()
{
    fputs(UsageText, stderr);
    return 2;
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>& data)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // Reads the whole file; only a bad stream counts as failure, so a zero-length file succeeds
    // with empty data.
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}
} // namespace

int main(int argc, char** argv)
{
    // --help ends here with status 0 and an unknown dash option with status 2. Status -1 means go
    // on parsing.
    if (const int status = CheckToolCommandLine(argc, argv, "ToolZipPacker", UsageText, {{"--method", true}, {"--level", true}});
        status >= 0)
        return status;
    FZipMethod method = FZM_Deflate;
    FZipWriter::FOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // A trailing --method or --level with no value fails this test, falls into the dash branch
        // and gets the usage.
        if (argument == "--method" && i + 1 < argc)
        {
            const std::string name = argv[++i];
            if (name == "stored")
                method = FZM_Stored;
            else if (name == "deflate")
                method = FZM_Deflate;
            else if (name == "lzma")
                method = FZM_LZMA;
            else
                return Usage();
        }
        else if (argument == "--level" && i + 1 < argc)
        {
            // atoi yields 0 for text that is not a number. A negative level is zlib's default for
            // deflate and becomes preset 6 for LZMA.
            options.Level = atoi(argv[++i]);
        }
        else if (!argument.empty() && argument[0] == '-')
        {
            return Usage();
        }
        else
        {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2)
        return Usage();

    const fs::path root = positional[0];
    const fs::path output = positional[1];
    std::error_code error;
    if (!fs::is_directory(root, error))
    {
        fprintf(stderr, "ToolZipPacker: %s is not a directory\n", root.c_str());
        return 1;
    }

    std::vector<fs::path> files;
    // The walk stops at the first error, which is reported below.
    for (fs::recursive_directory_iterator it(root, error), end; it != end && !error; it.increment(error))
        if (it->is_regular_file())
            files.push_back(it->path());
    if (error)
    {
        fprintf(stderr, "ToolZipPacker: cannot list %s\n", root.c_str());
        return 1;
    }
    // Sorting fixes the entry order whatever order the filesystem lists files in, keeping the
    // archive reproducible.
    std::sort(files.begin(), files.end());

    FZipWriter writer;
    for (const fs::path& file : files)
    {
        const std::string name = "data/" + file.lexically_relative(root).generic_string();
        // Names of 256 bytes or more are refused outright.
        if (name.size() >= 256)
        {
            fprintf(stderr, "ToolZipPacker: name too long: %s\n", name.c_str());
            return 1;
        }
        std::vector<uint8_t> data;
        if (!ReadFile(file, data))
        {
            fprintf(stderr, "ToolZipPacker: cannot read %s\n", file.c_str());
            return 1;
        }
        // Local and central headers hold sizes and offsets in 32-bit fields.
        if (data.size() > 0xFFFFFFFFu)
        {
            fprintf(stderr, "ToolZipPacker: %s is 4 GiB or more (no ZIP64)\n", file.c_str());
            return 1;
        }
        FZipMethod entryMethod = method;
        if (entryMethod != FZM_Stored && !data.empty())
        {
            std::vector<uint8_t> packed;
            // This trial compression only chooses the method; AddEntry compresses the data again.
            const bool shrinks = entryMethod == FZM_Deflate ? ZipCompressDeflate(data.data(), data.size(), options.Level, packed)
                                                            : ZipCompressLZMA(data.data(), data.size(),
                                                                              options.Level < 0 ? 6u : uint32_t(options.Level), packed);
            // A compressed entry is kept only when it is strictly smaller than the original.
            if (!shrinks || packed.size() >= data.size())
                entryMethod = FZM_Stored;
        }
        // Empty files are always stored, whatever method was asked for.
        if (data.empty())
            entryMethod = FZM_Stored;
        // AddEntry returns -1 only when compression fails.
        if (writer.AddEntry(name, data.data(), data.size(), entryMethod, options) < 0)
        {
            fprintf(stderr, "ToolZipPacker: cannot compress %s\n", file.c_str());
            return 1;
        }
    }
    // Finish appends the central directory; the reference stays valid while the writer lives.
    const std::vector<uint8_t>& bytes = writer.Finish();

    // Written beside the target and renamed, so a failed run never leaves half an archive.
    const fs::path temporary = output.string() + ".tmp";
    {
        // trunc overwrites any .tmp left by an earlier run. The block closes the stream before the
        // rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
        {
            fprintf(stderr, "ToolZipPacker: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    // If the target exists as a file, it is replaced by the rename.
    fs::rename(temporary, output, error);
    if (error)
    {
        fprintf(stderr, "ToolZipPacker: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
