#include "verify.h"

#include "folders.h"
#include "piece_span.h"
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

struct ReadPiece {
    PieceCheck check;
    PacketListing listing;
};

bool raised(const std::atomic<bool> *stop)
{
    return stop && stop->load();
}

ReadPiece read_piece(const QString &folder, const ManifestPiece &entry, int number, StreamKind kind,
                     const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    ReadPiece read;
    PieceCheck &check = read.check;
    check.name = entry.name;
    check.copied = entry.copied;
    const QString path = join_path(folder, entry.name);
    const QFileInfo info(path);
    const QString piece = QStringLiteral("片段 %1（%2）").arg(number).arg(entry.name);
    if (!info.isFile()) {
        check.problem = piece + QStringLiteral("找不到");
        return read;
    }
    if (info.size() == 0) {
        check.problem = piece + QStringLiteral("是空文件");
        return read;
    }
    const auto listing = list_every_packet(path, ffmpeg_path, kind, stop);
    if (!listing || listing->packets.isEmpty()) {
        check.problem = piece + QStringLiteral("读不出来");
        return read;
    }
    read.listing = *listing;
    check.readable = true;
    check.frames = int(listing->packets.size());
    if (kind == StreamKind::video && entry.copied)
        check.starts_with_key = listing->packets.first().key;
    if (!check.starts_with_key)
        check.problem = QStringLiteral("片段 %1 不是从关键帧开始的").arg(number);
    return read;
}

JoinCheck join_of(const SourceListing &source, const Span &a, const Span &b, int left)
{
    JoinCheck join;
    join.left = left;
    if (a.first && b.first) {
        // Both are runs of the source's packets: what lies between them, or what both hold.
        const int after = *a.first + a.count;
        join.frames_gap = *b.first - after;
        const double seconds = source.seconds_of(std::min(after, *b.first), std::max(after, *b.first));
        join.gap = join.frames_gap < 0 ? -seconds : seconds;
    } else {
        join.gap = b.start - a.end;
        join.frames_gap = source.frame_length > 0 ? int(std::lround(join.gap / source.frame_length)) : 0;
    }
    join.ok = std::abs(join.gap) <= source.frame_length + epsilon;
    return join;
}

QString join_problem(const JoinCheck &join)
{
    return QStringLiteral("片段 %1 和 %2 之间%3 %4 帧（%5 秒）")
        .arg(join.left)
        .arg(join.left + 1)
        .arg(join.gap < 0 ? QStringLiteral("重复了") : QStringLiteral("缺了"))
        .arg(std::abs(join.frames_gap))
        .arg(fixed_decimals(std::abs(join.gap), 3));
}

void add_joins(VerifyReport &report, const SourceListing &source, const QList<std::optional<Span>> &spans)
{
    for (qsizetype i = 0; i + 1 < spans.size(); ++i) {
        if (!spans[i] || !spans[i + 1])
            continue;
        const JoinCheck join = join_of(source, *spans[i], *spans[i + 1], int(i) + 1);
        report.joins.append(join);
        if (!join.ok)
            report.problems.append(join_problem(join));
    }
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

} // namespace

VerifyReport verify_pieces(const Manifest &manifest, const QString &ffmpeg_path,
                           const std::atomic<bool> *stop)
{
    VerifyReport report;
    const auto source = list_source(manifest.source_path, ffmpeg_path, stop);
    if (raised(stop))
        return stopped(report);
    if (!source) {
        report.problems.append(QStringLiteral("源文件 %1 读不出来").arg(manifest.source_path));
        return report;
    }
    report.video = source->kind == StreamKind::video;
    report.frame_length = source->frame_length;
    if (manifest.pieces.isEmpty()) {
        report.problems.append(QStringLiteral("清单里没有片段"));
        return report;
    }
    QList<std::optional<Span>> spans;
    int leeway = 0;
    for (qsizetype i = 0; i < manifest.pieces.size(); ++i) {
        const ManifestPiece &entry = manifest.pieces.at(i);
        ReadPiece read = read_piece(manifest.folder, entry, int(i) + 1, source->kind, ffmpeg_path, stop);
        if (raised(stop))
            return stopped(report);
        read.check.duration = own_duration(read.listing, source->frame_length);
        report.pieces.append(read.check);
        if (!read.check.problem.isEmpty())
            report.problems.append(read.check.problem);
        spans.append(read.check.readable ? std::optional(span_of(*source, read.listing, entry.start))
                                         : std::nullopt);
        // Re-encoded sound comes in the encoder's own frames, padded at both ends: it
        // counts as the source's frames its length holds, give or take one.
        if (source->kind == StreamKind::audio && spans.last() && !spans.last()->first) {
            report.piece_frames += int(std::lround(read.check.duration / source->frame_length));
            ++leeway;
        } else {
            report.piece_frames += read.check.frames;
        }
    }
    add_joins(report, *source, spans);
    report.source_frames = source->frames_within(manifest.pieces.first().start, manifest.pieces.last().end);
    if (std::abs(report.source_frames - report.piece_frames) > leeway)
        report.problems.append(QStringLiteral("片段合计 %1 帧，源文件这一段是 %2 帧")
                                   .arg(report.piece_frames)
                                   .arg(report.source_frames));
    return report;
}

std::optional<Manifest> manifest_from_folder(const QString &source_path, const QString &folder,
                                             const QString &ffmpeg_path, QString *error)
{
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
        Span span{end, end, std::nullopt, 0};
        if (listing && !listing->packets.isEmpty())
            span = span_of(*source, *listing, end);
        manifest.pieces.append({name, span.start, span.end, QFileInfo(path).size(), span.first.has_value()});
        end = span.end;
    }
    return manifest;
}
