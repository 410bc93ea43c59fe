// Plays a text score (see MusicScore.h) into an Ogg Vorbis file, 44100 Hz stereo:
//
//   ToolMusicSynth [--quality Q] <score> <output.ogg>
//
// A bad score line is reported as "<score>:<line>: <reason>" and nothing is written.

#include "MusicSynth/MusicScore.h"
#include "MusicSynth/MusicSynth.h"
#include "MusicSynth/OggVorbisWriter.h"
#include "ToolCommandLine.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Handed to CheckToolCommandLine as well as printed by Usage.
const char* const UsageText = "usage: ToolMusicSynth [--quality -0.1..1] <score> <output.ogg>\n"
                              "Plays a text score into an Ogg Vorbis file, 44100 Hz stereo.\n";

// Exit status 2 marks a command-line mistake; failures reading, parsing, encoding or writing
// return 1.
int Usage()
{
    fputs(UsageText, stderr);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    // A status of zero or more from the shared check ends the run with that status; a negative one
    // lets the parsing below go on.
    if (const int status = CheckToolCommandLine(argc, argv, "ToolMusicSynth", UsageText, {{"--quality", true}}); status >= 0)
        return status;
    // Used when no --quality is given; the tool tests expect the output to equal the library's
    // encoding at 0.3.
    float quality = 0.3f;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // A trailing --quality with no value falls through to the dash branch and is a usage
        // error; a repeated one keeps the last value.
        if (argument == "--quality" && i + 1 < argc)
        {
            const std::string text = argv[++i];
            const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), quality);
            // The whole value must parse, so '0.5x' fails; the negated range test also rejects
            // NaN, whose comparisons are all false.
            if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !(quality >= -0.1f && quality <= 1.0f))
                return Usage();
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
    const fs::path scorePath = positional[0];
    const fs::path output = positional[1];

    std::ifstream scoreFile(scorePath, std::ios::binary);
    if (!scoreFile)
    {
        fprintf(stderr, "ToolMusicSynth: cannot read %s\n", scorePath.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(scoreFile)), std::istreambuf_iterator<char>());
    FMusicScore score;
    FMusicScoreError error;
    if (!ParseMusicScore(text, score, error))
    {
        fprintf(stderr, "%s:%d: %s\n", scorePath.c_str(), error.Line, error.Message.c_str());
        return 1;
    }

    std::vector<uint8_t> bytes;
    if (!EncodeOggVorbis(RenderMusicScore(score), FMusicScore::SampleRate, quality, bytes))
    {
        fprintf(stderr, "ToolMusicSynth: the Vorbis encoder refused quality %g\n", double(quality));
        return 1;
    }

    // Written beside the target and renamed, so a failed run never leaves half a file.
    std::error_code failure;
    // Errors here land in failure but are not reported: a directory still missing makes the
    // temporary file fail to open below, and the rename overwrites failure.
    if (output.has_parent_path())
        fs::create_directories(output.parent_path(), failure);
    // Sits beside the target, e.g. out/Music.ogg.tmp, so the rename stays within one directory.
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Also catches a stream that never opened, since writing to it sets failbit.
        if (!out)
        {
            fprintf(stderr, "ToolMusicSynth: cannot write %s\n", temporary.c_str());
            fs::remove(temporary, failure);
            return 1;
        }
    }
    // Replaces an existing output file.
    fs::rename(temporary, output, failure);
    if (failure)
    {
        fs::remove(temporary, failure);
        fprintf(stderr, "ToolMusicSynth: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
