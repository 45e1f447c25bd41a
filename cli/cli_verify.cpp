/*
 * Checks pieces that were already cut against their source file. run_verify turns the inputs into
 * manifests with manifests_of, lets verify_pieces compare each one with its source, and gives the
 * report to print_report or report_json. An input without a usable manifest becomes an item with
 * an error, so it is reported in its turn and the others are still checked. A single failure makes
 * the whole run fail. Text appears after each manifest, JSON once at the end.
 */
#include "cli_commands.h"

#include "cli_inputs.h"
#include "cli_output.h"
#include "folders.h"
#include "platform/platform.h"
#include "text_util.h"
#include "verify.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

struct ManifestSource {
    QString label; // the manifest's path, or the source and folder it was read from
    // Absent when none could be read or built; error then holds the reason. run_verify tests this
    // before it calls print_report or report_json, which rely on it.
    std::optional<Manifest> manifest;
    QString error;
};

QList<ManifestSource> manifests_of(const QStringList &inputs, const QString &ffmpeg)
{
    QList<ManifestSource> found;
    // A source file and the folder of its pieces.
    if (inputs.size() == 2 && QFileInfo(inputs.at(0)).isFile() && QFileInfo(inputs.at(1)).isDir()) {
        // This pair is handled before the general loop, which would take the source for a manifest
        // and search the folder for manifest files.
        ManifestSource item{QDir::toNativeSeparators(inputs.at(1)), {}, {}};
        item.manifest = manifest_from_folder(inputs.at(0), inputs.at(1), ffmpeg, &item.error);
        return {item};
    }
    for (const QString &input : inputs) {
        QStringList paths = {input};
        // A folder stands for the manifests directly inside it, in order of name; subfolders
        // aren't searched. Any other input is taken as the path of a manifest.
        if (QFileInfo(input).isDir()) {
            paths.clear();
            for (const QString &name : QDir(input).entryList({QStringLiteral("*_manifest.json")}, QDir::Files, QDir::Name))
                paths.append(QDir(input).filePath(name));
            // The empty folder is recorded as an error instead of being passed over, so the run
            // can't succeed on it.
            if (paths.isEmpty())
                found.append({QDir::toNativeSeparators(input), {}, QStringLiteral("这个文件夹里没有清单（*_manifest.json）")});
        }
        for (const QString &path : paths) {
            ManifestSource item{QDir::toNativeSeparators(path), {}, {}};
            item.manifest = read_manifest(path, &item.error);
            found.append(item);
        }
    }
    return found;
}

// "+0.033", "-1", and "0.000" for what rounds to nothing, never "-0.000".
QString signed_text(double value, int decimals)
{
    // Rounding comes first, so the sign fits the digits shown. With 3 decimals, -0.0004 rounds to
    // a zero that may carry a minus sign; it equals 0 and is replaced by a plain 0.0.
    const double rounded = round_decimals(value, decimals);
    return (rounded > 0 ? QStringLiteral("+") : QString()) + fixed_decimals(rounded == 0 ? 0.0 : rounded, decimals);
}

void print_report(const Manifest &manifest, const VerifyReport &report)
{
    print_out(QStringLiteral("源文件：") + QDir::toNativeSeparators(manifest.source_path));
    // The report counts either video frames or audio frames, and this word is used in both tables
    // and in the total.
    const QString unit = report.video ? QStringLiteral("帧") : QStringLiteral("音频帧");
    QList<QStringList> rows = {{QStringLiteral("#"), QStringLiteral("片段"), unit, QStringLiteral("时长"),
                                QStringLiteral("方式"), QStringLiteral("结果")}};
    for (qsizetype i = 0; i < report.pieces.size(); ++i) {
        const PieceCheck &piece = report.pieces.at(i);
        rows.append({QString::number(i + 1), piece.name, QString::number(piece.frames), seconds_text(piece.duration),
                     piece.copied ? QStringLiteral("流复制") : QStringLiteral("重新编码"),
                     piece.problem.isEmpty() ? QStringLiteral("✔") : QStringLiteral("✘ ") + piece.problem});
    }
    for (const QString &line : table_lines(rows, {0, 2, 3}))
        print_out(QStringLiteral("  ") + line);
    // Without joins, as with a single piece, the second table is left out.
    if (!report.joins.isEmpty()) {
        QList<QStringList> joins = {{QStringLiteral("接缝"), QStringLiteral("间隙（秒）"), unit + QStringLiteral("差"),
                                     QStringLiteral("结果")}};
        // A join is named by its left piece, and the right one is the next: left 2 gives "2|3".
        for (const JoinCheck &join : report.joins)
            joins.append({QStringLiteral("%1|%2").arg(join.left).arg(join.left + 1), signed_text(join.gap, 3),
                          signed_text(join.frames_gap, 0), join.ok ? QStringLiteral("✔") : QStringLiteral("✘")});
        for (const QString &line : table_lines(joins, {1, 2}))
            print_out(QStringLiteral("  ") + line);
    }
    // The unit's marker appears twice in the text, and the one arg fills both places.
    print_out(QStringLiteral("  合计：片段 %1 %3，源文件这一段 %2 %3").arg(report.piece_frames).arg(report.source_frames).arg(unit));
    if (report.ok())
        print_out(QStringLiteral("✔ 通过：片段首尾相接，拼起来就是源文件"));
    for (const QString &problem : report.problems)
        print_out(QStringLiteral("✘ ") + problem);
    print_out(QString());
}

// Fixed words for programs that read the JSON; the wording meant for people is in the piece's
// "problem".
QString verdict_key(PieceVerdict verdict)
{
    switch (verdict) {
    case PieceVerdict::ok: return QStringLiteral("ok");
    case PieceVerdict::missing: return QStringLiteral("missing");
    case PieceVerdict::empty: return QStringLiteral("empty");
    case PieceVerdict::unreadable: return QStringLiteral("unreadable");
    case PieceVerdict::stream_missing: return QStringLiteral("stream_missing");
    case PieceVerdict::not_found_in_source: return QStringLiteral("not_found_in_source");
    case PieceVerdict::wrong_start: return QStringLiteral("wrong_start");
    case PieceVerdict::picture_differs: return QStringLiteral("picture_differs");
    case PieceVerdict::sound_differs: return QStringLiteral("sound_differs");
    case PieceVerdict::stopped: return QStringLiteral("stopped");
    }
    return QString();
}

// On a terminal one line that follows the pieces; otherwise a plain line for each source.
VerifyProgress progress_for(const Manifest &manifest, bool terminal)
{
    const QString source = file_name_of(manifest.source_path);
    // Without a terminal the line is printed now, once, and the empty callback leaves the single
    // pieces unreported.
    if (!terminal) {
        print_err(QStringLiteral("校验 %1：%2 个片段").arg(source).arg(manifest.pieces.size()));
        return {};
    }
    // The source name is captured by value, because the callback is used after this function has
    // returned. The count of finished pieces starts at 0, so 0 of 3 shows as "1/3", the piece now
    // being checked.
    return [source](int done, int total, const QString &name) {
        print_status(QStringLiteral("校验 %1 ｜ 片段 %2/%3 ｜ %4").arg(source).arg(done + 1).arg(total).arg(name));
    };
}

// The item must hold a manifest, as its source path is read without a test.
QJsonObject report_json(const ManifestSource &item, const VerifyReport &report)
{
    QJsonArray pieces;
    for (const PieceCheck &piece : report.pieces) {
        pieces.append(QJsonObject{{QStringLiteral("name"), piece.name},
                                  {QStringLiteral("readable"), piece.readable},
                                  {QStringLiteral("frames"), piece.frames},
                                  {QStringLiteral("duration"), json_number(piece.duration)},
                                  {QStringLiteral("method"), piece.copied ? QStringLiteral("copy") : QStringLiteral("reencode")},
                                  {QStringLiteral("starts_with_key"), piece.starts_with_key},
                                  {QStringLiteral("verdict"), verdict_key(piece.verdict)},
                                  {QStringLiteral("problem"), piece.problem}});
    }
    QJsonArray joins;
    for (const JoinCheck &join : report.joins) {
        // The gap keeps six decimals here against three in the table: 0.0004 seconds remain
        // visible here but show as "0.000" there.
        joins.append(QJsonObject{{QStringLiteral("left"), join.left},
                                 {QStringLiteral("right"), join.left + 1},
                                 {QStringLiteral("gap"), json_number(join.gap, 6)},
                                 {QStringLiteral("frames_gap"), join.frames_gap},
                                 {QStringLiteral("ok"), join.ok}});
    }
    return QJsonObject{{QStringLiteral("manifest"), item.label},
                       {QStringLiteral("source"), item.manifest->source_path},
                       {QStringLiteral("ok"), report.ok()},
                       {QStringLiteral("by"), report.video ? QStringLiteral("video") : QStringLiteral("audio")},
                       {QStringLiteral("source_frames"), report.source_frames},
                       {QStringLiteral("piece_frames"), report.piece_frames},
                       {QStringLiteral("pieces"), pieces},
                       {QStringLiteral("joins"), joins},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(report.problems)}};
}

} // namespace

int run_verify(const CliRequest &request, const StopRequest &stop)
{
    const std::atomic<bool> &interrupted = *stop.flag();
    for (const QString &address : request.refused)
        print_err(QStringLiteral("不支持网络地址，已忽略：") + address);
    const std::optional<QString> ffmpeg = usable_ffmpeg(request, &interrupted);
    // A stop during the search for FFmpeg also leaves it absent, so the flag chooses the exit
    // code.
    if (!ffmpeg)
        return interrupted ? exit_interrupted : exit_failed;

    // Refused addresses are only reported above, but they already keep the run from ending in
    // exit_ok.
    bool all_ok = request.refused.isEmpty();
    QJsonArray results;
    // All manifests are read before the first check starts, since the list is built once for the
    // loop.
    for (const ManifestSource &item : manifests_of(request.inputs, *ffmpeg)) {
        if (!item.manifest) {
            all_ok = false;
            print_err(item.label + QStringLiteral("：") + item.error);
            // The message goes to standard error in either mode. In JSON the input also gets an
            // entry with "ok" false, so the results have one for each item.
            if (request.json)
                results.append(QJsonObject{{QStringLiteral("manifest"), item.label}, {QStringLiteral("ok"), false},
                                           {QStringLiteral("problems"), QJsonArray{item.error}}});
            continue;
        }
        const bool terminal = platform::stderr_is_terminal();
        const VerifyReport report =
            verify_pieces(*item.manifest, *ffmpeg, &interrupted, progress_for(*item.manifest, terminal));
        // Clears the progress line so that the report doesn't start behind it.
        if (terminal)
            print_status(QString());
        // A stopped check is incomplete, so its report is dropped. Text of earlier manifests has
        // already been printed, but no JSON is written at all.
        if (interrupted)
            return exit_interrupted;
        all_ok = all_ok && report.ok();
        if (request.json)
            results.append(report_json(item, report));
        else
            print_report(*item.manifest, report);
    }
    // The "ok" at the top level is the same value that decides the exit code.
    if (request.json)
        print_json(QJsonObject{{QStringLiteral("results"), results}, {QStringLiteral("ok"), all_ok}});
    return all_ok ? exit_ok : exit_failed;
}
