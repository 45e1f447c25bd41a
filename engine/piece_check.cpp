#include "piece_check.h"

#include "frame_timing.h"
#include "picture_print.h"
#include "sound_print.h"
#include "piece_command.h"
#include "text_util.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// A re-encoded piece beside a picture is cut between two of its frames, as the cut's
// command places it, and its sound runs from there.
double cut_at(const CheckSource &source, const ManifestPiece &entry, double planned, double share)
{
    const SourceListing &main = source.main();
    if (entry.copied || main.kind != StreamKind::video)
        return planned;
    return between_frames(main.times, planned, share, main.frame_length);
}

QString what_of(StreamKind kind)
{
    return kind == StreamKind::video ? QStringLiteral("画面") : QStringLiteral("声音");
}

// Whether the source's stream shows anything within the piece's planned span: an audio-only
// tail after the video ends holds no picture, and needs none.
bool stream_within(const SourceListing &stream, double start, double end)
{
    // A frame belongs to the piece its start falls in, give or take a millisecond of rounding.
    constexpr double rounding = 0.001;
    const auto first = std::lower_bound(stream.times.begin(), stream.times.end(), start - rounding);
    if (first != stream.times.end() && *first < end - rounding)
        return true;
    // A picture shown from before the piece well into it (a slideshow's, held for seconds) is
    // the piece's picture too; one that ends within a frame of the piece's start is not.
    return stream.kind == StreamKind::video && first != stream.times.begin()
           && stream.end > start + std::min(stream.frame_length, 0.5) + rounding;
}

// Re-encoded sound is cut where its picture is cut: the last few milliseconds of a sound
// that ends just after a planned cut belong to the piece before.
bool stream_within(const CheckSource &source, const SourceListing &stream, const ManifestPiece &entry)
{
    if (stream.kind != StreamKind::audio)
        return stream_within(stream, entry.start, entry.end);
    return stream_within(stream, cut_at(source, entry, entry.start, start_share),
                         cut_at(source, entry, entry.end, end_share));
}

// Cover art comes as single pictures beside the moving ones the piece runs through.
bool lacks_cover_art(const CheckSource &source, const QList<StreamPackets> &piece, const ManifestPiece &entry)
{
    const auto moving = std::count_if(source.streams.begin(), source.streams.end(), [&](const SourceListing &stream) {
        return stream.kind == StreamKind::video && stream_within(stream, entry.start, entry.end);
    });
    const auto pictures = std::count_if(piece.begin(), piece.end(),
                                        [](const StreamPackets &stream) { return stream.kind == StreamKind::video; });
    return pictures < moving + source.covers;
}

// The piece's streams of the kind, in its own order; single pictures last, as cover art
// comes before them, but a piece one frame long has its picture there.
QList<const PacketListing *> streams_of(const QList<StreamPackets> &piece, StreamKind kind)
{
    QList<const PacketListing *> found;
    for (const bool single : {false, true}) {
        for (const StreamPackets &stream : piece) {
            if (stream.kind == kind && stream.single_picture == single)
                found.append(&stream.listing);
        }
    }
    return found;
}

void fail(PieceCheck &check, PieceVerdict verdict, const QString &problem)
{
    if (check.verdict != PieceVerdict::ok)
        return;
    check.verdict = verdict;
    check.problem = problem;
}

// Two decodings of the same frames gave the same pictures.
bool same_frames(const QList<PicturePrint> &a, const QList<PicturePrint> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (print_difference(a[i], b[i]) > 0.1)
            return false;
    }
    return true;
}

// The frame `index` of `times` with the one before and after it, as far as the source has
// them, decoded from a second before the keyframe that leads to them (`keys_back` keyframes
// earlier still), or, with none, from the start.
SourceWindow source_window(const QList<double> &times, const QList<double> &keys, qsizetype index,
                           std::optional<int> keys_back)
{
    const qsizetype from = std::max<qsizetype>(index - 1, 0);
    const qsizetype to = std::min<qsizetype>(index + 1, times.size() - 1);
    const qsizetype leading = std::upper_bound(keys.begin(), keys.end(), times[from] + 1e-6) - keys.begin() - 1;
    const qsizetype key = keys_back ? leading - *keys_back : -1;
    const double key_time = key < 0 ? 0.0 : keys[key];
    const double gap_before = from > 0 ? times[from] - times[from - 1] : 0.0;
    return SourceWindow{times[from], int(to - from + 1), int(index - from), std::max(key_time - 1.0, 0.0), gap_before};
}

// A re-encoded picture: its first and last frames against the source's frames at its place.
// Where the source's packet times are not the times its pictures show (packed B-frames,
// dropped frames), the place is not known to the frame, and the counts alone speak.
void compare_pictures(PieceCheck &check, const CheckSource &source, const SourceListing &stream,
                      const Span &span, bool by_time, const QString &piece_path, int number,
                      const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    const QList<double> &times = stream.times;
    const auto first = std::lower_bound(times.begin(), times.end(), span.held.value_or(span.start) - 1e-4);
    if (first == times.end() || span.count < 1 || !stream.listing.times_as_shown())
        return;
    const qsizetype first_index = first - times.begin();
    // Counted by time, the last picture is the source's last one before the span ends.
    const qsizetype before_end = std::lower_bound(times.begin(), times.end(), span.end - 1e-4) - times.begin();
    const qsizetype last = by_time ? std::max<qsizetype>(before_end - 1, first_index)
                                   : std::min<qsizetype>(first_index + span.count - span.hidden - 1, times.size() - 1);
    const QList<double> keys = stream.listing.key_times();
    const auto window = [&](qsizetype index, std::optional<int> keys_back) {
        return source_window(times, keys, index, keys_back);
    };
    struct Decoded {
        SourceWindow first;
        SourceWindow last;
        std::optional<EndPrints> prints;
        bool from_start() const { return first.seek == 0 && last.seek == 0; }
    };
    const auto decode = [&](std::optional<int> keys_back) {
        Decoded decoded{window(first_index, keys_back), window(last, keys_back), std::nullopt};
        decoded.prints = end_prints(piece_path, span.count - span.hidden, source.path, decoded.first, decoded.last,
                                    stream.frame_length, ffmpeg_path, stop);
        return decoded;
    };
    const auto problem_of = [&](const Decoded &decoded) -> std::optional<QString> {
        if (!shows_frame(decoded.prints->piece_first, decoded.prints->first_window, decoded.first.at))
            return QStringLiteral("片段 %1 的第一帧不是源文件 %2 秒处的画面").arg(number).arg(fixed_decimals(*first, 3));
        if (!shows_frame(decoded.prints->piece_last, decoded.prints->last_window, decoded.last.at))
            return QStringLiteral("片段 %1 的最后一帧不是源文件 %2 秒处的画面").arg(number).arg(fixed_decimals(times[last], 3));
        return std::nullopt;
    };
    const auto stopped = [&] {
        if (stop && stop->load())
            fail(check, PieceVerdict::stopped, QStringLiteral("已停止"));
        return stop && stop->load();
    };
    // A piece FFmpeg cannot decode to the end says nothing here; its counts still do.
    const Decoded sought = decode(0);
    if (stopped() || !sought.prints)
        return;
    std::optional<QString> problem = problem_of(sought);
    if (!problem && (sought.prints->decoded_cleanly || sought.from_start()))
        return;
    // Decoded with errors, the source's frames are trusted where a keyframe further back
    // gives the same: open GOPs err on the leading pictures a seek cannot decode, and those are
    // not shown. A file that marks as keyframes pictures that are none gives other frames.
    if (!problem) {
        const Decoded further = decode(1);
        if (stopped())
            return;
        if (further.prints && further.from_start()) {
            if (const auto differs = problem_of(further))
                fail(check, PieceVerdict::picture_differs, *differs);
            return;
        }
        if (further.prints && same_frames(sought.prints->first_window, further.prints->first_window)
            && same_frames(sought.prints->last_window, further.prints->last_window))
            return;
    }
    // A container whose seeking lands elsewhere (FLV without an index) is decoded from the
    // start before its piece is said to differ, and so is one whose frames after a seek
    // disagree before it is said to match.
    if (!sought.from_start()) {
        const Decoded whole = decode(std::nullopt);
        if (stopped() || !whole.prints)
            return;
        problem = problem_of(whole);
        if (!problem)
            return;
    }
    fail(check, PieceVerdict::picture_differs, *problem);
}

// Re-encoded sound alone: its first second sounds as the source does where the piece starts.
// Its length alone cannot tell one piece from another of the same length.
void compare_sound(PieceCheck &check, const CheckSource &source, const Span &span, double start,
                   const QString &piece_path, const QString &piece, const QString &ffmpeg_path,
                   const std::atomic<bool> *stop)
{
    const double seconds = std::min(1.0, span.end - span.start);
    if (seconds < 0.25)
        return;
    const auto own = sound_print(piece_path, 0.0, seconds, ffmpeg_path, stop);
    const auto original = sound_print(source.path, start, seconds, ffmpeg_path, stop);
    if (own && original && !sounds_alike(*own, *original))
        fail(check, PieceVerdict::sound_differs,
             piece + QStringLiteral("的声音不是源文件 %1 秒起的声音").arg(fixed_decimals(start, 3)));
}

// Where a stream's packets are looked for in the source: where the piece's own times put it,
// mapped onto the source's by its picture (`offset`). Where its packets are all alike
// (silence) the nearest place to the cut can be a packet off. In a piece not copied, what
// matches the source is its copied sound, which starts at the sound frame nearest the cut (or
// the one before, an encoder's lead-in): re-encoded silence or a still picture comes out as
// packets the source holds too, at places that are not the cut.
RunSearch run_search(const SourceListing &stream, const PacketListing &packets, const ManifestPiece &entry,
                     std::optional<double> offset)
{
    const double near = offset && !packets.packets.isEmpty() ? packets.packets.first().time() + *offset : entry.start;
    if (!entry.copied)
        return {near, 1.5 * stream.frame_length};
    return {near};
}

// One stream of the source in the piece; the piece's span in it, when the piece has it.
std::optional<Span> check_stream(PieceCheck &check, const CheckSource &source, qsizetype index,
                                 const PacketListing *packets, std::optional<double> offset,
                                 const QString &piece_path, const ManifestPiece &entry, int number,
                                 const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    const SourceListing &stream = source.streams.at(index);
    const QString piece = QStringLiteral("片段 %1（%2）").arg(number).arg(entry.name);
    if (!packets || packets->packets.isEmpty()) {
        if (stream_within(source, stream, entry))
            fail(check, PieceVerdict::stream_missing, piece + QStringLiteral("没有") + what_of(stream.kind));
        return std::nullopt;
    }
    const bool by_time = counted_by_time(stream, *packets);
    // Re-encoded, a still stretch can come out as a packet the source holds too: only what
    // was copied is placed by its packets then.
    const bool placed_by_time = by_time && !entry.copied;
    RunSearch search = run_search(stream, *packets, entry, offset);
    std::optional<int> at = placed_by_time ? std::nullopt : find_run(stream, packets->packets, search);
    // Not copied, a run that fits a packet either side as well (silence) tells nothing of where
    // the piece lies: it is placed as re-encoded.
    const int count = int(packets->packets.size());
    const bool alike_around =
        at && !entry.copied && (same_run_at(stream, *at, count, *at + 1) || same_run_at(stream, *at, count, *at - 1));
    if (alike_around) {
        at.reset();
        search.within = -1;
    }
    const bool found = at.has_value();
    if (entry.copied && !found) {
        fail(check, PieceVerdict::not_found_in_source,
             piece + QStringLiteral("标为流复制，但它的%1在源文件里找不到").arg(what_of(stream.kind)));
        return std::nullopt;
    }
    const double start = stream.kind == StreamKind::audio ? cut_at(source, entry, entry.start, start_share) : entry.start;
    // A re-encoded piece that opens inside a held picture shows it from the cut: its frames are
    // the source's from that picture on, and the picture is the one before the piece's too.
    const bool reencoded_video = stream.kind == StreamKind::video && !entry.copied && !placed_by_time;
    const std::optional<double> held =
        reencoded_video ? held_picture_at(stream.times, start, stream.frame_length) : std::nullopt;
    // Such sound lies where the piece's own times put it, from its first packet heard (an
    // encoder's lead-in comes before 0); other re-encoded sound from the cut.
    const double placed = alike_around && offset ? std::max(packets->packets.first().time(), 0.0) + *offset
                                                 : held.value_or(start);
    Span span = placed_by_time ? span_by_time(stream, *packets, start) : span_of(stream, *packets, placed, search);
    if (held && !span.first) {
        span.start = start;
        span.held = held;
    }
    // One that closes inside a held picture holds it to its cut, where the next piece takes it up.
    if (reencoded_video && !span.first && held_picture_at(stream.times, entry.end, stream.frame_length))
        span.end = std::min(span.end, entry.end);
    // An encoder that leaves repeats out leaves them out at the piece's end too: its last
    // picture is held until the cut.
    if (placed_by_time)
        span.end = std::max(span.end, stream.next_picture(entry.end));
    if (stream.kind == StreamKind::video && entry.copied && !packets->packets.first().key) {
        check.starts_with_key = false;
        fail(check, PieceVerdict::wrong_start, QStringLiteral("片段 %1 不是从关键帧开始的").arg(number));
    }
    if (found)
        return span;
    if (stream.kind == StreamKind::video) {
        compare_pictures(check, source, stream, span, by_time, piece_path, number, ffmpeg_path, stop);
    } else {
        // Re-encoded sound: as long as the source's within the span, give or take the
        // encoder's padding; sound alone also sounds as the source's at the cut.
        const double end = cut_at(source, entry, entry.end, end_share);
        const double expected = stream.heard_between(start, end);
        const double length = span.end - span.start;
        if (std::abs(length - expected) > 0.1 + 2 * stream.frame_length)
            fail(check, PieceVerdict::sound_differs,
                 piece + QStringLiteral("的声音长 %1 秒，源文件这一段是 %2 秒")
                             .arg(fixed_decimals(length, 3), fixed_decimals(expected, 3)));
        else if (index == 0)
            compare_sound(check, source, span, stream.playing_from(start), piece_path, piece, ffmpeg_path, stop);
    }
    return span;
}

// Re-encoded after a seek, sound can start later than the picture: where a container stores
// the sound well before the picture it goes with (MPEG-PS), the seek lands past the sound of
// the cut, and a tenth of a second of it is in neither piece.
void note_late_sound(PieceCheck &check, const CheckSource &source, const PacketListing &picture,
                     const PacketListing &sound, const ManifestPiece &entry, int number)
{
    const auto first_time = [](const PacketListing &listing) {
        const QList<double> times = listing.frame_times();
        return times.isEmpty() ? std::optional<double>() : std::optional(times.first());
    };
    const auto source_sound = std::find_if(source.streams.begin(), source.streams.end(),
                                           [](const SourceListing &stream) { return stream.kind == StreamKind::audio; });
    const auto picture_start = first_time(picture);
    const auto sound_start = first_time(sound);
    if (source_sound == source.streams.end() || !picture_start || !sound_start || source_sound->start > entry.start
        || source_sound->end < entry.end)
        return;
    const double late = *sound_start - *picture_start;
    if (late > source_sound->frame_length + 0.03)
        check.late_sound =
            QStringLiteral("片段 %1 的声音比画面晚 %2 秒开始").arg(number).arg(fixed_decimals(late, 3));
}

} // namespace

double CheckSource::end() const
{
    double latest = 0.0;
    for (const SourceListing &stream : streams)
        latest = std::max(latest, stream.end);
    return latest;
}

std::optional<CheckSource> build_check_source(const QString &path, const QString &ffmpeg_path,
                                              const std::atomic<bool> *stop, QString *error)
{
    const auto failed = [&](const QString &text) -> std::optional<CheckSource> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    const QFileInfo info(path);
    if (!info.isFile())
        return failed(QStringLiteral("源文件 %1 找不到").arg(path));
    const auto streams = list_streams(path, ffmpeg_path, false, stop);
    if (!streams)
        return failed(QStringLiteral("源文件 %1 读不出来").arg(path));
    CheckSource source;
    source.path = path;
    source.size = info.size();
    // The picture first: pieces are counted by it when there is one.
    for (const StreamKind kind : {StreamKind::video, StreamKind::audio}) {
        for (const StreamPackets &stream : *streams) {
            if (stream.kind != kind || stream.single_picture)
                continue;
            if (auto listing = source_listing(stream.listing, kind))
                source.streams.append(std::move(*listing));
        }
    }
    if (source.streams.isEmpty())
        return failed(QStringLiteral("源文件 %1 里没有画面也没有声音").arg(path));
    return source;
}

bool keep_chosen_streams(CheckSource &source, StreamChoice choice)
{
    if (choice == StreamChoice::all)
        return true;
    const StreamKind kept = choice == StreamChoice::video ? StreamKind::video : StreamKind::audio;
    source.streams.removeIf([kept](const SourceListing &stream) { return stream.kind != kept; });
    source.covers = 0;
    return !source.streams.isEmpty();
}

PieceCheck check_listed_piece(const CheckSource &source, const QList<StreamPackets> &piece,
                              const QString &piece_path, const ManifestPiece &entry, int number,
                              const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    PieceCheck check;
    check.name = entry.name;
    check.copied = entry.copied;
    const bool listed = std::any_of(piece.begin(), piece.end(),
                                    [](const StreamPackets &stream) { return !stream.listing.packets.isEmpty(); });
    if (!listed) {
        fail(check, PieceVerdict::unreadable, QStringLiteral("片段 %1（%2）读不出来").arg(number).arg(entry.name));
        return check;
    }
    check.readable = true;
    const QList<const PacketListing *> videos = streams_of(piece, StreamKind::video);
    const QList<const PacketListing *> audios = streams_of(piece, StreamKind::audio);
    int video_number = 0;
    int audio_number = 0;
    std::optional<double> offset; // the piece's times onto the source's, once its first stream is found
    for (qsizetype i = 0; i < source.streams.size(); ++i) {
        const bool video = source.streams[i].kind == StreamKind::video;
        const int ordinal = video ? video_number++ : audio_number++;
        const QList<const PacketListing *> &mine = video ? videos : audios;
        const PacketListing *packets = ordinal < mine.size() ? mine[ordinal] : nullptr;
        check.spans.append(check_stream(check, source, i, packets, offset, piece_path, entry, number, ffmpeg_path, stop));
        if (check.verdict == PieceVerdict::stopped)
            return check;
        if (i > 0 || !packets)
            continue;
        if (const auto &span = check.spans.last(); span && span->first)
            offset = timeline_offset(source.streams[i], *span->first, *packets);
        else if (const QList<double> shown = packets->frame_times(); span && !shown.isEmpty())
            offset = span->start - shown.first();
        const SourceListing &main = source.main();
        check.duration = own_duration(*packets, main.frame_length);
        const Span span = check.spans.last().value_or(Span{});
        const bool counted_by_length = !video && !span.first;
        // Re-encoded sound comes in the encoder's own frames: it counts as the source's
        // frames its length holds; so do pictures held by leaving their packets out.
        if (video && counted_by_time(main, *packets))
            check.frames = frames_in_length(span.end - span.start, main.frame_length);
        else
            check.frames = counted_by_length ? frames_in_length(check.duration, main.frame_length)
                                             : frames_shown(main, *packets, span) - (span.held ? 1 : 0);
    }
    if (lacks_cover_art(source, piece, entry))
        fail(check, PieceVerdict::stream_missing, QStringLiteral("片段 %1（%2）没有封面图").arg(number).arg(entry.name));
    if (!entry.copied && !videos.isEmpty() && !audios.isEmpty())
        note_late_sound(check, source, *videos.first(), *audios.first(), entry, number);
    return check;
}

PieceCheck check_piece(const CheckSource &source, const QString &piece_path, const ManifestPiece &entry,
                       int number, const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    PieceCheck check;
    check.name = entry.name;
    check.copied = entry.copied;
    const QFileInfo info(piece_path);
    const QString piece = QStringLiteral("片段 %1（%2）").arg(number).arg(entry.name);
    if (!info.isFile()) {
        fail(check, PieceVerdict::missing, piece + QStringLiteral("找不到"));
        return check;
    }
    if (info.size() == 0) {
        fail(check, PieceVerdict::empty, piece + QStringLiteral("是空文件"));
        return check;
    }
    const auto streams = list_streams(piece_path, ffmpeg_path, true, stop);
    if (stop && stop->load()) {
        fail(check, PieceVerdict::stopped, QStringLiteral("已停止"));
        return check;
    }
    return check_listed_piece(source, streams.value_or(QList<StreamPackets>{}), piece_path, entry, number,
                              ffmpeg_path, stop);
}
