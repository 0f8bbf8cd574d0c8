// demuxer_ffmpeg.cpp - Demuxer on libavformat, reading through a custom I/O context over the
// caller's ByteReader. Only the avi, mpeg, mp3 and wav demuxers may be probed.
#include "demuxer.h"

#include "codec_context.h"
#include "codec_map.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <string>

namespace plat::dshow::media {
namespace {

constexpr int kIoBufferSize = 32 * 1024;
// The tail of an MPEG system stream scanned for the last time stamps, and the most packets read
// there (a damaged tail must not turn the scan into a read of the whole file).
constexpr int64_t kTailBytes = 512 * 1024;
constexpr int kTailPacketLimit = 4096;
// MPEG audio frames walked for the length: 2 hours at 48 kHz.
constexpr int kAudioPacketLimit = 300'000;
// How far before the target a seek retries when the keyframe it found lies after the target.
constexpr int64_t kSeekBackoffs[] = {0, kUnitsPerSecond / 2, kUnitsPerSecond, 2 * kUnitsPerSecond,
                                     5 * kUnitsPerSecond, 15 * kUnitsPerSecond};

constexpr AVRational kHundredNs = {1, 10'000'000};

// One custom I/O context over a ByteReader; the position is ours, the reader is positional.
class ReaderIo {
public:
    explicit ReaderIo(const ByteReader& reader) : reader_(reader) {}
    ~ReaderIo()
    {
        if (context_) {
            av_freep(&context_->buffer);
            avio_context_free(&context_);
        }
    }
    ReaderIo(const ReaderIo&) = delete;
    ReaderIo& operator=(const ReaderIo&) = delete;

    AVIOContext* Create()
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer)
            return nullptr;
        context_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReaderIo::Read, nullptr, &ReaderIo::Seek);
        if (!context_)
            av_free(buffer);
        return context_;
    }

    bool Failed() const { return failed_; }

private:
    static int Read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<ReaderIo*>(opaque);
        if (self->failed_)
            return AVERROR(EIO);
        if (self->position_ >= self->reader_.length || size <= 0)
            return AVERROR_EOF;
        const int64_t want = std::min<int64_t>(size, self->reader_.length - self->position_);
        const int64_t got = self->reader_.read(self->position_, static_cast<int32_t>(want), buffer);
        if (got < 0) {
            self->failed_ = true;
            return AVERROR(EIO);
        }
        if (got == 0)
            return AVERROR_EOF;
        const int64_t copied = std::min(got, want); // a reader claiming more than asked is not believed
        self->position_ += copied;
        return static_cast<int>(copied);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<ReaderIo*>(opaque);
        int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return self->reader_.length;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = self->position_;
            break;
        case SEEK_END:
            base = self->reader_.length;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset > INT64_MAX - base || base + offset < 0)
            return AVERROR(EINVAL);
        self->position_ = base + offset;
        return self->position_;
    }

    const ByteReader& reader_;
    AVIOContext* context_ = nullptr;
    int64_t position_ = 0;
    bool failed_ = false;
};

// A format context over its own I/O context, closed in the right order.
struct FormatHandle {
    explicit FormatHandle(const ByteReader& reader) : io(reader) {}
    ~FormatHandle()
    {
        if (context)
            avformat_close_input(&context); // custom I/O: leaves the AVIOContext to `io`
    }
    ReaderIo io;
    AVFormatContext* context = nullptr;

    // Opens with the given demuxer, or probing the listed ones when format is null.
    int Open(const AVInputFormat* format, const std::string& whitelist)
    {
        AVIOContext* pb = io.Create();
        if (!pb)
            return AVERROR(ENOMEM);
        context = avformat_alloc_context();
        if (!context)
            return AVERROR(ENOMEM);
        context->pb = pb;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        context->format_whitelist = av_strdup(whitelist.c_str());
        const int status = avformat_open_input(&context, nullptr, format, nullptr);
        if (status < 0)
            context = nullptr; // freed by avformat_open_input on failure
        return status;
    }
};

std::string Whitelist(unsigned containers)
{
    std::string list;
    auto add = [&](unsigned bit, const char* name) {
        if (containers & bit)
            list += list.empty() ? name : std::string(",") + name;
    };
    add(kContainerAvi, "avi");
    add(kContainerMpegSystem, "mpeg");
    add(kContainerMpegAudio, "mp3");
    add(kContainerWave, "wav");
    return list;
}

int64_t ToUnits(int64_t value, AVRational base)
{
    return av_rescale_q(value, base, kHundredNs);
}

class FfmpegDemuxer final : public Demuxer {
public:
    FfmpegDemuxer(ByteReader reader, Container format) : reader_(std::move(reader)), format_(format) {}
    ~FfmpegDemuxer() override { av_packet_free(&scratch_); }

    bool Open(unsigned containers, Reason& reason);

    Container Format() const override { return format_; }
    const std::vector<StreamInfo>& Streams() const override { return streams_; }
    int BestStream(StreamKind kind) const override
    {
        for (const auto& stream : streams_)
            if (stream.kind == kind)
                return stream.index;
        return -1;
    }
    int64_t Duration() const override { return duration_; }
    Result ReadPacket(Packet& packet) override;
    bool Seek(int64_t time) override;
    Reason LastReason() const override { return reason_; }

private:
    // Reads the next packet of a stream we report into scratch_ (or takes the one held back by a
    // seek). Ok, End, or Error when the reader failed.
    Result NextAvPacket();
    void Export(const AVPacket& source, Packet& packet) const;
    int64_t PacketTime(const AVPacket& packet) const;
    int64_t ScanMpegEnd(const AVInputFormat* format);
    int64_t ScanMpegAudioLength(const AVInputFormat* format);
    bool CloserMpegKeyframe(int avIndex, int64_t time);
    bool Reported(int avIndex) const { return avIndex >= 0 && avIndex < static_cast<int>(toOurs_.size()) && toOurs_[avIndex] >= 0; }

    ByteReader reader_;
    Container format_;
    std::unique_ptr<FormatHandle> handle_;
    std::vector<StreamInfo> streams_;
    std::vector<int> toOurs_;   // libavformat stream index -> index in streams_, -1 when ignored
    std::vector<int> toAv_;     // ours -> libavformat's
    int64_t start_ = 0;         // the file's first time stamp, AV_TIME_BASE units
    int64_t duration_ = 0;
    AVPacket* scratch_ = nullptr;
    bool held_ = false;         // scratch_ holds the keyframe a seek stopped at
    bool ended_ = false;
    Reason reason_ = Reason::None;
};

bool FfmpegDemuxer::Open(unsigned containers, Reason& reason)
{
    scratch_ = av_packet_alloc();
    handle_ = std::make_unique<FormatHandle>(reader_);
    if (!scratch_) {
        reason = Reason::NoMemory;
        return false;
    }
    if (handle_->Open(nullptr, Whitelist(containers)) < 0) {
        reason = handle_->io.Failed() ? Reason::ReadFailed : Reason::InvalidData;
        return false;
    }
    AVFormatContext* context = handle_->context;
    const std::string name = context->iformat->name;
    if (name == "avi")
        format_ = Container::Avi;
    else if (name == "mpeg")
        format_ = Container::MpegSystem;
    else if (name == "mp3")
        format_ = Container::MpegAudio;
    else if (name == "wav")
        format_ = Container::Wave;
    else {
        reason = Reason::Unsupported;
        return false;
    }
    // The decoders libavformat opens to learn the streams' formats get the same picture limit.
    std::vector<AVDictionary*> probeOptions(context->nb_streams, nullptr);
    for (auto& options : probeOptions)
        av_dict_set_int(&options, "max_pixels", kLargestPicturePixels, 0);
    const int found = avformat_find_stream_info(context, probeOptions.empty() ? nullptr : probeOptions.data());
    for (auto& options : probeOptions)
        av_dict_free(&options);
    if (found < 0) {
        reason = handle_->io.Failed() ? Reason::ReadFailed : Reason::InvalidData;
        return false;
    }

    start_ = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    toOurs_.assign(context->nb_streams, -1);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* st = context->streams[i];
        const AVCodecParameters* par = st->codecpar;
        StreamInfo info;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            info.kind = StreamKind::Video;
            if (par->width <= 0 || par->height <= 0)
                continue;
            info.width = par->width;
            info.height = par->height;
            AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0) {
                info.frameRateNum = rate.num;
                info.frameRateDen = rate.den;
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.kind = StreamKind::Audio;
            if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
                continue;
            info.sampleRate = par->sample_rate;
            info.channels = par->ch_layout.nb_channels;
            info.blockAlign = par->block_align;
        } else {
            continue;
        }
        info.codec = CodecFromAv(par->codec_id);
        info.codecTag = par->codec_tag;
        info.bitRate = par->bit_rate;
        info.bitsPerCodedSample = par->bits_per_coded_sample;
        if (par->extradata && par->extradata_size > 0)
            info.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
            info.duration = ToUnits(st->duration, st->time_base);
        info.index = static_cast<int>(streams_.size());
        toOurs_[i] = info.index;
        toAv_.push_back(static_cast<int>(i));
        streams_.push_back(std::move(info));
    }
    if (streams_.empty()) {
        reason = Reason::Unsupported;
        return false;
    }
    // Time 0 is the first picture when there is one (audio may start a little before it).
    if (const int video = BestStream(StreamKind::Video); video >= 0) {
        const AVStream* st = context->streams[toAv_[video]];
        if (st->start_time != AV_NOPTS_VALUE)
            start_ = av_rescale_q(st->start_time, st->time_base, AVRational{1, AV_TIME_BASE});
    }

    if (format_ == Container::MpegSystem)
        duration_ = ScanMpegEnd(context->iformat);
    else if (format_ == Container::MpegAudio)
        duration_ = ScanMpegAudioLength(context->iformat);
    if (duration_ <= 0) {
        // AVI and WAVE headers count frames and samples; MPEG audio with a Xing header counts
        // frames. Only without any of these is this libavformat's bit-rate estimate.
        int64_t end = 0;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* st = context->streams[i];
            if (!Reported(static_cast<int>(i)) || st->duration <= 0 || st->duration == AV_NOPTS_VALUE)
                continue;
            int64_t first = st->start_time != AV_NOPTS_VALUE ? ToUnits(st->start_time, st->time_base) : 0;
            end = std::max(end, first + ToUnits(st->duration, st->time_base));
        }
        end -= ToUnits(start_, AVRational{1, AV_TIME_BASE});
        if (end <= 0 && context->duration > 0)
            end = ToUnits(context->duration, AVRational{1, AV_TIME_BASE});
        duration_ = std::max<int64_t>(end, 0);
    }
    return true;
}

// The end of an MPEG system stream: the latest presentation time plus that frame's duration,
// among the packets of the file's tail, read through a second, unprobed context so the main one
// stays at the start. Streams are matched by their stream id.
int64_t FfmpegDemuxer::ScanMpegEnd(const AVInputFormat* format)
{
    AVFormatContext* main = handle_->context;
    int64_t end = 0;
    for (int64_t tail = kTailBytes; end == 0; tail *= 4) {
        FormatHandle scan(reader_);
        if (scan.Open(format, "mpeg") < 0)
            return 0;
        const int64_t from = std::max<int64_t>(0, reader_.length - tail);
        if (from > 0 && avformat_seek_file(scan.context, -1, INT64_MIN, from, INT64_MAX, AVSEEK_FLAG_BYTE) < 0)
            return 0;
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            return 0;
        for (int n = 0; n < kTailPacketLimit && av_read_frame(scan.context, packet) >= 0; ++n) {
            const AVStream* st = scan.context->streams[packet->stream_index];
            for (unsigned i = 0; i < main->nb_streams; ++i) {
                const AVStream* ours = main->streams[i];
                // A picture without its own time stamp is shown no earlier than it is decoded.
                const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (!Reported(static_cast<int>(i)) || ours->id != st->id || stamp == AV_NOPTS_VALUE)
                    continue;
                int64_t length = packet->duration;
                if (length <= 0 && ours->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                    const StreamInfo& info = streams_[toOurs_[i]];
                    if (info.frameRateNum > 0)
                        length = av_rescale_q(1, AVRational{info.frameRateDen, info.frameRateNum}, st->time_base);
                }
                end = std::max(end, ToUnits(stamp + length, st->time_base));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (from == 0)
            break;
    }
    if (end == 0)
        return 0;
    return std::max<int64_t>(0, end - ToUnits(start_, AVRational{1, AV_TIME_BASE}));
}

// The playing length of MPEG audio: every frame's samples less the encoder delay and padding that
// a LAME/Xing header declares, so it matches the gapless decoded length. Frame headers are cheap
// to walk, and neither a Xing frame count nor the bit rate gives the trimmed length.
int64_t FfmpegDemuxer::ScanMpegAudioLength(const AVInputFormat* format)
{
    FormatHandle scan(reader_);
    AVPacket* packet = av_packet_alloc();
    if (!packet || scan.Open(format, "mp3") < 0 || scan.context->nb_streams == 0) {
        av_packet_free(&packet);
        return 0;
    }
    const AVStream* st = scan.context->streams[0];
    const int audio = BestStream(StreamKind::Audio);
    const int rate = audio >= 0 ? streams_[audio].sampleRate : 0; // the unprobed context has none yet
    int64_t length = 0;   // stream time base
    int64_t trimmed = 0;  // samples
    bool complete = rate > 0;
    for (int n = 0; complete && av_read_frame(scan.context, packet) >= 0; ++n) {
        if (packet->stream_index == 0) {
            if (packet->duration <= 0 || n > kAudioPacketLimit)
                complete = false;
            length += packet->duration;
            size_t sideSize = 0;
            if (const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
                skip && sideSize >= 8)
                trimmed += int64_t{AV_RL32(skip)} + AV_RL32(skip + 4);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!complete || scan.io.Failed())
        return 0;
    const int64_t units = ToUnits(length, st->time_base) - av_rescale(trimmed, kUnitsPerSecond, rate);
    return std::max<int64_t>(units, 0);
}

int64_t FfmpegDemuxer::PacketTime(const AVPacket& packet) const
{
    const AVStream* st = handle_->context->streams[packet.stream_index];
    const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (stamp == AV_NOPTS_VALUE)
        return kNoTime;
    return ToUnits(stamp, st->time_base) - ToUnits(start_, AVRational{1, AV_TIME_BASE});
}

Result FfmpegDemuxer::NextAvPacket()
{
    if (held_) {
        held_ = false;
        return Result::Ok;
    }
    av_packet_unref(scratch_);
    for (;;) {
        const int status = av_read_frame(handle_->context, scratch_);
        if (status < 0) {
            if (handle_->io.Failed()) {
                reason_ = Reason::ReadFailed;
                return Result::Error;
            }
            return Result::End;
        }
        if (Reported(scratch_->stream_index) && scratch_->size > 0)
            return Result::Ok;
        av_packet_unref(scratch_);
    }
}

void FfmpegDemuxer::Export(const AVPacket& source, Packet& packet) const
{
    const AVStream* st = handle_->context->streams[source.stream_index];
    packet.stream = toOurs_[source.stream_index];
    packet.pts = source.pts != AV_NOPTS_VALUE ? PacketTime(source) : kNoTime;
    // AVI stores pictures in decoding order with no presentation times; a pts libavformat made up
    // for one would be wrong as soon as B-frames reorder them. The decoder reorders the dts.
    if (format_ == Container::Avi && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        packet.pts = kNoTime;
    packet.dts = source.dts != AV_NOPTS_VALUE
                     ? ToUnits(source.dts, st->time_base) - ToUnits(start_, AVRational{1, AV_TIME_BASE})
                     : kNoTime;
    packet.duration = source.duration > 0 ? ToUnits(source.duration, st->time_base) : 0;
    packet.keyframe = (source.flags & AV_PKT_FLAG_KEY) != 0;
    packet.trimStart = 0;
    packet.trimEnd = 0;
    size_t sideSize = 0;
    if (const uint8_t* skip = av_packet_get_side_data(&source, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
        skip && sideSize >= 8) {
        packet.trimStart = static_cast<uint32_t>(skip[0] | skip[1] << 8 | skip[2] << 16) | uint32_t{skip[3]} << 24;
        packet.trimEnd = static_cast<uint32_t>(skip[4] | skip[5] << 8 | skip[6] << 16) | uint32_t{skip[7]} << 24;
    }
    packet.data.resize(static_cast<size_t>(source.size));
    std::memcpy(packet.data.data(), source.data, static_cast<size_t>(source.size));
}

Result FfmpegDemuxer::ReadPacket(Packet& packet)
{
    if (ended_)
        return reason_ == Reason::ReadFailed ? Result::Error : Result::End;
    const Result result = NextAvPacket();
    if (result != Result::Ok) {
        ended_ = true;
        return result;
    }
    Export(*scratch_, packet);
    return Result::Ok;
}

bool FfmpegDemuxer::Seek(int64_t time)
{
    AVFormatContext* context = handle_->context;
    time = std::clamp<int64_t>(time, 0, duration_);
    held_ = false;
    ended_ = false;
    if (reason_ != Reason::ReadFailed)
        reason_ = Reason::None;
    const int video = BestStream(StreamKind::Video);
    const int avIndex = video >= 0 ? toAv_[video] : toAv_[0];
    const AVStream* st = context->streams[avIndex];
    const int64_t startInStream = av_rescale_q(start_, AVRational{1, AV_TIME_BASE}, st->time_base);
    for (const int64_t backoff : kSeekBackoffs) {
        const int64_t target = std::max<int64_t>(0, time - backoff);
        const int64_t stamp = startInStream + av_rescale_q(target, kHundredNs, st->time_base);
        // An MPEG system stream has no index: a time seek searches pack time stamps and can land
        // past the first keyframe, so its start is found by position.
        const bool fromStart = target == 0 && format_ == Container::MpegSystem;
        if (fromStart) {
            if (avformat_seek_file(context, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_BYTE) < 0)
                break;
        } else if (av_seek_frame(context, avIndex, stamp, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(context, avIndex, INT64_MIN, stamp, stamp, 0) < 0) {
            // Some files cannot seek by time (no index, no time stamps): go back to the start.
            if (avformat_seek_file(context, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_BYTE) < 0)
                break;
        }
        // The first keyframe of the seek stream from here on is where playback resumes.
        bool exhausted = false;
        for (;;) {
            const Result result = NextAvPacket();
            if (result == Result::Error) {
                ended_ = true;
                return false;
            }
            if (result == Result::End) {
                exhausted = true;
                break;
            }
            if (scratch_->stream_index == avIndex && (scratch_->flags & AV_PKT_FLAG_KEY))
                break;
        }
        if (exhausted) {
            if (target == 0)
                break;
            continue; // no keyframe after this point: try from further back
        }
        const int64_t found = PacketTime(*scratch_);
        if (found == kNoTime || found <= time || target == 0) {
            held_ = true;
            if (format_ == Container::MpegSystem && found != kNoTime)
                return CloserMpegKeyframe(avIndex, time);
            return true;
        }
    }
    ended_ = true;
    return false;
}

// A time seek in an MPEG system stream lands somewhere before the target; the keyframe wanted is
// the last one at or before it, found by reading on from there and going back to its position.
bool FfmpegDemuxer::CloserMpegKeyframe(int avIndex, int64_t time)
{
    AVFormatContext* context = handle_->context;
    int64_t bestPosition = scratch_->pos;
    const int64_t first = bestPosition;
    if (bestPosition < 0)
        return true; // no position to come back to: the keyframe held will do
    int64_t lastPosition = bestPosition;
    held_ = false;
    for (int n = 0; n < kTailPacketLimit; ++n) {
        const Result result = NextAvPacket();
        if (result != Result::Ok)
            break;
        if (scratch_->stream_index != avIndex)
            continue;
        const int64_t at = PacketTime(*scratch_);
        if (at != kNoTime && at > time)
            break;
        // A picture that starts inside an earlier packet's PES has no position of its own: going
        // back to that packet's reaches it next.
        if (scratch_->flags & AV_PKT_FLAG_KEY)
            bestPosition = scratch_->pos >= 0 ? scratch_->pos : lastPosition;
        if (scratch_->pos >= 0)
            lastPosition = scratch_->pos;
    }
    ended_ = false;
    if (reason_ == Reason::ReadFailed) {
        ended_ = true;
        return false;
    }
    for (const int64_t position : {bestPosition, first}) {
        if (avformat_seek_file(context, -1, INT64_MIN, position, INT64_MAX, AVSEEK_FLAG_BYTE) < 0)
            continue;
        for (int n = 0; n < kTailPacketLimit; ++n) {
            if (NextAvPacket() != Result::Ok)
                break;
            if (scratch_->stream_index == avIndex && (scratch_->flags & AV_PKT_FLAG_KEY)) {
                held_ = true;
                return true;
            }
        }
    }
    ended_ = true;
    return false;
}

} // namespace

std::unique_ptr<Demuxer> Demuxer::Open(ByteReader reader, unsigned containers, Reason* reason)
{
    Reason local = Reason::None;
    Reason& why = reason ? *reason : local;
    why = Reason::None;
    QuietFfmpeg();
    if (!reader.read || reader.length <= 0 || (containers & kContainerAny) == 0) {
        why = Reason::BadArgument;
        return nullptr;
    }
    auto demuxer = std::make_unique<FfmpegDemuxer>(std::move(reader), Container::Avi);
    if (!demuxer->Open(containers, why))
        return nullptr;
    return demuxer;
}

} // namespace plat::dshow::media
