// The FFmpeg calls of the program, each resolved from its library at its first use: the program
// is linked without FFmpeg, so a run that never records, cuts or surveys (the tray all day)
// never maps the libraries and the dozens they depend on. The definitions keep FFmpeg's own
// names and types, so the code that calls them reads as plain FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <string_view>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/shared_library.hpp"

namespace {


// The libraries of the major versions these headers describe.
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
// Each library has its own major number, so the four names can end differently; a
// LIBAVCODEC_VERSION_MAJOR of 61 gives "libavcodec.so.61".
constexpr const char* kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kSwscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

// The library's own definition of `symbol`. The libraries are installed with the program; one
// that cannot be loaded leaves nothing to call, so the program logs why and ends.
template <typename Function>
Function resolve(const char* library, const char* symbol) {
  // This has to find the library's function and not the wrapper of the same name below: `real`
  // would then point at its own wrapper and the call would recurse without end.
  auto address = tvl::platform::library_symbol(library, symbol);
  if (!address) {
    tvl::log::error(tvl::log::kMediaTarget, "media library cannot be loaded", {{"error", address.error()}});
    std::abort();
  }
  // Nothing checks the signature here. The type comes from the header's declaration, which fits
  // only a library of the same ABI; hence the major version in the file names.
  return reinterpret_cast<Function>(*address);
}

}  // namespace

// For the leak checker of a sanitized build: libsrt, loaded with the media libraries, keeps a
// start-up allocation in the storage of the thread that loaded it, which the checker no longer
// sees once that thread has ended. It is the library's, allocated once.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsrt-gnutls.so\n"; }

// Resolved once per function; the static is initialised under the language's own lock.
#define TVL_AV_REAL(library, name) static const auto real = resolve<decltype(&::name)>(library, #name)

extern "C" {

// The wrappers all work alike: the first call looks the function up, later ones use the stored
// pointer, and arguments and result pass through unchanged. No argument is examined first, so even
// freeing a null pointer loads the library.
void av_dict_free(AVDictionary** m) {
  TVL_AV_REAL(kAvutil, av_dict_free);
  real(m);
}

// `pm` may point at a null dictionary: the call creates one and stores it there, and the caller
// later releases it with av_dict_free.
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags) {
  TVL_AV_REAL(kAvutil, av_dict_set);
  return real(pm, key, value, flags);
}

// The result is a stream index, for which 0 is valid; only a negative value means that no stream
// was found.
int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags) {
  TVL_AV_REAL(kAvformat, av_find_best_stream);
  return real(ic, type, wanted_stream_nb, related_stream, decoder_ret, flags);
}

const AVInputFormat* av_find_input_format(const char* short_name) {
  TVL_AV_REAL(kAvformat, av_find_input_format);
  return real(short_name);
}

AVFrame* av_frame_alloc(void) {
  TVL_AV_REAL(kAvutil, av_frame_alloc);
  return real();
}

int av_frame_copy(AVFrame* dst, const AVFrame* src) {
  TVL_AV_REAL(kAvutil, av_frame_copy);
  return real(dst, src);
}

void av_frame_free(AVFrame** frame) {
  TVL_AV_REAL(kAvutil, av_frame_free);
  real(frame);
}

// The frame's format and dimensions must be set before this call, since the buffer sizes are
// worked out from them.
int av_frame_get_buffer(AVFrame* frame, int align) {
  TVL_AV_REAL(kAvutil, av_frame_get_buffer);
  return real(frame, align);
}

// Takes over the packet's reference and leaves the packet blank, whereas after av_write_frame the
// caller still owns it.
int av_interleaved_write_frame(AVFormatContext* s, AVPacket* pkt) {
  TVL_AV_REAL(kAvformat, av_interleaved_write_frame);
  return real(s, pkt);
}

// The level is one setting for the whole process, kept inside libavutil, so setting it loads that
// library.
void av_log_set_level(int level) {
  TVL_AV_REAL(kAvutil, av_log_set_level);
  real(level);
}

int av_opt_set(void* obj, const char* name, const char* val, int search_flags) {
  TVL_AV_REAL(kAvutil, av_opt_set);
  return real(obj, name, val, search_flags);
}

// Packets belong to libavcodec although frames belong to libavutil. Naming the wrong library in a
// wrapper still compiles and shows only at the first call.
AVPacket* av_packet_alloc(void) {
  TVL_AV_REAL(kAvcodec, av_packet_alloc);
  return real();
}

void av_packet_free(AVPacket** pkt) {
  TVL_AV_REAL(kAvcodec, av_packet_free);
  real(pkt);
}

// Converts the packet's timestamps and duration together: a pts of 3 in units of 1/30 s becomes
// 100 in units of 1/1000 s.
void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst) {
  TVL_AV_REAL(kAvcodec, av_packet_rescale_ts);
  real(pkt, tb_src, tb_dst);
}

// Releases the data but keeps the packet itself for the next read; av_packet_free gives up both.
void av_packet_unref(AVPacket* pkt) {
  TVL_AV_REAL(kAvcodec, av_packet_unref);
  real(pkt);
}

// A negative result covers the end of the file as well as errors. Each packet read must be
// unreferenced before the next, or its data leaks.
int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
  TVL_AV_REAL(kAvformat, av_read_frame);
  return real(s, pkt);
}

// Computes a * b / c with a wide intermediate, so a large timestamp does not overflow in the
// multiplication.
int64_t av_rescale(int64_t a, int64_t b, int64_t c) {
  TVL_AV_REAL(kAvutil, av_rescale);
  return real(a, b, c);
}

int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
  TVL_AV_REAL(kAvutil, av_rescale_q);
  return real(a, bq, cq);
}

// `timestamp` counts in the stream's own time base, or in AV_TIME_BASE units when `stream_index`
// is -1.
int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
  TVL_AV_REAL(kAvformat, av_seek_frame);
  return real(s, stream_index, timestamp, flags);
}

int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  TVL_AV_REAL(kAvutil, av_strerror);
  return real(errnum, errbuf, errbuf_size);
}

int av_write_frame(AVFormatContext* s, AVPacket* pkt) {
  TVL_AV_REAL(kAvformat, av_write_frame);
  return real(s, pkt);
}

int av_write_trailer(AVFormatContext* s) {
  TVL_AV_REAL(kAvformat, av_write_trailer);
  return real(s);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  TVL_AV_REAL(kAvcodec, avcodec_alloc_context3);
  return real(codec);
}

const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
  TVL_AV_REAL(kAvcodec, avcodec_find_encoder);
  return real(id);
}

const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  TVL_AV_REAL(kAvcodec, avcodec_find_encoder_by_name);
  return real(name);
}

// Needed after a seek: otherwise the decoder would go on with frames buffered from the old
// position.
void avcodec_flush_buffers(AVCodecContext* avctx) {
  TVL_AV_REAL(kAvcodec, avcodec_flush_buffers);
  real(avctx);
}

void avcodec_free_context(AVCodecContext** avctx) {
  TVL_AV_REAL(kAvcodec, avcodec_free_context);
  real(avctx);
}

// Entries the codec did not recognise are left in `options`, so the caller still has to free the
// dictionary.
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  TVL_AV_REAL(kAvcodec, avcodec_open2);
  return real(avctx, codec, options);
}

AVCodecParameters* avcodec_parameters_alloc(void) {
  TVL_AV_REAL(kAvcodec, avcodec_parameters_alloc);
  return real();
}

int avcodec_parameters_copy(AVCodecParameters* dst, const AVCodecParameters* src) {
  TVL_AV_REAL(kAvcodec, avcodec_parameters_copy);
  return real(dst, src);
}

void avcodec_parameters_free(AVCodecParameters** par) {
  TVL_AV_REAL(kAvcodec, avcodec_parameters_free);
  real(par);
}

int avcodec_parameters_from_context(AVCodecParameters* par, const AVCodecContext* codec) {
  TVL_AV_REAL(kAvcodec, avcodec_parameters_from_context);
  return real(par, codec);
}

int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
  TVL_AV_REAL(kAvcodec, avcodec_parameters_to_context);
  return real(codec, par);
}

// AVERROR(EAGAIN) is no failure: the decoder wants another packet first. AVERROR_EOF follows once
// it is fully drained.
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  TVL_AV_REAL(kAvcodec, avcodec_receive_frame);
  return real(avctx, frame);
}

int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
  TVL_AV_REAL(kAvcodec, avcodec_receive_packet);
  return real(avctx, avpkt);
}

// A null frame starts the draining of the encoder; the packets it still holds then come out of
// avcodec_receive_packet.
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
  TVL_AV_REAL(kAvcodec, avcodec_send_frame);
  return real(avctx, frame);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  TVL_AV_REAL(kAvcodec, avcodec_send_packet);
  return real(avctx, avpkt);
}

AVFormatContext* avformat_alloc_context(void) {
  TVL_AV_REAL(kAvformat, avformat_alloc_context);
  return real();
}

int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name,
                                   const char* filename) {
  TVL_AV_REAL(kAvformat, avformat_alloc_output_context2);
  return real(ctx, oformat, format_name, filename);
}

void avformat_close_input(AVFormatContext** s) {
  TVL_AV_REAL(kAvformat, avformat_close_input);
  real(s);
}

int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  TVL_AV_REAL(kAvformat, avformat_find_stream_info);
  return real(ic, options);
}

// For output contexts; it does not close the file behind `pb`, which needs avio_closep first.
// Inputs that were opened go through avformat_close_input instead.
void avformat_free_context(AVFormatContext* s) {
  TVL_AV_REAL(kAvformat, avformat_free_context);
  real(s);
}

AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) {
  TVL_AV_REAL(kAvformat, avformat_new_stream);
  return real(s, c);
}

// On failure a context passed in by the caller is freed and `*ps` set to null, so it must not be
// used again.
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  TVL_AV_REAL(kAvformat, avformat_open_input);
  return real(ps, url, fmt, options);
}

int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
  TVL_AV_REAL(kAvformat, avformat_write_header);
  return real(s, options);
}

// Buffered bytes are written out during the close, so the result can report a write error that no
// earlier call showed.
int avio_closep(AVIOContext** s) {
  TVL_AV_REAL(kAvformat, avio_closep);
  return real(s);
}

void avio_flush(AVIOContext* s) {
  TVL_AV_REAL(kAvformat, avio_flush);
  real(s);
}

int avio_open(AVIOContext** s, const char* url, int flags) {
  TVL_AV_REAL(kAvformat, avio_open);
  return real(s, url, flags);
}

// `int_cb` is polled during blocking operations and can end them, which plain avio_open offers no
// way to do.
int avio_open2(AVIOContext** s, const char* url, int flags, const AVIOInterruptCB* int_cb, AVDictionary** options) {
  TVL_AV_REAL(kAvformat, avio_open2);
  return real(s, url, flags, int_cb, options);
}

void avio_write(AVIOContext* s, const unsigned char* buf, int size) {
  TVL_AV_REAL(kAvformat, avio_write);
  real(s, buf, size);
}

void sws_freeContext(struct SwsContext* swsContext) {
  TVL_AV_REAL(kSwscale, sws_freeContext);
  real(swsContext);
}

// Gives `context` back when its parameters match, otherwise frees it and makes a new one. The
// caller must keep the returned pointer and drop the old.
struct SwsContext* sws_getCachedContext(struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                                        int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
                                        SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param) {
  TVL_AV_REAL(kSwscale, sws_getCachedContext);
  return real(context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}

struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                  const double* param) {
  TVL_AV_REAL(kSwscale, sws_getContext);
  return real(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param);
}

// The slice is given in source rows: a whole picture is `srcSliceY` 0 with `srcSliceH` equal to
// the source height.
int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[]) {
  TVL_AV_REAL(kSwscale, sws_scale);
  return real(c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

}  // extern "C"
