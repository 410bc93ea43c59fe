/*
 * Parses the line-based score text into an FMusicScore, one statement per line. ParseMusicScore
 * splits each line into words and dispatches on the first word to a statement parser. That parser
 * fills in or appends to the shared score, and parsing stops at the first failing line, whose
 * 1-based number and FLineParser message are reported. Patterns are stored in definition order and
 * sections refer to them by index, so a section can only name patterns defined on earlier lines.
 * After every accepted statement, the whole score's length is rechecked against the 600-second
 * cap.
 */
#include "MusicSynth/MusicScore.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace
{
// Bounds that keep a score's rendering within reason (10 minutes of music at most).
constexpr double MinTempo = 20.0;
constexpr double MaxTempo = 300.0;
constexpr double MaxTail = 10.0;
constexpr int32_t MaxSectionBars = 64;
constexpr size_t MaxPatternSteps = 256;
constexpr double MaxSeconds = 600.0;

// Holds one line's words and its failure message; Fail lets a parser set the message and return
// false in one statement.
struct FLineParser
{
    std::vector<std::string> Words;
    std::string Error;

    bool Fail(const std::string& message)
    {
        Error = message;
        return false;
    }
};

// A comment starts with a '#' at the start of a word ("F#m" is a chord).
std::vector<std::string> SplitWords(const std::string& line)
{
    // Skips any '#' that follows a non-space character, so in "pad F#m # x" the '#' of "F#m" is
    // kept and the line is cut at the second '#'.
    size_t comment = line.find('#');
    while (comment != std::string::npos && comment > 0 && !std::isspace(static_cast<unsigned char>(line[comment - 1])))
        comment = line.find('#', comment + 1);
    std::vector<std::string> words;
    std::istringstream stream(line.substr(0, comment));
    std::string word;
    while (stream >> word)
        words.push_back(word);
    return words;
}

bool ParseNumber(const std::string& text, double low, double high, double& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const std::from_chars_result result = std::from_chars(first, last, value);
    // The ptr check rejects partial parses: in "120bpm" parsing stops at 'b', so ptr is not last
    // and the word fails. Both range ends are inclusive.
    return result.ec == std::errc() && result.ptr == last && std::isfinite(value) && value >= low && value <= high;
}

bool ParseInstrument(const std::string& name, FMusicInstrument& instrument)
{
    static const struct
    {
        const char* Name;
        FMusicInstrument Instrument;
    } Instruments[] = {{"kick", FMI_Kick}, {"snare", FMI_Snare}, {"hihat", FMI_HiHat},
                       {"bass", FMI_Bass}, {"pluck", FMI_Pluck}, {"pad", FMI_Pad}};
    for (const auto& entry : Instruments)
        if (name == entry.Name)
        {
            instrument = entry.Instrument;
            return true;
        }
    return false;
}

int32_t DefaultOctave(FMusicInstrument instrument)
{
    switch (instrument)
    {
    case FMI_Bass:
        return 2;
    case FMI_Pluck:
        return 4;
    default:
        return 3;
    }
}

bool ParseStep(const std::string& token, FMusicInstrument instrument, FMusicStep& step)
{
    if (token == ".")
    {
        step.Kind = FMSK_Rest;
        return true;
    }
    // Drums accept only x, o or the rest; '-' holds are accepted for tone instruments only.
    if (IsDrumInstrument(instrument))
    {
        if (token != "x" && token != "o")
            return false;
        step.Kind = token == "x" ? FMSK_Hit : FMSK_SoftHit;
        return true;
    }
    if (token == "-")
    {
        step.Kind = FMSK_Hold;
        return true;
    }
    // ups counts every character from the first '+' to the end, and the check below requires them
    // all to be '+'. For example, "5++" gives head "5" and OctaveUp 2, while "5+x" or "5++++"
    // fail.
    const size_t plus = token.find('+');
    const std::string head = token.substr(0, plus);
    const size_t ups = plus == std::string::npos ? 0 : token.size() - plus;
    if (ups > 3 || (plus != std::string::npos && token.find_first_not_of('+', plus) != std::string::npos))
        return false;
    step.OctaveUp = uint8_t(ups);
    if (head == "c")
    {
        step.Kind = FMSK_Chord;
        return true;
    }
    static const char* const Degrees[] = {"1", "3", "5", "7", "8"};
    // Degree is the position in this table, not the written number: "7" becomes 3 and "8" becomes
    // 4, matching FMusicStep::Degree.
    for (uint8_t degree = 0; degree < 5; ++degree)
        if (head == Degrees[degree])
        {
            step.Kind = FMSK_Tone;
            step.Degree = degree;
            return true;
        }
    return false;
}

bool ParseTempo(FLineParser& line, FMusicScore& score)
{
    if (line.Words.size() != 2 || !ParseNumber(line.Words[1], MinTempo, MaxTempo, score.Tempo))
        return line.Fail("tempo needs one number of beats per minute from 20 to 300");
    return true;
}

bool ParseTail(FLineParser& line, FMusicScore& score)
{
    if (line.Words.size() != 2 || !ParseNumber(line.Words[1], 0.0, MaxTail, score.Tail))
        return line.Fail("tail needs one number of seconds from 0 to 10");
    return true;
}

bool ParseOption(FLineParser& line, const std::string& word, FMusicPattern& pattern)
{
    const size_t equals = word.find('=');
    if (equals == std::string::npos)
        return line.Fail("expected option=value or ':' before the steps, found '" + word + "'");
    const std::string key = word.substr(0, equals);
    const std::string text = word.substr(equals + 1);
    double value = 0.0;
    if (key == "volume" && ParseNumber(text, 0.0, 4.0, value))
        pattern.Volume = float(value);
    else if (key == "pan" && ParseNumber(text, -1.0, 1.0, value))
        pattern.Pan = float(value);
    else if (key == "echo" && ParseNumber(text, 0.0, 0.9, value))
        pattern.Echo = float(value);
    else if (key == "octave" && ParseNumber(text, 0.0, 7.0, value) && value == std::floor(value))
        pattern.Octave = int32_t(value);
    else
        return line.Fail("bad option '" + word + "' (volume 0..4, pan -1..1, echo 0..0.9, octave 0..7)");
    return true;
}

bool ParsePattern(FLineParser& line, FMusicScore& score)
{
    const std::vector<std::string>& words = line.Words;
    if (words.size() < 3)
        return line.Fail("pattern needs a name, an instrument, ':' and steps");
    FMusicPattern pattern;
    pattern.Name = words[1];
    for (const FMusicPattern& other : score.Patterns)
        if (other.Name == pattern.Name)
            return line.Fail("pattern '" + pattern.Name + "' is defined twice");
    if (!ParseInstrument(words[2], pattern.Instrument))
        return line.Fail("unknown instrument '" + words[2] + "' (kick, snare, hihat, bass, pluck, pad)");
    // The default octave is set before the options are read, so an explicit octave= option
    // overrides it.
    pattern.Octave = DefaultOctave(pattern.Instrument);

    size_t word = 3;
    for (; word < words.size() && words[word] != ":"; ++word)
        if (!ParseOption(line, words[word], pattern))
            return false;
    if (word == words.size())
        return line.Fail("pattern needs ':' before its steps");
    // Steps start after the first ':'; a '|' only groups steps and adds none.
    for (++word; word < words.size(); ++word)
    {
        if (words[word] == "|")
            continue;
        FMusicStep step;
        if (!ParseStep(words[word], pattern.Instrument, step))
            return line.Fail("bad step '" + words[word] + "' for " + words[2]);
        pattern.Steps.push_back(step);
    }
    if (pattern.Steps.empty() || pattern.Steps.size() > MaxPatternSteps)
        return line.Fail("a pattern has 1 to 256 steps");
    // A leading hold would have no earlier note to extend.
    if (pattern.Steps[0].Kind == FMSK_Hold)
        return line.Fail("a pattern cannot start with a hold");
    score.Patterns.push_back(std::move(pattern));
    return true;
}

bool ParseSection(FLineParser& line, FMusicScore& score)
{
    const std::vector<std::string>& words = line.Words;
    FMusicSection section;
    double bars = 0.0;
    // The floor comparison rejects fractions such as "2.5", which the range check alone would
    // accept.
    if (words.size() < 2 || !ParseNumber(words[1], 1.0, MaxSectionBars, bars) || bars != std::floor(bars))
        return line.Fail("section needs a whole number of bars from 1 to 64");
    section.Bars = int32_t(bars);

    size_t word = 2;
    for (; word < words.size() && words[word] != ":"; ++word)
    {
        FMusicChord chord;
        if (!ParseMusicChord(words[word], chord))
            return line.Fail("bad chord '" + words[word] + "'");
        section.Chords.push_back(chord);
    }
    // Chords are required, but the pattern list after ':' may be empty; that gives a silent
    // section that still takes up its bars.
    if (section.Chords.empty() || word == words.size())
        return line.Fail("section needs chords, ':' and the patterns it plays");
    for (++word; word < words.size(); ++word)
    {
        size_t index = 0;
        // Linear search by name among patterns already parsed, so a name defined on a later line
        // is reported as unknown.
        while (index < score.Patterns.size() && score.Patterns[index].Name != words[word])
            ++index;
        if (index == score.Patterns.size())
            return line.Fail("unknown pattern '" + words[word] + "'");
        section.Patterns.push_back(index);
    }
    score.Sections.push_back(std::move(section));
    return true;
}
} // namespace

bool ParseMusicChord(const std::string& name, FMusicChord& chord)
{
    // Semitones above C for each letter, indexed by name[0] - 'A'.
    static const int32_t Letters[] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (name.empty() || name[0] < 'A' || name[0] > 'G')
        return false;
    int32_t root = Letters[name[0] - 'A'];
    size_t at = 1;
    if (at < name.size() && (name[at] == '#' || name[at] == 'b'))
    {
        root += name[at] == '#' ? 1 : -1;
        ++at;
    }
    // Adding 12 before the modulo keeps a flattened C non-negative: "Cb" gives -1, stored as 11,
    // and "B#" gives 12, stored as 0.
    chord.Root = (root + 12) % 12;
    // The rest of the name after the root must equal a quality exactly, so "Cmaj" fails, as does
    // "am" (its lower-case root fails the check above).
    const std::string quality = name.substr(at);
    static const struct
    {
        const char* Name;
        std::vector<int32_t> Intervals;
    } Qualities[] = {
        {"", {0, 4, 7}},          {"m", {0, 3, 7}},         {"7", {0, 4, 7, 10}},
        {"m7", {0, 3, 7, 10}},    {"maj7", {0, 4, 7, 11}},  {"sus2", {0, 2, 7}},
        {"sus4", {0, 5, 7}},      {"dim", {0, 3, 6}},
    };
    for (const auto& entry : Qualities)
        if (quality == entry.Name)
        {
            chord.Intervals = entry.Intervals;
            return true;
        }
    return false;
}

int64_t FMusicScore::TotalSteps() const
{
    int64_t steps = 0;
    for (const FMusicSection& section : Sections)
        steps += int64_t(section.Bars) * StepsPerBar;
    return steps;
}

int64_t FMusicScore::StepFrame(int64_t step) const
{
    // Each boundary is rounded from the step count, not by summing step lengths, so errors do not
    // accumulate. At tempo 120 a step is 0.125 s, so step 3 is 0.375 * 44100 = 16537.5 frames,
    // which llround makes 16538.
    return int64_t(std::llround(double(step) * StepSeconds() * double(SampleRate)));
}

int64_t FMusicScore::TotalFrames() const
{
    // The start of the step after the last one, plus the tail converted to frames.
    return StepFrame(TotalSteps()) + int64_t(std::llround(Tail * double(SampleRate)));
}

bool ParseMusicScore(const std::string& text, FMusicScore& score, FMusicScoreError& error)
{
    // Resets the output so a repeated parse never mixes with earlier contents.
    score = FMusicScore();
    std::istringstream lines(text);
    std::string content;
    int32_t number = 0;
    while (std::getline(lines, content))
    {
        // Counted before blank or comment-only lines are skipped, so reported numbers match the
        // text's lines, starting at 1.
        ++number;
        FLineParser line;
        line.Words = SplitWords(content);
        if (line.Words.empty())
            continue;
        const std::string& keyword = line.Words[0];
        bool parsed = false;
        if (keyword == "tempo")
            parsed = ParseTempo(line, score);
        else if (keyword == "tail")
            parsed = ParseTail(line, score);
        else if (keyword == "pattern")
            parsed = ParsePattern(line, score);
        else if (keyword == "section")
            parsed = ParseSection(line, score);
        else
            line.Error = "unknown statement '" + keyword + "'";
        // Rechecked after every statement, so a later tempo line that slows already-defined
        // sections can also fail. For example, 64 bars at tempo 20 is 1024 steps of 0.75 s, which
        // is 768 s.
        if (parsed && double(score.TotalSteps()) * score.StepSeconds() + score.Tail > MaxSeconds)
        {
            parsed = false;
            line.Error = "the music is longer than 600 seconds";
        }
        if (!parsed)
        {
            error = {number, line.Error};
            return false;
        }
    }
    if (score.Sections.empty())
    {
        // Reports the count of lines read (0 for empty text), since no single line is at fault.
        error = {number, "the score has no section"};
        return false;
    }
    return true;
}
