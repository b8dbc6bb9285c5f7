/*
 * Encodes float samples into a file by driving FFmpeg's encoder and muxer. writeAudioFile sets up
 * the container, stream and encoder, writes the header, then sends the samples block by block and
 * drains the finished packets after each one. A null frame flushes the encoder before the trailer
 * is written. Writer holds the FFmpeg objects and releases them when it goes out of scope, also
 * when check() throws on a failed step.
 */
#include "AudioFileWriter.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace velmot::test {

namespace {

// FFmpeg reports errors as negative numbers. Zero and positive values are success and pass, so
// calls that return a positive status can be wrapped too.
void check(int status, const char* what)
{
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// Owns the context, the encoder and the packet. `stream` belongs to `format` and is freed along
// with it.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = av_packet_alloc();

    ~Writer()
    {
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // An early failure can leave `format` null or its file not yet opened. The file is closed
        // first because the pointer to it lives inside the context freed next.
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }

    // Takes out each packet the encoder has ready. EAGAIN means it wants more input and EOF that a
    // flush is complete; both end the loop normally.
    void drain()
    {
        for (;;) {
            int status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status, "receive packet");
            // The encoder stamps packets in its own time base, but the muxer may have chosen
            // another for the stream while writing the header. The write call takes over the
            // packet's data and leaves it blank for the next round.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "write frame");
        }
    }
};

} // namespace

void writeAudioFile(const std::filesystem::path& path, Encoding encoding, int rate, int channels,
    const std::vector<float>& interleaved)
{
    Writer writer;
    check(avformat_alloc_output_context2(&writer.format, nullptr, nullptr, path.c_str()), "output");
    AVCodecID id = encoding == Encoding::float32 ? AV_CODEC_ID_PCM_F32LE
        : encoding == Encoding::int16            ? AV_CODEC_ID_PCM_S16LE
        : encoding == Encoding::flac             ? AV_CODEC_ID_FLAC
                                                 : AV_CODEC_ID_AAC;
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder)
        throw std::runtime_error("no encoder");
    writer.stream = avformat_new_stream(writer.format, nullptr);
    writer.codec = avcodec_alloc_context3(encoder);
    // The samples must be laid out as the encoder expects: interleaved for PCM and FLAC, one plane
    // per channel for AAC. FLAC files therefore hold 16 bits a sample.
    AVSampleFormat sampleFormat = encoding == Encoding::float32 ? AV_SAMPLE_FMT_FLT
        : encoding == Encoding::int16 || encoding == Encoding::flac ? AV_SAMPLE_FMT_S16
                                                                    : AV_SAMPLE_FMT_FLTP;
    writer.codec->sample_fmt = sampleFormat;
    writer.codec->sample_rate = rate;
    av_channel_layout_default(&writer.codec->ch_layout, channels);
    // One tick is one frame, so a frame's index can serve as its timestamp further down.
    writer.codec->time_base = { 1, rate };
    writer.codec->bit_rate = 96000;
    // Containers such as MP4 keep the encoder's setup data in the file header. The flag has to be
    // set before the encoder is opened.
    if (writer.format->oformat->flags & AVFMT_GLOBALHEADER)
        writer.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(writer.codec, encoder, nullptr), "open encoder");
    check(avcodec_parameters_from_context(writer.stream->codecpar, writer.codec), "parameters");
    writer.stream->time_base = writer.codec->time_base;
    check(avio_open(&writer.format->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(writer.format, nullptr), "header");

    // PCM encoders report 0, meaning any size will do, so 1024 is used. Other encoders name the
    // block they need, and only the last one may be shorter.
    const int frameSize = writer.codec->frame_size > 0 ? writer.codec->frame_size : 1024;
    const int64_t frames = static_cast<int64_t>(interleaved.size()) / channels;
    AVFrame* frame = av_frame_alloc();
    for (int64_t at = 0; at < frames; at += frameSize) {
        int n = static_cast<int>(std::min<int64_t>(frameSize, frames - at));
        // The encoder may still hold the previous buffer, so each block gets a new one. Unref also
        // clears the fields, which is why format, rate and layout are set again before the buffer
        // is requested.
        av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = sampleFormat;
        frame->sample_rate = rate;
        check(av_channel_layout_copy(&frame->ch_layout, &writer.codec->ch_layout), "layout");
        check(av_frame_get_buffer(frame, 0), "frame buffer");
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) {
                float x = interleaved[static_cast<size_t>((at + i) * channels + c)];
                // Float encodings take the sample as it is, even beyond full scale. Only the
                // 16-bit path clamps: 1.25 becomes 32767, and 0.5 becomes 16383 after truncation.
                if (sampleFormat == AV_SAMPLE_FMT_FLT)
                    reinterpret_cast<float*>(frame->data[0])[i * channels + c] = x;
                else if (sampleFormat == AV_SAMPLE_FMT_S16)
                    reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c]
                        = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767);
                else
                    reinterpret_cast<float*>(frame->data[c])[i] = x;
            }
        frame->pts = at;
        check(avcodec_send_frame(writer.codec, frame), "send frame");
        writer.drain();
    }
    av_frame_free(&frame);
    // A null frame tells the encoder that no more input follows. Packets it held back come out in
    // the drain, and they must be written before the trailer.
    check(avcodec_send_frame(writer.codec, nullptr), "flush");
    writer.drain();
    check(av_write_trailer(writer.format), "trailer");
}

} // namespace velmot::test
