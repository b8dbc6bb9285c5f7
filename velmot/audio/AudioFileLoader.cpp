#include "velmot/audio/AudioFileLoader.hpp"

#include "velmot/audio/Resampler.hpp"

#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace velmot::AudioFileLoader {

namespace {

constexpr double kRate = 16000;
constexpr size_t kCapacitySlack = 1024;

// Only plain local files, only audio containers: a path never reaches the network or a playlist
// that pulls in other files.
constexpr const char* kProtocols = "file";
constexpr const char* kFormats = "wav,w64,aiff,caf,mov,mp3,flac,ogg,au";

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

// A run of samples at one rate (a file may change rate part-way).
struct Segment {
    int rate;
    std::vector<float> samples;
};

template <class T> float scaled(T value);
template <> float scaled(uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }
template <> float scaled(int16_t v) { return static_cast<float>(v) / 32768.0f; }
template <> float scaled(int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); }
template <> float scaled(int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }
template <> float scaled(float v) { return v; }
template <> float scaled(double v) { return static_cast<float>(v); }

// Appends the frame's samples, channels averaged, to `out`.
template <class T> void appendMono(const AVFrame& frame, int channels, bool planar, std::vector<float>& out)
{
    const int frames = frame.nb_samples;
    auto sample = [&](int i, int c) {
        return planar ? reinterpret_cast<const T*>(frame.extended_data[c])[i]
                      : reinterpret_cast<const T*>(frame.extended_data[0])[static_cast<size_t>(i) * channels + c];
    };
    out.reserve(out.size() + static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        if (channels == 1) {
            out.push_back(scaled<T>(sample(i, 0)));
            continue;
        }
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += scaled<T>(sample(i, c));
        out.push_back(static_cast<float>(sum / channels));
    }
}

bool appendFrame(const AVFrame& frame, std::vector<float>& out)
{
    const int channels = frame.ch_layout.nb_channels;
    if (channels < 1)
        return false;
    auto format = static_cast<AVSampleFormat>(frame.format);
    bool planar = av_sample_fmt_is_planar(format);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        appendMono<uint8_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        appendMono<int16_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        appendMono<int32_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        appendMono<int64_t>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        appendMono<float>(frame, channels, planar, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        appendMono<double>(frame, channels, planar, out);
        return true;
    default:
        return false;
    }
}

class Decoder {
public:
    explicit Decoder(const std::filesystem::path& path)
        : path_(path)
    {
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    }

    std::vector<Segment> run()
    {
        open();
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_)
            throw LoadError(Kind::unreadable, path_, ffmpegText(AVERROR(ENOMEM)));
        for (;;) {
            int status = av_read_frame(format_.get(), packet.get());
            if (status == AVERROR_EOF)
                break;
            if (status < 0)
                throw LoadError(Kind::readFailed, path_, ffmpegText(status));
            if (packet->stream_index == stream_)
                send(packet.get());
            av_packet_unref(packet.get());
        }
        send(nullptr); // drains the decoder
        return std::move(segments_);
    }

private:
    void open()
    {
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "protocol_whitelist", kProtocols, 0);
        av_dict_set(&raw, "format_whitelist", kFormats, 0);
        std::unique_ptr<AVDictionary, DictionaryFreer> options(raw);
        AVFormatContext* format = nullptr;
        std::string url = "file:" + path_.string();
        int status = avformat_open_input(&format, url.c_str(), nullptr, &raw);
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
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_)
            throw LoadError(Kind::openFailed, path_, ffmpegText(AVERROR(ENOMEM)));
        if ((status = avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar)) < 0
            || (status = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
            throw LoadError(Kind::openFailed, path_, ffmpegText(status));
    }

    void send(const AVPacket* packet)
    {
        int status = avcodec_send_packet(codec_.get(), packet);
        if (status < 0 && status != AVERROR_EOF)
            throw LoadError(Kind::readFailed, path_, ffmpegText(status));
        for (;;) {
            status = avcodec_receive_frame(codec_.get(), frame_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            if (status < 0)
                throw LoadError(Kind::readFailed, path_, ffmpegText(status));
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
        if (segments_.empty() || segments_.back().rate != frame.sample_rate)
            segments_.push_back({ frame.sample_rate, {} });
        if (!appendFrame(frame, segments_.back().samples))
            throw LoadError(Kind::unreadable, path_);
    }

    using Kind = LoadError::Kind;

    std::filesystem::path path_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    std::unique_ptr<AVFrame, FrameFreer> frame_;
    int stream_ = -1;
    std::vector<Segment> segments_;
};

std::string describe(LoadError::Kind kind, const std::filesystem::path& path, const std::string& reason)
{
    std::string text;
    switch (kind) {
    case LoadError::Kind::openFailed:
        text = "cannot open audio file " + path.string();
        break;
    case LoadError::Kind::readFailed:
        text = "cannot read audio file " + path.string();
        break;
    case LoadError::Kind::unreadable:
        text = "no audio could be taken from " + path.string();
        break;
    case LoadError::Kind::converterCreationFailed:
        text = "no converter to 16 kHz for " + path.string();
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

std::vector<float> load16kMono(const std::filesystem::path& path)
{
    std::vector<float> out;
    for (auto& segment : Decoder(path).run()) {
        if (segment.rate == kRate) {
            out.insert(out.end(), segment.samples.begin(), segment.samples.end());
            continue;
        }
        auto resampler = Resampler::make(segment.rate, kRate);
        if (!resampler)
            throw LoadError(LoadError::Kind::converterCreationFailed, path);
        size_t capacity = static_cast<size_t>(kRate / segment.rate * static_cast<double>(segment.samples.size())) + kCapacitySlack;
        std::vector<float> converted(capacity);
        auto written = resampler->process(segment.samples, converted);
        if (!written)
            throw LoadError(LoadError::Kind::converterCreationFailed, path);
        converted.resize(*written);
        if (!resampler->flush(converted))
            throw LoadError(LoadError::Kind::converterCreationFailed, path);
        out.insert(out.end(), converted.begin(), converted.end());
    }
    return out;
}

} // namespace velmot::AudioFileLoader
