#include "velmot/audio/AudioFileLoader.hpp"

#include "velmot/audio/FFmpeg.hpp"
#include "velmot/audio/Resampler.hpp"
#include "velmot/platform/Descriptor.hpp"
#include "velmot/platform/Shortened.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <utility>

namespace velmot::AudioFileLoader {

namespace {

constexpr int kRate = 16000;
constexpr size_t kCapacitySlack = 1024;
// FFmpeg sizes some buffers from what a header claims; no single allocation of its own may pass this.
constexpr size_t kLargestAllocation = size_t(256) << 20;
// The output is reserved up front from the container's length, but never beyond this many samples
// for each byte of the file: a header cannot make a small file reserve gigabytes.
constexpr int64_t kReservePerByte = 4;

// Only plain local files, only audio containers: a path never reaches the network or a playlist
// that pulls in other files.
constexpr const char* kProtocols = "file";
constexpr const char* kFormats = "wav,w64,aiff,caf,mov,mp3,flac,ogg,au";
// Where this process's open files can be opened again by their number.
constexpr const char* kOwnDescriptors = "/proc/self/fd";

std::string ffmpegText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

// One line whatever the file is called.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

template <class T> float scaled(T value);
template <> float scaled(uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }
template <> float scaled(int16_t v) { return static_cast<float>(v) / 32768.0f; }
template <> float scaled(int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); }
template <> float scaled(int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }
// A float file's samples go on as the converter carries them, at 16 kHz too, so every file hands
// on the same range: NaN or infinity (or a double past float's range) as silence, the rest held.
template <> float scaled(float v) { return Resampler::carried(v); }
template <> float scaled(double v) { return scaled(static_cast<float>(v)); }

// The frame's samples, channels averaged, into `out` (one per frame).
template <class T> void mixMono(const AVFrame& frame, int channels, bool planar, std::span<float> out)
{
    auto sample = [&](size_t i, int c) {
        return planar ? reinterpret_cast<const T*>(frame.extended_data[c])[i]
                      : reinterpret_cast<const T*>(frame.extended_data[0])[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    };
    for (size_t i = 0; i < out.size(); ++i) {
        if (channels == 1) {
            out[i] = scaled<T>(sample(i, 0));
            continue;
        }
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += scaled<T>(sample(i, c));
        out[i] = static_cast<float>(sum / channels);
    }
}

bool mixFrame(const AVFrame& frame, std::span<float> out)
{
    const int channels = frame.ch_layout.nb_channels;
    if (channels < 1)
        return false;
    auto format = static_cast<AVSampleFormat>(frame.format);
    bool planar = av_sample_fmt_is_planar(format);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        mixMono<uint8_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        mixMono<int16_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        mixMono<int32_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        mixMono<int64_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        mixMono<float>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        mixMono<double>(frame, channels, planar, out);
        return true;
    default:
        return false;
    }
}

// Decodes the file frame by frame straight into the 16 kHz output: each frame is mixed to mono
// and converted as it comes, so nothing but the output grows with the file's length. A first pass
// only counts the decoded frames, so the output is held once, at its size.
class Decoder {
public:
    // `path` names the file in lines; `url` is what FFmpeg opens.
    Decoder(const std::filesystem::path& path, std::string url, const Limits& limits)
        : path_(path)
        , url_(std::move(url))
        , limits_(limits)
    {
        static std::once_flag setUp;
        std::call_once(setUp, [] {
            av_log_set_level(AV_LOG_QUIET);
            av_max_alloc(kLargestAllocation);
        });
    }

    std::vector<float> run()
    {
        open();
        frame_.reset(av_frame_alloc());
        if (!frame_)
            throw LoadError(Kind::unreadable, path_, ffmpegText(AVERROR(ENOMEM)));
        // First only counted, at the file's own rate: a file that decodes past the limit is
        // refused before any of its audio is converted or held.
        counting_ = true;
        decodeAll();
        double seconds = std::exchange(seconds_, 0);
        counting_ = false;
        open(); // from the start again
        reserve(seconds);
        decodeAll();
        finishSegment();
        return std::move(out_);
    }

private:
    using Kind = LoadError::Kind;

    void open()
    {
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "protocol_whitelist", kProtocols, 0);
        av_dict_set(&raw, "format_whitelist", kFormats, 0);
        std::unique_ptr<AVDictionary, DictionaryFreer> options(raw);
        AVFormatContext* format = nullptr;
        int status = avformat_open_input(&format, url_.c_str(), nullptr, &raw);
        options.release();
        options.reset(raw);
        if (status < 0)
            throw LoadError(Kind::openFailed, path_, ffmpegText(status));
        format_.reset(format);
        if ((status = avformat_find_stream_info(format_.get(), nullptr)) < 0)
            throw LoadError(Kind::readFailed, path_, ffmpegText(status));
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0)
            throw LoadError(Kind::openFailed, path_, ffmpegText(stream_));
        checkRate(format_->streams[stream_]->codecpar->sample_rate);
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_)
            throw LoadError(Kind::openFailed, path_, ffmpegText(AVERROR(ENOMEM)));
        if ((status = avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar)) < 0
            || (status = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
            throw LoadError(Kind::openFailed, path_, ffmpegText(status));
    }

    // A rate of 0 is not known yet; the frames will tell.
    void checkRate(int rate) const
    {
        if (rate > 0 && rate < limits_.lowestRate)
            throw LoadError(Kind::rateTooLow, path_, std::to_string(rate) + " Hz");
    }

    void decodeAll()
    {
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        if (!packet)
            throw LoadError(Kind::unreadable, path_, ffmpegText(AVERROR(ENOMEM)));
        // A packet the decoder refuses is fatal only when more follow: a file cut mid-frame loses
        // its partial last frame and keeps the rest.
        std::optional<int> refused;
        for (;;) {
            int status = av_read_frame(format_.get(), packet.get());
            if (status == AVERROR_EOF)
                break;
            if (refused || status < 0)
                throw LoadError(Kind::readFailed, path_, ffmpegText(refused.value_or(status)));
            if (packet->stream_index == stream_)
                refused = send(packet.get());
            av_packet_unref(packet.get());
        }
        send(nullptr); // drains the decoder
    }

    // Room for the whole output at once, so a long file does not pass through copies of itself:
    // as long as its decoded frames make it, else as long as the container says, within what the file's
    // size can hold.
    void reserve(double measured)
    {
        if (measured > 0) {
            out_.reserve(static_cast<size_t>(measured * kRate) + kCapacitySlack);
            return;
        }
        const AVStream& stream = *format_->streams[stream_];
        double seconds = 0;
        if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0)
            seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
        else if (format_->duration > 0)
            seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
        if (!(seconds > 0))
            return;
        int64_t bytes = avio_size(format_->pb);
        double bound = bytes > 0 ? static_cast<double>(bytes) * kReservePerByte : 0;
        double wanted = std::min(seconds, limits_.longestSeconds) * kRate + kCapacitySlack;
        out_.reserve(static_cast<size_t>(std::min(wanted, bound)));
    }

    std::optional<int> send(const AVPacket* packet)
    {
        int status = avcodec_send_packet(codec_.get(), packet);
        if (status < 0 && status != AVERROR_EOF)
            return status;
        for (;;) {
            status = avcodec_receive_frame(codec_.get(), frame_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return std::nullopt;
            if (status < 0)
                return status;
            take(*frame_);
            av_frame_unref(frame_.get());
        }
    }

    void take(const AVFrame& frame)
    {
        if (frame.nb_samples <= 0)
            return;
        if (frame.sample_rate <= 0)
            throw LoadError(Kind::converterCreationFailed, path_);
        checkRate(frame.sample_rate);
        seconds_ += static_cast<double>(frame.nb_samples) / frame.sample_rate;
        if (seconds_ > limits_.longestSeconds)
            throw LoadError(Kind::tooLong, path_);
        if (counting_)
            return;
        if (frame.sample_rate != rate_) {
            finishSegment();
            startSegment(frame.sample_rate);
        }
        auto frames = static_cast<size_t>(frame.nb_samples);
        if (!resampler_) {
            size_t at = out_.size();
            out_.resize(at + frames);
            if (!mixFrame(frame, std::span(out_).subspan(at)))
                throw LoadError(Kind::unreadable, path_);
            return;
        }
        mono_.resize(frames);
        if (!mixFrame(frame, mono_))
            throw LoadError(Kind::unreadable, path_);
        converted_.resize(static_cast<size_t>(kRate / static_cast<double>(rate_) * static_cast<double>(frames)) + kCapacitySlack);
        // Every sample is held already: scaled() holds floats, the rest lie within ±1.
        auto written = resampler_->process(mono_, converted_, Resampler::Input::held);
        if (!written)
            throw LoadError(Kind::converterCreationFailed, path_);
        out_.insert(out_.end(), converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(*written));
    }

    // 16 kHz passes straight through; any other rate goes through its own converter.
    void startSegment(int rate)
    {
        rate_ = rate;
        if (rate == kRate)
            return;
        resampler_ = Resampler::make(rate, kRate);
        if (!resampler_)
            throw LoadError(Kind::converterCreationFailed, path_);
    }

    void finishSegment()
    {
        if (resampler_ && !resampler_->flush(out_))
            throw LoadError(Kind::converterCreationFailed, path_);
        resampler_.reset();
    }

    std::filesystem::path path_;
    std::string url_;
    Limits limits_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    std::unique_ptr<AVFrame, FrameFreer> frame_;
    int stream_ = -1;
    int rate_ = 0;
    double seconds_ = 0;
    bool counting_ = false; // the first pass: frames are counted, not converted
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> mono_; // scratch: one frame mixed down
    std::vector<float> converted_; // scratch: one frame converted
    std::vector<float> out_;
};

std::string describe(LoadError::Kind kind, const std::filesystem::path& file, const std::string& reason)
{
    const std::string path = shortened(file.string());
    std::string text;
    switch (kind) {
    case LoadError::Kind::openFailed:
        text = "cannot open audio file " + path;
        break;
    case LoadError::Kind::readFailed:
        text = "cannot read audio file " + path;
        break;
    case LoadError::Kind::unreadable:
        text = "no audio could be taken from " + path;
        break;
    case LoadError::Kind::converterCreationFailed:
        text = "no converter to 16 kHz for " + path;
        break;
    case LoadError::Kind::rateTooLow:
        text = "audio file " + path + " claims a sample rate below 1000 Hz";
        break;
    case LoadError::Kind::tooLong:
        text = "audio file " + path + " runs past 4 hours; not loaded";
        break;
    }
    if (!reason.empty())
        text += ": " + reason;
    return oneLine(std::move(text));
}

} // namespace

LoadError::LoadError(Kind kind, const std::filesystem::path& path, const std::string& reason)
    : Error(describe(kind, path, reason))
    , kind_(kind)
{
}

std::vector<float> load16kMono(const std::filesystem::path& path, const Limits& limits)
{
    try {
        FFmpeg::entries();
    } catch (const FFmpeg::Missing& missing) {
        throw LoadError(LoadError::Kind::openFailed, path, missing.what());
    }
    // Opened here without blocking, so that a FIFO (or a device) in the file's place cannot hold
    // the load in its open; only a regular file is decoded, and FFmpeg reads it through this
    // descriptor, so what was looked at is what both passes decode.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw LoadError(LoadError::Kind::openFailed, path, std::strerror(errno));
    platform::Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw LoadError(LoadError::Kind::openFailed, path, std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw LoadError(LoadError::Kind::openFailed, path, "not a regular file");
    std::error_code ignored;
    bool reopenable = std::filesystem::exists(kOwnDescriptors, ignored);
    std::string url = "file:" + (reopenable ? std::string(kOwnDescriptors) + "/" + std::to_string(fd) : path.string());
    return Decoder(path, std::move(url), limits).run();
}

} // namespace velmot::AudioFileLoader
