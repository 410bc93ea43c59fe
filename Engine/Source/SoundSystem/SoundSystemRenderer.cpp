/*
 * Plays music of interleaved stereo 32-bit floats from one in-memory buffer through a wave-out
 * device, and derives loudness figures from the samples near the play position. A .raw file is
 * read straight into MusicSamples and the device is opened at once. An .ogg file is read
 * compressed into the same vector and a decoder thread is started. Once that thread stops, Update
 * opens the device on whatever the vector then holds, or on noise if it is empty. Update polls the
 * device position and refreshes the levels. Seeks resubmit the same buffer from an offset, and
 * one-shot sounds have their own device and buffer.
 */
#include "SoundSystem/SoundSystemRenderer.h"

#include "Core/Log.h"
#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "SoundSystem/SoundLimits.h"
#include "SoundSystem/SoundSystemFiles.h"
#include "SoundSystem/StreamDecoderOGG.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr uint32_t DefaultSampleRate = 44100;
// Two 4-byte floats per stereo frame.
constexpr uint32_t BytesPerFrame = 8;

// The analysis windows reach this far on either side of their centre.
constexpr uint32_t AnalysisReach = 2560;

// Played when the music cannot be decoded: 16 seconds of low noise at 44100 Hz.
constexpr size_t NoiseSamples = 1411200;

// The music stays this far before its end after a seek.
constexpr uint32_t SeekEndGuardMs = 10;
// SeekFrames stops this many frames before the end; IsFinished uses the smaller margin below.
constexpr uint32_t SeekEndGuardFrames = 256;
constexpr uint32_t FinishedGuardFrames = 16;

// One header per seek operation, shared by every renderer: it must outlive the call while
// the device plays it.
FWaveHeader GSeekMsHeader;
FWaveHeader GSeekFramesHeader;

// Always stereo IEEE float at the given rate: 44100 Hz gives 352800 bytes per second.
void FillFormat(FWaveFormat& format, uint32_t rate)
{
    format.FormatTag = WaveFormatIEEEFloat;
    format.Channels = 2;
    format.SamplesPerSec = rate;
    format.AvgBytesPerSec = rate * BytesPerFrame;
    format.BlockAlign = BytesPerFrame;
    format.BitsPerSample = 32;
    format.ExtraSize = 0;
}

// The header points into the vector, so the vector must not be resized or freed while a device
// plays it. Its length is in bytes: 1000 floats give 4000.
void FillHeader(FWaveHeader& header, std::vector<float>& samples)
{
    header = FWaveHeader{};
    header.Data = reinterpret_cast<char*>(samples.data());
    header.BufferLength = uint32_t(samples.size() * sizeof(float));
    header.Flags = WaveHeaderPrepared;
}

float Clamp01(float value)
{
    if (value < 0.0f)
        return 0.0f;
    if (value > 1.0f)
        return 1.0f;
    return value;
}

// Reads a whole file of floats; a trailing partial float is not read. False when the file
// holds more than one device buffer can play or its memory cannot be had.
bool ReadFloatFile(FStreamBase* stream, std::vector<float>& samples)
{
    // A negative size is taken as an unreadable stream.
    const int64_t size = stream->GetSize();
    if (size < 0)
        return false;
    const uint64_t count = uint64_t(size) / sizeof(float);
    if (count > MaxMusicSamples)
        return false;
    samples.clear();
    if (count == 0)
        return true;
    // The whole size is allocated and freed once, so a buffer too large for memory makes the call
    // return false here instead of failing inside resize.
    void* probe = AlignedAlloc(size_t(count) * sizeof(float), 16);
    if (!probe)
        return false;
    AlignedFree(probe);
    samples.resize(size_t(count));
    const int64_t read = stream->Read(samples.data(), int64_t(count * sizeof(float)));
    // A short read is trimmed to whole floats: 10 bytes read keeps 2 floats.
    samples.resize(size_t(std::max<int64_t>(read, 0)) / sizeof(float));
    return true;
}
} // namespace

FSoundSystemRenderer::FSoundSystemRenderer() = default;

// The decoder is stopped first, since it reads the music vector. Each device is then reset to drop
// queued buffers before it is closed.
FSoundSystemRenderer::~FSoundSystemRenderer()
{
    if (DecoderThread)
    {
        DecoderThread->Stop();
        delete DecoderThread;
        DecoderThread = nullptr;
    }
    if (MusicDevice)
    {
        PlatformWaveOutReset(MusicDevice);
        PlatformWaveOutClose(MusicDevice);
        MusicDevice = nullptr;
    }
    if (OneShotDevice)
    {
        PlatformWaveOutReset(OneShotDevice);
        PlatformWaveOutClose(OneShotDevice);
        OneShotDevice = nullptr;
    }
}

void FSoundSystemRenderer::ClearLevels()
{
    LoudSampleRatio = 0.0f;
    AverageLevel = 0.0f;
    SmoothedPeak = 0.0f;
    AccumulatedLevel = 0.0f;
}

// With Volume 0.5, scaled is 32767.625, which gives level 32767. The same level goes into the low
// and the high 16 bits; values above 1 clamp to 0xFFFF, and NaN or infinity give 0.
void FSoundSystemRenderer::ApplyVolume(FWaveOutHandle device) const
{
    // Truncated and taken as unsigned, as the device interface's DWORD level.
    const float scaled = Volume * 65535.25f;
    uint32_t level = 0;
    if (std::isfinite(scaled))
        level = uint32_t(int64_t(scaled));
    level = std::min<uint32_t>(0xFFFF, level);
    PlatformWaveOutSetVolume(device, level | (level << 16));
}

// Only closes the device; Shutdown resets it first. All position, format and header state is
// zeroed, so a later OpenDevice starts clean.
void FSoundSystemRenderer::CloseMusicDevice()
{
    PlatformWaveOutClose(MusicDevice);
    MusicDevice = nullptr;
    PlayPosition = 0;
    SeekOffset = 0;
    Paused = 0;
    MusicFormat = FWaveFormat{};
    MusicHeader = FWaveHeader{};
    PositionQuery = FWaveTime{};
}

bool FSoundSystemRenderer::OpenDevice()
{
    // Format and header are rebuilt from the current SampleRate and MusicSamples, so both must be
    // final before this call; the header then points into MusicSamples.
    FillFormat(MusicFormat, SampleRate);
    FillHeader(MusicHeader, MusicSamples);
    PositionQuery.Type = WaveTimeSamples;
    // On failure every device field is cleared, so IsReady stays false unless NoMusic is set.
    if (PlatformWaveOutOpen(&MusicDevice, &MusicFormat) != WaveOutNoError || !MusicDevice)
    {
        MusicDevice = nullptr;
        MusicFormat = FWaveFormat{};
        MusicHeader = FWaveHeader{};
        PositionQuery = FWaveTime{};
        return false;
    }
    ApplyVolume(MusicDevice);
    ClearLevels();
    return true;
}

bool FSoundSystemRenderer::LoadMusic(const char* fileName)
{
    ClearLevels();
    // A decode still running reads the music vector that the new load refills.
    StopDecoder();
    // The device is closed here so that its header stops pointing into the samples cleared next.
    if (MusicDevice)
        CloseMusicDevice();
    ClearMusicSamples();
    return LoadMusicFile(fileName);
}

void FSoundSystemRenderer::ChangeMusic(const char* fileName)
{
    // The reset stops playback before Shutdown closes the device. The load's result is not
    // returned, so a failed change leaves NoMusic set and no device.
    if (MusicDevice)
    {
        PlatformWaveOutReset(MusicDevice);
        PlayPosition = 0;
        SeekOffset = 0;
        Paused = 0;
        ClearLevels();
    }
    Shutdown();
    ClearMusicSamples();
    LoadMusicFile(fileName);
}

void FSoundSystemRenderer::StopDecoder()
{
    if (DecoderThread)
    {
        DecoderThread->Stop();
        delete DecoderThread;
        DecoderThread = nullptr;
    }
}

void FSoundSystemRenderer::ClearMusicSamples()
{
    LeftChannelFloat.clear();
    RightChannelFloat.clear();
    LeftChannelInt16.clear();
    RightChannelInt16.clear();
}

bool FSoundSystemRenderer::LoadMusicFile(const char* fileName)
{
    // A null or empty name means no music; IsReady and IsFinished then report true.
    if (!fileName || !fileName[0])
    {
        NoMusic = 1;
        return true;
    }
    NoMusic = 0;

    FFileSystemManager* fileSystem = GetSoundSystemFileSystem();
    // Raw and Ogg files are told apart only by their extension.
    if (fileSystem && FFileSystemManager::HasExtension(fileName, "raw"))
    {
        FComPointer<FStreamBase> file = fileSystem->Open(fileName);
        if (file && ReadFloatFile(file.Get(), MusicSamples))
        {
            // Raw files carry no rate, so they play at 44100 Hz.
            SampleRate = DefaultSampleRate;
            file = nullptr;
            if (OpenDevice())
                return true;
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "No sound for \"%s\": %s", fileName, PlatformWaveOutGetProblem());
            NoMusic = 1;
            return false;
        }
    }
    else if (fileSystem && FFileSystemManager::HasExtension(fileName, "ogg"))
    {
        FComPointer<FStreamBase> file = fileSystem->Open(fileName);
        const int64_t size = file ? file->GetSize() : -1;
        // The compressed size is checked against MaxCompressedBytes before anything is allocated.
        if (size >= 0 && uint64_t(size) <= MaxCompressedBytes)
        {
            // Rounded up to whole floats: a 10-byte file takes 3 floats, and its last 2 bytes stay
            // zero.
            const size_t floats = (size_t(size) + sizeof(float) - 1) / sizeof(float);
            void* probe = floats ? AlignedAlloc(floats * sizeof(float), 16) : nullptr;
            if (!floats || probe)
            {
                AlignedFree(probe);
                // Zero-filled, so the padding after the file's last byte is 0.
                MusicSamples.clear();
                MusicSamples.resize(floats);
                const int64_t read = size ? file->Read(MusicSamples.data(), size) : 0;
                // A short read is trimmed to the floats that cover the bytes read: reading 9 bytes
                // of 10 keeps 3 floats.
                if (read < size)
                {
                    // Only what was read is the file.
                    MusicSamples.resize((size_t(std::max<int64_t>(read, 0)) + sizeof(float) - 1) / sizeof(float));
                }
                // The thread is given the renderer itself. Update deletes it once it stops
                // running, and LoadMusic, ChangeMusic, Shutdown and the destructor stop it first.
                DecoderThread = new FStreamDecoderOGG(this);
                DecoderThread->Start();
                return true;
            }
        }
    }
    // Every failed path arrives here with NoMusic set, except a raw file whose device would not
    // open, which returned earlier.
    NoMusic = 1;
    // Why there is no music, on the line before the application's fatal report.
    if (!fileSystem)
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Music \"%s\": no file system", fileName);
    else if (!FFileSystemManager::HasExtension(fileName, "ogg") && !FFileSystemManager::HasExtension(fileName, "raw"))
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Music \"%s\": neither Ogg Vorbis (.ogg) nor raw samples (.raw)", fileName);
    else if (!fileSystem->Exists(fileName))
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Music \"%s\": %s", fileName, fileSystem->DescribeMissing(fileName).c_str());
    else
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "Music \"%s\": cannot be read, or larger than %llu bytes", fileName,
                   (unsigned long long)MaxCompressedBytes);
    return false;
}

// Each sample is a random whole step of 1/8192 between -512 and 511 steps, so the noise stays
// within ±0.0625. 1411200 floats are 705600 frames, which is 16 s at 44100 Hz.
void FSoundSystemRenderer::MakeNoise()
{
    SampleRate = DefaultSampleRate;
    MusicSamples.clear();
    MusicSamples.resize(NoiseSamples);
    for (float& sample : MusicSamples)
        sample = float((std::rand() & 1023) - 512) * (1.0f / 8192.0f);
}

void FSoundSystemRenderer::Update(double frameTime)
{
    // An Ogg load finishes here: once the thread has stopped, its samples, or noise if there are
    // none, go to a newly opened device.
    if (DecoderThread && !DecoderThread->IsRunning())
    {
        delete DecoderThread;
        DecoderThread = nullptr;
        if (MusicSamples.empty())
            MakeNoise();
        // Without a device the music would never become ready and the demo would wait for
        // ever.
        if (!OpenDevice())
        {
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "No sound: %s (without a sound card, SDL_AUDIODRIVER=disk "
                       "SDL_DISKAUDIOFILE=<a FIFO that something drains> plays the music into the void: "
                       "scripts/xvfb.sh's fws_discard_sound)", PlatformWaveOutGetProblem());
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot open sound device !");
        }
    }
    if (!MusicDevice)
        return;

    // The device counts from its last write, and SeekOffset adds back the frame a seek started
    // from. A seek to 44100 followed by 1000 played frames gives 45100.
    PlatformWaveOutGetPosition(MusicDevice, &PositionQuery, sizeof(PositionQuery));
    // While paused, PlayPosition holds, so the levels keep describing the paused spot.
    if (!Paused)
        PlayPosition = PositionQuery.Samples + SeekOffset;

    LoudSampleRatio = ComputeLoudSampleRatio(PlayPosition);
    AverageLevel = ComputeAverageLevel(PlayPosition);
    const float peak = ComputePeak(PlayPosition);
    // The peak moves halfway toward each new value: from 0.2 with a new peak of 0.6 it becomes
    // 0.4.
    SmoothedPeak = SmoothedPeak + (peak - SmoothedPeak) * 0.5f;
    // Only level above 0.1 feeds the sum, which loses 4% per call. A steady AverageLevel of 0.6
    // settles where A = (0.1 + A) x 0.96, which is 2.4, and GetAccumulatedLevel clamps that to 1.
    AccumulatedLevel = (std::max(AverageLevel - 0.1f, 0.0f) * 0.2f + AccumulatedLevel) * 0.96f;
}

void FSoundSystemRenderer::Shutdown()
{
    StopDecoder();
    if (MusicDevice)
    {
        PlatformWaveOutReset(MusicDevice);
        CloseMusicDevice();
        ClearLevels();
    }
}

bool FSoundSystemRenderer::IsReady() const
{
    return NoMusic || MusicDevice != nullptr;
}

void FSoundSystemRenderer::Play()
{
    if (!MusicDevice)
        return;
    PlayPosition = 0;
    SeekOffset = 0;
    Paused = 0;
    // Submits the whole buffer from its start, then applies the volume again after the write.
    PlatformWaveOutWrite(MusicDevice, &MusicHeader, sizeof(MusicHeader));
    ApplyVolume(MusicDevice);
}

void FSoundSystemRenderer::Stop()
{
    if (!MusicDevice)
        return;
    PlatformWaveOutReset(MusicDevice);
    PlayPosition = 0;
    SeekOffset = 0;
    Paused = 0;
    ClearLevels();
}

void FSoundSystemRenderer::Pause()
{
    if (!MusicDevice || Paused)
        return;
    Paused = 1;
    PlatformWaveOutPause(MusicDevice);
}

void FSoundSystemRenderer::Resume()
{
    if (!MusicDevice || !Paused)
        return;
    Paused = 0;
    PlatformWaveOutRestart(MusicDevice);
}

bool FSoundSystemRenderer::IsPlaying() const
{
    return MusicDevice != nullptr && !Paused;
}

bool FSoundSystemRenderer::IsPaused() const
{
    return Paused != 0;
}

bool FSoundSystemRenderer::IsFinished() const
{
    // Music counts as finished within 16 frames of its end: with 1000 frames, position 985 is
    // finished and 984 is not.
    return NoMusic || uint64_t(PlayPosition) + FinishedGuardFrames > GetLengthFrames();
}

// SeekOffset takes the target because the device position restarts at 0 with the new write. The
// caller's header is a copy of MusicHeader moved on by frame x 8 bytes: frame 1000 starts 8000
// bytes in and plays 8000 bytes fewer. A paused renderer is paused again after the write.
void FSoundSystemRenderer::SeekToFrame(uint32_t frame, FWaveHeader& seekHeader)
{
    SeekOffset = frame;
    PlayPosition = frame;
    PlatformWaveOutReset(MusicDevice);
    ClearLevels();
    seekHeader = MusicHeader;
    if (frame >= GetLengthFrames())
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Seek error !");
        return;
    }
    seekHeader.Data += size_t(frame) * BytesPerFrame;
    seekHeader.BufferLength -= frame * BytesPerFrame;
    PlatformWaveOutWrite(MusicDevice, &seekHeader, sizeof(seekHeader));
    if (Paused)
        PlatformWaveOutPause(MusicDevice);
}

void FSoundSystemRenderer::SeekMs(uint32_t milliseconds)
{
    if (NoMusic || !MusicDevice)
        return;
    const int64_t length = GetLengthMs();
    // Music shorter than the guard is not seeked at all.
    if (length < SeekEndGuardMs)
        return;
    const int64_t ms = std::min<int64_t>(milliseconds, length - SeekEndGuardMs);
    // Milliseconds become frames at the current rate: 1500 ms at 44100 Hz gives frame 66150.
    const uint32_t frame = uint32_t(double(ms) * double(SampleRate) * 0.001);
    SeekToFrame(frame, GSeekMsHeader);
}

void FSoundSystemRenderer::SeekFrames(uint32_t frame)
{
    if (NoMusic || !MusicDevice)
        return;
    const uint32_t frames = GetLengthFrames();
    if (frames < SeekEndGuardFrames)
        return;
    // A seek to frame 1000000 in a 500000-frame song lands on 499744, 256 frames before the end.
    SeekToFrame(std::min(frame, frames - SeekEndGuardFrames), GSeekFramesHeader);
}

void FSoundSystemRenderer::SetVolume(float volume)
{
    // Changes no larger than this small step are ignored, so repeated calls with nearly equal
    // values leave the device alone.
    if (std::fabs(volume - Volume) <= 0.003921569f)
        return;
    Volume = volume;
    if (MusicDevice)
        ApplyVolume(MusicDevice);
}

float FSoundSystemRenderer::GetVolume() const
{
    return Volume;
}

uint32_t FSoundSystemRenderer::GetPositionFrames() const
{
    return PlayPosition;
}

float FSoundSystemRenderer::GetTime() const
{
    return float(double(PlayPosition) / double(SampleRate));
}

int64_t FSoundSystemRenderer::GetPositionMs() const
{
    return int64_t(double(PlayPosition) * 1000.0 / double(SampleRate));
}

uint32_t FSoundSystemRenderer::GetSampleRate() const
{
    return SampleRate;
}

uint32_t FSoundSystemRenderer::GetLengthFrames() const
{
    // Two floats per frame; a trailing odd float is not counted.
    return uint32_t(MusicSamples.size() / 2);
}

float FSoundSystemRenderer::GetDuration() const
{
    return float(double(GetLengthFrames()) / double(SampleRate));
}

int64_t FSoundSystemRenderer::GetLengthMs() const
{
    return int64_t(double(GetLengthFrames()) * 1000.0 / double(SampleRate));
}

float FSoundSystemRenderer::GetLoudSampleRatio() const
{
    return Clamp01(LoudSampleRatio);
}

float FSoundSystemRenderer::GetAverageLevel() const
{
    return Clamp01(AverageLevel);
}

float FSoundSystemRenderer::GetSmoothedPeak() const
{
    return Clamp01(SmoothedPeak);
}

float FSoundSystemRenderer::GetAccumulatedLevel() const
{
    return Clamp01(AccumulatedLevel);
}

bool FSoundSystemRenderer::HasAnalysisWindow() const
{
    // The windows need at least 5120 frames, so shorter music reports zero levels.
    return !NoMusic && GetLengthFrames() >= 2 * AnalysisReach;
}

uint32_t FSoundSystemRenderer::GetAnalysisCentre(uint32_t position) const
{
    // The centre stays at least 2560 frames from both ends. In 10000 frames, position 100 centres
    // at 2560 and position 9000 at 7440.
    const uint32_t centre = std::max(position, AnalysisReach);
    return std::min(centre, GetLengthFrames() - AnalysisReach);
}

namespace
{
// The left sample of a frame, the frame clamped into the music.
size_t ClampedSampleIndex(int64_t frame, uint32_t frames)
{
    // Frames outside the music repeat the first or the last frame.
    return size_t(std::clamp<int64_t>(frame, 0, int64_t(frames) - 1)) * 2;
}
} // namespace

float FSoundSystemRenderer::ComputeLoudSampleRatio(uint32_t position) const
{
    if (!HasAnalysisWindow())
        return 0.0f;
    const uint32_t frames = GetLengthFrames();
    const int64_t centre = GetAnalysisCentre(position);
    int32_t count = 0;
    // 200 frames 16 apart, from 800 before the centre to 2384 after it. A frame counts when either
    // channel goes beyond ±0.5.
    for (int32_t k = -50; k < 150; ++k)
    {
        const size_t index = ClampedSampleIndex(centre + 16 * k, frames);
        const float left = MusicSamples[index];
        const float right = MusicSamples[index + 1];
        if (std::min(left, right) < -0.5f || std::max(left, right) > 0.5f)
            ++count;
    }
    return Clamp01(float(count) * 0.0055555557f);
}

float FSoundSystemRenderer::ComputeAverageLevel(uint32_t position) const
{
    if (!HasAnalysisWindow())
        return 0.0f;
    const uint32_t frames = GetLengthFrames();
    const int64_t centre = GetAnalysisCentre(position);
    float weighted = 0.0f;
    float weights = 0.0f;
    // 21 mono levels 128 frames apart. Their weights shrink linearly with distance: 1 at the
    // centre, about 0.67 three steps out.
    for (int32_t m = -10; m <= 10; ++m)
    {
        const size_t index = ClampedSampleIndex(centre + 128 * m, frames);
        const float level = std::fabs((MusicSamples[index] + MusicSamples[index + 1]) * 0.5f);
        const float weight = 1.0f - float(std::abs(m)) * 0.11111111f;
        weighted += weight * level;
        weights += weight;
    }
    return Clamp01(weighted / weights);
}

float FSoundSystemRenderer::ComputePeak(uint32_t position) const
{
    if (!HasAnalysisWindow())
        return 0.0f;
    const uint32_t frames = GetLengthFrames();
    const int64_t centre = GetAnalysisCentre(position);
    float peak = 0.0f;
    // 33 frames 128 apart, from 2048 before the centre to 2048 after it, with both channels
    // counted.
    for (int32_t j = 0; j <= 32; ++j)
    {
        const size_t index = ClampedSampleIndex(centre - 2048 + 128 * j, frames);
        peak = std::max({peak, std::fabs(MusicSamples[index]), std::fabs(MusicSamples[index + 1])});
    }
    return peak;
}

// Stops any earlier one-shot first. An Ogg file goes to a decoder built on the spot with the file,
// the sample vector and the rate. Returns the length in seconds, at least 1, and returns 1 at once
// when the file does not open.
float FSoundSystemRenderer::PlayOneShot(const char* fileName)
{
    StopOneShot();
    uint32_t rate = DefaultSampleRate;

    FFileSystemManager* fileSystem = fileName ? GetSoundSystemFileSystem() : nullptr;
    const bool raw = fileSystem && FFileSystemManager::HasExtension(fileName, "raw");
    if (raw || (fileSystem && FFileSystemManager::HasExtension(fileName, "ogg")))
    {
        FComPointer<FStreamBase> file = fileSystem->Open(fileName);
        if (!file)
            return 1.0f;
        if (raw)
        {
            if (!ReadFloatFile(file.Get(), OneShotSamples))
                OneShotSamples.clear();
        }
        else
        {
            FStreamDecoderOGG decoder(file, OneShotSamples, rate);
        }
    }

    if (!OneShotSamples.empty())
    {
        FillFormat(OneShotFormat, rate);
        FillHeader(OneShotHeader, OneShotSamples);
        PlatformWaveOutOpen(&OneShotDevice, &OneShotFormat);
        FThread::Sleep(50);
        PlatformWaveOutWrite(OneShotDevice, &OneShotHeader, sizeof(OneShotHeader));
    }
    // Frames divided by the rate: 88200 floats at 44100 Hz is 1 s, and anything shorter, or
    // nothing, still returns 1.
    const double seconds = double(OneShotSamples.size() / 2) / double(rate);
    return float(std::max(seconds, 1.0));
}

void FSoundSystemRenderer::StopOneShot()
{
    ClearLevels();
    if (OneShotDevice)
    {
        PlatformWaveOutReset(OneShotDevice);
        PlatformWaveOutClose(OneShotDevice);
        OneShotDevice = nullptr;
    }
    OneShotSamples.clear();
}

namespace
{
// Splits interleaved stereo into its two channels once; later calls keep what is there.
template <typename T, typename Convert>
void SplitChannels(const std::vector<float>& samples, size_t frames, std::vector<T>& left, std::vector<T>& right, Convert convert)
{
    // Any non-empty left channel counts as already split, so the channel buffers must be cleared
    // after the samples change for the split to be redone.
    if (!left.empty())
        return;
    left.resize(frames);
    right.resize(frames);
    for (size_t f = 0; f < frames; ++f)
    {
        left[f] = convert(samples[2 * f]);
        right[f] = convert(samples[2 * f + 1]);
    }
}
} // namespace

void FSoundSystemRenderer::ExtractChannels(bool asFloat)
{
    const size_t frames = GetLengthFrames();
    if (asFloat)
    {
        SplitChannels(MusicSamples, frames, LeftChannelFloat, RightChannelFloat, [](float sample) { return sample; });
        return;
    }
    SplitChannels(MusicSamples, frames, LeftChannelInt16, RightChannelInt16, [](float sample) {
        // Scaled by 32767 and clamped to ±32765: a sample of 1.0 gives 32765, and 0.5 gives 16383.
        float scaled = sample * 32767.0f;
        // A NaN sample has no level: it becomes silence.
        if (std::isnan(scaled))
            scaled = 0.0f;
        return int16_t(std::clamp(scaled, -32765.0f, 32765.0f));
    });
}

// Channels 0 and 1 return the split channel, built on first use; any other channel returns the
// interleaved buffer itself.
float* FSoundSystemRenderer::GetChannelDataFloat(int channel)
{
    if (NoMusic)
        return nullptr;
    if (channel == 0 || channel == 1)
    {
        ExtractChannels(true);
        return channel == 0 ? LeftChannelFloat.data() : RightChannelFloat.data();
    }
    return MusicSamples.data();
}

int16_t* FSoundSystemRenderer::GetChannelDataInt16(int channel)
{
    if (NoMusic)
        return nullptr;
    if (channel == 0 || channel == 1)
    {
        ExtractChannels(false);
        return channel == 0 ? LeftChannelInt16.data() : RightChannelInt16.data();
    }
    // There is no interleaved int16 form, so any other channel gives null.
    return nullptr;
}

void FSoundSystemRenderer::ClearChannelBuffers()
{
    LeftChannelFloat.clear();
    RightChannelFloat.clear();
    LeftChannelInt16.clear();
    RightChannelInt16.clear();
}
