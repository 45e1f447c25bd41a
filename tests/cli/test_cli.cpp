/*
 * Drives the command-line program at XIUJIAN_CLI as a child process and checks its exit status,
 * what it prints and which files it leaves behind. Most tests follow one path: make a source with
 * FFmpeg, run a plan or a split through run_cli, measure the written pieces with helpers that do
 * not go through the program, then let the program's own verify command judge the same folder. The
 * tests share one temporary directory and one camera clip made before they start, so each run
 * writes into a folder named after its test or data row, and some sources are made once and used
 * again by later rows. The tests that stop, kill or pause the program hold a QProcess themselves,
 * because they need its process id while it runs.
 */
#include "child_watch.h"
#include "media.h"
#include "require_ffmpeg.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// What one finished run left. A status of -1 marks a run that ended by a crash or a signal; no
// normal end on Unix gives that number, so a comparison with 0, 1 or 2 fails for it. The two
// streams are kept apart because tests check that notes go to one and results to the other.
struct CliRun {
    int status = -1;
    QString out;
    QString err;

    // Parses standard output alone, so notes on standard error do not disturb it. Text that is not
    // a JSON object gives an empty object, and its fields then read as 0, false or an empty
    // string. A test should therefore check the status or a size that cannot be 0 before it relies
    // on a field that may rightly be 0.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// Runs the program once and blocks until it ends or the limit, five minutes by default, has
// passed. The arguments go over as a list with no shell between, so an empty string, a space or a
// brace reaches the program exactly as the test wrote it; the rows with an empty path need that.
CliRun run_cli(const QStringList &arguments, int time_limit_ms = 300000)
{
    QProcess process;
    process.start(QStringLiteral(XIUJIAN_CLI), arguments);
    process.waitForFinished(time_limit_ms);
    // QProcess collects both streams while it waits, so a program that prints a lot does not block
    // on a full pipe. The exit code has a meaning only after a normal end, which is why the kind
    // of end is asked first.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// 30 s at 29.97 fps with B-frames and a keyframe every 50 frames: keyframes that fall
// between milliseconds, as in most real recordings.
bool make_camera_clip(const QString &output, double seconds = 30)
{
    // A frame lasts 1001/30000 s, so 50 frames take 1.668 s and the keyframes lie at 0, 1.668,
    // 3.337, 5.005 s and so on. Several tests count on this spacing, for the largest shift of a
    // cut and for the part a smart split can copy, so a change of the rate or of -g changes their
    // numbers too.
    const QString length = QString::number(seconds);
    // Equal values for -g and -keyint_min with the scene threshold at 0 keep x264 from placing
    // keyframes of its own choice, which makes the spacing regular. The two B-frames make decoding
    // order differ from showing order, a case that a cut by packets has to handle.
    return generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001:duration=" + length,
                           "-f", "lavfi", "-i", "sine=frequency=330:duration=" + length,
                           "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "50", "-keyint_min", "50",
                           "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                          output);
}

// The kinds of a file's streams as ffprobe reads them ("video", "audio", "subtitle"), in order.
QStringList stream_kinds(const QString &path)
{
    // The csv form without a section name prints one bare word per stream, so each line is a list
    // entry as it stands. When ffprobe fails the list is empty, which matches none of the lists
    // the tests expect.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The length of the first sound stream as ffprobe reads it from its packets.
double sound_length(const QString &path)
{
    // Adds up the packets' own durations instead of reading the length in the header, because a
    // header can be wrong and a piece's packets are what the tests want to weigh. A file without
    // sound gives 0, and a duration that is not a number also counts as 0.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=duration_time", "-of",
                            "csv=p=0", path});
    probe.waitForFinished(60000);
    double total = 0;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        total += line.toDouble();
    return total;
}

// Lists plain files sorted by name, so part001 comes before part002 and the result can be walked
// as the order of the pieces. Names that begin with a dot are left out, since QDir::Hidden is not
// given; tests that look for the program's hidden working files call entryList themselves.
QStringList files_in(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// 12 s of a 440 Hz tone, quiet from 3 to 4 s and from 8 to 9 s; with moving pictures when asked.
bool make_paused_talk(const QString &output, bool pictures)
{
    // between() gives 1 inside its range and 0 outside, so the sum is 0 while the tone sounds and
    // 1 in a pause. At 3.5 s it is 1 and the sample is 0; at 5 s it is 0 and the sine is heard at
    // half amplitude. The middles of the pauses, 3.5 s and 8.5 s, are the cut times the pause
    // tests expect.
    QStringList arguments = {"-f", "lavfi", "-i",
                             "aevalsrc='if(between(t,3,4)+between(t,8,9),0,0.5*sin(2*PI*440*t))':d=12:s=48000"};
    // FFmpeg applies an option to the input or output that follows it. The second input therefore
    // has to come before the codec options, which then belong to the output, and the audio codec
    // and the output name are added last in both cases.
    if (pictures)
        arguments += {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p"};
    return generate_media(arguments + QStringList{"-c:a", "aac", "-shortest"}, output);
}

// The ends of the planned pieces of a plan's first file.
QList<double> planned_ends(const CliRun &plan)
{
    // The list includes the end of the last piece, which is the end of the file, so two cuts give
    // three values: 3.5, 8.5 and 12 for the 12 s talk. An answer without files or pieces gives an
    // empty list.
    QList<double> ends;
    for (const QJsonValue &piece : plan.json()["files"][0]["pieces"].toArray())
        ends.append(piece["end"].toDouble());
    return ends;
}

} // namespace

// Qt Test runs the private slots in the order declared here, initTestCase before the others. A
// slot whose name ends in _data is not a test of its own: it fills the rows, and the test of the
// same name then runs once for each row. A failed QVERIFY or QCOMPARE returns from the test at
// once, so a later step may rely on the checks before it.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void usage_errors_data();
    void usage_errors();
    void help_and_version();
    void a_command_shows_its_own_options_data();
    void a_command_shows_its_own_options();
    void the_manual_and_completions_name_every_option();
    void bash_completes_each_command_with_its_own_options_data();
    void bash_completes_each_command_with_its_own_options();
    void plan_shows_every_cut_and_writes_nothing();
    void split_a_folder_then_verify_the_manifest();
    void a_smart_split_cuts_on_the_frames_asked_for();
    void an_exact_split_joins_frame_for_frame_data();
    void an_exact_split_joins_frame_for_frame();
    void an_ogg_with_pictures_splits_as_video();
    void silence_splits_and_verifies_data();
    void silence_splits_and_verifies();
    void files_shorter_than_their_header_split_and_verify_data();
    void files_shorter_than_their_header_split_and_verify();
    // Qt Test pairs rows and test by name, so this slot may stand apart from
    // dv_is_cut_on_its_frames, with other tests between the two declarations.
    void dv_is_cut_on_its_frames_data();
    void a_chained_ogg_is_cut_to_its_end_data();
    void a_chained_ogg_is_cut_to_its_end();
    void dv_is_cut_on_its_frames();
    void verify_finds_an_overlapping_piece();
    void a_broken_file_fails_the_run();
    void a_short_clip_is_read_once();
    void a_system_folder_is_refused_data();
    void a_system_folder_is_refused();
    void detect_prints_the_cut_times();
    void detect_draws_the_cuts_as_a_sheet();
    void a_sheet_replaces_nothing();
    void ctrl_c_keeps_finished_pieces_and_removes_the_one_at_work_data();
    void ctrl_c_keeps_finished_pieces_and_removes_the_one_at_work();
    void a_reader_that_goes_away_does_not_end_the_run();
    void a_killed_cli_takes_its_ffmpeg_along();
    void a_cut_on_its_planned_time_has_not_moved();
    void pieces_replace_nothing_but_their_own();
    void concurrent_runs_keep_each_others_pieces();
    void pieces_keep_only_the_chosen_streams_data();
    void pieces_keep_only_the_chosen_streams();
    void a_file_without_the_chosen_stream_is_skipped();
    void chapters_are_listed_and_cut_on_their_frames();
    void pieces_hold_their_own_chapters_data();
    void pieces_hold_their_own_chapters();
    void pieces_named_by_a_template();
    void pauses_place_the_cuts_data();
    void pauses_place_the_cuts();
    void a_file_without_pauses_is_skipped();

private:
    // Gives the path of the source, made on the first call and found again on the next, or an
    // empty string when it could not be made. Callers check for the empty string themselves,
    // because QVERIFY contains a plain return and cannot stand in a function with a result.
    QString long_source();

    // Holds the sources, the output folders and the logs of the whole run and removes them when
    // the test object goes. Two tests that use the same name in it share the file, so a new test
    // needs names of its own unless it wants that.
    QTemporaryDir dir;
    // Path of the camera clip, set by initTestCase and empty when FFmpeg was not found. Tests read
    // it, copy it and count its frames as the expected value, so a test must not change the file;
    // one that needs a damaged or altered source makes another.
    QString clip;
};

// 120 s of 1280x720: a re-encoded piece of it keeps FFmpeg at work for many seconds.
QString TestCli::long_source()
{
    // 3,000 frames in all, which gives four pieces of 750 frames at 30 s each, the count the
    // interruption test expects of a finished piece. The existence check saves encoding the two
    // minutes again for the second test that asks for them.
    const QString source = dir.filePath("long.mp4");
    if (!QFileInfo::exists(source)
        && !generate_media({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=120", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                           source))
        return QString();
    return source;
}

// Runs once before the other tests. Returning early without a failure matters here: a failed check
// in initTestCase keeps Qt Test from running the test functions at all, and the tests of usage
// errors, help and completions can run without FFmpeg.
void TestCli::initTestCase()
{
    // Without FFmpeg no fixture is made; the tests that need one fail one by one.
    if (real_ffmpeg().isEmpty())
        return;
    // The path is fixed when the tests are built. Checking it here gives one clear failure instead
    // of one in each test that starts the program.
    QVERIFY(QFileInfo::exists(QStringLiteral(XIUJIAN_CLI)));
    clip = dir.filePath("camera.mp4");
    QVERIFY(make_camera_clip(clip));
}

// The rows name files such as a.mp4 without creating them, since the complaint expected is about
// the command line itself. An empty third column means that no command was recognised, and the
// hint must then point to the general help rather than to one command's.
void TestCli::usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("command"); // the one whose help the hint names
    QTest::newRow("nothing") << QStringList{} << QStringLiteral("缺少命令") << QString();
    QTest::newRow("unknown command") << QStringList{"cut", "a.mp4"} << QStringLiteral("未知的命令：cut") << QString();
    QTest::newRow("help of an unknown command") << QStringList{"help", "cut"} << QStringLiteral("未知的命令：cut")
                                                << QString();
    QTest::newRow("no file") << QStringList{"plan", "--every", "10"} << QStringLiteral("缺少要处理的文件") << "plan";
    QTest::newRow("no mode") << QStringList{"split", "a.mp4"} << QStringLiteral("要选一种分法") << "split";
    QTest::newRow("two modes") << QStringList{"plan", "--every", "10", "--parts", "3", "a.mp4"}
                               << QStringLiteral("只能选一种分法") << "plan";
    // The trailing letter must make the value wrong as a whole. Reading the leading digits and
    // dropping the rest would take 10s for 10 and start a run the user did not quite ask for.
    QTest::newRow("length not a number") << QStringList{"plan", "--every", "10s", "a.mp4"}
                                         << QStringLiteral("--every 要填 1 到 99999 之间的整数秒") << "plan";
    QTest::newRow("one part") << QStringList{"plan", "--parts", "1", "a.mp4"} << QStringLiteral("--parts") << "plan";
    QTest::newRow("negative head") << QStringList{"plan", "--every", "10", "--head", "-3", "a.mp4"}
                                   << QStringLiteral("--head") << "plan";
    QTest::newRow("overwrite and not") << QStringList{"split", "--every", "10", "--overwrite", "--no-overwrite", "a.mp4"}
                                       << QStringLiteral("--overwrite 和 --no-overwrite 只能选一个") << "split";
    QTest::newRow("unknown quality") << QStringList{"split", "--every", "10", "--quality", "best", "a.mp4"}
                                     << QStringLiteral("--quality") << "split";
    QTest::newRow("unknown sensitivity") << QStringList{"detect", "--scenes=wild", "a.mp4"} << QStringLiteral("--scenes")
                                         << "detect";
    QTest::newRow("a negative length") << QStringList{"plan", "--lengths", "1,-2,3", "a.mp4"}
                                       << QStringLiteral("--lengths 要填大于 0 的秒数") << "plan";
    // The gap between the commas has to be reported as a value that is not above 0. If empty items
    // were dropped while splitting the list, 1,,2 would pass as the two lengths 1 and 2.
    QTest::newRow("an empty length") << QStringList{"plan", "--lengths", "1,,2", "a.mp4"}
                                     << QStringLiteral("--lengths 要填大于 0 的秒数") << "plan";
    // The second item ends in the letter o, not in a zero. It has to be refused rather than read
    // as 3, which would move the cuts without a word.
    QTest::newRow("a length that is no number") << QStringList{"plan", "--lengths", "10,3o", "a.mp4"}
                                                << QStringLiteral("--lengths 要填大于 0 的秒数") << "plan";
    // The value of --scenes can be left out: detect_prints_the_cut_times puts a path straight
    // after it and gets the medium sensitivity. A stray word in that place must still be answered
    // with the list of allowed values, so a change to how the option takes its value has to keep
    // the two cases apart.
    QTest::newRow("a word after --scenes") << QStringList{"plan", "--scenes", "bogus", "a.mp4"}
                                           << QStringLiteral("--scenes 只能是") << "plan";
    QTest::newRow("an empty path") << QStringList{"plan", "--every", "10", ""} << QStringLiteral("路径不能是空的")
                                   << "plan";
    QTest::newRow("an empty path among others") << QStringList{"split", "--every", "10", "a.mp4", ""}
                                                << QStringLiteral("路径不能是空的") << "split";
    QTest::newRow("output as an address") << QStringList{"split", "--every", "10", "-o", "http://host/x", "a.mp4"}
                                          << QStringLiteral("本机") << "split";
    // Qt's parser finds these; the program says them in its own words.
    QTest::newRow("unknown option") << QStringList{"plan", "--every", "10", "--fast", "a.mp4"}
                                    << QStringLiteral("没有这个选项：--fast") << "plan";
    // Both unknown options must appear in one message, and the command must still be found
    // although it comes after them, because the hint on the second line names it.
    QTest::newRow("unknown options, the command last") << QStringList{"-x", "--bar", "split", "a.mp4"}
                                                       << QStringLiteral("没有这个选项：-x、--bar") << "split";
    QTest::newRow("a value missing") << QStringList{"split", "a.mp4", "--every"}
                                     << QStringLiteral("--every 后面要填一个值") << "split";
    // The row covers a value tied to an option that takes none. It expects a complaint, not a run
    // in which the value is quietly ignored.
    QTest::newRow("a value on a switch") << QStringList{"split", "--every", "5", "--exact=yes", "a.mp4"}
                                         << QStringLiteral("--exact 不带值") << "split";
    QTest::newRow("an option of another command") << QStringList{"plan", "--every", "5", "--manifest", "a.mp4"}
                                                  << QStringLiteral("--manifest 不用于 plan，只用于 split") << "plan";
    QTest::newRow("both kinds of stream only") << QStringList{"split", "--every", "5", "--video-only", "--audio-only", "a.mp4"}
                                               << QStringLiteral("--video-only 和 --audio-only 只能选一个") << "split";
    QTest::newRow("smart and exact") << QStringList{"split", "--every", "10", "--smart", "--exact", "a.mp4"}
                                     << QStringLiteral("--smart 和 --exact 只能选一个") << "split";
    QTest::newRow("one kind of stream by size") << QStringList{"plan", "--size", "5", "--audio-only", "a.mp4"}
                                                << QStringLiteral("--audio-only 不能和 --size 一起用") << "plan";
    QTest::newRow("a name template without {n}") << QStringList{"split", "--every", "5", "--name", "{stem}", "a.mp4"}
                                                 << QStringLiteral("--name：模板里要有 {n}") << "split";
    QTest::newRow("a name template with a folder") << QStringList{"plan", "--every", "5", "--name", "sub/{n}", "a.mp4"}
                                                   << QStringLiteral("--name：模板里不能有 / 或 \\") << "plan";
    QTest::newRow("a name template with an unknown field")
        << QStringList{"split", "--every", "5", "--name", "{n}_{title}", "a.mp4"}
        << QStringLiteral("--name：模板里没有 {title} 这个字段") << "split";
    QTest::newRow("a name template for verify") << QStringList{"verify", "--name", "{n}", "a.json"}
                                                << QStringLiteral("--name 不用于 verify") << "verify";
    QTest::newRow("--at-pauses without --every") << QStringList{"plan", "--parts", "3", "--at-pauses", "a.mp4"}
                                                 << QStringLiteral("--at-pauses 只和 --every 一起用") << "plan";
    QTest::newRow("a pause too short") << QStringList{"plan", "--silence", "--min-pause", "0.05", "a.mp4"}
                                       << QStringLiteral("--min-pause 要填 0.1 到 60") << "plan";
    QTest::newRow("a threshold above -5 dB") << QStringList{"split", "--silence", "--threshold=0dB", "a.mp4"}
                                             << QStringLiteral("--threshold 要填 -90 到 -5") << "split";
    QTest::newRow("a threshold without pauses") << QStringList{"plan", "--every", "5", "--threshold", "-40", "a.mp4"}
                                                << QStringLiteral("--threshold 只和 --silence 或 --at-pauses 一起用")
                                                << "plan";
    QTest::newRow("a mode given to verify") << QStringList{"verify", "--every", "5", "a.json"}
                                            << QStringLiteral("verify 不用选分法") << "verify";
}

// Status 2 is the answer to a command line that cannot be used; a file that fails gives 1 in the
// later tests. Standard output must stay empty so that a script reading results from it does not
// take an error text for one.
void TestCli::usage_errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QString, command);
    const CliRun run = run_cli(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    // One line saying what is wrong, one saying where the usage is: no help text, no English.
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    // Blank lines are dropped before counting, so the two lines may have space around them, but a
    // third line of text, such as a usage listing, fails the row.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("xiujian-cli: ")) && lines.at(0).contains(message),
             qPrintable(run.err));
    // Builds the hint the row expects: with the command plan it ends in "xiujian-cli plan --help",
    // with an empty command in "xiujian-cli --help".
    const QString help = command.isEmpty() ? QStringLiteral("xiujian-cli --help") : "xiujian-cli " + command + " --help";
    QCOMPARE(lines.at(1), QStringLiteral("运行 %1 查看用法").arg(help));
    // Catches sentences of Qt's own command-line parser that slip through untranslated, such as
    // "Unknown option" or "Missing value": a capitalised English word followed by option or value.
    QVERIFY2(!run.err.contains(QRegularExpression("[A-Z][a-z]+ (option|value)")), qPrintable(run.err));
}

// The pattern for the exit statuses asks for a line break, two spaces, the number, at least one
// space and then text. The space after the number is what keeps the line for 130 from being
// counted as the one for 1.
void TestCli::help_and_version()
{
    const CliRun help = run_cli({"--help"});
    QCOMPARE(help.status, 0);
    // The words go through fromUtf8 because the multiplication sign in one of them is not ASCII.
    // Each word is also the failure message, so a failed run names the one that is gone from the
    // help.
    for (const char *word : {"plan", "split", "detect", "verify", "--every", "--scenes", "--manifest", "--json",
                             "1024 × 1024", "CRF 18"})
        QVERIFY2(help.out.contains(QString::fromUtf8(word)), word);
    // The exit statuses, each on a line of its own.
    for (const char *status : {"0", "1", "2", "130"})
        QVERIFY2(help.out.contains(QRegularExpression(QStringLiteral("\n  %1 +\\S").arg(QLatin1String(status)))),
                 status);
    const CliRun version = run_cli({"--version"});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith(QStringLiteral("xiujian-cli v")));
}

// Each row gives words that must be in a command's help and words that must not. The second list
// guards the split between commands: --manifest and --log belong to split, so the help of plan may
// not offer them, just as usage_errors expects plan to refuse --manifest.
void TestCli::a_command_shows_its_own_options_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("not_shown");
    QTest::newRow("split") << "split"
                           << QStringList{"--every", "--size", "--head", "--quality", "--manifest", "--log", "--audio-only"}
                           << QStringList{"用于"};
    QTest::newRow("plan") << "plan" << QStringList{"--every", "--exact", "-o, --output"}
                          << QStringList{"--manifest", "--log"};
    QTest::newRow("detect") << "detect" << QStringList{"--scenes", "--json"}
                            << QStringList{"--every", "--head", "--manifest", "--video-only"};
    QTest::newRow("verify") << "verify" << QStringList{"--json", "--ffmpeg"} << QStringList{"--scenes", "--every"};
}

void TestCli::a_command_shows_its_own_options()
{
    QFETCH(QString, command);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, not_shown);
    const CliRun help = run_cli({command, "--help"});
    QCOMPARE(help.status, 0);
    QVERIFY2(help.out.startsWith("用法：xiujian-cli " + command + " "), qPrintable(help.out));
    for (const QString &word : shown)
        QVERIFY2(help.out.contains(word), qPrintable(word));
    for (const QString &word : not_shown)
        QVERIFY2(!help.out.contains(word), qPrintable(word));
    QVERIFY(help.out.contains(QStringLiteral("130")));
    // The two ways to ask for a command's help must give the same text to the byte, so a change to
    // one of them has to reach the other.
    const CliRun by_name = run_cli({"help", command});
    QCOMPARE(by_name.status, 0);
    QCOMPARE(by_name.out, help.out);
}

namespace {

// The long options --help lists (or one command's --help, when `command` is given).
QStringList options_in_help(const QString &command = QString())
{
    // Takes the option from the start of a help line: two spaces, perhaps a short form such as
    // "-o, ", then the long name, which alone is captured. Options mentioned inside a description
    // do not stand at the line start and are passed over. The multiline switch lets ^ match after
    // each line break instead of once at the beginning of the text.
    const CliRun help = run_cli(command.isEmpty() ? QStringList{"--help"} : QStringList{command, "--help"});
    QStringList names;
    QRegularExpressionMatchIterator found = QRegularExpression("^  (?:-\\w, )?(--[a-z-]+)", QRegularExpression::MultilineOption)
                                                .globalMatch(help.out);
    while (found.hasNext())
        names << found.next().captured(1);
    return names;
}

// A file that cannot be opened reads as an empty string, so a check that the text contains or
// equals something fails, and no separate check for the file is needed.
QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

void TestCli::the_manual_and_completions_name_every_option()
{
    const QStringList options = options_in_help();
    // Guards the loop below. If the layout of the help changed and the pattern in options_in_help
    // matched nothing, the loop would have nothing to look at and the test would pass without
    // having compared a single option.
    QVERIFY(options.size() >= 15);
    const QString manual = read_text(XIUJIAN_CLI_DOCS "/xiujian-cli.1");
    const QString zsh = read_text(XIUJIAN_CLI_DOCS "/_xiujian-cli");
    QVERIFY(zsh.startsWith("#compdef xiujian-cli\n"));
    for (const QString &option : options) {
        // replace() changes the string in place, so it works on a copy and leaves the option as it
        // is for the zsh check and the message. In the manual page's source a hyphen is written
        // with a backslash before it: --no-overwrite is searched for as \-\-no\-overwrite.
        QString roff = option;
        QVERIFY2(manual.contains(roff.replace('-', "\\-")), qPrintable(option));
        QVERIFY2(zsh.contains(option), qPrintable(option));
    }
    for (const char *status : {"0", "1", "2", "130"})
        QVERIFY(manual.contains(QStringLiteral(".TP\n\\fB%1\\fR\n").arg(QLatin1String(status))));

    // man renders it without a complaint.
    QProcess man;
    // A fixed width makes the rendered page independent of the terminal the tests run in. The rest
    // of the environment is passed on, since man needs its path and its language settings from
    // there.
    man.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MANWIDTH", "80");
        return environment;
    }());
    man.start("man", {"-l", XIUJIAN_CLI_DOCS "/xiujian-cli.1"});
    QVERIFY(man.waitForFinished(60000));
    QCOMPARE(man.exitCode(), 0);
    QVERIFY2(man.readAllStandardError().isEmpty(), "man warned");
    // The Chinese heading has to come out of the formatter intact, which shows that the page was
    // rendered as UTF-8 text. The exit code alone would not tell that.
    QVERIFY(QString::fromUtf8(man.readAllStandardOutput()).contains(QStringLiteral("退出状态")));
}

// The first column is the line as typed up to the Tab key, its last word unfinished. The row with
// an empty answer holds the other side of the rule: detect has no option that begins with --ma, so
// the one of split may not be offered there.
void TestCli::bash_completes_each_command_with_its_own_options_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a command") << "xiujian-cli sp" << QStringList{"split"};
    QTest::newRow("an option of split") << "xiujian-cli split --ma" << QStringList{"--manifest"};
    QTest::newRow("no split option for detect") << "xiujian-cli detect --ma" << QStringList{};
    QTest::newRow("a quality") << "xiujian-cli plan --every 5 --quality h" << QStringList{"high"};
    QTest::newRow("a sensitivity") << "xiujian-cli detect --scenes a" << QStringList{"adaptive"};
    QTest::newRow("the help of a command") << "xiujian-cli help ver" << QStringList{"verify"};
}

void TestCli::bash_completes_each_command_with_its_own_options()
{
    QFETCH(QString, words);
    QFETCH(QStringList, expected);
    // Plays the part of bash at a press of Tab: it fills COMP_WORDS with the words, sets
    // COMP_CWORD to the index of the last one and calls the completion function directly. For
    // "xiujian-cli sp" there are two words, so the index is 1. The candidates are printed one to a
    // line.
    const QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                          "_xiujian_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                               .arg(XIUJIAN_CLI_DOCS "/xiujian-cli.bash", words);
    QProcess bash;
    bash.start("bash", {"-c", script});
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 0);
    // With no candidates printf still prints one empty line. Skipping empty parts turns it into an
    // empty list, which is what the row for detect expects.
    QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
    // Every option of a command's --help is offered after "--".
    const QString command = words.section(' ', 1, 1);
    // Goes on only when a complete command is followed by another word. In "xiujian-cli sp" the
    // second word is itself being completed and has no space after it, and help is followed by a
    // command name instead of options, so both rows end here.
    if (command == QLatin1String("help") || !words.contains(' ' + command + ' '))
        return;
    // The words are now the program, the command and a bare --, so the word being completed has
    // index 2. The QProcess can be started again because its first run has finished and its output
    // has been read.
    bash.start("bash", {"-c", QStringLiteral("source '%1'; COMP_WORDS=(xiujian-cli %2 --); COMP_CWORD=2; _xiujian_cli; "
                                             "printf '%s\\n' \"${COMPREPLY[@]}\"")
                              .arg(XIUJIAN_CLI_DOCS "/xiujian-cli.bash", command)});
    QVERIFY(bash.waitForFinished(30000));
    const QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Checks one direction: what the help lists must be offered. Candidates beyond the help are
    // allowed, so an option dropped from the help but left in the script would not fail here.
    for (const QString &option : options_in_help(command))
        QVERIFY2(offered.contains(option), qPrintable(command + ' ' + option));
}

void TestCli::plan_shows_every_cut_and_writes_nothing()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("planned");
    const CliRun run = run_cli({"plan", "--every", "7", "-o", out, "--json", clip});
    QCOMPARE(run.status, 0);
    // Not even the folder given with -o may exist afterwards. Creating it early, for instance to
    // see whether it can be written to, would break the promise that a plan leaves the disk as it
    // was.
    QVERIFY2(!QFileInfo::exists(out), "a plan writes nothing");
    const QJsonObject file = run.json()["files"].toArray().at(0).toObject();
    QCOMPARE(file["decision"].toString(), QStringLiteral("copy"));
    const QJsonArray pieces = file["pieces"].toArray();
    // Thirty seconds in steps of 7 give cuts near 7, 14, 21 and 28 s and so five pieces. The check
    // asks for at least four, which leaves room for how the short rest is treated.
    QVERIFY(pieces.size() >= 4);
    double previous_end = 0.0;
    for (const QJsonValue &value : pieces) {
        const QJsonObject piece = value.toObject();
        // Compared exactly, without a tolerance of its own: a piece starts where the one before it
        // ended, beginning at 0. Together with the check of the last end after the loop this shows
        // that the plan covers the whole clip with no hole and no overlap.
        QCOMPARE(piece["start"].toDouble(), previous_end);
        previous_end = piece["end"].toDouble();
        // Keyframes every 50 frames at 29.97 fps: 1.668 s apart, so no cut moves further than half of that.
        QVERIFY(std::abs(piece["moved"].toDouble()) <= 0.835);
        QVERIFY(piece["estimated_size"].toDouble() > 0);
    }
    QCOMPARE(pieces.at(0).toObject()["name"].toString(), QStringLiteral("camera_part001.mp4"));
    QVERIFY(std::abs(previous_end - media_duration(clip)) < 0.05);

    const CliRun text = run_cli({"plan", "--every", "7", "-o", out, clip});
    QCOMPARE(text.status, 0);
    for (const QString &word : {QStringLiteral("原定终点"), QStringLiteral("camera_part001.mp4"), QStringLiteral("快速模式")})
        QVERIFY2(text.out.contains(word), qPrintable(text.out));

    // Manual lengths and trims are re-encoded by the split in fast mode too: the plan says so.
    for (const QStringList &choice : {QStringList{"--lengths", "3,4"}, QStringList{"--every", "7", "--head", "2"}}) {
        const CliRun trimmed = run_cli(QStringList{"plan"} + choice + QStringList{"-o", out, "--json", clip});
        QCOMPARE(trimmed.status, 0);
        QCOMPARE(trimmed.json()["files"].toArray().at(0).toObject()["decision"].toString(), QStringLiteral("reencode"));
    }
}

// --smart: the plan says per piece what is re-encoded and what copied, and the pieces start
// on the frames asked for yet hold mostly the source's own packets.
void TestCli::a_smart_split_cuts_on_the_frames_asked_for()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("smart");
    const CliRun plan = run_cli({"plan", "--smart", "--lengths", "3,4", "-o", out, "--json", clip});
    QCOMPARE(plan.status, 0);
    const QJsonObject file = plan.json()["files"].toArray().at(0).toObject();
    QCOMPARE(file["decision"].toString(), QStringLiteral("smart"));
    const QJsonArray pieces = file["pieces"].toArray();
    // Two lengths make three pieces, 0 to 3 s, 3 to 7 s and from 7 s to the end, because what the
    // lengths do not cover becomes a piece of its own.
    QCOMPARE(pieces.size(), 3);
    for (const QJsonValue &value : pieces) {
        const QJsonObject piece = value.toObject();
        QCOMPARE(piece["moved"].toDouble(), 0.0);
        // Seconds counted in frames: within a frame of the piece's length.
        QVERIFY(std::abs(piece["reencoded_seconds"].toDouble() + piece["copied_seconds"].toDouble()
                         - piece["length"].toDouble()) < 0.04);
    }
    // 3 s to 7 s: keyframes every 1.668 s; copied from the one at 3.337 s up to 7 s (3.670 s),
    // less the few B-frames shown before a picture past the end.
    const double copied = pieces.at(1).toObject()["copied_seconds"].toDouble();
    // Allows four frames less and about one frame more than 3.670 s: 4 / 29.97 is 0.133 s, so the
    // accepted range runs from about 3.536 to 3.710 s. A plan that re-encoded the whole piece, or
    // copied from an earlier keyframe, would fall outside it.
    QVERIFY2(copied > 3.670 - 4 / 29.97 - 1e-3 && copied < 3.670 + 0.04, qPrintable(QString::number(copied)));
    const CliRun text = run_cli({"plan", "--smart", "--lengths", "3,4", "-o", out, clip});
    for (const QString &word : {QStringLiteral("重新编码"), QStringLiteral("直接复制"), QStringLiteral("精确到帧")})
        QVERIFY2(text.out.contains(word), qPrintable(text.out));

    const CliRun split = run_cli({"split", "--smart", "--lengths", "3,4", "-o", out, clip});
    QVERIFY2(split.status == 0, qPrintable(split.out + split.err));
    QVERIFY2(!split.out.contains(QStringLiteral("整段重新编码")) || split.out.contains(QStringLiteral("片段 1 里")),
             qPrintable(split.out));
    // The sum over the three pieces must equal the clip's own count. The check of piece 2 further
    // down adds what a sum cannot show, that the frames were also divided at the right places.
    int frames = 0;
    for (const char *name : {"camera_part001.mp4", "camera_part002.mp4", "camera_part003.mp4"})
        frames += video_frames(out + "/" + QString::fromUtf8(name));
    QCOMPARE(frames, video_frames(clip));
    QCOMPARE(video_frames(out + "/camera_part002.mp4"), 120); // 3 s to 7 s at 29.97 fps: frames 90 to 209
}

void TestCli::split_a_folder_then_verify_the_manifest()
{
    REQUIRE_FFMPEG();
    const QString folder = dir.filePath("recordings");
    // The second file lies in a subfolder whose name holds a space. Finding two results later
    // proves that the search goes down into subfolders, and both files' pieces land in the one
    // output folder without the subfolder.
    QVERIFY(QDir().mkpath(folder + "/day two"));
    QVERIFY(QFile::copy(clip, folder + "/camera.mp4"));
    QVERIFY(make_audio(folder + "/day two/talk.mp3", 25));
    const QString out = dir.filePath("pieces");
    const QString log = dir.filePath("split.log");
    const CliRun run = run_cli({"split", "--every", "10", "--manifest", "--json", "-o", out, "--log", log, folder});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonArray files = run.json()["files"].toArray();
    QCOMPARE(files.size(), 2);
    for (const QJsonValue &value : files) {
        const QJsonObject file = value.toObject();
        QCOMPARE(file["fail"].toInt(), 0);
        // Both files come to three pieces by 10 s: the 30 s clip makes three of equal length and
        // the 25 s sound makes two and a rest of 5 s.
        QCOMPARE(file["success"].toInt(), 3);
        QVERIFY(QFileInfo::exists(file["manifest"].toString()));
    }
    QCOMPARE(files_in(out, "camera_part*.mp4").size(), 3);
    QCOMPARE(files_in(out, "talk_part*.mp3").size(), 3);
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(written.readAll()).contains(QStringLiteral("任务结束：全部完成")));

    // Given a folder alone, verify finds the manifests in it, here two, and checks them together.
    // The second call names a single manifest file, the other way to ask for the same check.
    const CliRun verify = run_cli({"verify", "--json", out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
    const QJsonObject result = verify.json();
    QVERIFY(result["ok"].toBool());
    QCOMPARE(result["results"].toArray().size(), 2);
    const CliRun text = run_cli({"verify", out + "/camera_manifest.json"});
    QCOMPARE(text.status, 0);
    QVERIFY2(text.out.contains(QStringLiteral("✔ 通过")), qPrintable(text.out));
}

// An empty name stands for the shared camera clip; any other is the file the test makes in the
// temporary directory.
void TestCli::an_exact_split_joins_frame_for_frame_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("MP4, 29.97 fps") << QString();
    // Matroska keeps times in whole milliseconds: frames 41 and 42 ms apart.
    QTest::newRow("MKV, 23.976 fps, Vorbis") << "film.mkv";
}

void TestCli::an_exact_split_joins_frame_for_frame()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, source);
    if (source.isEmpty()) {
        source = clip;
    } else {
        source = dir.filePath(source);
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24000/1001:duration=25", "-f", "lavfi",
                                "-i", "sine=frequency=330:duration=25", "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                                "3", "-g", "41", "-keyint_min", "41", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a",
                                "libvorbis", "-shortest"},
                               source));
    }
    // Cuts at 10 s and 20 s fall between two frames.
    const QString out = dir.filePath(QStringLiteral("exact %1").arg(QTest::currentDataTag()));
    const CliRun run = run_cli({"split", "--every", "10", "--exact", "--manifest", "-o", out, source});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const CliRun verify = run_cli({"verify", "--json", out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out));
    const QJsonObject result = verify.json()["results"][0].toObject();
    // Compares the number verify reports with a count made outside the program. Agreement within
    // the program alone could hide one mistake made both in splitting and in checking.
    QCOMPARE(result["piece_frames"].toInt(), video_frames(source));
    // Goes beyond the exit status: a join within one frame would still pass as good, but an exact
    // split must have no frame missing or repeated and less than a millisecond between the pieces.
    for (const QJsonValue &join : result["joins"].toArray()) {
        QCOMPARE(join["frames_gap"].toInt(), 0);
        QVERIFY(std::abs(join["gap"].toDouble()) < 0.001);
    }
}

void TestCli::silence_splits_and_verifies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("codecs");
    QTest::addColumn<QStringList>("mode");
    // Every packet of silence is alike: a copied piece's sound fits a packet either side of where
    // it lies, and a re-encoded one's padding packet is the source's next packet too.
    QTest::newRow("Ogg Theora, silent Vorbis, copied")
        << "quiet.ogv" << QStringList{"-c:v", "libtheora", "-g", "60", "-c:a", "libvorbis", "-ar", "16000", "-ac", "1"}
        << QStringList();
    QTest::newRow("WebM VP8, silent Opus, re-encoded")
        << "quiet.webm" << QStringList{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}
        << QStringList{"--exact"};
    QTest::newRow("MP4 H.264, silent AAC, smart")
        << "quiet.mp4"
        << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "45", "-c:a", "aac", "-ar", "16000", "-ac", "1"}
        << QStringList{"--smart"};
    QTest::newRow("MP4 H.264, silent AAC, sound alone copied")
        << "quiet sound.mp4"
        << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "45", "-c:a", "aac", "-ar", "16000", "-ac", "1"}
        << QStringList{"--audio-only"};
}

void TestCli::silence_splits_and_verifies()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QStringList, codecs);
    QFETCH(QStringList, mode);
    const QString source = dir.filePath(name);
    // anullsrc has no length of its own, so -shortest is what ends the file, at the 6 s of the
    // pictures. The codec options of the row are added behind both inputs and so apply to the
    // output.
    QVERIFY(generate_media(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=6", "-f", "lavfi",
                                       "-i", "anullsrc=r=48000:cl=stereo", "-shortest", "-pix_fmt", "yuv420p"}
                               + codecs,
                           source));
    const QString out = dir.filePath(QStringLiteral("quiet %1").arg(QTest::currentDataTag()));
    const CliRun run = run_cli(QStringList{"split", "--every", "2", "-o", out} + mode + QStringList{source});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // No manifest was asked for, so verify gets the source and the folder and has to work out the
    // pieces from what lies there. That is a second way into the same check, and the rows exercise
    // it for copied, re-encoded, smart and sound-only pieces.
    const CliRun verify = run_cli({"verify", source, out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
}

namespace {

// Two recordings of 4 s as MPEG-TS, the second's times 5,000 s on, joined byte by byte as
// downloaded stream pieces are: FFmpeg reads 8 s, its header says 5,000.
bool make_jumping_ts(const QString &output, const QString &dir)
{
    // MPEG-TS is made of small packets that can be read from wherever a reader joins, so two files
    // joined byte by byte are still one readable stream. Each part holds 4 s at 25 fps, so the
    // file has 200 frames, the total the test expects from the pieces. A failed step returns false
    // before the output is written.
    QByteArray joined;
    for (const char *offset : {"0", "5000"}) {
        const QString part = dir + QStringLiteral("/part at %1.ts").arg(QLatin1String(offset));
        if (!generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
                             "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                             "-output_ts_offset", offset, "-f", "mpegts"},
                            part))
            return false;
        QFile file(part);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        joined += file.readAll();
    }
    QFile file(output);
    return file.open(QIODevice::WriteOnly) && file.write(joined) == joined.size();
}

// An MP4 of 8 s whose index comes first, as a download that stopped halfway through a picture
// leaves it.
bool make_cut_short_mp4(const QString &output)
{
    // With faststart the index stands before the pictures. A file that loses its end therefore
    // keeps a complete index that promises 8 s while part of the data is gone; with the index at
    // the end the shortened file could not be opened as a film at all.
    if (!generate_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                         "sine=duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac",
                         "-movflags", "+faststart"},
                        output))
        return false;
    const QStringList packets =
        ffprobe({"-select_streams", "v", "-show_entries", "packet=pos,size", "-of", "csv=p=0", output}).split('\n');
    // value() gives an empty string for a place the list does not have, and splitting that gives a
    // single field. An empty answer from ffprobe therefore fails the size test in the return line
    // before the file is shortened.
    const QStringList middle = packets.value(packets.size() / 2).split(',');
    QFile file(output);
    return middle.size() == 2 && file.resize(middle[0].toLongLong() + middle[1].toLongLong() / 2);
}

} // namespace

// The expected counts follow what can be read, not what the header claims. The joined stream holds
// 8 s, which by 3 s makes three pieces; its header's 5,000 s would ask for well over a thousand.
// The late film counts 6.3 s, so a fourth piece from 6 s to 6.3 s would have no frame in it, and
// three are written with a note.
void TestCli::files_shorter_than_their_header_split_and_verify_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("every");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QString>("note");
    const QString read = QStringLiteral("按实际内容切");
    QTest::newRow("MPEG-TS whose times jump, copied") << "joined.ts" << QStringList() << "3" << 3 << read;
    QTest::newRow("MPEG-TS whose times jump, re-encoded") << "joined.ts" << QStringList{"--exact"} << "3" << 3 << read;
    QTest::newRow("MP4 cut short, copied") << "stopped.mp4" << QStringList() << "2" << 2 << read;
    QTest::newRow("MP4 cut short, re-encoded") << "stopped.mp4" << QStringList{"--exact"} << "2" << 2 << read;
    // The header counts 6.3 s from 0, FFmpeg's timeline 6 s from the first picture.
    QTest::newRow("MP4 whose picture starts late, re-encoded")
        << "late.mp4" << QStringList{"--exact"} << "2" << 3 << QStringLiteral("只剩不到一帧的内容");
}

void TestCli::files_shorter_than_their_header_split_and_verify()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(QStringList, mode);
    QFETCH(QString, every);
    QFETCH(int, pieces);
    QFETCH(QString, note);
    const QString source = dir.filePath(name);
    // The offset puts the first picture at 0.3 s. The other two sources serve two rows each, are
    // told apart by their extension and are made on first use.
    if (name == "late.mp4")
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-c:v", "libx264",
                                "-preset", "ultrafast", "-g", "25", "-output_ts_offset", "0.3"},
                               source));
    else if (!QFileInfo::exists(source))
        QVERIFY(name.endsWith(".ts") ? make_jumping_ts(source, dir.path()) : make_cut_short_mp4(source));
    const QString out = dir.filePath(QStringLiteral("short %1").arg(QTest::currentDataTag()));
    const CliRun run = run_cli(QStringList{"split", "--every", every, "-o", out} + mode + QStringList{source});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // Both streams are searched together, so the row does not fix which of them carries the note,
    // only that the user is told.
    QVERIFY2((run.out + run.err).contains(note), qPrintable(run.err));
    const QStringList written = files_in(out, QFileInfo(name).completeBaseName() + "_part*");
    QCOMPARE(written.size(), pieces);
    if (name.endsWith(".ts")) {
        // Cutting at wrong times would lose or repeat pictures where the times jump, which a count
        // of pieces does not show. The lower limit of 0 keeps a negative result for one piece from
        // taking frames away from the others, so that a failure cannot be evened out.
        int frames = 0;
        for (const QString &piece : written)
            frames += std::max(0, video_frames(out + '/' + piece));
        QCOMPARE(frames, 200);
    }
    const CliRun verify = run_cli({"verify", source, out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
}

// The column copied selects the strict check: the joined pieces must equal the source byte for
// byte and no sample may differ. For the other rows a small difference in samples is allowed.
// Sound taken out of DV is expected in WAV files, whose extension the third column gives.
void TestCli::dv_is_cut_on_its_frames_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kept"); // the pieces' extension
    QTest::addColumn<bool>("copied");
    QTest::newRow("PAL, copied") << "pal" << QStringList{"--every", "2"} << "dv" << true;
    QTest::newRow("NTSC, copied") << "ntsc" << QStringList{"--every", "2"} << "dv" << true;
    QTest::newRow("NTSC, re-encoded") << "ntsc" << QStringList{"--every", "2", "--exact"} << "dv" << false;
    QTest::newRow("NTSC, head and tail") << "ntsc" << QStringList{"--every", "2", "--head", "1.3", "--tail", "0.7"}
                                         << "dv" << false;
    QTest::newRow("NTSC, by lengths") << "ntsc" << QStringList{"--lengths", "2.5,1.9"} << "dv" << false;
    QTest::newRow("PAL, by size") << "pal" << QStringList{"--size", "4"} << "dv" << false;
    QTest::newRow("PAL, sound only") << "pal" << QStringList{"--every", "2", "--audio-only"} << "wav" << false;
}

// A camcorder's DV: each frame holds its own sound, and NTSC's frames do not fall on milliseconds.
void TestCli::dv_is_cut_on_its_frames()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, standard);
    QFETCH(QStringList, options);
    QFETCH(QString, kept);
    QFETCH(bool, copied);
    const QString source = dir.filePath(standard + ".dv");
    const bool pal = standard == "pal";
    if (!QFileInfo::exists(source))
        QVERIFY(generate_media({"-f", "lavfi", "-i",
                                pal ? "testsrc2=size=720x576:rate=25:duration=6" : "testsrc2=size=720x480:rate=30000/1001:duration=6",
                                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "dvvideo",
                                "-pix_fmt", pal ? "yuv420p" : "yuv411p", "-c:a", "pcm_s16le", "-ac", "2"},
                               source));
    const QString out = dir.filePath(QStringLiteral("dv %1").arg(QTest::currentDataTag()));
    const CliRun run = run_cli(QStringList{"split", "-o", out} + options + QStringList{source});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // The pattern leaves open what follows the underscore, because a run with --head and --tail
    // writes pieces that are not named as parts. Three is the least that the rows ask for: the
    // lengths 2.5 and 1.9 of 6 s, for example, leave a rest of 1.6 s.
    const QStringList pieces = files_in(out, standard + "_*." + kept);
    QVERIFY2(pieces.size() >= 3, qPrintable(pieces.join(' ')));
    QByteArray joined;
    int frames = 0;
    qint64 samples = 0;
    for (const QString &piece : pieces) {
        frames += std::max(0, video_frames(out + '/' + piece));
        samples += decoded_samples(out + '/' + piece);
        QFile file(out + '/' + piece);
        QVERIFY(file.open(QIODevice::ReadOnly));
        joined += file.readAll();
    }
    // NTSC's frames hold 1,600 or 1,602 samples by their place in the file: a re-encoded piece
    // numbers its frames from its own start, a sample or two off the source's at each cut.
    const qint64 source_samples = decoded_samples(source);
    // Three re-encoded pieces may be off by 6 samples together, two for each. Copied pieces get no
    // allowance, since they hold the source's own frames with the sound inside them.
    QVERIFY2(std::abs(samples - source_samples) <= (copied ? 0 : 2 * pieces.size()),
             qPrintable(QStringLiteral("%1 of %2 samples").arg(samples).arg(source_samples)));
    // WAV pieces have no pictures to count, so the row for sound alone rests on the samples and on
    // verify.
    if (kept == "dv")
        QCOMPARE(frames, video_frames(source));
    // Copied, the pieces are the camera's own frames, timecode and recording date inside.
    if (copied) {
        // Comparing the joined bytes works because files_in sorts by name and the copied rows
        // write numbered parts only, so the pieces were read in the order they were cut. DV has no
        // header or index of its own around the frames, so plain joining can give the source back.
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(joined == file.readAll());
    }
    const CliRun verify = run_cli({"verify", source, out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
}

void TestCli::a_chained_ogg_is_cut_to_its_end_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("copied") << QStringList();
    QTest::newRow("re-encoded") << QStringList{"--exact"};
}

// Two Ogg files one after the other, as a web radio's recording is, song by song: the header
// tells the first one's length, FFmpeg reads on into the second, its times from 0 again.
void TestCli::a_chained_ogg_is_cut_to_its_end()
{
    REQUIRE_FFMPEG();
    QFETCH(QStringList, mode);
    const QString source = dir.filePath("radio.ogg");
    QByteArray chained;
    qint64 song_samples = 0;
    for (const QString frequency : {"440", "660"}) {
        const QString song = dir.filePath("song " + frequency + ".ogg");
        if (!QFileInfo::exists(song))
            QVERIFY(generate_media({"-f", "lavfi", "-i", "sine=frequency=" + frequency + ":duration=6", "-c:a", "libvorbis"},
                                   song));
        // The samples are counted song by song before joining. This gives an expected total that
        // does not depend on how a decoder handles the place where the second song begins.
        song_samples += decoded_samples(song);
        QFile file(song);
        QVERIFY(file.open(QIODevice::ReadOnly));
        chained += file.readAll();
    }
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(chained) == chained.size());
    // QFile holds written bytes back in a buffer. Closing it puts them on the disk before the
    // program, another process, opens the file.
    file.close();
    const QString out = dir.filePath(QStringLiteral("radio %1").arg(QTest::currentDataTag()));
    const CliRun run = run_cli(QStringList{"split", "--every", "2", "-o", out} + mode + QStringList{source});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // Two songs of 6 s make 12 s, while the header knows of the first alone. The note tells the
    // user that the length was taken from the content, and the six pieces of 2 s expected below
    // follow from the same number.
    QVERIFY2(run.err.contains(QStringLiteral("实际读出的内容到 12.0 秒")), qPrintable(run.err));
    const QStringList pieces = files_in(out, "radio_part*.ogg");
    QCOMPARE(pieces.size(), 6);
    // Re-encoded, the pieces hold every sample of both songs; a copied Vorbis piece's first
    // packet only primes the decoder.
    if (!mode.isEmpty()) {
        qint64 samples = 0;
        for (const QString &piece : pieces)
            samples += decoded_samples(out + '/' + piece);
        QCOMPARE(samples, song_samples);
    }
    const CliRun verify = run_cli({"verify", source, out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
}

void TestCli::an_ogg_with_pictures_splits_as_video()
{
    // The extension says sound; the streams say Theora pictures with Vorbis sound.
    const QString source = dir.filePath("theora.ogg");
    QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                            "sine=duration=6", "-c:v", "libtheora", "-q:v", "6", "-g", "25", "-c:a", "libvorbis"},
                           source));
    const QString out = dir.filePath("ogg pieces");
    const CliRun run = run_cli({"split", "--every", "2", "--manifest", "-o", out, source});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList pieces = files_in(out, "theora_part*.ogg");
    QCOMPARE(pieces.size(), 3);
    int frames = 0;
    for (const QString &piece : pieces)
        frames += std::max(0, video_frames(out + '/' + piece));
    // Six seconds at 25 fps. Treating the file as sound because of its extension would lose the
    // pictures, and the field checked at the end confirms that verify, too, compared by video
    // frames.
    QCOMPARE(frames, 150);
    const CliRun verify = run_cli({"verify", "--json", out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out));
    QCOMPARE(verify.json()["results"][0]["by"].toString(), "video");
}

void TestCli::verify_finds_an_overlapping_piece()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("overlap");
    const CliRun run = run_cli({"split", "--parts", "3", "--manifest", "-o", out, clip});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(files_in(out, "camera_part*.mp4").size(), 3);

    // Piece 2 cut again by hand from two seconds earlier: it repeats the end of piece 1.
    const QString second = out + "/camera_part002.mp4";
    // Asks a plan with the same mode and clip for the times of piece 2, since the cuts lie on
    // keyframes and not on exact thirds. The replacement can then start earlier and still end
    // where the original did.
    const QJsonObject piece = run_cli({"plan", "--parts", "3", "--json", clip}).json()["files"][0]["pieces"][1].toObject();
    QVERIFY(QFile::remove(second));
    // The start moves back by 2 s and the length grows by 2 s, so the end stays put. With -ss
    // before the input and a plain copy, FFmpeg begins at a keyframe at or before the time asked
    // for, so at least about 60 frames are repeated.
    QVERIFY(generate_media({"-ss", QString::number(piece["start"].toDouble() - 2.0), "-i", clip, "-t",
                            QString::number(piece["length"].toDouble() + 2.0), "-c", "copy"},
                           second));
    const CliRun verify = run_cli({"verify", "--json", out + "/camera_manifest.json"});
    QCOMPARE(verify.status, 1);
    const QJsonObject result = verify.json()["results"][0].toObject();
    QVERIFY(!result["ok"].toBool());
    // The first entry is the join between pieces 1 and 2, and a negative number means repeated
    // frames. Asking for less than -1 makes sure that the overlap itself is found and not a
    // rounding of one frame.
    QVERIFY(result["joins"][0]["frames_gap"].toInt() < -1);
    QVERIFY(!result["problems"].toArray().isEmpty());

    // The folder check has to fail as well. It would be of little use if it took its expected
    // spans from the changed piece and then found that piece to agree with them.
    const CliRun by_folder = run_cli({"verify", clip, out});
    QCOMPARE(by_folder.status, 1);
}

void TestCli::a_broken_file_fails_the_run()
{
    REQUIRE_FFMPEG();
    const QString broken = dir.filePath("broken.mp4");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    // The good clip stands between a file of meaningless bytes and one that does not exist. The
    // plan for it must still be printed, while the status of the whole run becomes 1: one bad file
    // is reported but does not stop the others.
    const CliRun plan = run_cli({"plan", "--every", "10", broken, clip, dir.filePath("missing.mp4")});
    QCOMPARE(plan.status, 1);
    QVERIFY(plan.out.contains(QStringLiteral("跳过")));
    QVERIFY(plan.err.contains(QStringLiteral("找不到这个文件")));
    QVERIFY(plan.out.contains(QStringLiteral("camera_part001.mp4")));
}

// FFmpeg's self-check and the first read of the file go side by side, and nothing is read
// twice: a short clip costs the self-check, one listing, the cut and one reading back.
void TestCli::a_short_clip_is_read_once()
{
    REQUIRE_FFMPEG();
    const QString calls = dir.filePath("short clip calls");
    const QString ffmpeg = dir.filePath("logging-ffmpeg");
    // The wrapper adds its arguments as one line to a log and then becomes the real FFmpeg through
    // exec, with the arguments unchanged. The program sees a normal FFmpeg under the same process
    // id, and the test can count afterwards how often and for what it was started.
    QVERIFY(write_program(ffmpeg, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(calls, real_ffmpeg())));

    const CliRun split = run_cli({"split", "--every", "10", "--ffmpeg", ffmpeg, "-o", dir.filePath("read once"), clip});
    QCOMPARE(split.status, 0);
    QFile file(calls);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList runs = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const auto count = [&](const QString &part) {
        return std::count_if(runs.begin(), runs.end(), [&](const QString &run) { return run.contains(part); });
    };
    QCOMPARE(count("-version"), 1);
    QCOMPARE(count("-i " + clip), 2); // the listing with the probe, and the cut
    QCOMPARE(count("-f segment"), 1);
    // Four starts in all. The clip itself is an input in two of them; reading back goes to the
    // written pieces and so does not count there. A new check that starts FFmpeg once more fails
    // here, and the message lists the calls.
    QVERIFY2(runs.size() == 4, qPrintable(runs.join('\n')));
}

void TestCli::a_system_folder_is_refused_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("plan") << "plan";
    QTest::newRow("split") << "split";
}

void TestCli::a_system_folder_is_refused()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, command);
    // The command line is well formed, so the status is 1 and not the 2 of a usage error. Plan
    // must refuse the folder as well, although it would not write there, so that the user learns
    // of it before the split.
    const CliRun run = run_cli({command, "--every", "10", "-o", "/usr/xiujian-test", clip});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("系统目录")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists("/usr/xiujian-test"));
}

void TestCli::detect_prints_the_cut_times()
{
    REQUIRE_FFMPEG();
    const QString cuts = dir.filePath("cuts.mp4");
    QVERIFY(make_cut_video(cuts));
    const CliRun run = run_cli({"detect", "--scenes", "adaptive", cuts});
    QCOMPARE(run.status, 0);
    // Standard output holds the bare times, one to a line, so that another program can read them;
    // notes belong on standard error. Half a second of tolerance keeps the test independent of the
    // exact frame the detection picks.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QList<double> expected = {3.0, 8.0, 11.0};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(std::abs(lines.at(i).toDouble() - expected.at(i)) <= 0.5, qPrintable(run.out));

    // Here a path follows --scenes directly. It has to be taken as the file, and the sensitivity
    // falls back to medium.
    const CliRun json = run_cli({"detect", "--json", "--scenes", cuts});
    QCOMPARE(json.status, 0);
    QCOMPARE(json.json()["sensitivity"].toString(), QStringLiteral("medium"));
    QVERIFY(!json.json()["files"][0]["cuts"].toArray().isEmpty());
}

// The RGB samples of the first picture FFmpeg makes of `input` through `filter`.
QByteArray rgb_picture(const QString &input, const QString &filter)
{
    QProcess ffmpeg;
    // FFmpeg reads keys from its standard input while it works. The null device keeps it from
    // taking input meant for the process that runs the tests.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    // Raw rgb24 has three bytes for each pixel and no header, so a 160 x 90 picture is 43,200
    // bytes and two pictures of one size can be compared byte by byte.
    ffmpeg.start(real_ffmpeg(), {"-v", "error", "-i", input, "-vf", filter, "-frames:v", "1", "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    return ffmpeg.readAllStandardOutput();
}

void TestCli::detect_draws_the_cuts_as_a_sheet()
{
    REQUIRE_FFMPEG();
    const QString cuts = dir.filePath("sheet-cuts.mp4");
    QVERIFY(make_cut_video(cuts));
    const QString sheet = dir.filePath("cuts.png");
    const CliRun run = run_cli({"detect", "--scenes", "adaptive", "--sheet", sheet, cuts});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("切点图已写到")), qPrintable(run.err));
    QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts).size(), 3);
    // Three rows of 160 x 90 pairs with 4 pixels around each, and the text columns.
    QCOMPARE(ffprobe({"-show_entries", "stream=width,height", "-of", "csv=p=0", sheet}), QStringLiteral("560,286"));

    // The first row holds FFmpeg's own frames either side of the cut at 3 s (frames 74 and 75).
    const auto frame = [&](int number) {
        return rgb_picture(cuts, QStringLiteral("select=eq(n\\,%1),scale=160:-2:flags=area,format=yuv420p").arg(number));
    };
    // The crop takes the left picture of the first row at x = 4 and the next line the right one at
    // x = 164, which is 4 + 160. A change to the sheet's margins or picture size has to be
    // followed here.
    const QByteArray before = rgb_picture(sheet, QStringLiteral("crop=160:90:4:4"));
    const QByteArray after = rgb_picture(sheet, QStringLiteral("crop=160:90:164:4"));
    QVERIFY2(mean_sample_difference(before, frame(74)) < 1.0, qPrintable(QString::number(mean_sample_difference(before, frame(74)))));
    QVERIFY2(mean_sample_difference(after, frame(75)) < 1.0, qPrintable(QString::number(mean_sample_difference(after, frame(75)))));
    // Shows that the measure can tell the two sides of the cut apart. Without it, the two checks
    // before would also pass for pictures that all look alike.
    QVERIFY(mean_sample_difference(before, frame(75)) > 10.0);
}

void TestCli::a_sheet_replaces_nothing()
{
    REQUIRE_FFMPEG();
    const QString source = dir.filePath("sheet-source.mp4");
    QVERIFY(make_scene_video(source, 2, 2.0));
    // The inner block ends the life of the QFile, which closes it and writes its buffer out, so
    // the text is on the disk before the program looks at the path.
    const QString taken = dir.filePath("taken.png");
    {
        QFile file(taken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    CliRun run = run_cli({"detect", "--sheet", taken, source});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("不替换")), qPrintable(run.err));
    QCOMPARE(read_text(taken), QStringLiteral("mine"));

    // One sheet is one file's: several files are refused before anything runs.
    const QString other = dir.filePath("sheet-other.mp4");
    QVERIFY(QFile::copy(source, other));
    run = run_cli({"detect", "--sheet", dir.filePath("two.png"), source, other});
    QCOMPARE(run.status, 1);
    QVERIFY(!QFileInfo::exists(dir.filePath("two.png")));

    // A file without a cut has no rows: no sheet, and the run says so.
    const QString still = dir.filePath("still.mp4");
    QVERIFY(make_video(still, 4));
    run = run_cli({"detect", "--sheet", dir.filePath("none.png"), still});
    // A film without cuts is a valid result and ends with 0, unlike the taken name and the two
    // files above, which end with 1.
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("切点图没有写出（没有切点）")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(dir.filePath("none.png")));
}

// Both signals must end in the same orderly stop with status 130, although SIGHUP and SIGINT have
// different numbers. A row for another signal needs the program to catch it first.
void TestCli::ctrl_c_keeps_finished_pieces_and_removes_the_one_at_work_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("the terminal closed") << SIGHUP;
}

void TestCli::ctrl_c_keeps_finished_pieces_and_removes_the_one_at_work()
{
    REQUIRE_FFMPEG();
    QFETCH(int, signal);
    const QString source = long_source();
    QVERIFY(!source.isEmpty());
    // The signal's number keeps the folders of the two rows apart: stopped-2 for SIGINT and
    // stopped-1 for SIGHUP. Pieces of the first row left in a shared folder would satisfy the wait
    // below too early.
    const QString out = dir.filePath(QStringLiteral("stopped-%1").arg(signal));
    QProcess process;
    process.start(QStringLiteral(XIUJIAN_CLI), {"split", "--every", "30", "--exact", "--quality", "high", "-o", out, source});
    QVERIFY(process.waitForStarted());
    // Once the first piece is written the second is at work.
    QTRY_VERIFY_WITH_TIMEOUT(files_in(out, "long_part002.mp4").size() == 1, 240000);
    // Gives the encoder time to get well into its piece, so the signal arrives in the middle of
    // the work and not at a change between two pieces.
    QTest::qWait(500);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    // A normal end means that the program caught the signal and left by itself. Ended by the
    // signal's default action it would count as crashed, with no chance to remove the unfinished
    // file or print what was done.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("已停止")), qPrintable(err));
    QVERIFY(QString::fromUtf8(process.readAllStandardOutput()).contains(QStringLiteral("已取消")));
    const QStringList left = files_in(out, "long_part*.mp4");
    QVERIFY2(!left.contains("long_part003.mp4") && !left.contains("long_part004.mp4"), qPrintable(left.join(' ')));
    // Whatever stays under a final name must be a whole piece, 30 s at 25 fps. The loop does not
    // fix how many pieces are left, so it holds whether or not the one at work was finished just
    // before the signal.
    for (const QString &name : left)
        QCOMPARE(video_frames(out + '/' + name), 750);
}

void TestCli::a_reader_that_goes_away_does_not_end_the_run()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("unread");
    // `head` leaves after the first byte: every later line is written into a closed pipe.
    QProcess process;
    // In the script $0 is the program, $1 the output folder and $2 the clip, which saves quoting
    // the paths. Both streams go into the pipe, so both break when head leaves. PIPESTATUS gives
    // the program's own status, where the plain status of a pipeline is that of its last command.
    process.start(QStringLiteral("bash"), {"-c", R"("$0" split --every 2 --exact -o "$1" "$2" 2>&1 | head -c 1 >/dev/null;)"
                                                 R"( exit "${PIPESTATUS[0]}")",
                                           QStringLiteral(XIUJIAN_CLI), out, clip});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QDir(out).entryList({"camera_part*"}, QDir::Files).isEmpty());
    // The working files begin with a dot, so QDir::Hidden is needed to see them at all. An empty
    // list shows that each was renamed or removed although nobody was reading the output any more.
    QCOMPARE(QDir(out).entryList({".xiujian-*_part*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestCli::a_killed_cli_takes_its_ffmpeg_along()
{
    REQUIRE_FFMPEG();
    const QString source = long_source();
    QVERIFY(!source.isEmpty());
    const QString out = dir.filePath("killed");
    QProcess process;
    process.start(QStringLiteral(XIUJIAN_CLI), {"split", "--every", "60", "--exact", "--quality", "high", "-o", out, source});
    QVERIFY(process.waitForStarted());
    // The FFmpeg that cuts a piece names the output folder; so does the command line itself.
    const auto cutting_ffmpeg = [&] {
        // Searches by the output folder, which no other test uses, so an FFmpeg started elsewhere
        // is not picked up. The program itself carries the folder among its arguments and is taken
        // out of the list by its process id.
        QList<qint64> found = processes_marked(QFile::encodeName(out));
        found.removeAll(process.processId());
        return found;
    };
    QList<qint64> cutting;
    // Ends the FFmpeg processes found so far however the test is left. Without it a failed check
    // would leave an encoder working for a long time after the tests are over.
    const auto cleanup = qScopeGuard([&] {
        for (const qint64 pid : std::as_const(cutting))
            ::kill(pid_t(pid), SIGKILL);
    });
    // The assignment inside the condition is repeated until it finds something, so the list holds
    // the process ids of the moment before the kill. SIGKILL cannot be caught: the program gets no
    // chance to stop its child, and the end of FFmpeg has to be arranged beforehand.
    QTRY_VERIFY_WITH_TIMEOUT(!(cutting = cutting_ffmpeg()).isEmpty(), 120000);
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(10000));
    const auto running = [&] {
        return std::count_if(cutting.begin(), cutting.end(), [](qint64 pid) { return process_running(pid); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(running(), 0, 5000);
}

void TestCli::a_cut_on_its_planned_time_has_not_moved()
{
    REQUIRE_FFMPEG();
    // A keyframe every second: every cut of 7 s lands where it was planned.
    const QString source = dir.filePath("seconds.mp4");
    QVERIFY(make_video(source, 22, 25));
    const CliRun run = run_cli({"plan", "--every", "7", "--json", source});
    QCOMPARE(run.status, 0);
    const QJsonArray pieces = run.json()["files"][0]["pieces"].toArray();
    // The planned cuts are 7, 14 and 21 s, all on keyframes, and the last second makes the fourth
    // piece. The comparisons in the loop leave no room for a shift, so a time read back from the
    // file may not differ by a rounding from the one asked for.
    QCOMPARE(pieces.size(), 4);
    for (const QJsonValue &value : pieces) {
        const QJsonObject piece = value.toObject();
        QCOMPARE(piece["requested_end"].toDouble(), piece["end"].toDouble());
        QCOMPARE(piece["moved"].toDouble(), 0.0);
    }
}

void TestCli::pieces_replace_nothing_but_their_own()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("shared");
    QVERIFY(QDir().mkpath(out));
    QFile mine(out + "/camera_part001.mp4");
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("the user's own") > 0);
    mine.close();

    const CliRun first = run_cli({"split", "--every", "10", "-o", out, clip});
    QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
    QVERIFY2(first.err.contains(QStringLiteral("输出目录里已有同名的文件")), qPrintable(first.err));
    // One taken name moves the whole set: all three pieces are called "camera (2)", not just the
    // first. Pieces of one run thus keep a common name and can be found and sorted together.
    QCOMPARE(files_in(out, "camera (2)_part*.mp4").size(), 3);
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("the user's own"));
    mine.close();

    // The same source again rewrites its own pieces of the run before.
    const CliRun again = run_cli({"split", "--every", "10", "-o", out, clip});
    QVERIFY2(again.status == 0, qPrintable(again.out + again.err));
    QVERIFY(files_in(out, "camera (3)*").isEmpty());
    QCOMPARE(files_in(out, "camera (2)_part*.mp4").size(), 3);

    // Told not to overwrite, it keeps those too and names its pieces anew.
    const QDateTime earlier = QFileInfo(out + "/camera (2)_part001.mp4").lastModified();
    const CliRun kept = run_cli({"split", "--every", "10", "--no-overwrite", "-o", out, clip});
    QVERIFY2(kept.status == 0, qPrintable(kept.out + kept.err));
    QVERIFY2(kept.err.contains(QStringLiteral("按要求一个也不覆盖")), qPrintable(kept.err));
    // The third set stands beside the second, whose file time must be unchanged. Together with the
    // rewriting before it this shows that a set is replaced only when it belongs to the same
    // source and overwriting was not refused.
    QCOMPARE(files_in(out, "camera (3)_part*.mp4").size(), 3);
    QCOMPARE(QFileInfo(out + "/camera (2)_part001.mp4").lastModified(), earlier);
    for (const QString &name : files_in(out, "camera (3)_part*.mp4"))
        QVERIFY(QFile::remove(out + "/" + name));
    // The hidden file is the record of that run. It goes together with its pieces, so that the
    // name "camera (3)" is wholly free again for the next step.
    QVERIFY(QFile::remove(out + "/.xiujian-camera (3).json"));

    // Another source of the same name leaves them be.
    const QString other = dir.filePath("elsewhere/camera.mp4");
    QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
    QVERIFY(make_camera_clip(other, 12));
    const CliRun third = run_cli({"split", "--every", "10", "-o", out, other});
    QVERIFY2(third.status == 0, qPrintable(third.out + third.err));
    QCOMPARE(files_in(out, "camera (2)_part*.mp4").size(), 3);
    // The other camera.mp4 is 12 s long and makes two pieces by 10 s. They must take a new name,
    // because the same file name does not make it the same source; rewriting "camera (2)" would
    // destroy pieces of the first clip.
    QCOMPARE(files_in(out, "camera (3)_part*.mp4").size(), 2);
    QCOMPARE(QDir(out).entryList({".xiujian-*.mp4"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestCli::concurrent_runs_keep_each_others_pieces()
{
    REQUIRE_FFMPEG();
    const QString out = dir.filePath("two at once");
    const QStringList arguments{"split", "--every", "3", "--exact", "--json", "-o", out, clip};
    // The second run is made to start and end while the first is between its pieces: left to
    // the scheduler, the first sometimes ends before the second begins, and is then rightly
    // taken for an earlier run whose pieces the second may replace.
    QProcess first;
    first.start(QStringLiteral(XIUJIAN_CLI), arguments);
    QTRY_VERIFY_WITH_TIMEOUT(!files_in(out, "camera*.mp4").isEmpty(), 120000);
    ::kill(pid_t(first.processId()), SIGSTOP);
    // Lets the first run go on if a check fails while it is paused, since a stopped process would
    // not work on or end by itself. On the normal way the guard is dismissed and the signal sent
    // by hand, because the test has to wait for that run before it reaches its own end.
    auto resume = qScopeGuard([&] { ::kill(pid_t(first.processId()), SIGCONT); });
    QProcess second;
    second.start(QStringLiteral(XIUJIAN_CLI), arguments);
    QVERIFY(second.waitForFinished(300000));
    resume.dismiss();
    ::kill(pid_t(first.processId()), SIGCONT);
    QVERIFY(first.waitForFinished(300000));
    // A set keeps one entry for equal paths. Two runs of ten pieces, 30 s by 3 s, give 20 entries
    // only if no name was used twice; with one shared name there would be 19.
    QSet<QString> paths;
    for (QProcess *run : {&first, &second}) {
        QCOMPARE(run->exitCode(), 0);
        const QJsonObject result = QJsonDocument::fromJson(run->readAllStandardOutput()).object();
        for (const QJsonValue &piece : result["files"][0]["pieces"].toArray())
            paths.insert(piece["path"].toString());
    }
    // Every piece either reports is there, under a name of its own.
    QCOMPARE(paths.size(), 20);
    for (const QString &path : paths)
        QVERIFY2(QFileInfo(path).size() > 0, qPrintable(path));
}

void TestCli::pieces_keep_only_the_chosen_streams_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QString>("kind");
    QTest::newRow("MP4, video only, stream copy") << QString() << QStringList{"--video-only"} << "video";
    QTest::newRow("MP4, audio only, exact") << QString() << QStringList{"--audio-only", "--exact"} << "audio";
    QTest::newRow("MKV with subtitles, video only, exact") << "subtitled.mkv" << QStringList{"--video-only", "--exact"}
                                                           << "video";
    QTest::newRow("MKV with subtitles, audio only, stream copy") << "subtitled.mkv" << QStringList{"--audio-only"}
                                                                 << "audio";
}

void TestCli::pieces_keep_only_the_chosen_streams()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, source);
    QFETCH(QStringList, choice);
    QFETCH(QString, kind);
    if (source.isEmpty()) {
        // The if sets the full path first and then asks whether the file exists, so both rows with
        // subtitles share one source. Its three streams are mapped one by one, since FFmpeg's own
        // choice is not left to decide what the file holds.
        source = clip;
    } else if (source = dir.filePath(source); !QFileInfo::exists(source)) {
        const QString cues = dir.filePath("cues.srt");
        QFile srt(cues);
        QVERIFY(srt.open(QIODevice::WriteOnly));
        srt.write("1\n00:00:01,000 --> 00:00:04,000\nfirst\n\n2\n00:00:12,000 --> 00:00:15,000\nsecond\n");
        srt.close();
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=24", "-f", "lavfi", "-i",
                                "sine=duration=24", "-i", cues, "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264",
                                "-preset", "ultrafast", "-g", "25", "-c:a", "libvorbis", "-c:s", "srt"},
                               source));
        QCOMPARE(stream_kinds(source), (QStringList{"video", "audio", "subtitle"}));
    }
    const CliRun plan = run_cli(QStringList{"plan", "--every", "10", "--json"} + choice + QStringList{source});
    QCOMPARE(plan.status, 0);
    QCOMPARE(plan.json()["files"][0]["streams"].toString(), kind);

    const QString out = dir.filePath(QStringLiteral("only %1").arg(QTest::currentDataTag()));
    const CliRun run = run_cli(QStringList{"split", "--every", "10", "--manifest", "-o", out} + choice + QStringList{source});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList pieces = files_in(out, "*_part*");
    QCOMPARE(pieces.size(), 3);
    int frames = 0;
    double sound = 0;
    for (const QString &piece : pieces) {
        // Looks at the streams of the finished piece, so a subtitle or sound stream that came
        // along uninvited fails the row even if frames and lengths are right.
        QCOMPARE(stream_kinds(out + '/' + piece), QStringList{kind});
        frames += std::max(0, video_frames(out + '/' + piece));
        sound += sound_length(out + '/' + piece);
    }
    // A copy's plan sizes each piece by the packets of the kept streams, its container aside.
    if (!choice.contains("--exact")) {
        qint64 planned = 0;
        qint64 written = 0;
        for (const QJsonValue piece : plan.json()["files"][0]["pieces"].toArray())
            planned += qint64(piece["estimated_size"].toDouble());
        for (const QString &piece : pieces)
            written += QFileInfo(out + '/' + piece).size();
        // The estimate counts packets alone, so the files must be at least that large. They may be
        // larger by a tenth and 16 KiB for the container: 1,000,000 planned bytes allow up to
        // 1,116,384 written.
        QVERIFY2(planned <= written && written < planned * 1.1 + 16 * 1024,
                 qPrintable(QStringLiteral("planned %1 bytes, written %2").arg(planned).arg(written)));
    }
    // Nothing of the chosen kind lost or repeated.
    if (kind == QLatin1String("video"))
        QCOMPARE(frames, video_frames(source));
    else
        QVERIFY2(std::abs(sound - sound_length(source)) < 0.1, qPrintable(QString::number(sound)));
    // The manifest says which streams were kept, and the check holds the pieces to those.
    const CliRun verify = run_cli({"verify", "--json", out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out));
    QCOMPARE(verify.json()["results"][0]["by"].toString(), kind);
}

void TestCli::a_file_without_the_chosen_stream_is_skipped()
{
    REQUIRE_FFMPEG();
    const QString sound = dir.filePath("sound only.mp3");
    const QString silent = dir.filePath("silent.mp4");
    QVERIFY(make_audio(sound, 8));
    QVERIFY(make_video(silent, 8, 25, false));
    const QString out = dir.filePath("skipped streams");
    const CliRun video = run_cli({"split", "--every", "5", "--video-only", "-o", out, sound, clip});
    // The skipped sound file sets the status to 1, yet the clip named after it is split in full:
    // 30 s by 5 s makes the six pieces counted below.
    QCOMPARE(video.status, 1);
    QVERIFY2(video.err.contains(QStringLiteral("跳过 sound only.mp3：这个文件里没有视频画面")), qPrintable(video.err));
    QCOMPARE(files_in(out, "sound only*").size(), 0);
    QCOMPARE(files_in(out, "camera_part*.mp4").size(), 6);
    // Plan has to skip for the same reason as split, and its JSON must say so in a field of its
    // own, so that a caller does not have to read the text.
    const CliRun audio = run_cli({"plan", "--every", "5", "--audio-only", "--json", silent});
    QCOMPARE(audio.status, 1);
    const QJsonObject file = audio.json()["files"][0].toObject();
    QVERIFY(file["skipped"].toBool());
    QVERIFY(file["log"].toArray().at(0).toString().contains(QStringLiteral("没有声音")));
    // Subtitles alone: before, every piece was tried, twice, and failed.
    const QString subtitles = dir.filePath("lines.srt");
    QFile text(subtitles);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("1\n00:00:01,000 --> 00:00:02,000\nhello\n\n2\n00:00:05,000 --> 00:00:07,000\nbye\n");
    text.close();
    const CliRun neither = run_cli({"split", "--every", "2", "-o", out, subtitles});
    QCOMPARE(neither.status, 1);
    QVERIFY2(neither.err.contains(QStringLiteral("跳过 lines.srt：这个文件里没有画面也没有声音")), qPrintable(neither.err));
    QCOMPARE(files_in(out, "lines*").size(), 0);
}

void TestCli::chapters_are_listed_and_cut_on_their_frames()
{
    REQUIRE_FFMPEG();
    // Chapters at 7 s and 15.5 s of the 29.97 fps camera clip; both fall between two frames.
    const QString metadata = dir.filePath("chapters.txt");
    QFile text(metadata);
    QVERIFY(text.open(QIODevice::WriteOnly));
    // The third chapter has no title on purpose. Its piece must be named by its number alone, and
    // its title in the JSON must be empty instead of missing from the list.
    text.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=7000\ntitle=第一章\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=7000\nEND=15500\ntitle=Part: two\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=15500\nEND=30000\n");
    text.close();
    const QString source = dir.filePath("chaptered.mkv");
    // The inputs are numbered from 0, so -map 0 takes the streams of the clip and -map_chapters 1
    // the chapters of the text file. A plain copy keeps the clip's frames and keyframes as they
    // are.
    QVERIFY(generate_media({"-i", clip, "-i", metadata, "-map", "0", "-map_chapters", "1", "-c", "copy"}, source));

    const CliRun plan = run_cli({"plan", "--chapters", "--json", source, clip});
    QCOMPARE(plan.status, 1); // the clip has no chapters
    const QJsonArray files = plan.json()["files"].toArray();
    const QJsonArray chapters = files.at(0)["chapters"].toArray();
    QCOMPARE(chapters.size(), 3);
    QCOMPARE(chapters.at(0)["title"].toString(), QStringLiteral("第一章"));
    QCOMPARE(chapters.at(1)["title"].toString(), QStringLiteral("Part: two"));
    QCOMPARE(chapters.at(2)["title"].toString(), QString());
    QCOMPARE(files.at(0)["pieces"].toArray().size(), 3);
    QVERIFY(files.at(1)["skipped"].toBool());
    QVERIFY(files.at(1)["log"].toArray().at(0).toString().contains(QStringLiteral("没有章节")));
    const CliRun table = run_cli({"plan", "--chapters", source});
    QVERIFY2(table.out.contains(QStringLiteral("第一章")) && table.out.contains(QStringLiteral("15.500")),
             qPrintable(table.out));
    QVERIFY2(table.out.contains(QStringLiteral("章节开头不一定是关键帧")) && !table.out.contains(QStringLiteral("画面变化")),
             qPrintable(table.out));

    const QString out = dir.filePath("chapter pieces");
    const CliRun run = run_cli({"split", "--chapters", "--manifest", "-o", out, source});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Named after their chapters' titles, made fit for a file name.
    const QStringList pieces = files_in(out, "chaptered_*.mkv");
    // The colon of "Part: two" becomes an underscore and the space stays. The number in front
    // keeps the pieces in order however the titles would sort.
    QCOMPARE(pieces, QStringList({QStringLiteral("chaptered_01_第一章.mkv"), "chaptered_02_Part_ two.mkv", "chaptered_03.mkv"}));
    // Each piece starts on the first frame shown at or after its chapter's start.
    QProcess probe;
    // ffprobe lists the packets in the order they are stored, which B-frames make different from
    // the order they are shown in. The counting below does not mind, since it compares each time
    // for itself.
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                            source});
    QVERIFY(probe.waitForFinished(60000));
    QList<double> shown;
    for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        shown.append(line.toDouble());
    const auto before = [&](double seconds) {
        return int(std::count_if(shown.begin(), shown.end(), [&](double time) { return time < seconds; }));
    };
    // With a frame every 1001/30000 s, 7 s is 209.79 frames and 15.5 s is 464.54. From a first
    // frame at 0, 210 frames lie before the second chapter and 465 before the third, so the pieces
    // should hold 210, 255 and the rest.
    const QList<int> expected = {before(7.0), before(15.5) - before(7.0), int(shown.size()) - before(15.5)};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(video_frames(out + '/' + pieces.at(i)), expected.at(i));
    // Each holds its own chapter from its start, without its neighbours' edges of no length.
    const QStringList titles = {QStringLiteral("第一章"), "Part: two", ""};
    for (int i = 0; i < 3; ++i) {
        // Prints one line for each chapter in the piece, so a single line means that no neighbour
        // came along. The piece's own times count from 0, and ffprobe leaves the title field out
        // when there is none.
        const QStringList own = ffprobe({"-show_entries", "chapter=start_time:chapter_tags=title", "-of", "csv=p=0",
                                         out + '/' + pieces.at(i)})
                                    .split('\n');
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first(), titles.at(i).isEmpty() ? QStringLiteral("0.000000") : "0.000000," + titles.at(i));
    }
    const CliRun verify = run_cli({"verify", out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out));
}

void TestCli::pieces_hold_their_own_chapters_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("re-encoded") << QStringList{"--exact"};
    QTest::newRow("smart") << QStringList{"--smart"};
}

void TestCli::pieces_hold_their_own_chapters()
{
    REQUIRE_FFMPEG();
    QFETCH(QStringList, mode);
    // Chapters A, B, C of 4 s each, cut where they begin.
    const QString source = dir.filePath("abc.mkv");
    if (!QFileInfo::exists(source)) {
        const QString metadata = dir.filePath("abc.txt");
        QFile text(metadata);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=A\n[CHAPTER]\nTIMEBASE=1/1000\n"
                   "START=4000\nEND=8000\ntitle=B\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=8000\nEND=12000\ntitle=C\n");
        text.close();
        QVERIFY(generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=12", "-f", "lavfi", "-i",
                                "sine=duration=12", "-i", metadata, "-map", "0", "-map", "1", "-map_chapters", "2",
                                "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"},
                               source));
    }
    const QString out = dir.filePath(QStringLiteral("abc %1").arg(QTest::currentDataTag()));
    // Cutting by 4 s puts the cuts exactly on the chapter starts. This is where a rounding could
    // let a sliver of the neighbouring chapter into a piece.
    const CliRun run = run_cli(QStringList{"split", "--every", "4", "-o", out} + mode + QStringList{source});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList pieces = files_in(out, "abc_part*.mkv");
    QCOMPARE(pieces.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList own = ffprobe({"-show_entries", "chapter=start_time,end_time:chapter_tags=title", "-of",
                                         "csv=p=0", out + '/' + pieces.at(i)})
                                    .split('\n');
        QCOMPARE(own.size(), 1);
        const QStringList fields = own.first().split(',');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[0].toDouble(), 0.0);
        // The end may be off by 0.05 s, a little more than one frame of 0.04 s, while the start
        // must be exactly 0.
        QVERIFY2(std::abs(fields[1].toDouble() - 4.0) < 0.05, qPrintable(own.first()));
        QCOMPARE(fields[2], QString(QChar(u'A' + i)));
    }
}

void TestCli::pieces_named_by_a_template()
{
    REQUIRE_FFMPEG();
    const CliRun plan = run_cli({"plan", "--every", "10", "--json", "--name", "{n}_{start}", clip});
    QVERIFY2(plan.status == 0, qPrintable(plan.err));
    const QJsonArray planned = plan.json()["files"][0]["pieces"].toArray();
    QCOMPARE(planned.size(), 3);
    QCOMPARE(planned.at(0)["name"].toString(), "1_00-00-00.000.mp4");
    // The start in the name is that of the cut, not of the plan: the keyframe nearest to 10 s is
    // frame 300, at 300 x 1001/30000 = 10.010 s. The check stops after "00-00-1", so it holds for
    // cuts from 10 s up to 19 s.
    QVERIFY2(planned.at(1)["name"].toString().startsWith("2_00-00-1"), qPrintable(planned.at(1)["name"].toString()));

    const QString out = dir.filePath("named");
    // {n:03} fills the number with zeros to three digits, which gives camera_001 and so on. The
    // list is kept in a variable because the same command has to be run again below.
    const QStringList split = {"split", "--every", "10", "--manifest", "--name", "{stem}_{n:03}", "-o", out, clip};
    const CliRun first = run_cli(split);
    QVERIFY2(first.status == 0, qPrintable(first.err));
    const QStringList names = {"camera_001.mp4", "camera_002.mp4", "camera_003.mp4"};
    QCOMPARE(files_in(out, "*.mp4"), names);
    int frames = 0;
    for (const QString &name : names)
        frames += video_frames(out + '/' + name);
    QCOMPARE(frames, video_frames(clip));
    const CliRun verify = run_cli({"verify", out});
    QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
    QVERIFY2(verify.out.contains("camera_003.mp4"), qPrintable(verify.out));
    // Without the manifest, the record of the run finds the pieces that follow no pattern.
    QVERIFY(QFile::remove(out + "/camera_manifest.json"));
    const CliRun by_folder = run_cli({"verify", clip, out});
    QVERIFY2(by_folder.status == 0 && by_folder.out.contains("camera_003.mp4"), qPrintable(by_folder.out + by_folder.err));

    // The same source again rewrites its own pieces under the same names.
    const QDateTime earlier = QFileInfo(out + "/camera_001.mp4").lastModified();
    // Waits longer than a second, so that the new time of the file is later even on a file system
    // that stores whole seconds.
    QTest::qWait(1100);
    const CliRun again = run_cli(split);
    QVERIFY2(again.status == 0, qPrintable(again.err));
    QCOMPARE(files_in(out, "*.mp4"), names);
    QVERIFY(QFileInfo(out + "/camera_001.mp4").lastModified() > earlier);

    // Without {stem}, the pieces of a second file would take the first one's names: they are set apart.
    const QString copy = dir.filePath("copy.mp4");
    QVERIFY(QFile::copy(clip, copy));
    const QString shared = dir.filePath("named together");
    // Both files ask for the same three names in one folder. The program has to notice a clash
    // within its own batch, where nothing was there beforehand, and number the later file's
    // pieces.
    const CliRun both = run_cli({"split", "--every", "10", "--name", "第{n}段", "-o", shared, clip, copy});
    QVERIFY2(both.status == 0, qPrintable(both.err));
    QVERIFY2(both.err.contains(QStringLiteral("本批其他文件的片段，改名为「第1段 (2).mp4」")), qPrintable(both.err));
    QCOMPARE(files_in(shared, "*.mp4").size(), 6);
    for (int n = 1; n <= 3; ++n) {
        // The expected counts come from the pieces of the first run, which had the same cuts. A
        // piece overwritten halfway by the other file's would not match them.
        QCOMPARE(video_frames(shared + QStringLiteral("/第%1段.mp4").arg(n)), video_frames(out + '/' + names.at(n - 1)));
        QVERIFY(QFileInfo::exists(shared + QStringLiteral("/第%1段 (2).mp4").arg(n)));
    }
}

void TestCli::pauses_place_the_cuts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pictures");
    QTest::newRow("sound only") << "talk.m4a" << false;
    QTest::newRow("with pictures") << "lecture.mp4" << true;
}

void TestCli::pauses_place_the_cuts()
{
    REQUIRE_FFMPEG();
    QFETCH(QString, name);
    QFETCH(bool, pictures);
    const QString source = dir.filePath(name);
    QVERIFY(make_paused_talk(source, pictures));

    const CliRun plan = run_cli({"plan", "--silence", "--json", source});
    QVERIFY2(plan.status == 0, qPrintable(plan.err));
    // The cuts lie in the middle of the pauses from 3 to 4 s and from 8 to 9 s, and the last value
    // is the end of the file. They are compared without a tolerance, so the edges of a pause must
    // be found exactly enough to give these round numbers.
    QCOMPARE(planned_ends(plan), QList<double>({3.5, 8.5, 12}));
    QVERIFY2(plan.json()["files"][0]["log"].toArray().at(0).toString().contains(QStringLiteral("找到 2 个停顿")),
             qPrintable(plan.out));
    // --every 4: the cut at 4 s moves into the pause before it, the one at 8 s into the pause after.
    const CliRun moved = run_cli({"plan", "--every", "4", "--at-pauses", source});
    QVERIFY2(moved.status == 0, qPrintable(moved.err));
    QVERIFY2(moved.out.contains(QStringLiteral("4.00 → 3.50，8.00 → 8.50")), qPrintable(moved.out));
    // --every 6 reaches 1.5 s: both pauses are 2.5 s from the cut, which stays.
    const CliRun kept = run_cli({"plan", "--every", "6", "--at-pauses", "--json", source});
    QCOMPARE(planned_ends(kept), QList<double>({6, 12}));

    // The pieces read back: each cut falls inside its pause.
    for (const QStringList &mode : {QStringList{"--silence"}, QStringList{"--every", "4", "--at-pauses"}}) {
        const QString out = dir.filePath(name + " pauses " + mode.constFirst());
        const CliRun run = run_cli(QStringList{"split"} + mode + QStringList{"-o", out, source});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        const QString log = run.out + run.err;
        QVERIFY2(log.contains(QStringLiteral("按停顿分段")) && !log.contains(QStringLiteral("画面差异")), qPrintable(log));
        const QStringList pieces = files_in(out, "*_part*");
        QCOMPARE(pieces.size(), 3);
        // Adds up the lengths, so after the first piece the value is the first cut and after the
        // second piece the second cut. Sound is copied in whole packets and need not end exactly
        // at 3.5 s; it is enough that the cut stays within its pause, where nothing is heard.
        double cut = 0;
        for (int i = 0; i < 2; ++i) {
            cut += sound_length(out + '/' + pieces.at(i));
            QVERIFY2(cut > (i == 0 ? 3.0 : 8.0) && cut < (i == 0 ? 4.0 : 9.0), qPrintable(QString::number(cut)));
        }
        // 3.5 s at 25 fps is 87.5 frames, so the pictures numbered 0 to 87 start before the cut,
        // which makes 88.
        if (pictures) // 0 to 3.5 s at 25 fps: the frames at 0.00 to 3.48 s
            QCOMPARE(video_frames(out + '/' + pieces.at(0)), 88);
    }
}

void TestCli::a_file_without_pauses_is_skipped()
{
    REQUIRE_FFMPEG();
    const QString mute = dir.filePath("mute.mp4");
    const QString tone = dir.filePath("tone.mp3");
    QVERIFY(make_video(mute, 6, 25, false));
    QVERIFY(make_audio(tone, 6));
    const CliRun plan = run_cli({"plan", "--silence", "--json", mute, tone});
    QCOMPARE(plan.status, 1);
    const QJsonArray files = plan.json()["files"].toArray();
    QCOMPARE(files.size(), 2);
    // Both files are skipped, but with different reasons: one has no sound to search, the other
    // has sound without a break in it. The user needs to know which, because the first cannot be
    // cut by pauses at any threshold.
    QVERIFY(files.at(0)["skipped"].toBool() && files.at(1)["skipped"].toBool());
    QCOMPARE(files.at(0)["log"].toArray().at(0).toString(),
             QStringLiteral("跳过 mute.mp4：这个文件里没有声音，找不到停顿（可以改用 --every 或 --parts）"));
    QVERIFY(files.at(1)["log"].toArray().at(0).toString().startsWith(QStringLiteral("跳过 tone.mp3：这个文件里没有停顿")));
    // FFmpeg that cannot read the file is a failure with its reason, not a file without pauses.
    const QString broken = dir.filePath("broken talk.m4a");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const CliRun failed = run_cli({"split", "--silence", "-o", dir.filePath("no pieces"), broken});
    QCOMPARE(failed.status, 1);
    QVERIFY2(failed.err.contains(QStringLiteral("找停顿失败（ffmpeg 返回码 1")), qPrintable(failed.err));
}

// Makes a main function with a QCoreApplication, so the tests run without a display. The moc file
// is included after it because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
