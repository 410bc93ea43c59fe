/*
 * Writes the builder's results to disk. It first removes every old output, then encodes each
 * requested picture to a PNG in memory and writes it, and finally serializes the player's
 * composition into memory and writes that. Each file goes through WriteOutputFile, which removes
 * the old file, makes its directory, writes the bytes and deletes a partly written file on
 * failure, putting the reason in error.
 */
#include "CompositionBuilder/CompositionWriter.h"

#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Player/DemoPlayer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
std::string Reason(const char* what, const std::filesystem::path& file, int error)
{
    return std::string(what) + " " + file.string() + ": " + std::strerror(error);
}

// Callback for stbi_write_png_to_func. context is the byte vector, and each chunk the encoder
// produces is appended to it.
void AppendBytes(void* context, void* data, int size)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}
}

bool RemoveOldOutput(const std::filesystem::path& file, std::string& error)
{
    std::error_code failure;
    // Removing a file that does not exist is not an error for std::filesystem::remove, so a first
    // run passes.
    std::filesystem::remove(file, failure);
    if (failure)
    {
        error = "cannot remove the old " + file.string() + ": " + failure.message();
        return false;
    }
    return true;
}

bool WriteOutputFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes, std::string& error)
{
    if (!RemoveOldOutput(file, error))
        return false;
    std::error_code failure;
    std::filesystem::create_directories(file.parent_path(), failure);
    if (failure)
    {
        error = "cannot make the directory of " + file.string() + ": " + failure.message();
        return false;
    }
    // The file is opened in binary mode, so the PNG and composition bytes are written unchanged.
    FILE* stream = std::fopen(file.c_str(), "wb");
    if (!stream)
    {
        error = Reason("cannot create", file, errno);
        return false;
    }
    // A short write, a failed flush (a full disk shows there) and a failed close all count.
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    // errno is captured right after each failing call, before later calls can overwrite it.
    int code = written ? 0 : errno;
    if (written && std::fflush(stream) != 0)
    {
        written = false;
        code = errno;
    }
    if (std::fclose(stream) != 0 && written)
    {
        written = false;
        code = errno;
    }
    if (!written)
    {
        error = Reason("cannot write", file, code);
        // A partly written file is deleted, so a failed write leaves no output. Any error from
        // this removal is ignored.
        std::filesystem::remove(file, failure);
    }
    return written;
}

bool WriteCompositionFiles(const std::filesystem::path& root, const FDemoPlayer& player,
                           const std::vector<FPictureRequest>& pictures, std::string& error)
{
    // Every old output goes before the first new one is written, so that a run that stops
    // half-way leaves nothing of an earlier run that could pass for its result.
    if (!RemoveOldOutput(root / CompositionOutputName, error))
        return false;
    for (const FPictureRequest& picture : pictures)
        if (!RemoveOldOutput(root / picture.File, error))
            return false;
    // Pictures are written only after all old outputs are gone.
    for (const FPictureRequest& picture : pictures)
    {
        // An empty texel vector means MakePicture produced nothing. It is treated as an encoding
        // failure.
        const std::vector<uint32_t> texels = MakePicture(picture);
        std::vector<uint8_t> png;
        // Four channels of 8 bits, so one row is Width * 4 bytes. For example, a width of 512
        // gives a row of 2048 bytes.
        if (texels.empty() || !stbi_write_png_to_func(&AppendBytes, &png, int(picture.Width), int(picture.Height), 4, texels.data(),
                                                      int(picture.Width * 4)))
        {
            error = "cannot encode " + picture.File;
            return false;
        }
        if (!WriteOutputFile(root / picture.File, png, error))
            return false;
    }
    std::vector<uint8_t> composition;
    {
        // The archive and its stream live only in this block, so both are gone before the
        // composition bytes are written out.
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemoryWrite(&composition));
        FArchiveWrite archive(stream);
        player.SaveComposition(archive);
    }
    return WriteOutputFile(root / CompositionOutputName, composition, error);
}
