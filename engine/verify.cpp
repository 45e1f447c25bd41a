#include "verify.h"

#include "folders.h"
#include "packets.h"
#include "piece_span.h"
#include "platform/platform.h"
#include "stream_map.h"
#include "text_util.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Times read back through a container's time base land a little off the frame grid.
constexpr double epsilon = 1e-3;

// Pieces are read back together, as many as one FFmpeg run takes: starting FFmpeg costs
// more than reading a short piece.
constexpr qsizetype pieces_listed_together = 64;

// The files of up to `count` pieces from `first` on that are there to be read.
QStringList piece_paths(const Manifest &manifest, qsizetype first, qsizetype count)
{
    QStringList paths;
    for (const ManifestPiece &entry : manifest.pieces.mid(first, count)) {
        const QString path = join_path(manifest.folder, entry.name);
        if (QFileInfo(path).size() > 0)
            paths.append(path);
    }
    return paths;
}

bool raised(const std::atomic<bool> *stop)
{
    return stop && stop->load();
}

// `copied`: both pieces are copies, whose runs meet packet for packet. A re-encoded piece's
// runs can be the source's too (PCM comes out as it went in) from its first whole packet on.
JoinCheck join_of(const SourceListing &source, const Span &a, const Span &b, int left, bool copied)
{
    JoinCheck join;
    join.left = left;
    if (a.first && b.first) {
        // Both are runs of the source's packets: what lies between them, or what both hold.
        const int after = *a.first + a.count;
        const int packets_between = *b.first - after;
        const double seconds = source.seconds_of(std::min(after, *b.first), std::max(after, *b.first));
        join.gap = packets_between < 0 ? -seconds : seconds;
        // The leading frames of an open GOP that the right piece holds but does not show are
        // shown by neither: one such frame is what a copy cut there costs. A packet of the
        // source in neither copy, or in both, is a fault however short it is.
        join.frames_gap = packets_between + b.hidden;
        join.gap += b.hidden * source.frame_length;
        join.ok = (packets_between == 0 || !copied) && std::abs(join.gap) <= source.frame_length + epsilon;
        return join;
    }
    // Where the source's sound stops for a while, a piece ends where it stops and the next
    // begins where it goes on: what lies between is nothing.
    join.gap = b.start - a.end;
    if (source.kind == StreamKind::audio && join.gap > 0)
        join.gap -= source.silent_between(a.end, b.start);
    join.frames_gap = source.frame_length > 0 ? int(std::lround(join.gap / source.frame_length)) : 0;
    // Re-encoded sound ends on its encoder's frame: its last one is padded past the cut, and
    // its length is known to a frame, as the totals count it.
    const double leeway = source.kind == StreamKind::audio ? 2 * source.frame_length : source.frame_length;
    join.ok = std::abs(join.gap) <= leeway + epsilon;
    return join;
}

// `what`: empty for the stream pieces are counted by, else "声音".
QString join_problem(const JoinCheck &join, const QString &what)
{
    return QStringLiteral("片段 %1 和 %2 之间%3%4 %5 帧（%6 秒）")
        .arg(join.left)
        .arg(join.left + 1)
        .arg(what, join.gap < 0 ? QStringLiteral("重复了") : QStringLiteral("缺了"))
        .arg(std::abs(join.frames_gap))
        .arg(fixed_decimals(std::abs(join.gap), 3));
}

QList<std::optional<Span>> spans_of(const QList<PieceCheck> &pieces, qsizetype stream)
{
    QList<std::optional<Span>> spans;
    for (const PieceCheck &piece : pieces)
        spans.append(piece.spans.value(stream));
    return spans;
}

// The joins of the first stream are the report's; in the others (the sound beside a
// picture) only copied runs are compared, packet for packet, and only a fault is told.
void add_joins(VerifyReport &report, const CheckSource &source)
{
    for (qsizetype stream = 0; stream < source.streams.size(); ++stream) {
        QList<std::optional<Span>> spans = spans_of(report.pieces, stream);
        for (qsizetype i = 0; i + 1 < spans.size(); ++i) {
            if (!spans[i] || !spans[i + 1] || (stream > 0 && (!spans[i]->first || !spans[i + 1]->first)))
                continue;
            // A copied run found at one place that fits just after the piece before as well
            // (silence, a still picture: the same packets again) is taken to be there, where the
            // source's end is looked for too. Re-encoded pieces end in their encoder's padding:
            // slid so, each would push the next one on.
            const bool copied = report.pieces[i].copied && report.pieces[i + 1].copied;
            if (spans[i]->first && spans[i + 1]->first && copied) {
                const int after = *spans[i]->first + spans[i]->count;
                if (same_run_at(source.streams[stream], *spans[i + 1]->first, spans[i + 1]->count, after)) {
                    const QList<Packet> &packets = source.streams[stream].listing.packets;
                    Span &moved = *spans[i + 1];
                    const double by = packets.at(after).time() - packets.at(*moved.first).time();
                    moved.first = after;
                    moved.start += by;
                    moved.end += by;
                    report.pieces[i + 1].spans[stream] = moved;
                }
            }
            const JoinCheck join = join_of(source.streams[stream], *spans[i], *spans[i + 1], int(i) + 1, copied);
            if (stream == 0)
                report.joins.append(join);
            if (!join.ok)
                report.problems.append(join_problem(join, stream == 0 ? QString() : QStringLiteral("声音")));
        }
    }
}

// The pieces together run from where each stream of the source starts to where it ends.
// `cut_short`: the source ends in a picture cut short, which a re-encoded last piece lacks.
void add_coverage(VerifyReport &report, const CheckSource &source, bool cut_short)
{
    for (qsizetype stream = 0; stream < source.streams.size(); ++stream) {
        const SourceListing &listing = source.streams[stream];
        const QString what = listing.kind == StreamKind::video ? QStringLiteral("画面") : QStringLiteral("声音");
        QList<std::optional<Span>> spans = spans_of(report.pieces, stream);
        spans.removeAll(std::nullopt);
        // Re-encoded sound is known to its encoder's frame, padded or trimmed at the end.
        const bool reencoded_sound = listing.kind == StreamKind::audio && !spans.isEmpty() && !spans.last()->first;
        const double half = listing.frame_length / 2;
        const double end_leeway = reencoded_sound                                  ? listing.frame_length
                                  : cut_short && listing.kind == StreamKind::video ? listing.frame_length + half
                                                                                   : half;
        // What lies before 0 is an encoder's lead-in that a re-encoded piece need not hold.
        const double first = std::max(listing.start, 0.0);
        const double start = spans.isEmpty() ? listing.end : spans.first()->start;
        double end = spans.isEmpty() ? first : spans.last()->end;
        // Holding the source's last picture, they show it to the end: a re-encoded piece's
        // last picture lasts one frame in it, however long the source held it.
        if (listing.kind == StreamKind::video && !listing.times.isEmpty() && end > listing.times.last() + half)
            end = std::max(end, listing.end);
        if (start > first + half)
            report.problems.append(QStringLiteral("源文件开头 %1 到 %2 秒的%3不在任何片段里")
                                       .arg(fixed_decimals(first, 3), fixed_decimals(start, 3), what));
        if (end < listing.end - end_leeway && !spans.isEmpty())
            report.problems.append(QStringLiteral("源文件结尾 %1 到 %2 秒的%3不在任何片段里")
                                       .arg(fixed_decimals(end, 3), fixed_decimals(listing.end, 3), what));
    }
}

// The source is still the file the manifest was written for.
void compare_source(VerifyReport &report, const Manifest &manifest, const CheckSource &source)
{
    const QString path = manifest.source_path;
    if (manifest.source_size > 0 && source.size != manifest.source_size)
        report.problems.append(QStringLiteral("源文件 %1 现在是 %2 字节，清单里记的是 %3 字节：它已不是切出这些片段的那个文件")
                                   .arg(path)
                                   .arg(source.size)
                                   .arg(manifest.source_size));
    // Durations from a container's header and from its packets differ a little, and a lot in a
    // file cut short (a download that stopped): the length speaks only where no size was kept.
    const double leeway = std::max(0.5, 2 * source.main().frame_length);
    if (manifest.source_size <= 0 && manifest.source_duration > 0
        && std::abs(source.end() - manifest.source_duration) > leeway)
        report.problems.append(QStringLiteral("源文件 %1 现在长 %2 秒，清单里记的是 %3 秒")
                                   .arg(path, fixed_decimals(source.end(), 3), fixed_decimals(manifest.source_duration, 3)));
}

// The frames of all pieces and of the source, counted alike; how far they may differ.
// Re-encoded sound comes in the encoder's own frames and counts by its length, give or
// take two frames a piece (its priming too, where no container hides it, as in raw AAC);
// where any piece is so counted, every piece and the source are, as Vorbis's packets differ
// in length.
int add_totals(VerifyReport &report, const SourceListing &main)
{
    const auto by_length = [](const PieceCheck &check) {
        return check.readable && !check.spans.value(0).value_or(Span{}).first;
    };
    const bool counted_by_length = !report.video && std::any_of(report.pieces.begin(), report.pieces.end(), by_length);
    // Pictures held by leaving their packets out were counted by time, each piece to a frame.
    const bool held = report.video && (main.listing.leaves_out_repeats() || main.listing.has_placeholders());
    report.piece_frames = 0;
    int leeway = 0;
    for (PieceCheck &check : report.pieces) {
        if (counted_by_length && check.readable)
            check.frames = frames_in_length(check.duration, main.frame_length);
        if ((counted_by_length || held) && check.readable)
            leeway += counted_by_length && !check.copied ? 2 : 1;
        report.piece_frames += check.frames;
    }
    // A piece's own length holds the source's holes within it, but not those where it meets the next.
    double silent_at_joins = 0.0;
    for (qsizetype i = 0; counted_by_length && i + 1 < report.pieces.size(); ++i) {
        const std::optional<Span> a = report.pieces[i].spans.value(0);
        const std::optional<Span> b = report.pieces[i + 1].spans.value(0);
        if (a && b && b->start > a->end)
            silent_at_joins += main.silent_between(a->end, b->start);
    }
    report.source_frames =
        counted_by_length || held
            ? frames_in_length(main.end - std::max(main.start, 0.0) - silent_at_joins, main.frame_length)
            : main.listing.shown();
    return leeway;
}

VerifyReport stopped(VerifyReport report)
{
    report.problems.append(QStringLiteral("已停止"));
    return report;
}

// "{stem}_head", "{stem}_part001"…, "{stem}_tail" in the folder, in that order.
QStringList piece_files(const QString &folder, const QString &stem)
{
    const QRegularExpression pattern(QStringLiteral("^%1_(head|tail|part(\\d+))(\\.[^.]+)?$")
                                         .arg(QRegularExpression::escape(stem)));
    QList<std::pair<int, QString>> found;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString kind = match.captured(1);
        const int order = kind == QLatin1String("head") ? 0
                          : kind == QLatin1String("tail") ? INT_MAX
                                                          : match.captured(2).toInt();
        found.append({order, name});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList names;
    for (const auto &entry : found)
        names.append(entry.second);
    return names;
}

// The newest run's record in the folder for this source, with at least one of its pieces
// still there; its pieces in order of their starts. Pieces named by a template or after
// chapters follow no pattern, so the record is the one way to find them, and its spans are
// what the run planned: a piece whose encoder left repeated pictures out at its end does not
// tell by itself where the next one begins.
std::optional<Manifest> recorded_manifest(const QString &folder, const QString &source_path)
{
    const QFileInfo source(source_path);
    const QString key = platform::file_identity_key(source.absoluteFilePath());
    const QFileInfoList records = QDir(folder).entryInfoList({QStringLiteral(".xiujian-*.json")},
                                                             QDir::Files | QDir::Hidden, QDir::Time);
    for (const QFileInfo &info : records) {
        auto record = read_manifest(info.filePath());
        if (!record || record->source_size != source.size()
            || platform::file_identity_key(QFileInfo(record->source_path).absoluteFilePath()) != key)
            continue;
        const bool any_there = std::any_of(record->pieces.begin(), record->pieces.end(), [&](const ManifestPiece &piece) {
            return QFileInfo::exists(join_path(folder, piece.name));
        });
        if (!any_there)
            continue;
        std::stable_sort(record->pieces.begin(), record->pieces.end(),
                         [](const ManifestPiece &a, const ManifestPiece &b) { return a.start < b.start; });
        return record;
    }
    return std::nullopt;
}

} // namespace

VerifyReport verify_pieces(const Manifest &manifest, const QString &ffmpeg_path,
                           const std::atomic<bool> *stop, const VerifyProgress &progress)
{
    VerifyReport report;
    QString error;
    // The probe tells cover art from a one-picture video; its listing is the source's.
    const auto probe = probe_and_list_streams(manifest.source_path, ffmpeg_path, stop);
    auto source = build_check_source(manifest.source_path, ffmpeg_path, stop, &error);
    if (raised(stop))
        return stopped(report);
    if (!source) {
        report.problems.append(error);
        return report;
    }
    // Pieces that keep only the picture or only the sound are checked against those streams.
    if (!keep_chosen_streams(*source, manifest.streams)) {
        const bool video = manifest.streams == StreamChoice::video;
        report.problems.append(QStringLiteral("源文件里没有清单要的%1").arg(video ? QStringLiteral("画面") : QStringLiteral("声音")));
        return report;
    }
    if (probe && !manifest.pieces.isEmpty())
        source->covers = covers_carried(probe->streams, QFileInfo(manifest.pieces.first().name).suffix(), manifest.streams);
    const SourceListing &main = source->main();
    report.video = main.kind == StreamKind::video;
    report.frame_length = main.frame_length;
    compare_source(report, manifest, *source);
    if (manifest.pieces.isEmpty()) {
        report.problems.append(QStringLiteral("清单里没有片段"));
        return report;
    }
    for (qsizetype i = 0; i < manifest.pieces.size(); ++i) {
        ManifestPiece entry = manifest.pieces.at(i);
        // The piece that runs to the end of the file runs to where its longest stream ends,
        // as the cut made it: the file's stated length can fall short of its sound.
        if (i + 1 == manifest.pieces.size() && manifest.source_duration > 0
            && entry.end >= manifest.source_duration - epsilon)
            entry.end = std::max(entry.end, source->end());
        if (i % pieces_listed_together == 0)
            list_streams_together(piece_paths(manifest, i, pieces_listed_together), ffmpeg_path, stop);
        if (progress)
            progress(int(i), int(manifest.pieces.size()), entry.name);
        const PieceCheck check = check_piece(*source, join_path(manifest.folder, entry.name), entry, int(i) + 1,
                                             ffmpeg_path, stop);
        if (raised(stop) || check.verdict == PieceVerdict::stopped)
            return stopped(report);
        report.pieces.append(check);
        if (!check.problem.isEmpty())
            report.problems.append(check.problem);
    }
    // A file cut short ends in a packet cut short, of which a re-encoded piece has no picture.
    const bool cut_short =
        probe && probe->duration && ends_short_of(*probe->duration, source->end()) && !report.pieces.last().copied;
    add_joins(report, *source);
    add_coverage(report, *source, cut_short);
    const int leeway = add_totals(report, main) + (cut_short ? 1 : 0);
    if (std::abs(report.source_frames - report.piece_frames) > leeway)
        report.problems.append(QStringLiteral("片段合计 %1 帧，源文件这一段是 %2 帧")
                                   .arg(report.piece_frames)
                                   .arg(report.source_frames));
    return report;
}

std::optional<Manifest> manifest_from_folder(const QString &source_path, const QString &folder,
                                             const QString &ffmpeg_path, QString *error)
{
    if (auto record = recorded_manifest(folder, source_path))
        return record;
    const QString stem = split_name(file_name_of(source_path)).first;
    const QStringList names = piece_files(folder, stem);
    const auto source = names.isEmpty() ? std::nullopt : list_source(source_path, ffmpeg_path, nullptr);
    if (!source) {
        if (error)
            *error = names.isEmpty() ? QStringLiteral("%1 里没有 %2 的片段").arg(folder, stem)
                                     : QStringLiteral("源文件 %1 读不出来").arg(source_path);
        return std::nullopt;
    }
    Manifest manifest;
    manifest.source_path = QFileInfo(source_path).absoluteFilePath();
    manifest.source_size = QFileInfo(source_path).size();
    manifest.source_duration = source->end;
    manifest.folder = folder;
    // Without written spans each piece follows the one before; a copied piece is placed
    // exactly, by finding its packets in the source.
    double end = 0.0;
    for (const QString &name : names) {
        const QString path = join_path(folder, name);
        const auto listing = list_every_packet(path, ffmpeg_path, source->kind);
        Span span{end, end, std::nullopt, 0, 0, std::nullopt};
        if (listing && !listing->packets.isEmpty())
            span = span_of(*source, *listing, end);
        manifest.pieces.append({name, span.start, span.end, QFileInfo(path).size(), span.first.has_value()});
        end = span.end;
    }
    return manifest;
}
