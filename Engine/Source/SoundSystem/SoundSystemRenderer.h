#pragma once

#include "Core/ComRefCounted.h"
#include "System/WaveOut.h"
#include "Threading/Thread.h"

#include <cstdint>
#include <vector>

// Plays the music and is the demo's clock. The whole music is decoded into memory and
// handed to the music device as one buffer; the play position is the device's own frame
// counter plus a seek offset, read once per frame in Update. A second device plays one
// short sound at a time. Every operation runs on the main thread.
class FSoundSystemRenderer : public FComRefCounted
{
public:
    // A decoder that turns a compressed music file into interleaved float stereo. In
    // thread mode it decodes the owner's music on its own thread and puts the samples in
    // place of the compressed bytes.
    class FStreamDecoder : public FThread
    {
    public:
        FStreamDecoder(FSoundSystemRenderer* owner, const char* name, uint32_t stackSize)
            : FThread(name, stackSize), Owner(owner)
        {
        }

    protected:
        // Null in immediate mode.
        FSoundSystemRenderer* Owner;
    };

    FSoundSystemRenderer();
    ~FSoundSystemRenderer() override;

    // An empty name runs without music. "ogg" files are decoded on a thread and the device
    // opens in a later Update; "raw" files (float stereo at 44100 Hz) open it at once.
    // False for a missing file or another extension.
    bool LoadMusic(const char* fileName);
    void ChangeMusic(const char* fileName);
    void Update(double frameTime);
    void Shutdown();
    // True when there is no music or the music device is open.
    bool IsReady() const;

    void Play();
    void Stop();
    void Pause();
    void Resume();
    bool IsPlaying() const;
    bool IsPaused() const;
    // True without music, or when fewer than 16 frames remain.
    bool IsFinished() const;
    void SeekMs(uint32_t milliseconds);
    void SeekFrames(uint32_t frame);
    void SetVolume(float volume);
    float GetVolume() const;

    uint32_t GetPositionFrames() const;
    float GetTime() const;
    int64_t GetPositionMs() const;
    uint32_t GetSampleRate() const;
    uint32_t GetLengthFrames() const;
    float GetDuration() const;
    int64_t GetLengthMs() const;

    // The level values measured around the play position, each within 0..1.
    float GetLoudSampleRatio() const;
    float GetAverageLevel() const;
    float GetSmoothedPeak() const;
    float GetAccumulatedLevel() const;

    // Plays a short sound on the second device; returns its duration in seconds, at
    // least 1.
    float PlayOneShot(const char* fileName);
    void StopOneShot();

    // Channel 0 and 1: that channel alone; float data of any other channel is the
    // interleaved music. Null without music.
    float* GetChannelDataFloat(int channel);
    int16_t* GetChannelDataInt16(int channel);
    void ClearChannelBuffers();

private:
    friend class FStreamDecoderOGG;

    bool OpenDevice();
    // Loading shared by LoadMusic and ChangeMusic once the previous music is gone.
    bool LoadMusicFile(const char* fileName);
    void CloseMusicDevice();
    void ApplyVolume(FWaveOutHandle device) const;
    void ClearLevels();
    void StopDecoder();
    void ClearMusicSamples();
    void MakeNoise();
    void ExtractChannels(bool asFloat);
    // Seeks the music device to a frame below the end of the music.
    void SeekToFrame(uint32_t frame, FWaveHeader& seekHeader);

    uint32_t GetAnalysisCentre(uint32_t position) const;
    // The analysis windows reach 2560 frames around their centre: shorter music has no
    // levels.
    bool HasAnalysisWindow() const;
    float ComputeLoudSampleRatio(uint32_t position) const;
    float ComputeAverageLevel(uint32_t position) const;
    float ComputePeak(uint32_t position) const;

    std::vector<float> OneShotSamples;
    // Interleaved stereo; between LoadMusic and the end of decoding, the compressed file.
    std::vector<float> MusicSamples;
    std::vector<float> LeftChannelFloat;
    std::vector<float> RightChannelFloat;
    std::vector<int16_t> LeftChannelInt16;
    std::vector<int16_t> RightChannelInt16;
    uint8_t NoMusic = 1;
    uint32_t SampleRate = 44100;
    FWaveOutHandle MusicDevice = nullptr;
    FWaveOutHandle OneShotDevice = nullptr;
    FWaveFormat MusicFormat{};
    FWaveHeader MusicHeader{};
    FWaveFormat OneShotFormat{};
    FWaveHeader OneShotHeader{};
    // Both in frames (one left and one right sample).
    uint32_t PlayPosition = 0;
    uint32_t SeekOffset = 0;
    FWaveTime PositionQuery{};
    uint8_t Paused = 0;
    float Volume = 1.0f;
    float LoudSampleRatio = 0.0f;
    float AverageLevel = 0.0f;
    float SmoothedPeak = 0.0f;
    float AccumulatedLevel = 0.0f;
    FStreamDecoder* DecoderThread = nullptr;
};
