/*
 * Plans and cuts small media files made by FFmpeg in one temporary folder, then reads the pieces
 * back from disk by name, stream, frame, sample and checksum. Most tests go through the helper
 * run_batch, which turns a list of paths and settings into plans, records and log lines.
 * initTestCase makes the clip that many tests copy, so it has to run first, as Qt Test sees to.
 * The tests share the temporary folder and mostly keep apart by their own source names and output
 * folders. Many log lines are matched word for word, so a reworded message fails here.
 */
#include "file_plan.h"

#include "batch_run.h"
#include "task_run.h"
#include "folders.h"
#include "media.h"
#include "packets.h"
#include "require_ffmpeg.h"
#include "platform/platform.h"
#include "split_task.h"
#include "verify.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// One file's road from its duration to its task, and a batch of them cut into one
// folder: nothing listed or cut before is ever overwritten, and names that a file
// system or FFmpeg would refuse are made to work.

namespace {

// Gives the SHA-256 of the whole file, or an empty array when it cannot be opened. A real digest
// has 32 bytes, so a file that has become unreadable never looks like its old self.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Every file under `folder` with its checksum.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // Keyed by path, so looking up a file that has since gone gives an empty array, which differs
    // from its old digest.
    QMap<QString, QByteArray> files;
    // QDir::Files without QDir::Hidden passes over dot files, so records such as
    // .xiujian-talk.json are not part of a snapshot.
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        files.insert(path, digest(path));
    }
    return files;
}

// plans has one entry for each path, records one for each plan that has a task. After a refused
// file the two no longer share an index: names_ffmpeg_would_read_as_protocols ends with 3 plans
// and 2 records.
struct BatchRun {
    QList<FilePlan> plans;
    QList<TaskProgress> records;
    QStringList log;
};

// Plans and cuts `paths` as one batch, as the window and the command line do.
BatchRun run_batch(const QStringList &paths, const SplitSettings &settings)
{
    BatchRun run;
    // One BatchNames serves the whole batch. Every source is entered before the first plan is
    // made, because a file planned early must already know the sources that come after it in the
    // list.
    BatchNames names;
    for (const QString &path : paths)
        names.sources.insert(platform::file_identity_key(path));
    for (int i = 0; i < paths.size(); ++i) {
        // The file is handed over with 0.0 and its size on disk. The plan finds the length itself:
        // a_plan_reads_the_file_once makes the same kind of call and gets 4.0 in plan.duration.
        const FilePlan plan = plan_file(i, {paths[i], 0.0, QFileInfo(paths[i]).size()}, settings, {},
                                        real_ffmpeg(), names);
        run.plans << plan;
        run.log << plan.log_lines;
        // A plan without a task is a refusal. Its log lines have been kept above; nothing is cut
        // and no record is added.
        if (!plan.task)
            continue;
        const SplitTask &task = *plan.task;
        // Each file is cut before the next one is planned, so a later plan also meets the earlier
        // file's pieces on disk. one_stem_two_kinds_into_one_folder covers the other order, with
        // all plans made first.
        const TaskProgress record = record_of_run(task, real_ffmpeg());
        run.records << record;
        run.log << record.log;
    }
    return run;
}

// Sets the piece length and the output folder and leaves the rest at its defaults. The length is
// cut to whole seconds, so 2.5 would become 2. With an empty output_dir the pieces go to _分割结果
// beside the source.
SplitSettings by_length(double seconds, const QString &output_dir = QString())
{
    SplitSettings settings;
    settings.segment_duration = int(seconds);
    settings.output_dir = output_dir;
    return settings;
}

// The streams of a media file in order, read back independently of the program:
// "video audio:chi subtitle:chi attachment cover".
QString stream_summary(const QString &path)
{
    QStringList kinds;
    // ffprobe prints a stream's own fields first, then its disposition, then its tags, so a line
    // reads type, attached_pic, language. "audio,0,chi" becomes "audio:chi", and "video,1" becomes
    // "cover".
    const QString csv = ffprobe({"-show_entries", "stream=codec_type:stream_tags=language:stream_disposition=attached_pic",
                                 "-of", "csv=p=0", path});
    for (const QString &line : csv.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split(',');
        QString kind = fields.value(1) == "1" ? QStringLiteral("cover") : fields.value(0);
        // "und" is the code for an undetermined language. It is treated like a missing tag, so a
        // container that writes it by itself gives the same summary as one that writes none.
        if (!fields.value(2).isEmpty() && fields.value(2) != "und")
            kind += ':' + fields.value(2);
        kinds << kind;
    }
    return kinds.join(' ');
}

// The pieces a run wrote, in order.
QStringList written_pieces(const TaskProgress &record)
{
    // Failed pieces are left out. Tests that loop over this list check the success count first,
    // since with an empty list their loops would pass without looking at a single piece.
    QStringList paths;
    for (const SegmentResult &result : record.results) {
        if (result.success)
            paths << result.path;
    }
    return paths;
}

// 8 s of pictures (a keyframe every second) with a Chinese and an English sound track,
// subtitles whose second cue spans the cut at 3 s, and chapters.
bool make_film(const QString &folder, const QString &name, const QStringList &extra)
{
    QFile subtitles(folder + "/film.srt");
    QFile chapters(folder + "/chapters.txt");
    if (!subtitles.open(QIODevice::WriteOnly) || !chapters.open(QIODevice::WriteOnly))
        return false;
    // With cuts at 3 s and 6 s the first cue lies inside the first piece and the third inside the
    // last; the one from 2 s to 4 s leaves its final second to the middle piece.
    subtitles.write("1\n00:00:00,500 --> 00:00:01,500\n你好\n\n2\n00:00:02,000 --> 00:00:04,000\n跨过切点\n\n"
                    "3\n00:00:06,500 --> 00:00:07,500\nthe end\n");
    // The timebase is a thousandth of a second, so the chapters run from 0 to 4 s and from 4 to 8
    // s. Pieces of 3 s each overlap at least one of them.
    chapters.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=一\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=8000\ntitle=二\n");
    // Closing writes out what QFile still holds in its buffer. FFmpeg opens both files by name
    // next and could otherwise read them short.
    subtitles.close();
    chapters.close();
    // The maps are given by hand because FFmpeg would by itself choose one of the two sound
    // tracks. Input 4 is the chapter file, used through -map_chapters and not mapped as a stream.
    // extra follows the maps, so what it attaches is numbered from stream 4 on.
    return generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8", "-f", "lavfi",
                                      "-i", "sine=frequency=440:duration=8", "-f", "lavfi", "-i",
                                      "sine=frequency=660:duration=8", "-i", subtitles.fileName(), "-i",
                                      chapters.fileName(), "-map", "0", "-map", "1", "-map", "2", "-map", "3",
                                      "-map_chapters", "4", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata:s:a:0", "language=chi",
                                      "-metadata:s:a:1", "language=eng", "-metadata:s:s:0", "language=chi"}
                              + extra,
                          folder + '/' + name);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the rows of its partner. All rows and tests use the same object, so files made in
// dir by one are still there for the next.
class TestFilePlan : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString clip; // 4 s, a keyframe every second

private slots:
    void initTestCase();
    void pieces_never_replace_a_listed_source();
    void two_files_of_one_name_into_one_folder();
    void one_stem_two_kinds_into_one_folder();
    void a_second_run_rewrites_its_own_pieces();
    void long_names_are_shortened_data();
    void long_names_are_shortened();
    void a_name_without_extension_becomes_matroska();
    void real_media_is_cut_into_mp4();
    void monkeys_audio_is_cut_into_flac();
    void sound_files_are_re_encoded_as_they_are_data();
    void sound_files_are_re_encoded_as_they_are();
    void pictures_are_encoded_as_their_container_takes_data();
    void pictures_are_encoded_as_their_container_takes();
    void names_ffmpeg_cannot_write_keep_their_extension_data();
    void names_ffmpeg_cannot_write_keep_their_extension();
    void names_ffmpeg_would_read_as_protocols();
    void a_sliver_joins_the_piece_before();
    void a_plan_reads_the_file_once();
    void an_mp3s_padding_joins_the_piece_before();
    void an_ogg_with_pictures_is_cut_as_video_data();
    void an_ogg_with_pictures_is_cut_as_video();
    void re_encoded_pieces_keep_every_stream_data();
    void re_encoded_pieces_keep_every_stream();
    void more_parts_than_frames_are_capped();
    void a_trim_as_long_as_the_file_is_refused();
    void wav_pieces_fit_a_size_target_with_their_headers();
    void matroska_pieces_fit_a_size_target_with_their_fonts();
    void output_folder_problems_data();
    void output_folder_problems();
    void a_folder_that_takes_no_file_is_told_from_one_that_does();
};

void TestFilePlan::initTestCase()
{
    QVERIFY(dir.isValid());
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    // 4 s at 25 frames a second: pieces of 2 s hold 50 frames each and begin on a keyframe, so
    // they can be copied without re-encoding.
    clip = dir.filePath("clip.mp4");
    QVERIFY(make_video(clip, 4, 25));
}

void TestFilePlan::pieces_never_replace_a_listed_source()
{
    REQUIRE_FFMPEG();
    // lecture.mp4's first piece would be named like the second source.
    const QString folder = dir.filePath("lectures");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(clip, folder + "/lecture.mp4"));
    QVERIFY(make_video(folder + "/lecture_part001.mp4", 2, 25));
    // New files are expected in this folder, so afterwards only the paths of this first snapshot
    // are compared.
    const auto before = snapshot(folder);

    // Pieces of 2 s would give lecture.mp4 the names lecture_part001.mp4 and lecture_part002.mp4,
    // and the first of these is the second source.
    const BatchRun run = run_batch({folder + "/lecture.mp4", folder + "/lecture_part001.mp4"}, by_length(2, folder));

    const auto after = snapshot(folder);
    for (auto it = before.begin(); it != before.end(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed\n" + run.log.join('\n')));
    // One clash moves the whole file to a new stem. Its second piece, which clashes with nothing,
    // is named "lecture (2)" as well, so the pieces of one file stay together.
    QCOMPARE(run.plans[0].task->output_stem, "lecture (2)");
    QVERIFY(QFileInfo::exists(folder + "/lecture (2)_part002.mp4"));
    QVERIFY(QFileInfo::exists(folder + "/lecture_part001_part001.mp4"));
    QVERIFY(run.log.contains("  lecture.mp4：同名片段会覆盖列表里的文件或本批其他文件的片段，改名为「lecture (2)_part001.mp4」"));
}

void TestFilePlan::two_files_of_one_name_into_one_folder()
{
    REQUIRE_FFMPEG();
    QVERIFY(QDir().mkpath(dir.filePath("d1")) && QDir().mkpath(dir.filePath("d2")));
    QVERIFY(make_video(dir.filePath("d1/VID_0001.mp4"), 4, 25));
    QVERIFY(make_video(dir.filePath("d2/VID_0001.mp4"), 2, 25));
    const QString out = dir.filePath("one-folder");

    const BatchRun run = run_batch({dir.filePath("d1/VID_0001.mp4"), dir.filePath("d2/VID_0001.mp4")},
                                   by_length(2, out));

    QCOMPARE(run.records[0].success, 2);
    QCOMPARE(run.records[1].success, 1);
    // A space sorts before an underscore, so the "(2)" piece is listed first although it was cut
    // last. The 2 s file ends exactly where its first piece does and gives no empty second one.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
             QStringList({"VID_0001 (2)_part001.mp4", "VID_0001_part001.mp4", "VID_0001_part002.mp4"}));
    // 2 s at 25 frames a second are 50 frames; a cut begun at the wrong keyframe would give
    // another number.
    QCOMPARE(video_frames(out + "/VID_0001_part002.mp4"), 50);
    QCOMPARE(video_frames(out + "/VID_0001 (2)_part001.mp4"), 50);
}

// A talk's .mp3 and its .wav share a stem: their pieces differ by extension, but the record
// each run leaves is named after the stem, so the second takes "(2)" and each keeps its own.
void TestFilePlan::one_stem_two_kinds_into_one_folder()
{
    REQUIRE_FFMPEG();
    QVERIFY(QDir().mkpath(dir.filePath("kinds")));
    const QStringList sources = {dir.filePath("kinds/talk.mp3"), dir.filePath("kinds/talk.wav")};
    // 3.5 s cut every 2 s give pieces from 0 to 2 s and from 2 to 3.5 s, so each source ends up
    // with two.
    QVERIFY(make_audio(sources[0], 3.5));
    QVERIFY(make_audio(sources[1], 3.5));
    const QString out = dir.filePath("kinds out");

    // Planned together before either is cut, as the window and the command line plan a batch.
    BatchRequest batch;
    for (int i = 0; i < sources.size(); ++i)
        batch.files.append(BatchFile{i, {sources[i], 0.0, QFileInfo(sources[i]).size()}, std::nullopt});
    batch.settings = by_length(2, out);
    batch.ffmpeg_path = real_ffmpeg();
    QStringList log;
    // The leading :: picks the program's own run_batch and not the helper of that name above. Its
    // plans arrive through events, of which the callback keeps the log lines; the other kinds of
    // event are ignored.
    const BatchSummary summary = ::run_batch(batch, [&](const BatchEvent &event) {
        if (const auto *planned = std::get_if<FilePlanned>(&event))
            log << planned->plan.log_lines;
    }, StopRequest());

    QCOMPARE(summary.status, BatchStatus::completed);
    QVERIFY2(log.join('\n').contains(QStringLiteral("本批还有一个同名的文件切进同一个文件夹，片段改名为「talk (2)_part001.wav」")),
             qPrintable(log.join('\n')));
    // QDir::Hidden is needed to see the dot files that hold the records, one for each stem.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({".xiujian-talk (2).json", ".xiujian-talk.json", "talk (2)_part001.wav", "talk (2)_part002.wav",
                          "talk_part001.mp3", "talk_part002.mp3"}));
    for (const QString &source : sources) {
        QString error;
        // The folder holds two records, and the source decides which one is read. Checking the
        // pieces against it would report problems if one source were given the other's record.
        const auto manifest = manifest_from_folder(source, out, real_ffmpeg(), &error);
        QVERIFY2(manifest, qPrintable(error));
        const VerifyReport report = verify_pieces(*manifest, real_ffmpeg());
        QVERIFY2(report.ok(), qPrintable(source + ": " + report.problems.join(' ')));
    }
}

void TestFilePlan::a_second_run_rewrites_its_own_pieces()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("again");
    // The result is dropped, as this run matters for the files it leaves. Each call of the helper
    // starts with a fresh BatchNames, so nothing of the first run reaches the second that way.
    run_batch({clip}, by_length(2, out));
    const BatchRun second = run_batch({clip}, by_length(2, out));
    QCOMPARE(second.plans[0].task->output_stem, "clip");
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"clip_part001.mp4", "clip_part002.mp4"}));

    // A piece the user has since replaced by a file of their own is theirs now.
    QFile edited(out + "/clip_part002.mp4");
    // Truncate empties the old piece first, so the file holds just the 4 bytes that are read back
    // below.
    QVERIFY(edited.open(QIODevice::WriteOnly | QIODevice::Truncate) && edited.write("mine") == 4);
    edited.close();
    const BatchRun third = run_batch({clip}, by_length(2, out));
    QCOMPARE(third.records.value(0).success, 2);
    QVERIFY(edited.open(QIODevice::ReadOnly));
    QCOMPARE(edited.readAll(), QByteArray("mine"));
    // The old clip_part001.mp4 and the user's clip_part002.mp4 stay, and both new pieces stand
    // beside them under another stem. Had the run reused "clip" for the first piece, there would
    // be 3 files.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name).size(), 4);
}

void TestFilePlan::long_names_are_shortened_data()
{
    QTest::addColumn<QString>("stem");
    // 246 letters and ".mp4" make 250 bytes, within the usual limit of 255 for a file name.
    // "_part001" adds 8 more, so an unshortened piece name would have 258.
    QTest::newRow("250 bytes") << QString(246, 'n');
    // Each of these characters takes 3 bytes in UTF-8, and 82 × 3 = 246 again. A limit counted in
    // characters would see only 82 and let the name through.
    QTest::newRow("82 CJK characters") << QString(82, QChar(0x5CAB));
    // 76 × 3 + 5 × 4 = 248 bytes. Each of the five last characters is two QChars in a QString, so
    // a stem shortened by single QChars could end between the two halves.
    QTest::newRow("a character outside the BMP at the cut")
        << QString(76, QChar(0x5CAB)) + QString::fromUcs4(U"\U0001F3AC\U0001F3AC\U0001F3AC\U0001F3AC\U0001F3AC");
}

void TestFilePlan::long_names_are_shortened()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, stem);
    // Three characters of the row's name are enough to keep the folders apart: "250", "82 " and "a
    // c".
    const QString folder = dir.filePath("long-" + QString(QTest::currentDataTag()).left(3));
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + '/' + stem + ".mp4";
    QVERIFY(QFile::copy(clip, source));

    const BatchRun run = run_batch({source}, by_length(2));

    QVERIFY2(run.records.value(0).success == 2, qPrintable(run.log.join('\n')));
    const QString shortened = run.plans[0].task->output_stem;
    QVERIFY(stem.startsWith(shortened) && shortened.size() < stem.size());
    // A high surrogate at the end would be half a character, which has no valid UTF-8 form.
    QVERIFY(!shortened.back().isHighSurrogate());
    // Measured on the name as encoded for the disk, since the limit is in bytes and not in
    // characters.
    for (const QString &name : QDir(folder + "/_分割结果").entryList(QDir::Files))
        QVERIFY(QFile::encodeName(name).size() <= 255);
    QVERIFY(!run.log.filter("文件名太长，片段名缩短为「" + shortened + "」").isEmpty());
}

void TestFilePlan::a_name_without_extension_becomes_matroska()
{
    REQUIRE_FFMPEG();
    const QString source = dir.filePath("video");
    QVERIFY(QFile::copy(clip, source));
    const BatchRun run = run_batch({source}, by_length(2));
    QVERIFY2(run.records.value(0).success == 2, qPrintable(run.log.join('\n')));
    // The filter picks out this test's pieces: a_sliver_joins_the_piece_before and
    // an_mp3s_padding_joins_the_piece_before write into the same _分割结果 folder.
    QCOMPARE(QDir(dir.filePath("_分割结果")).entryList({"video_*"}, QDir::Files),
             QStringList({"video_part001.mkv", "video_part002.mkv"}));
    // The .mkv ending alone says nothing about the content, so the container itself is read too.
    QVERIFY(describe_media(dir.filePath("_分割结果/video_part001.mkv")).contains("matroska"));
    QVERIFY(run.log.contains("  video：没有扩展名，片段存为 Matroska（.mkv）"));
}

// FFmpeg reads RealMedia but writes no piece of it that it reads back, and no other container
// takes RealVideo: fast mode too re-encodes such a file, into MP4.
void TestFilePlan::real_media_is_cut_into_mp4()
{
    REQUIRE_FFMPEG();
    const QString source = dir.filePath("old-download.rmvb");
    // -f rm names the container outright, so FFmpeg does not have to know the .rmvb ending.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=6", "-c:v", "rv20", "-g", "25", "-c:a", "ac3", "-f", "rm"},
                           source));
    const BatchRun run = run_batch({source}, by_length(2, dir.filePath("real-media")));
    QVERIFY2(run.records.value(0).success == 3 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
    QVERIFY(run.log.contains("  old-download.rmvb：RealMedia（.rmvb）的片段 FFmpeg 写不出来，改为重新编码存成 MP4（.mp4）"));
    int frames = 0;
    for (const QString &piece : written_pieces(run.records[0])) {
        QVERIFY2(piece.endsWith(".mp4"), qPrintable(piece));
        QCOMPARE(stream_summary(piece), QStringLiteral("video audio"));
        frames += video_frames(piece);
    }
    // 6 s at 25 frames a second are 150. The sum over all pieces shows a frame lost or doubled at
    // a cut.
    QCOMPARE(frames, 150);
}

// FFmpeg reads Monkey's Audio but writes it in no way. Without its encoder here, FLAC stands in
// for the sound: the name decides where the pieces go.
void TestFilePlan::monkeys_audio_is_cut_into_flac()
{
    REQUIRE_FFMPEG();
    const QString source = dir.filePath("album.ape");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:a", "flac", "-f", "flac"}, source));
    const BatchRun run = run_batch({source}, by_length(2, dir.filePath("monkeys-audio")));
    QVERIFY2(run.records.value(0).success == 3 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
    QVERIFY(run.log.contains("  album.ape：APE（.ape）的片段 FFmpeg 写不出来，改为无损重新编码存成 FLAC（.flac）"));
    qint64 samples = 0;
    for (const QString &piece : written_pieces(run.records[0])) {
        QVERIFY2(piece.endsWith(".flac"), qPrintable(piece));
        samples += decoded_samples(piece);
    }
    // Lossless pieces must add up to the source sample for sample. A lossy codec's padding would
    // not allow so strict a check.
    QCOMPARE(samples, decoded_samples(source));
}

void TestFilePlan::sound_files_are_re_encoded_as_they_are_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("codec"); // the source's, and its exact pieces'
    QTest::newRow("a broadcast's MPEG audio") << "radio.mp2" << QStringList{"-c:a", "mp2"} << "mp2";
    QTest::newRow("MPEG audio named .mpa") << "radio.mpa" << QStringList{"-c:a", "mp2"} << "mp2";
    QTest::newRow("a DVD's Dolby Digital") << "film.ac3" << QStringList{"-c:a", "ac3"} << "ac3";
    QTest::newRow("Dolby Digital Plus") << "film.eac3" << QStringList{"-c:a", "eac3"} << "eac3";
    // FFmpeg's DTS encoder counts as experimental and refuses to run without this -strict setting.
    // The encoder is called dca while ffprobe reports the codec as dts, hence the two names in one
    // row.
    QTest::newRow("DTS") << "film.dts" << QStringList{"-c:a", "dca", "-strict", "experimental"} << "dts";
    // Speex works at 8, 16 or 32 kHz, so the 48 kHz tone is resampled first.
    QTest::newRow("a Speex podcast") << "talk.spx" << QStringList{"-ar", "16000", "-c:a", "libspeex"} << "speex";
    QTest::newRow("True Audio") << "album.tta" << QStringList{"-c:a", "tta"} << "tta";
    QTest::newRow("Apple Lossless in Core Audio") << "song.caf" << QStringList{"-c:a", "alac"} << "alac";
    // Together with the row above this shows that .caf alone does not settle the codec: one source
    // is Apple Lossless, the other PCM, and the pieces of each must follow their own.
    QTest::newRow("24-bit PCM in Core Audio") << "take.caf" << QStringList{"-c:a", "pcm_s24be"} << "pcm_s24be";
    QTest::newRow("Sony Wave64") << "take.w64" << QStringList{"-c:a", "pcm_s16le"} << "pcm_s16le";
}

// Files that hold one sound stream in their own container take few codecs, some only their
// own: each piece cut exactly is encoded as its source is.
void TestFilePlan::sound_files_are_re_encoded_as_they_are()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(QString, codec);
    const QString source = dir.filePath(name);
    QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6"} + encoding,
                           source));
    // The folder is named after the full file name, so the pieces of take.caf and take.w64, which
    // share a stem, do not meet.
    SplitSettings settings = by_length(2, dir.filePath("own codec " + name));
    // Exact cuts are re-encoded, which puts the choice of encoder to the test; a copied piece
    // would keep the source's codec anyway.
    settings.fast_mode = false;
    const BatchRun run = run_batch({source}, settings);
    QVERIFY2(run.records.value(0).success == 3 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
    for (const QString &piece : written_pieces(run.records[0])) {
        QVERIFY2(piece.endsWith(QFileInfo(name).suffix()), qPrintable(piece));
        QCOMPARE(ffprobe({"-show_entries", "stream=codec_name", "-of", "csv=p=0", piece}).trimmed(), codec);
    }
}

void TestFilePlan::pictures_are_encoded_as_their_container_takes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QString>("codecs"); // of the pieces, as ffprobe lists them
    // These follow the pictures that the test puts first, so the tone is input 1 and the rest are
    // output options. With -g 12 keyframes are at most 0.48 s apart, and a cut at 2 s need not
    // fall on one: 4 × 0.48 = 1.92 and 5 × 0.48 = 2.40.
    const QStringList mxf = {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=6", "-c:v", "mpeg2video",
                             "-g", "12", "-b:v", "8M", "-c:a", "pcm_s16le"};
    // With B-frames the stored order of the frames differs from the order in which they are shown,
    // which makes a copied cut harder to count right. The plain list is kept for the row without
    // them.
    const QStringList xdcam = mxf + QStringList{"-bf", "2"};
    QTest::newRow("a broadcast camera's MXF, copied") << "clip.mxf" << xdcam << true << "mpeg2video pcm_s16le";
    QTest::newRow("MXF without B-frames, copied") << "p-frames.mxf" << mxf << true << "mpeg2video pcm_s16le";
    QTest::newRow("a broadcast camera's MXF, re-encoded") << "clip.mxf" << xdcam << false << "mpeg2video pcm_s16le";
    // The x265 parameter just quiets the encoder's own messages.
    QTest::newRow("a recorder's HEVC alone") << "cam.hevc" << QStringList{"-c:v", "libx265", "-x265-params", "log-level=error"}
                                             << false << "hevc";
    QTest::newRow("a DVD's MPEG-2 alone") << "title.m2v" << QStringList{"-c:v", "mpeg2video"} << false << "mpeg2video";
    // VP8 goes in and VP9 comes out: the last column names the codec of the pieces, which differs
    // from the source's here.
    QTest::newRow("VP8 in IVF") << "clip.ivf" << QStringList{"-c:v", "libvpx"} << false << "vp9";
    QTest::newRow("a DVD's VOB") << "VTS_01_1.VOB"
                                 << QStringList{"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=6", "-c:v", "mpeg2video",
                                                "-c:a", "ac3", "-f", "vob"}
                                 << false << "mpeg2video ac3";
}

// Containers that take few picture codecs (MXF, a DVD's VOB, pictures alone): pieces cut
// exactly are encoded in one of them, and copied MXF pieces hold every frame.
void TestFilePlan::pictures_are_encoded_as_their_container_takes()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(bool, fast);
    QFETCH(QString, codecs);
    const QString source = dir.filePath(name);
    // Two rows use clip.mxf, one copied and one re-encoded. The first makes the file and the
    // second finds it.
    if (!QFileInfo::exists(source))
        QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6"} + encoding,
                               source));
    // Named after the row and not the file, because the two rows that cut clip.mxf would otherwise
    // meet each other's pieces.
    SplitSettings settings = by_length(2, dir.filePath(QStringLiteral("codecs %1").arg(QTest::currentDataTag())));
    settings.fast_mode = fast;
    const BatchRun run = run_batch({source}, settings);
    // The number of pieces has just a lower bound; the sums of frames and samples below tell
    // whether anything was lost or doubled.
    QVERIFY2(run.records.value(0).success >= 3 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
    int frames = 0;
    qint64 samples = 0;
    for (const QString &piece : written_pieces(run.records[0])) {
        QVERIFY2(piece.endsWith(QFileInfo(name).suffix()), qPrintable(piece));
        // The options leave bare values, one on a line, and simplified() joins the lines with
        // single spaces, giving "mpeg2video pcm_s16le" for an MXF piece.
        QCOMPARE(ffprobe({"-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", piece}).simplified(), codecs);
        frames += video_frames(piece);
        // Samples are counted for PCM alone. AC-3 comes in frames of 1536 samples, so pieces are
        // filled up to whole frames and their sum need not match the source.
        samples += codecs.contains("pcm") ? decoded_samples(piece) : 0;
    }
    QCOMPARE(frames, video_frames(source));
    if (codecs.contains("pcm"))
        QCOMPARE(samples, decoded_samples(source));
    // The sound to the source's last packet too.
    const auto manifest = manifest_from_folder(source, settings.output_dir, real_ffmpeg());
    QVERIFY(manifest);
    const VerifyReport report = verify_pieces(*manifest, real_ffmpeg());
    QVERIFY2(report.ok(), qPrintable(report.problems.join('\n')));
}

void TestFilePlan::names_ffmpeg_cannot_write_keep_their_extension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("codecs"); // with the container FFmpeg writes for the name
    QTest::addColumn<QString>("format");     // as ffprobe names the pieces' container
    QTest::newRow("a DivX AVI") << "film.divx" << QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi"} << "avi";
    QTest::newRow("a VCD's MPEG-1") << "AVSEQ01.DAT" << QStringList{"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}
                                    << "mpeg";
    QTest::newRow("a camcorder's MPEG-2 in MPEG-TS")
        << "MOV001.TOD" << QStringList{"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "mpegts"} << "mpegts";
    // The test supplies pictures for every row, so -vn has to drop them where the file is sound
    // alone.
    QTest::newRow("a ringtone") << "tone.m4r" << QStringList{"-vn", "-c:a", "aac", "-f", "ipod"}
                                << "mov,mp4,m4a,3gp,3g2,mj2";
    // These flags write the file in fragments that begin at keyframes, behind an index that lists
    // no frames. Its frames are therefore not found from the header as in an ordinary MP4.
    QTest::newRow("a phone app's DASH cache")
        << "video.m4s"
        << QStringList{"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"}
        << "mov,mp4,m4a,3gp,3g2,mj2";
    QTest::newRow("Ogg Media") << "episode.ogm" << QStringList{"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}
                               << "ogg";
    QTest::newRow("a browser's WebM sound") << "talk.weba" << QStringList{"-vn", "-c:a", "libopus", "-f", "webm"}
                                            << "matroska,webm";
    QTest::newRow("a DVD recorder's MPEG-2") << "VR_MOVIE.VRO"
                                             << QStringList{"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"} << "mpeg";
}

// FFmpeg tells the container it writes by the name's extension, and knows none of these.
void TestFilePlan::names_ffmpeg_cannot_write_keep_their_extension()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QStringList, codecs);
    QFETCH(QString, format);
    const QString folder = dir.filePath("named-" + name);
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + '/' + name;
    QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=6", "-g", "25", "-shortest"}
                               + codecs,
                           source));
    const QString suffix = QFileInfo(name).suffix();
    for (const bool fast : {true, false}) {
        // Separate folders keep the exact run from meeting the copied pieces, which come from the
        // same source and would want the same names.
        SplitSettings settings = by_length(2, folder + (fast ? "/copy" : "/exact"));
        settings.fast_mode = fast;
        const BatchRun run = run_batch({source}, settings);
        QVERIFY2(run.records.value(0).success >= 3 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
        for (const QString &piece : written_pieces(run.records[0])) {
            // The case counts as well: AVSEQ01.DAT must give pieces ending in .DAT and not .dat.
            QCOMPARE(QFileInfo(piece).suffix(), suffix);
            // The MP4 family's name contains commas, so ffprobe's CSV puts it in quotes, which are
            // taken off before the comparison.
            QCOMPARE(ffprobe({"-show_entries", "format=format_name", "-of", "csv=p=0", piece}).trimmed().remove('"'),
                     format);
        }
    }
}

void TestFilePlan::names_ffmpeg_would_read_as_protocols()
{
    REQUIRE_FFMPEG();
    // A local listener must hear nothing: nothing of the program leaves the computer.
    QTcpServer listener;
    // No port is given, so the system picks a free one; the URL is built from it.
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(listener.serverPort());
    const QString folder = dir.filePath("protocols");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(clip, folder + "/a:b.mp4"));
    QVERIFY(QFile::copy(clip, folder + "/concat:a|b.mp4"));
    const QString before = QDir::currentPath();
    // The names have to be passed bare. With a folder in front, "a:b.mp4" would no longer begin
    // like a protocol and the case would not be tested.
    QVERIFY(QDir::setCurrent(folder));
    const BatchRun run = run_batch({"a:b.mp4", "concat:a|b.mp4", url}, by_length(2, folder + "/out"));
    // Asked while the folder is still the current one, since a bare name depends on it. The switch
    // back comes before the comparison, because a failed QCOMPARE returns at once and would leave
    // the later tests in this folder.
    const QString beside = default_output_folder("a:b.mp4");
    QDir::setCurrent(before);
    QCOMPARE(beside, folder + "/_分割结果"); // a bare name's pieces go beside it

    QCOMPARE(run.records.size(), 2);
    QCOMPARE(run.records[0].success, 2);
    QCOMPARE(run.records[1].success, 2);
    // The URL still gets its entry in plans, but no task, which is why there are 3 plans and 2
    // records.
    QVERIFY(!run.plans[2].task);
    // A connection made during the run would still be waiting in the listener's queue, so this
    // notices earlier attempts as well as those of the next 200 ms.
    QVERIFY(!listener.waitForNewConnection(200));
    QVERIFY(QFileInfo::exists(folder + "/out/a:b_part002.mp4"));
}

void TestFilePlan::a_sliver_joins_the_piece_before()
{
    REQUIRE_FFMPEG();
    // Sound 0.02 s longer than the pictures: pieces of 2 s leave half a frame at 25 a second.
    const QString source = dir.filePath("sliver.mp4");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
                            "sine=duration=4.02", "-c:v", "libx264", "-c:a", "aac"},
                           source));
    SplitSettings settings = by_length(2);
    settings.fast_mode = false;
    const BatchRun run = run_batch({source}, settings);
    QVERIFY2(run.records.value(0).success == 2 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
    // The last piece runs to the file's full length of about 4.02 s and not to 4.00 s, so the rest
    // is joined to it and not dropped.
    QCOMPARE(run.plans[0].task->segments.last().end, run.plans[0].duration);
    QVERIFY(run.log.contains("  sliver.mp4：有 1 段短于一帧（最短 0.0200 秒），已并入相邻的一段"));
}

void TestFilePlan::an_mp3s_padding_joins_the_piece_before()
{
    REQUIRE_FFMPEG();
    // LAME's padding makes a song of 4.00 s "4.05 s" long: cut every 2 s, a last piece of
    // 0.05 s would hold one frame of padding, which FFmpeg cannot read back.
    const QString source = dir.filePath("song of four seconds.mp3");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=4", "-c:a", "libmp3lame"}, source));
    const BatchRun run = run_batch({source}, by_length(2));
    QVERIFY2(run.records.value(0).success == 2 && run.records[0].fail == 0, qPrintable(run.log.join('\n')));
    // The second piece goes from 2 s to the end of the file, padding included.
    QCOMPARE(run.plans[0].task->segments.last().end, run.plans[0].duration);
    // One MP3 frame lasts 1152 / 44100 = 0.026 s, so a limit of a single frame would let the rest
    // of 0.05 s through as a piece. The limit named in the log is 0.06 s.
    QVERIFY2(run.log.filter("短于 0.06 秒").size() == 1, qPrintable(run.log.join('\n')));
}

void TestFilePlan::an_ogg_with_pictures_is_cut_as_video_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("fast") << true;
    QTest::newRow("exact") << false;
}

void TestFilePlan::an_ogg_with_pictures_is_cut_as_video()
{
    QFETCH(bool, fast);
    // The extension says sound; the streams say Theora pictures with Vorbis sound.
    const QString source = dir.filePath("theora.ogg");
    // The fast and the exact row cut the same file: the first one makes it and the second finds
    // it.
    if (!QFileInfo::exists(source))
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                                "sine=duration=6", "-c:v", "libtheora", "-q:v", "6", "-g", "25", "-c:a", "libvorbis"},
                               source));
    SplitSettings settings = by_length(2, dir.filePath(fast ? "ogg-fast" : "ogg-exact"));
    settings.fast_mode = fast;
    const BatchRun run = run_batch({source}, settings);
    const QString log = run.log.join('\n');
    QVERIFY2(run.records.value(0).success == 3 && run.records[0].fail == 0, qPrintable(log));
    // The task has to count as video, or the sum below would miss the 6 × 25 = 150 frames.
    QVERIFY(!run.plans[0].task->is_audio);
    int frames = 0;
    for (const QString &piece : written_pieces(run.records[0])) {
        QCOMPARE(stream_summary(piece), QStringLiteral("video audio"));
        QVERIFY2(video_frames(piece) > 0, qPrintable(piece));
        frames += video_frames(piece);
    }
    QCOMPARE(frames, 150);
}

void TestFilePlan::re_encoded_pieces_keep_every_stream_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("extra"); // the source's own codecs and attachments
    QTest::addColumn<QString>("streams");   // of every piece
    QTest::addColumn<QString>("left_out");  // the log line, empty for none

    // The film itself has streams 0 to 3, so the font becomes stream 4 and the cover stream 5,
    // which is the #0:5 of the log line.
    QTest::newRow("Matroska: SubRip and a font copied, the cover named")
        << "film.mkv"
        << QStringList{"-c:s", "srt", "-attach", "font.ttf", "-metadata:s:t:0", "mimetype=application/x-truetype-font",
                       "-attach", "cover.png", "-metadata:s:t:1", "mimetype=image/png"}
        << "video audio:chi audio:eng subtitle:chi attachment"
        << "  这些流无法放进 MKV 片段，已略过：#0:5 封面图 png";
    // MP4 writes its chapters as a text track of their own.
    QTest::newRow("MP4: mov_text") << "film.mp4" << QStringList{"-c:s", "mov_text"}
                                   << "video audio:chi audio:eng subtitle:chi data:eng" << "";
}

void TestFilePlan::re_encoded_pieces_keep_every_stream()
{
    QFETCH(QString, name);
    QFETCH(QStringList, extra);
    QFETCH(QString, streams);
    QFETCH(QString, left_out);
    const QString folder = dir.filePath("streams-" + name);
    QVERIFY(QDir().mkpath(folder));
    QFile font(folder + "/font.ttf");
    // The letter f 2048 times is no real font. The attachment is copied as it is, so its content
    // does not matter here.
    QVERIFY(font.open(QIODevice::WriteOnly) && font.write(QByteArray(2048, 'f')) == 2048);
    font.close();
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1"}, folder + "/cover.png"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder)); // -attach takes the bare names
    const bool made = make_film(folder, name, extra);
    // Switched back before the result is checked, since a failing QVERIFY returns at once and
    // would skip this.
    QDir::setCurrent(before);
    QVERIFY(made);

    SplitSettings settings = by_length(3, folder + "/out");
    settings.fast_mode = false;
    const BatchRun run = run_batch({folder + '/' + name}, settings);
    const QString log = run.log.join('\n');
    // 8 s cut every 3 s give 0 to 3, 3 to 6 and 6 to 8 s.
    QVERIFY2(run.records.value(0).success == 3 && run.records[0].fail == 0, qPrintable(log));
    // When nothing is left out, the filter finds no line and the join gives an empty string, which
    // is what the MP4 row expects.
    QCOMPARE(run.log.filter("已略过").join('\n'), left_out);
    int frames = 0;
    for (const QString &piece : written_pieces(run.records[0])) {
        QCOMPARE(stream_summary(piece), streams);
        frames += video_frames(piece);
        // A cue that began before the cut would otherwise delay the whole piece by a second.
        const double video_start = ffprobe({"-select_streams", "v:0", "-show_entries", "stream=start_time", "-of",
                                            "csv=p=0", piece}).toDouble();
        QVERIFY2(video_start < 0.2, qPrintable(piece + QStringLiteral(": pictures from %1 s").arg(video_start)));
        // This asks just for some chapter in each piece; the chapter times are not compared.
        QVERIFY2(!ffprobe({"-show_entries", "chapter=start_time", "-of", "csv=p=0", piece}).isEmpty(), qPrintable(piece));
    }
    QCOMPARE(frames, 200);
    // The cue from 2 s to 4 s shows for the first second of the second piece.
    const QString cues = ffprobe({"-select_streams", "s", "-show_entries", "packet=pts_time,duration_time", "-of",
                                  "csv=p=0", written_pieces(run.records[0]).value(1)});
    const QStringList lines = cues.split('\n');
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QString &line) {
                             // A line holds start and length, such as "0.000000,1.000000". One
                             // fitting packet is enough, as the piece may hold others, and the
                             // tenth of a second allows for the container's rounding.
                             const QStringList times = line.split(',');
                             return times.value(0).toDouble() < 0.1 && std::abs(times.value(1).toDouble() - 1.0) < 0.1;
                         }),
             qPrintable(cues));
}

void TestFilePlan::more_parts_than_frames_are_capped()
{
    REQUIRE_FFMPEG();
    // 250 frames: 251 parts would each be shorter than a frame and all join into one.
    const QString source = dir.filePath("250 frames.mp4");
    QVERIFY(make_video(source, 10, 25, false));
    SplitSettings settings;
    settings.mode = SplitMode::equal;
    // 10 s / 251 = 0.0398 s, just under the 0.04 s that a frame lasts; 250 parts come to exactly
    // one frame each.
    settings.parts = 251;
    settings.fast_mode = false;
    BatchNames names;
    // Only the plan is made and nothing is cut, as the number of segments and the log lines
    // already give the answer.
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, {}, real_ffmpeg(),
                                    names, false);
    QVERIFY2(plan.task, qPrintable(plan.log_lines.join('\n')));
    QCOMPARE(plan.task->segments.size(), 250);
    QVERIFY2(plan.log_lines.contains("  250 frames.mp4：等分 251 段会短于一帧（可切的一段只有 250 帧），改为 250 段"),
             qPrintable(plan.log_lines.join('\n')));
    QVERIFY(plan.log_lines.filter("短于一帧").size() == 1); // no piece joined another
}

void TestFilePlan::a_trim_as_long_as_the_file_is_refused()
{
    REQUIRE_FFMPEG();
    for (const SplitMode mode : {SplitMode::duration, SplitMode::equal, SplitMode::manual}) {
        SplitSettings settings = by_length(2);
        settings.mode = mode;
        settings.timestamps = "1,1";
        // 100 s against a clip of 4 s. Each of the three modes must give the same refusal as its
        // last log line, whatever it would have cut otherwise.
        settings.trim_tail = 100;
        BatchNames names;
        const FilePlan plan = plan_file(0, {clip, 0.0, QFileInfo(clip).size()}, settings, {}, real_ffmpeg(),
                                        names, false);
        QVERIFY(!plan.task);
        QCOMPARE(plan.log_lines.last(),
                 "跳过 clip.mp4：未生成片段 —— 去片尾 100 秒不短于文件时长 4 秒，切下来就是整个文件；请把它改短");
    }
}

void TestFilePlan::wav_pieces_fit_a_size_target_with_their_headers()
{
    REQUIRE_FFMPEG();
    // 192,000 bytes a second; FFmpeg writes 78 bytes of header before each piece's sound.
    const QString source = dir.filePath("talk.wav");
    // 48,000 samples × 2 channels × 2 bytes, for 12 s, make 2,304,000 bytes. At 1,048,576 bytes a
    // piece that is about 2.2 pieces, hence the 3 expected below.
    QVERIFY(generate_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12", "-ac", "2"},
                           source));
    for (const bool fast : {true, false}) {
        SplitSettings settings;
        settings.mode = SplitMode::size;
        settings.segment_size = 1;
        settings.fast_mode = fast;
        settings.output_dir = dir.filePath(fast ? "wav-copy" : "wav-exact");
        const BatchRun run = run_batch({source}, settings);
        // value(0) gives an empty record when the file was refused, so the check below fails with
        // the log instead of reading past the end of the list.
        const TaskProgress record = run.records.value(0);
        QVERIFY2(record.success == 3 && record.fail == 0, qPrintable(run.log.join('\n')));
        qint64 sound = 0;
        for (const SegmentResult &piece : record.results) {
            const qint64 size = QFileInfo(settings.output_dir + "/" + piece.name).size();
            // Header and sound together must stay within 1,048,576 bytes. A piece filled to the
            // limit by its sound alone would end 78 bytes over.
            QVERIFY2(size <= 1024 * 1024, qPrintable(piece.name + " " + QString::number(size)));
            // Whole files are added up, headers included. The 3 × 4096 = 12,288 bytes allowed
            // below cover the extra headers, while a tenth of a second of lost sound, 19,200
            // bytes, would go beyond them.
            sound += size;
        }
        // The pieces hold the source's sound: 12 s of it, each piece with its own header.
        QVERIFY2(std::abs(sound - QFileInfo(source).size()) < 3 * 4096, qPrintable(QString::number(sound)));
    }
}

// A film's fonts go into every piece and do not shrink with the rate: the second try
// takes them off the target instead of lowering the rate by the whole overshoot, as often
// as it takes to reach the lowest rate.
void TestFilePlan::matroska_pieces_fit_a_size_target_with_their_fonts()
{
    REQUIRE_FFMPEG();
    const QString folder = dir.filePath("fonts");
    QVERIFY(QDir().mkpath(folder));
    QFile font(folder + "/font.ttf");
    // The font takes 700 KiB of the 1024 KiB allowed for a piece, which leaves 324 KiB for
    // pictures and sound at any rate.
    QByteArray bytes(700 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 5);
    QVERIFY(font.open(QIODevice::WriteOnly) && font.write(bytes) == bytes.size());
    font.close();
    const QString source = folder + "/subbed.mkv";
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=12", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1500k",
                            "-c:a", "libvorbis", "-attach", folder + "/font.ttf", "-metadata:s:t:0",
                            "mimetype=application/x-truetype-font"},
                           source));
    SplitSettings settings;
    settings.mode = SplitMode::size;
    settings.segment_size = 1;
    settings.fast_mode = false;
    settings.output_dir = folder + "/out";
    const BatchRun run = run_batch({source}, settings);
    const TaskProgress record = run.records.value(0);
    const QString log = run.log.join('\n');
    // The number of pieces is left open; what counts is that some were made, that none failed and
    // that each one fits.
    QVERIFY2(record.fail == 0 && record.success > 0, qPrintable(log));
    // A third try at a piece would be named in the log as 第 3 次, so no such line means that two
    // were enough for each.
    QVERIFY2(run.log.filter(QStringLiteral("第 3 次")).isEmpty(), qPrintable(log));
    for (const SegmentResult &piece : record.results) {
        const QString path = settings.output_dir + "/" + piece.name;
        QVERIFY2(QFileInfo(path).size() <= 1024 * 1024, qPrintable(piece.name));
        // A piece could also get under the limit by losing its font, so the attachment is checked
        // along with the size.
        QVERIFY2(stream_summary(path).endsWith(QStringLiteral("attachment")), qPrintable(stream_summary(path)));
    }
}

void TestFilePlan::output_folder_problems_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");
    QTest::newRow("relative") << "relative/out" << "输出目录无效";
    QTest::newRow("a system folder") << "/usr/share/xiujian-test" << "输出目录不可用";
    // An empty title stands for success. The empty folder here and "file" in the next row are
    // markers that the test turns into paths inside the temporary folder.
    QTest::newRow("a full path is made") << "" << "";
    QTest::newRow("a file in the way") << "file" << "无法创建输出目录";
}

void TestFilePlan::output_folder_problems()
{
    QFETCH(QString, folder);
    QFETCH(QString, title);
    if (folder.isEmpty())
        folder = dir.filePath("made/here");
    // A plain file already has the name, so no folder can be made there.
    if (folder == "file") {
        folder = dir.filePath("a-file");
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const auto problem = prepare_output_folder(folder);
    QCOMPARE(problem ? problem->title : QString(), title);
    // Success must also leave the folder in place. Neither "made" nor "here" exists beforehand, so
    // both levels have to be created.
    if (!problem)
        QVERIFY(QFileInfo(folder).isDir());
}

// A read-only disk or share: before, every piece was tried, and failed, once copied and once
// re-encoded. The check writes a file and leaves none.
void TestFilePlan::a_folder_that_takes_no_file_is_told_from_one_that_does()
{
    const QString folder = dir.filePath("takes-files");
    QVERIFY(QDir().mkpath(folder));
    // No value means that the folder takes files; a value is the refusal.
    QCOMPARE(folder_refuses_files(folder), std::nullopt);
    // Hidden entries are listed as well, so a dot file left over from the trial write would show.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // No one, root included, creates files in /proc's folders.
    QVERIFY(folder_refuses_files("/proc/self").has_value());
}

// FFmpeg's runs while `work` runs, through the fake FFmpeg that hands each to the real one.
QStringList ffmpeg_runs(const QString &calls, const std::function<void(const QString &ffmpeg)> &work)
{
    // The fake FFmpeg is a child process and gets its orders through the environment: one variable
    // names the file where it notes its calls, one line for each run, the other the real program
    // it passes them to.
    qputenv("FAKE_FFMPEG_CALLS", calls.toUtf8());
    qputenv("FAKE_FFMPEG_REAL", real_ffmpeg().toUtf8());
    work(fake_ffmpeg());
    // Unset once the work is done, so the list is closed and a later run of the fake does not add
    // to it.
    qunsetenv("FAKE_FFMPEG_CALLS");
    qunsetenv("FAKE_FFMPEG_REAL");
    QFile file(calls);
    // Without a calls file no run was noted. The empty list then fails the callers' check for
    // exactly one run.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The header is probed in the run that lists the packets, and the cut and its check take
// that listing: planning a file reads it once, and a batch of short files reads them in
// one run.
void TestFilePlan::a_plan_reads_the_file_once()
{
    REQUIRE_FFMPEG();
    // A copy under its own name, because other tests have already planned clip, and a listing kept
    // from them could hide a read.
    const QString source = dir.filePath("read once.mp4");
    QVERIFY(QFile::copy(clip, source));
    FilePlan plan;
    std::optional<QList<StreamPackets>> listed;
    const QStringList runs = ffmpeg_runs(dir.filePath("read once calls"), [&](const QString &ffmpeg) {
        BatchNames names;
        plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, by_length(2, dir.filePath("once")), {},
                         ffmpeg, names);
        // Asked for inside the recorded work, so reading the file a second time for this listing
        // would show up as a second run.
        listed = list_streams(source, ffmpeg, false);
    });
    QVERIFY(plan.task && plan.task->fast_mode);
    // The call passed 0.0 as the length, so these 4 s come from the single run counted below.
    QCOMPARE(plan.duration, 4.0);
    QVERIFY(listed && !listed->isEmpty());
    QCOMPARE(runs.size(), 1);
    // framecrc prints a line for every packet, which tells a run that lists the packets from one
    // that just reads the header.
    QVERIFY2(runs.first().contains("-f framecrc"), qPrintable(runs.first()));

    BatchRequest batch;
    // Three copies with new names, none of them listed before, so all three have to be read here.
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("batch %1.mp4").arg(i));
        QVERIFY(QFile::copy(clip, path));
        batch.files.append(BatchFile{i, {path, 0.0, QFileInfo(path).size()}, std::nullopt});
    }
    batch.settings = by_length(2, dir.filePath("batch once"));
    QList<FilePlan> plans;
    const QStringList batch_runs = ffmpeg_runs(dir.filePath("batch calls"), [&](const QString &ffmpeg) {
        // Set only now, because the path of the fake FFmpeg is handed in by ffmpeg_runs.
        batch.ffmpeg_path = ffmpeg;
        // Planning without cutting: the runs noted here are those that read the files.
        plans = plan_batch(batch, [](const BatchEvent &) {}, StopRequest());
    });
    QCOMPARE(plans.size(), 3);
    for (const FilePlan &each : plans) {
        QVERIFY(each.task && each.task->fast_mode);
        QCOMPARE(each.task->segments.size(), 2);
    }
    QCOMPARE(batch_runs.size(), 1);
    // Three inputs in the one run, so all three files were read by it. The spaces keep an "-i"
    // inside a longer word from being counted.
    QVERIFY2(batch_runs.first().count(" -i ") == 3, qPrintable(batch_runs.first()));
}

QTEST_GUILESS_MAIN(TestFilePlan)
#include "test_file_plan.moc"
