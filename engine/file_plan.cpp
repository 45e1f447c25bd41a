#include "file_plan.h"

#include "folders.h"
#include "keyframes.h"
#include "media_files.h"
#include "manifest.h"
#include "own_pieces.h"
#include "packets.h"
#include "piece_command.h"
#include "piece_names.h"
#include "platform/platform.h"
#include "probe.h"
#include "smart_piece.h"
#include "stream_map.h"
#include "text_util.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Longest file name most file systems take; Windows counts UTF-16 units, the others bytes.
constexpr int name_limit = 255;

class PlanLog {
public:
    PlanLog(QStringList &lines, const QString &name) : lines_(lines), name_(name) {}
    void about_file(const QString &text) { lines_ << QStringLiteral("  ") + name_ + QStringLiteral("：") + text; }
    void line(const QString &text) { lines_ << text; }

private:
    QStringList &lines_;
    const QString &name_;
};

// What a WAV piece holds besides its share of the sound: FFmpeg's header (44 bytes, a LIST
// chunk naming FFmpeg, 34 bytes, and the source's tags copied over) and up to a millisecond
// more, as the cut's times are rounded to milliseconds. PCM cannot be made smaller, so a
// size plan leaves room for both; elsewhere a piece that comes out large is encoded again.
// DV is as fixed: every frame of it takes the same bytes (144,000 at 25 frames a second), and a
// piece holds whole frames, so its plan leaves room for the frame the cut may take in.
std::optional<int64_t> piece_overhead(const SplitSettings &settings, const SourceFile &source, double duration)
{
    if (settings.mode != SplitMode::size)
        return std::nullopt;
    const QString ext = path_extension(source.path);
    if (ext == QLatin1String(".dv") || ext == QLatin1String(".dif"))
        return 144000;
    if (ext != QLatin1String(".wav"))
        return std::nullopt;
    constexpr int64_t header_room = 4096;
    return header_room + int64_t(std::ceil(double(source.size) / duration * 0.002));
}

SplitParams params_for(const SplitSettings &settings, int64_t file_size)
{
    SplitParams params;
    if (settings.mode == SplitMode::duration)
        params.segment_duration = settings.segment_duration;
    else if (settings.mode == SplitMode::equal)
        params.parts = settings.parts;
    else if (settings.mode == SplitMode::manual)
        params.timestamps = settings.timestamps;
    else if (settings.mode == SplitMode::size)
        params.segment_size = settings.segment_size;
    params.file_size = file_size;
    params.trim_head = settings.trim_head;
    params.trim_tail = settings.trim_tail;
    return params;
}

double snap_length(const SplitSettings &settings, double duration)
{
    if (settings.mode == SplitMode::duration)
        return settings.segment_duration;
    if (settings.mode == SplitMode::equal)
        return duration / std::max(1, settings.parts);
    return 0.0;
}

// The stem, cut by whole characters where needed, such that every piece name it makes
// with `suffix` fits the file system's limit.
QString fitting_stem(QString stem, const QString &suffix,
                     const std::function<QStringList(const QString &, const QString &)> &names_of)
{
    const auto fits = [&](const QString &candidate) {
        const QStringList names = names_of(candidate, suffix);
        return std::all_of(names.begin(), names.end(), [](const QString &name) {
            return platform::file_name_units(name) <= name_limit;
        });
    };
    // A template's own text may be too long whatever the stem: the stem then stays whole.
    if (!fits(QString()))
        return stem;
    while (!stem.isEmpty() && !fits(stem))
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem;
}

// The shortest piece worth planning: one frame of the pictures, 0.05 s for pictures whose
// frames cannot be listed, 0.06 s for sound. An MP3's header counts the encoder's padding
// (LAME: up to two of its 26 ms frames), and FFmpeg rounds that length to the hundredth: a
// 4.00 s song is "4.05 s", and a last piece of 0.05 s holds one frame of padding, which FFmpeg
// writes as no file it can read again. Listing reads the whole file, so it is done only when
// a plan comes near that length, and once.
class FrameLength {
public:
    static constexpr double shortest_sound = 0.06;

    FrameLength(const SourceFile &source, bool is_audio, const QString &ffmpeg_path, const std::atomic<bool> *stop)
        : source_(source), is_audio_(is_audio), ffmpeg_path_(ffmpeg_path), stop_(stop) {}

    double get()
    {
        if (!frame_) {
            frame_ = is_audio_ ? shortest_sound : 0.05;
            if (!is_audio_) {
                const auto video = list_packets(source_.path, ffmpeg_path_, StreamKind::video, stop_);
                if (video && video->frame_interval() > 0)
                    frame_ = video->frame_interval();
            }
        }
        return *frame_;
    }
    bool is_sound() const { return is_audio_; }

private:
    const SourceFile &source_;
    const bool is_audio_;
    const QString &ffmpeg_path_;
    const std::atomic<bool> *stop_;
    std::optional<double> frame_;
};

// Pieces shorter than this are looked at frame by frame.
constexpr double short_piece = 0.5;

// Equal parts are no shorter than one frame: more parts than frames would each hold
// nothing and all join into one piece.
void cap_equal_parts(const SplitSettings &settings, double duration, SplitParams &params, FrameLength &frame,
                     PlanLog &log)
{
    const double length = duration - std::max(settings.trim_head.value_or(0.0), 0.0)
                          - std::max(settings.trim_tail.value_or(0.0), 0.0);
    if (settings.mode != SplitMode::equal || length <= 0 || length / std::max(1, settings.parts) >= short_piece)
        return;
    params.frame_interval = frame.get();
    const qint64 count = equal_part_count(length, params.parts, params.frame_interval);
    if (count < settings.parts)
        log.about_file(QStringLiteral("等分 %1 段会短于一帧（可切的一段只有 %2 帧），改为 %3 段")
                           .arg(settings.parts)
                           .arg(std::llround(length / *params.frame_interval))
                           .arg(count));
}

// A piece shorter than one frame holds nothing FFmpeg can write; it joins its neighbour.
void join_slivers(SegmentPlan &plan, FrameLength &frame_length, PlanLog &log)
{
    const auto shortest = std::min_element(plan.begin(), plan.end(), [](const Segment &a, const Segment &b) {
        return a.end - a.start < b.end - b.start;
    });
    if (plan.size() < 2 || shortest->end - shortest->start >= short_piece)
        return;
    const double shortest_length = shortest->end - shortest->start;
    // A piece of exactly one frame may come out a rounding error shorter.
    const double frame = frame_length.get() * (1 - 1e-6);
    if (const int merged = merge_slivers(plan, frame))
        log.about_file(QStringLiteral("有 %1 段短于%2（最短 %3 秒），已并入相邻的一段")
                           .arg(merged)
                           .arg(frame_length.is_sound()
                                    ? QStringLiteral(" %1 秒").arg(fixed_decimals(FrameLength::shortest_sound, 2))
                                    : QStringLiteral("一帧"))
                           .arg(fixed_decimals(shortest_length, 4)));
}

// The extension of the container FFmpeg writes the pieces of `path` in.
QString written_ext(const QString &path)
{
    const QString ext = split_name(file_name_of(path)).second;
    return muxed_as(ext).value_or(ext);
}

// Whether the file's pieces are cut on the frames asked for, re-encoding only around the
// cuts; when it was asked and the file does not allow it, one line says why.
bool smart_applies(const SplitSettings &settings, const QString &path, const QList<MediaStream> &streams,
                   bool is_audio, PlanLog &log)
{
    if (!settings.smart || !settings.fast_mode || is_audio)
        return false;
    const std::optional<QString> problem = settings.mode == SplitMode::size
                                               ? std::optional(QStringLiteral("按大小切分要重新压缩"))
                                               : smart_unsupported(streams, written_ext(path), settings.streams);
    if (problem) {
        log.about_file(QStringLiteral("精确到帧用不了（%1），切点改为对齐关键帧").arg(*problem));
        return false;
    }
    log.about_file(QStringLiteral("精确到帧：每段从要求的那一帧起，只重编切点附近的画面，其余直接复制"));
    return true;
}

struct PieceNaming {
    QString stem; // what the record of the pieces is named after
    QString ext;
    QStringList names;
};

// Names that replace neither a listed source, nor a piece that an earlier file of the batch
// writes into the same folder, nor a file on disk that is not this source's own earlier
// piece (nor that either unless `replace_own`): "VID_0001 (2)" when "VID_0001" is taken.
PieceNaming name_pieces(const QString &source_path, const QString &folder, const SegmentPlan &plan,
                        const PieceNameRule &rule, bool replace_own, const std::optional<QString> &ext_instead,
                        BatchNames &names, PlanLog &log)
{
    auto [stem, ext] = split_name(file_name_of(source_path));
    if (ext_instead) {
        ext = *ext_instead;
    } else if (ext.isEmpty()) {
        ext = QStringLiteral("mkv");
        log.about_file(QStringLiteral("没有扩展名，片段存为 Matroska（.mkv）"));
    }
    const auto names_of = [&](const QString &candidate, const QString &suffix) {
        return plan_piece_names(rule, candidate, suffix, ext, plan);
    };
    QSet<QString> &claimed = names.claimed[platform::file_identity_key(folder)];
    const auto taken_in_batch = [&](const QStringList &candidate) {
        for (const QString &name : candidate) {
            const QString key = platform::file_identity_key(join_path(folder, name));
            if (names.sources.contains(key) || claimed.contains(key))
                return true;
        }
        return false;
    };
    const qint64 source_size = QFileInfo(source_path).size();
    const auto taken_on_disk = [&](const QString &record_stem, const QStringList &candidate) {
        // Named by no source, earlier pieces are nobody's own: every file there counts as taken.
        return !stem_is_free(folder, record_stem, candidate, replace_own ? source_path : QString(), source_size);
    };
    // The record of a run's pieces is named after the stem alone: two files of one stem
    // (a talk's .mp3 and its .wav) cut into one folder would write one record.
    const auto record_of = [&](const QString &record_stem) {
        return QStringList{piece_record_name(record_stem), manifest_file_name(record_stem)};
    };
    const QString fitted = fitting_stem(stem, QString(), names_of);
    if (fitted != stem)
        log.about_file(QStringLiteral("文件名太长，片段名缩短为「%1」").arg(fitted));
    QString chosen = fitted;
    QStringList chosen_names = names_of(fitted, QString());
    bool by_batch = false;
    bool by_record = false;
    for (int k = 2;; ++k) {
        const bool in_batch = taken_in_batch(chosen_names);
        const bool record_in_batch = !in_batch && taken_in_batch(record_of(chosen));
        by_batch = by_batch || in_batch;
        by_record = by_record || record_in_batch;
        if (!in_batch && !record_in_batch && !taken_on_disk(chosen, chosen_names))
            break;
        const QString suffix = QStringLiteral(" (%1)").arg(k);
        const QString cut = fitting_stem(stem, suffix, names_of);
        chosen = cut + suffix;
        chosen_names = names_of(cut, suffix);
    }
    if (chosen != fitted && by_batch)
        log.about_file(QStringLiteral("同名片段会覆盖列表里的文件或本批其他文件的片段，改名为「%1」")
                           .arg(chosen_names.first()));
    else if (chosen != fitted && by_record)
        log.about_file(QStringLiteral("本批还有一个同名的文件切进同一个文件夹，片段改名为「%1」")
                           .arg(chosen_names.first()));
    else if (chosen != fitted && !replace_own)
        log.about_file(QStringLiteral("输出目录里已有同名的文件，按要求一个也不覆盖，片段改名为「%1」")
                           .arg(chosen_names.first()));
    else if (chosen != fitted)
        log.about_file(QStringLiteral("输出目录里已有同名的文件（不是这个源文件上次切出的片段），片段改名为「%1」")
                           .arg(chosen_names.first()));
    for (const QString &name : chosen_names + record_of(chosen))
        claimed.insert(platform::file_identity_key(join_path(folder, name)));
    return {chosen, ext, chosen_names};
}

// A header may claim more than the file's packets hold, or less: Ogg files chained one after
// another, as a web radio's recording is, tell the first one's length. The plan then covers
// what FFmpeg reads (it reads an MPEG-TS whose times jump, and the chained Ogg, straight on),
// neither air nor a last piece that holds the rest of the file.
std::optional<double> content_unlike_header(const QString &path, const QString &ffmpeg_path, double duration,
                                            const std::atomic<bool> *stop)
{
    const auto streams = list_streams(path, ffmpeg_path, false, stop);
    const double end = streams ? listed_end(*streams) : 0.0;
    return ends_short_of(duration, end) || end > duration + 2.0 ? std::optional(end) : std::nullopt;
}

// Where every stream starts late, the header counts the length from 0 and FFmpeg's timeline
// from the first packet: a last piece that begins less than a frame before the packets end
// holds no picture of its own, and joins the piece before as a sliver does.
void join_empty_end(SegmentPlan &plan, FrameLength &frame_length, const QString &path, const QString &ffmpeg_path,
                    PlanLog &log, const std::atomic<bool> *stop)
{
    if (plan.size() < 2 || plan.last().label != PieceLabel::body || plan[plan.size() - 2].label != PieceLabel::body)
        return;
    const auto streams = list_streams(path, ffmpeg_path, false, stop);
    const double content_end = streams ? listed_end(*streams) : 0.0;
    if (content_end <= 0 || content_end >= plan.last().end
        || content_end - plan.last().start >= frame_length.get() * (1 - 1e-6))
        return;
    log.about_file(QStringLiteral("最后一段只剩不到一帧的内容（容器头写的时长比实际内容长 %1 秒），已并入前一段")
                       .arg(fixed_decimals(plan.last().end - content_end, 3)));
    plan[plan.size() - 2].end = plan.last().end;
    plan.removeLast();
}

} // namespace

QString default_output_folder(const QString &source_path)
{
    // A bare name ("clip.mp4") has its folder where the program runs, not a relative one.
    const QString folder = platform::is_full_path(source_path) ? folder_of(source_path)
                                                               : folder_of(ffmpeg_file_argument(source_path));
    const QString name = QStringLiteral("_分割结果");
    return folder.isEmpty() ? name : join_path(folder, name);
}

QString task_id_of(int index)
{
    return QStringLiteral("w%1").arg(index, 3, 10, QLatin1Char('0'));
}

QString piece_name(const QString &stem, const QString &ext, const Segment &segment, int n)
{
    const QString dot_ext = QLatin1Char('.') + ext;
    if (segment.label == PieceLabel::head)
        return stem + QStringLiteral("_head") + dot_ext;
    if (segment.label == PieceLabel::tail)
        return stem + QStringLiteral("_tail") + dot_ext;
    return stem + QStringLiteral("_part%1").arg(n, 3, 10, QLatin1Char('0')) + dot_ext;
}

bool plan_lists_packets(const SplitSettings &settings, bool create_folders)
{
    return create_folders || settings.fast_mode;
}

FilePlan plan_file(int index, const SourceFile &source, const SplitSettings &settings,
                   const QList<double> &scene_cuts, const QString &ffmpeg_path, BatchNames &names,
                   bool create_folders, const std::atomic<bool> *stop)
{
    FilePlan result;
    const QString name = file_name_of(source.path);
    PlanLog log(result.log_lines, name);
    const bool scene = settings.mode == SplitMode::scene;
    if (const auto problem = settings.name_template.isEmpty() ? std::nullopt : name_template_problem(settings.name_template)) {
        log.line(QStringLiteral("跳过 ") + name + QStringLiteral("：片段名模板用不了（") + *problem + QStringLiteral("）"));
        result.skip_reason = QStringLiteral("片段名模板用不了");
        return result;
    }

    const auto stopped = [&] {
        result = FilePlan{};
        result.stopped = true;
        return result;
    };
    const bool listed = plan_lists_packets(settings, create_folders);
    RobustDuration probed = robust_duration(
        listed ? probe_and_list_streams(source.path, ffmpeg_path, stop) : probe_media(source.path, ffmpeg_path, stop),
        source.path, ffmpeg_path, source.known_duration, stop);
    if (stop && stop->load())
        return stopped();
    if (!probed.note.isEmpty())
        log.about_file(probed.note);
    if (probed.duration <= 0) {
        log.line(QStringLiteral("跳过：") + source.path);
        log.line(QStringLiteral("    原因：读不出这个文件的时长。建议先用播放器确认能正常播放；"
                                "若播放正常仍不行，请把这一行日志截图发客服。"));
        log.line(QStringLiteral("    诊断：引擎=") + ffmpeg_path + QStringLiteral(" ｜ 文件大小=")
                 + format_size(source.size));
        result.skip_reason = QStringLiteral("读不出时长");
        return result;
    }
    const auto content = listed ? content_unlike_header(source.path, ffmpeg_path, probed.duration, stop) : std::nullopt;
    const bool shorter_than_header = content && *content < probed.duration;
    if (content) {
        log.about_file(shorter_than_header
                           ? QStringLiteral("容器头写的时长是 %1 秒，实际读出的内容只到 %2 秒（文件没录完、没下载完，或时间戳中途跳变），按实际内容切")
                                 .arg(fixed_decimals(probed.duration, 1), fixed_decimals(*content, 1))
                           : QStringLiteral("容器头写的时长是 %1 秒，实际读出的内容到 %2 秒（容器头没写对，或几个文件首尾相接成了一个），按实际内容切")
                                 .arg(fixed_decimals(probed.duration, 1), fixed_decimals(*content, 1)));
        probed.duration = *content;
        probed.bitrate = int64_t(double(source.size) * 8 / *content);
    }
    result.duration = probed.duration;
    result.bitrate = probed.bitrate;
    const bool has_media = std::any_of(probed.streams.begin(), probed.streams.end(), [](const MediaStream &stream) {
        return (stream.type == StreamType::video && !stream.attached_pic) || stream.type == StreamType::audio;
    });
    if (!probed.streams.isEmpty() && !has_media) {
        log.line(QStringLiteral("跳过 ") + name + QStringLiteral("：这个文件里没有画面也没有声音（只有字幕、封面或数据），切不出片段"));
        result.skip_reason = QStringLiteral("没有画面和声音");
        return result;
    }
    const QList<MediaStream> streams = chosen_streams(probed.streams, settings.streams);
    if (settings.streams != StreamChoice::all && streams.isEmpty()) {
        const bool video = settings.streams == StreamChoice::video;
        log.line(QStringLiteral("跳过 ") + name + (video ? QStringLiteral("：这个文件里没有视频画面，只保留视频就什么也切不出")
                                                         : QStringLiteral("：这个文件里没有声音，只保留音频就什么也切不出")));
        result.skip_reason = video ? QStringLiteral("没有视频") : QStringLiteral("没有音频");
        return result;
    }
    // The streams decide, never the extension: an .ogg may hold Theora pictures.
    const bool is_audio = is_audio_only(streams);

    if (const auto covered = trims_cover_the_file(settings.trim_head, settings.trim_tail, probed.duration)) {
        log.line(QStringLiteral("跳过 ") + name + QStringLiteral("：未生成片段 —— ") + *covered);
        result.skip_reason = QStringLiteral("未生成片段");
        return result;
    }
    FrameLength frame(source, is_audio, ffmpeg_path, stop);
    SplitParams params;
    SegmentPlan plan;
    if (scene) {
        if (scene_cuts.isEmpty()) {
            log.line(QStringLiteral("跳过 ") + name + QStringLiteral("：没有切点（请先点「检测场景切点」）"));
            result.skip_reason = QStringLiteral("没有切点");
            return result;
        }
        plan = build_scene_segments(scene_cuts, probed.duration, settings.trim_head.value_or(0.0),
                                    settings.trim_tail.value_or(0.0));
    } else {
        params = params_for(settings, source.size);
        params.piece_overhead = piece_overhead(settings, source, probed.duration);
        cap_equal_parts(settings, probed.duration, params, frame, log);
        if (stop && stop->load())
            return stopped();
        plan = calculate_segments(settings.mode, probed.duration, probed.bitrate, params);
    }
    if (plan.isEmpty()) {
        log.line(QStringLiteral("跳过 ") + name + QStringLiteral("：未生成片段 —— ")
                 + explain_no_segments(settings.mode, params, probed.duration, probed.bitrate));
        result.skip_reason = QStringLiteral("未生成片段");
        return result;
    }
    join_slivers(plan, frame, log);
    if (listed)
        join_empty_end(plan, frame, source.path, ffmpeg_path, log, stop);
    result.requested = plan;

    const bool has_trim = settings.trim_head.has_value() || settings.trim_tail.has_value();
    const QString ext = split_name(name).second;
    // A container FFmpeg writes no copied piece in is cut by re-encoding; so is DV's sound
    // alone, whose packets WAV holds in other sizes.
    const std::optional<ContainerInstead> sound_only =
        settings.streams == StreamChoice::audio ? sound_only_instead(ext) : std::nullopt;
    const bool tracker = is_tracker_module(source.path);
    const bool fast = settings.fast_mode && !written_instead(ext, is_audio, false, false, tracker) && !sound_only;
    const bool smart = fast && smart_applies(settings, source.path, streams, is_audio, log);
    const SnapDecision snap = smart ? SnapDecision{plan, true, {}}
                                    : apply_keyframe_snap(source.path, plan, settings.mode,
                                                          snap_length(settings, probed.duration), ffmpeg_path,
                                                          is_audio, fast, has_trim, stop);
    if (stop && stop->load())
        return stopped();
    // Chapter starts are no scene changes: the note says why their pieces are re-encoded.
    const QStringList notes =
        !scene || !fast || is_audio || smart ? snap.log_lines
        : settings.cuts_are_chapters
            ? QStringList{QStringLiteral("章节开头不一定是关键帧，改用「精确切割（重编码）」，每段从章节开头的那一帧起。")}
        : settings.cuts_are_pauses
            ? QStringList{QStringLiteral("停顿处不一定是关键帧，改用「精确切割（重编码）」，每段从停顿中间的那一帧起。")}
            : snap.log_lines;
    for (const QString &note : notes)
        log.about_file(note);
    const PieceForm form = piece_form(derive_flags(snap.segments, snap.fast_mode, settings.mode), snap.fast_mode,
                                      settings.mode == SplitMode::size ? settings.segment_size : 0);
    const std::optional<ContainerInstead> instead =
        sound_only ? sound_only
                   : written_instead(ext, is_audio, form != PieceForm::copy, form == PieceForm::size, tracker);
    if (instead)
        log.about_file(instead->reason);

    const QString folder = settings.output_dir.isEmpty() ? default_output_folder(source.path)
                                                         : settings.output_dir;
    if (create_folders) {
        if (const auto error = create_folder(folder)) {
            log.line(QStringLiteral("跳过 ") + source.path + QStringLiteral("：无法创建输出目录（")
                     + left_chars(*error, 80) + QStringLiteral("）"));
            log.line(QStringLiteral("    建议：在「输出目录」里点「选择…」挑一个可写的文件夹。"));
            result.skip_reason = QStringLiteral("无法创建输出目录");
            return result;
        }
        if (const auto error = folder_refuses_files(folder)) {
            log.line(QStringLiteral("跳过 ") + source.path + QStringLiteral("：输出目录不能写入（") + left_chars(*error, 80)
                     + QStringLiteral("）"));
            log.line(QStringLiteral("    建议：在「输出目录」里点「选择…」挑一个可写的文件夹。"));
            result.skip_reason = QStringLiteral("输出目录不能写入");
            return result;
        }
    }
    const PieceNameRule rule{settings.name_template, source.chapters};
    const PieceNaming naming =
        name_pieces(source.path, folder, snap.segments, rule, settings.replace_own_pieces,
                    instead ? std::optional(instead->ext) : std::nullopt, names, log);

    SplitTask task;
    task.task_id = task_id_of(index);
    task.filepath = source.path;
    task.outdir = folder;
    task.segments = snap.segments;
    task.fast_mode = snap.fast_mode;
    task.quality = settings.quality;
    task.is_audio = is_audio;
    task.streams = streams;
    task.creation_time = probed.creation_time;
    task.chapters = probed.chapters;
    task.stream_choice = settings.streams;
    task.split_mode = settings.mode;
    task.cut_source = settings.cuts_are_chapters ? CutSource::chapters
                      : settings.cuts_are_pauses ? CutSource::pauses
                                                 : CutSource::scenes;
    task.target_mb = settings.mode == SplitMode::size ? settings.segment_size : 0;
    task.extra_log = {QStringLiteral("输出目录：") + folder};
    if (settings.streams != StreamChoice::all)
        task.extra_log.append(settings.streams == StreamChoice::video ? QStringLiteral("片段只保留视频，不带声音和字幕")
                                                                      : QStringLiteral("片段只保留音频，不带画面和字幕"));
    task.output_stem = naming.stem;
    task.replace_own_pieces = settings.replace_own_pieces;
    task.smart = smart;
    task.shorter_than_header = shorter_than_header;
    if (smart)
        task.extra_log.append(QStringLiteral("切法：精确到帧，只重编切点附近，其余直接复制"));
    // The pieces keep the source's extension; FFmpeg is told the container by one it knows.
    task.output_ext = muxed_as(naming.ext).value_or(naming.ext);
    if (task.output_ext != naming.ext)
        log.about_file(QStringLiteral("FFmpeg 不认扩展名 .%1：片段按 %2 写，文件名仍是 .%1").arg(naming.ext, task.output_ext.toUpper()));
    task.piece_names = naming.names;
    result.task = task;
    return result;
}

std::optional<OutputFolderProblem> prepare_output_folder(const QString &folder)
{
    if (!platform::is_full_path(folder)) {
        return OutputFolderProblem{
            QStringLiteral("输出目录无效"),
            QStringLiteral("输出目录要填完整路径。\n\n也可以点右边的「选择…」挑一个文件夹，"
                           "或者留空（默认放到源文件同目录下的「_分割结果」）。")};
    }
    if (platform::is_system_folder(folder))
        return OutputFolderProblem{QStringLiteral("输出目录不可用"), QStringLiteral("不允许写入系统目录，请换一个位置。")};
    if (const auto error = create_folder(folder)) {
        return OutputFolderProblem{
            QStringLiteral("无法创建输出目录"),
            QStringLiteral("创建这个目录失败了：\n") + folder + QStringLiteral("\n\n") + *error
                + QStringLiteral("\n\n建议：留空（默认放到源文件同目录），或点「选择…」挑一个已有的文件夹。")};
    }
    if (const auto error = folder_refuses_files(folder)) {
        return OutputFolderProblem{
            QStringLiteral("输出目录不能写入"),
            QStringLiteral("这个目录里不能新建文件：\n") + folder + QStringLiteral("\n\n") + *error
                + QStringLiteral("\n\n建议：留空（默认放到源文件同目录），或点「选择…」挑一个可写的文件夹。")};
    }
    return std::nullopt;
}
