/*
 * Turns one list of function names into a table of pointers, and reroutes ordinary calls to those
 * names through that table. The list is expanded once here, to declare the members of Entries, and
 * once in the loading code, to look each symbol up, so the two cannot drift apart. The defines at
 * the end are separate and have to be kept in step with the list by hand. A rerouted call first
 * runs entries(), so the earliest one loads the libraries, and a call can throw Missing when they
 * did not load.
 */
#pragma once

// FFmpeg's libraries are loaded when the first audio file is decoded, not when the program
// starts: their chain of libraries would otherwise cost most of every command's start. Code that
// includes this header calls FFmpeg's functions by their own names; the calls go through the
// entry points loaded at run time. Include it in place of FFmpeg's headers, in the loader only.

#include "velmot/platform/Error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace velmot::FFmpeg {

// The functions the loader calls, with the library that has each.
#define VELMOT_FFMPEG_ENTRIES(X)                                                                                       \
    X(avutil, av_log_set_level)                                                                                        \
    X(avutil, av_strerror)                                                                                             \
    X(avutil, av_max_alloc)                                                                                            \
    X(avutil, av_malloc)                                                                                               \
    X(avutil, av_free)                                                                                                 \
    X(avutil, av_freep)                                                                                                \
    X(avutil, av_dict_set)                                                                                             \
    X(avutil, av_dict_free)                                                                                            \
    X(avutil, av_frame_alloc)                                                                                          \
    X(avutil, av_frame_free)                                                                                           \
    X(avutil, av_frame_unref)                                                                                          \
    X(avutil, av_sample_fmt_is_planar)                                                                                 \
    X(avutil, av_get_packed_sample_fmt)                                                                                \
    X(avutil, av_get_bytes_per_sample)                                                                                 \
    X(avutil, av_samples_get_buffer_size)                                                                              \
    X(avutil, av_rescale_q)                                                                                            \
    X(avcodec, av_packet_alloc)                                                                                        \
    X(avcodec, av_packet_free)                                                                                         \
    X(avcodec, av_packet_unref)                                                                                        \
    X(avcodec, avcodec_alloc_context3)                                                                                 \
    X(avcodec, avcodec_free_context)                                                                                   \
    X(avcodec, avcodec_parameters_to_context)                                                                          \
    X(avcodec, avcodec_open2)                                                                                          \
    X(avcodec, avcodec_send_packet)                                                                                    \
    X(avcodec, avcodec_receive_frame)                                                                                  \
    X(avformat, avformat_open_input)                                                                                   \
    X(avformat, avformat_close_input)                                                                                  \
    X(avformat, avformat_find_stream_info)                                                                             \
    X(avformat, av_find_best_stream)                                                                                   \
    X(avformat, av_read_frame)                                                                                         \
    X(avformat, avio_size)

// The pointers start null and load() fills them. entries() hands the table out only when every
// name was found, so callers need no null check.
struct Entries {
// decltype takes the pointer's type from FFmpeg's own header without calling or linking the
// function, so a signature is never written out by hand. `library` is unused here; only the lookup
// needs it.
#define VELMOT_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    VELMOT_FFMPEG_ENTRIES(VELMOT_FFMPEG_MEMBER)
#undef VELMOT_FFMPEG_MEMBER
};

// FFmpeg's libraries could not be loaded; what() says which and why, in one line.
class Missing : public Error {
public:
    using Error::Error;
};

// Loads the libraries and their entry points, once for the process. Throws Missing, every time
// it is called, when a library or an entry point is not there. Any thread.
const Entries& entries();

} // namespace velmot::FFmpeg

#ifndef VELMOT_FFMPEG_LOADING
// These defines must stay below both FFmpeg's headers and Entries: higher up they would rewrite
// the declarations and the `&::name` inside decltype. The replacement ends in the same name, which
// the preprocessor does not expand a second time, so it lands on the table's member.
#define av_log_set_level ::velmot::FFmpeg::entries().av_log_set_level
#define av_strerror ::velmot::FFmpeg::entries().av_strerror
// The limit is state inside the loaded libavutil and so holds for the whole process. The loader
// sets it once, before it opens its first file.
#define av_max_alloc ::velmot::FFmpeg::entries().av_max_alloc
#define av_malloc ::velmot::FFmpeg::entries().av_malloc
#define av_free ::velmot::FFmpeg::entries().av_free
#define av_freep ::velmot::FFmpeg::entries().av_freep
// Creates the dictionary when the pointer is still null, which is how the loader's open() starts
// its options.
#define av_dict_set ::velmot::FFmpeg::entries().av_dict_set
#define av_dict_free ::velmot::FFmpeg::entries().av_dict_free
#define av_frame_alloc ::velmot::FFmpeg::entries().av_frame_alloc
// Takes the address of the pointer, so the loader's deleter passes the address of its own
// parameter. Such deleters run in destructors, where a throw would end the program; by then the
// object exists, so the table has loaded and entries() returns normally.
#define av_frame_free ::velmot::FFmpeg::entries().av_frame_free
// Drops the frame's buffers but keeps the frame itself, which lets the loader use one frame for
// the whole file.
#define av_frame_unref ::velmot::FFmpeg::entries().av_frame_unref
#define av_sample_fmt_is_planar ::velmot::FFmpeg::entries().av_sample_fmt_is_planar
// Maps a planar format to its packed twin, for example S16P to S16, so mixFrame() needs one case
// per sample type and asks about the layout separately.
#define av_get_packed_sample_fmt ::velmot::FFmpeg::entries().av_get_packed_sample_fmt
#define av_get_bytes_per_sample ::velmot::FFmpeg::entries().av_get_bytes_per_sample
#define av_samples_get_buffer_size ::velmot::FFmpeg::entries().av_samples_get_buffer_size
#define av_rescale_q ::velmot::FFmpeg::entries().av_rescale_q
#define av_packet_alloc ::velmot::FFmpeg::entries().av_packet_alloc
#define av_packet_free ::velmot::FFmpeg::entries().av_packet_free
// Needed after each packet read, since the loader reads the next one into the same packet.
#define av_packet_unref ::velmot::FFmpeg::entries().av_packet_unref
#define avcodec_alloc_context3 ::velmot::FFmpeg::entries().avcodec_alloc_context3
#define avcodec_free_context ::velmot::FFmpeg::entries().avcodec_free_context
#define avcodec_parameters_to_context ::velmot::FFmpeg::entries().avcodec_parameters_to_context
#define avcodec_open2 ::velmot::FFmpeg::entries().avcodec_open2
// A null packet tells the decoder that no more input follows, so the frames it still holds come
// out.
#define avcodec_send_packet ::velmot::FFmpeg::entries().avcodec_send_packet
// AVERROR(EAGAIN) means that more input is needed and AVERROR_EOF that the decoder is drained. The
// loader's send() treats both as a normal end.
#define avcodec_receive_frame ::velmot::FFmpeg::entries().avcodec_receive_frame
// Replaces the caller's dictionary with one of the options it did not use. The loader therefore
// lets go of its old pointer and takes up the new one after the call.
#define avformat_open_input ::velmot::FFmpeg::entries().avformat_open_input
#define avformat_close_input ::velmot::FFmpeg::entries().avformat_close_input
#define avformat_find_stream_info ::velmot::FFmpeg::entries().avformat_find_stream_info
// Answers a stream index, or a negative error code, so the loader checks the sign before it uses
// the result as an index.
#define av_find_best_stream ::velmot::FFmpeg::entries().av_find_best_stream
#define av_read_frame ::velmot::FFmpeg::entries().av_read_frame
// Negative when the size is not known, which the loader's reserve() turns into a bound of 0.
// Otherwise the bound is four samples a byte: 1000 bytes allow at most 4000 samples to be reserved
// from the container's stated length.
#define avio_size ::velmot::FFmpeg::entries().avio_size
#endif
