/*
 * Checks that a manifest survives the trip to JSON and back, and that a bad one is refused with
 * the right message. sample() supplies a manifest in memory for the writing side, while
 * valid_piece() and document_with() build JSON text by hand for the rejected rows. parse_manifest
 * returns nothing on failure and puts the reason in the error string. read_manifest adds the
 * folder the file lies in, which the text alone can't tell.
 */
#include "manifest.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The manifest's JSON form, what it refuses, and its file.
class TestManifest : public QObject {
    Q_OBJECT

private slots:
    void round_trip();
    void name_with_a_backslash();
    void rejected_data();
    void rejected();
    void file();
};

namespace {

Manifest sample()
{
    Manifest manifest;
    manifest.source_path = QStringLiteral("/片库/旅行 2024.mp4");
    // Too large for 32 bits, so a size squeezed through an int on the way would show up as a wrong
    // number.
    manifest.source_size = 5'000'000'000;
    manifest.source_duration = 8.0000004;
    // The shared border 10/3 has no finite decimal form and 8.0000004 has more than six decimals,
    // so both test the rounding. One piece is copied and the other re-encoded, to cover both
    // methods.
    manifest.pieces = {{QStringLiteral("旅行 2024_part001.mp4"), 0.0, 10.0 / 3, 1200, true},
                       {QStringLiteral("旅行 2024_part002.mp4"), 10.0 / 3, 8.0000004, 3400, false}};
    return manifest;
}

// rejected_data() edits this text by exact match, spacing included. If the wording here changes, a
// replace there may find nothing and leave a valid piece.
QByteArray valid_piece()
{
    return R"({"name":"a_part001.mp4","start":0,"end":1.5,"size":10,"method":"copy"})";
}

// The head holds complete fields without an outer brace or a trailing comma. Several pieces are
// passed as one string with commas between them.
QByteArray document_with(const QByteArray &head, const QByteArray &pieces)
{
    return "{" + head + R"(,"source":{"path":"/a.mp4","size":10,"duration":1.5},"pieces":[)" + pieces
           + "]}";
}

} // namespace

void TestManifest::round_trip()
{
    const QByteArray json = manifest_json(sample());
    // Six decimals, rounded once: no 3.3333333333333335 in the text.
    QVERIFY(json.contains("3.333333,") || json.contains("3.333333\n"));
    QVERIFY(!json.contains("3.3333333"));
    QVERIFY(json.contains(R"("format": "xiujian-manifest")"));
    QVERIFY(json.contains(R"("method": "reencode")"));

    QString error;
    const auto parsed = parse_manifest(json, &error);
    QVERIFY2(parsed, qPrintable(error));
    QCOMPARE(parsed->source_path, sample().source_path);
    QCOMPARE(parsed->source_size, 5'000'000'000);
    // 8.0000004 was written as 8.000000, so the value read back is the rounded one, not the
    // sample's.
    QCOMPARE(parsed->source_duration, 8.0);
    QCOMPARE(parsed->pieces.size(), 2);
    QCOMPARE(parsed->pieces[1].name, sample().pieces[1].name);
    QCOMPARE(parsed->pieces[1].start, 3.333333);
    QCOMPARE(parsed->pieces[1].end, 8.0);
    QCOMPARE(parsed->pieces[1].size, 3400);
    QVERIFY(parsed->pieces[0].copied);
    QVERIFY(!parsed->pieces[1].copied);
    // Text has no place on disk; the folder is filled in when a file is read.
    QVERIFY(parsed->folder.isEmpty());
    // Once rounded, a manifest writes the same text again.
    QCOMPARE(manifest_json(*parsed), json);
    // Every stream is the default and is not written; a choice of one kind is.
    QVERIFY(!json.contains("\"streams\""));
    QCOMPARE(parsed->streams, StreamChoice::all);
    for (const StreamChoice choice : {StreamChoice::video, StreamChoice::audio}) {
        Manifest chosen = sample();
        chosen.streams = choice;
        // The error argument may be left out.
        const auto back = parse_manifest(manifest_json(chosen));
        QVERIFY(back);
        QCOMPARE(back->streams, choice);
    }
}

void TestManifest::name_with_a_backslash()
{
    // A source named "a\b.mp4" on Linux gives pieces "a\b_part001.mp4": its own manifest
    // must read back. Where a backslash separates folders, it would leave the folder.
    Manifest manifest = sample();
    // In C++ source the doubled backslash is one character. The JSON writer has to escape it
    // again, and the parser must undo exactly that.
    manifest.source_path = QStringLiteral("/片库/a\\b.mp4");
    manifest.pieces[0].name = QStringLiteral("a\\b_part001.mp4");
    QString error;
    const auto parsed = parse_manifest(manifest_json(manifest), &error);
    // The expected result depends on the platform: the name is accepted where a backslash is an
    // ordinary character, and refused where it separates folders.
    QCOMPARE(parsed.has_value(), !platform::is_path_separator(QLatin1Char('\\')));
    if (parsed) {
        QCOMPARE(parsed->source_path, manifest.source_path);
        QCOMPARE(parsed->pieces[0].name, manifest.pieces[0].name);
    } else {
        QCOMPARE(error, QStringLiteral("清单里的片段 1 不完整"));
    }
}

void TestManifest::rejected_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    const QString not_ours = QStringLiteral("不是岫剪的清单文件");
    const QByteArray ours = R"("format":"xiujian-manifest","version":1)";
    // The text breaks off after the key. Broken JSON, a wrong top-level type and a foreign format
    // all give the same message.
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << not_ours;
    QTest::newRow("an array") << QByteArray("[1, 2]") << not_ours;
    QTest::newRow("another format") << document_with(R"("format":"other","version":1)", valid_piece()) << not_ours;
    QTest::newRow("no format") << document_with(R"("version":1)", valid_piece()) << not_ours;
    QTest::newRow("a later version") << document_with(R"("format":"xiujian-manifest","version":2)", valid_piece())
                                     << QStringLiteral("清单版本 2 读不了，只认得版本 1");
    // An unknown kind is refused; it does not fall back to the default of all streams.
    QTest::newRow("streams of an unknown kind")
        << document_with(R"("format":"xiujian-manifest","version":1,"streams":"subtitle")", valid_piece())
        << QStringLiteral("清单里的 streams 只能是 video 或 audio");
    QTest::newRow("no source") << QByteArray(R"({"format":"xiujian-manifest","version":1,"pieces":[]})")
                               << QStringLiteral("清单里的源文件信息不完整");
    // Each of these pieces differs from the valid one in a single field, so the row's name is the
    // only possible reason for its refusal.
    QByteArray unknown_method = valid_piece();
    unknown_method.replace("copy", "fast");
    QByteArray outside = valid_piece();
    outside.replace("a_part001.mp4", "../a_part001.mp4");
    QByteArray backwards = valid_piece();
    // The start becomes 2 while the end stays 1.5.
    backwards.replace("\"start\":0", "\"start\":2");
    QByteArray nameless = valid_piece();
    nameless.replace("\"name\"", "\"label\"");
    // The bad piece follows a good one, which shows that pieces are counted from 1 in messages and
    // that one bad piece refuses the whole manifest.
    const QString second = QStringLiteral("清单里的片段 2 不完整");
    QTest::newRow("unknown method") << document_with(ours, valid_piece() + "," + unknown_method) << second;
    QTest::newRow("piece outside the folder") << document_with(ours, valid_piece() + "," + outside) << second;
    QTest::newRow("end before start") << document_with(ours, valid_piece() + "," + backwards) << second;
    QTest::newRow("piece without a name") << document_with(ours, valid_piece() + "," + nameless) << second;
}

void TestManifest::rejected()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString found;
    QVERIFY(!parse_manifest(json, &found));
    QCOMPARE(found, error);
}

void TestManifest::file()
{
    QTemporaryDir dir;
    QCOMPARE(manifest_file_name(QStringLiteral("旅行")), QStringLiteral("旅行_manifest.json"));
    const QString path = dir.filePath(manifest_file_name(QStringLiteral("旅行")));
    QString error;
    QVERIFY2(write_manifest(path, sample(), &error), qPrintable(error));
    // The manifest must be the only file in the folder, so no temporary file may be left behind by
    // the write.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{manifest_file_name(QStringLiteral("旅行"))});

    // Read from another working folder by a relative path: the folder is still the file's own.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    const auto read = read_manifest(QDir(QDir::tempPath()).relativeFilePath(path), &error);
    QVERIFY2(read, qPrintable(error));
    // The path given was relative, but the folder comes back absolute, so it stays right if the
    // working folder changes later.
    QCOMPARE(read->folder, QDir(dir.path()).absolutePath());
    QCOMPARE(read->pieces.size(), 2);

    // A missing folder is reported as an error; writing does not create it.
    QVERIFY(!write_manifest(dir.filePath("missing/m.json"), sample(), &error));
    QVERIFY(error.startsWith(QStringLiteral("写不了清单文件")));
    QVERIFY(!read_manifest(dir.filePath("missing.json"), &error));
    QVERIFY(error.startsWith(QStringLiteral("读不了清单文件")));
    QFile broken(dir.filePath("broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("{}") == 2);
    // Closing flushes the two bytes to disk before they are read. "{}" is valid JSON without a
    // format, so the parser's own message must come through read_manifest.
    broken.close();
    QVERIFY(!read_manifest(broken.fileName(), &error));
    QCOMPARE(error, QStringLiteral("不是岫剪的清单文件"));
}

QTEST_GUILESS_MAIN(TestManifest)
#include "test_manifest.moc"
