/*
 * Checks how the pieces cut from one media file are named, from the single parts of a name up to
 * the list of names for a whole plan. Each test is a pair: the _data method declares columns and
 * fills rows, then the method without that ending runs once for each row and fetches the columns
 * by name and type. Template check, times and titles are tested alone first, and plan_names shows
 * them working together in plan_piece_names. The rows hold plain values, so no media file has to
 * be made.
 */
#include "piece_names.h"

#include <QTest>

namespace {

// Turns a list of bounds into adjoining pieces: {0, 2, 7} gives 0 to 2 and 2 to 7. All are
// labelled body; a caller that wants a head or tail changes the label afterwards.
SegmentPlan pieces(const QList<double> &bounds)
{
    SegmentPlan plan;
    // Starts at 1 because a piece needs the bound before it. An empty list or a single bound skips
    // the loop and gives an empty plan.
    for (qsizetype i = 1; i < bounds.size(); ++i)
        plan.append({bounds.at(i - 1), bounds.at(i), PieceLabel::body});
    return plan;
}

// Chapters at 0, 7 and 15.5 s of a 30 s file, the last one without a title.
const QList<Chapter> titled = {{0, 7, QStringLiteral("第一章")}, {7, 15.5, QStringLiteral("Part: two")}, {15.5, 30, {}}};

} // namespace

// Qt Test finds tests through the private slots and pairs x_data with x by name, so both must be
// renamed together. A helper declared as a slot here would be run as a test.
class TestPieceNames : public QObject {
    Q_OBJECT

private slots:
    void expand_data();
    void expand();
    void problems_data();
    void problems();
    void times_data();
    void times();
    void titles_data();
    void titles();
    void plan_names_data();
    void plan_names();
};

// Values must follow the order and the types of the columns. A plain string literal is stored as a
// QString, so it fits a QString column.
void TestPieceNames::expand_data()
{
    QTest::addColumn<QString>("name_template");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("chapter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stem and padded number") << "{stem}_{n:03}" << 7 << QString() << "clip_007";
    // {n:3} pads with zeros just as {n:03} does.
    QTest::newRow("width without the zero") << "{n:3}-{stem}" << 7 << QString() << "007-clip";
    // The width is a minimum: 1234 keeps its four digits in a width of 2, so large numbers are
    // never cut to the same name.
    QTest::newRow("a number wider than its width") << "{n:2}" << 1234 << QString() << "1234";
    QTest::newRow("bare number") << "片段{n}" << 12 << QString() << QStringLiteral("片段12");
    // 90.5 s is 1 min 30.5 s, and 3723.0625 s is 1 h 2 min 3.0625 s, whose half millisecond goes
    // to the even 062. Dashes stand where a clock time has colons, which a template may not
    // contain.
    QTest::newRow("start and end") << "{n}_{start}_{end}" << 2 << QString() << "2_00-01-30.500_01-02-03.062";
    QTest::newRow("chapter") << "{n}_{chapter}" << 1 << QStringLiteral("第一章") << QStringLiteral("1_第一章");
    // An empty chapter leaves its separator behind; expansion does not tidy the text around a
    // field.
    QTest::newRow("no chapter") << "{n}_{chapter}" << 3 << QString() << "3_";
}

void TestPieceNames::expand()
{
    QFETCH(QString, name_template);
    QFETCH(int, n);
    QFETCH(QString, chapter);
    QFETCH(QString, expected);
    // Expansion is tested on templates that the check accepts, so a row with a faulty template
    // stops here.
    QVERIFY(!name_template_problem(name_template));
    QCOMPARE(expand_name_template(name_template, {QStringLiteral("clip"), n, 90.5, 3723.0625, chapter}), expected);
}

// The problem column also decides whether a problem is expected at all: an empty text means the
// template must be accepted.
void TestPieceNames::problems_data()
{
    QTest::addColumn<QString>("name_template");
    QTest::addColumn<QString>("problem"); // a part of it; empty: none
    QTest::newRow("usable") << "{stem} - {n:02} {chapter}" << QString();
    QTest::newRow("empty") << "" << QStringLiteral("模板是空的");
    QTest::newRow("blank") << "  " << QStringLiteral("模板是空的");
    // Two pieces of one chapter share both stem and chapter title, so without {n} they would get
    // the same name.
    QTest::newRow("no number: every piece one name") << "{stem}_{chapter}" << QStringLiteral("要有 {n}");
    QTest::newRow("unknown field") << "{n}_{title}" << QStringLiteral("没有 {title} 这个字段");
    QTest::newRow("empty field") << "{n}{}" << QStringLiteral("没有 {} 这个字段");
    QTest::newRow("width of a text field") << "{stem:3}_{n}" << QStringLiteral("只有 {n} 能定宽度");
    QTest::newRow("width not a number") << "{n:x}" << QStringLiteral("只有 {n} 能定宽度");
    // A width of digits can still be refused: 010 gets the same message as the letter x, while 02
    // and 03 are accepted.
    QTest::newRow("width too wide") << "{n:010}" << QStringLiteral("只有 {n} 能定宽度");
    // The second brace opens before the first is closed, which counts as unpaired even though {n}
    // itself is complete.
    QTest::newRow("open brace") << "{stem_{n}" << QStringLiteral("不配对");
    QTest::newRow("unclosed") << "{n}_{stem" << QStringLiteral("不配对");
    QTest::newRow("close brace") << "{n}}" << QStringLiteral("不配对");
    QTest::newRow("a folder") << "sub/{n}" << QStringLiteral("不能有 / 或 \\");
    QTest::newRow("a Windows folder") << "sub\\{n}" << QStringLiteral("不能有 / 或 \\");
    // Two dots are refused inside a name too, not just as a whole path step.
    QTest::newRow("the folder above") << "a..{n}" << QStringLiteral("不能有 ..");
    QTest::newRow("hidden") << ".{n}" << QStringLiteral("不能以 . 开头");
    // The colon is refused because it is literal text of the template. A colon inside a chapter
    // title is replaced instead, as the titles rows show.
    QTest::newRow("a colon") << "{n}: {chapter}" << QStringLiteral("不允许的字符「:」");
    QTest::newRow("a question mark") << "{n}?" << QStringLiteral("不允许的字符「?」");
    // A tab cannot be shown usefully in a message, so the words for "control character" take its
    // place.
    QTest::newRow("a control character") << "{n}\t" << QStringLiteral("不允许的字符「控制字符」");
}

void TestPieceNames::problems()
{
    QFETCH(QString, name_template);
    QFETCH(QString, problem);
    const auto found = name_template_problem(name_template);
    // This comes before the text check because every string contains the empty string: a usable
    // template that is wrongly refused would pass the check below.
    QCOMPARE(found.has_value(), !problem.isEmpty());
    if (found)
        QVERIFY2(found->contains(problem), qPrintable(*found));
}

void TestPieceNames::times_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << "00-00-00.000";
    QTest::newRow("minutes") << 90.5 << "00-01-30.500";
    QTest::newRow("half a millisecond to even") << 3723.0625 << "01-02-03.062";
    // Rounding to 60000 ms comes before the split into minutes and seconds. Splitting first would
    // give 60.000 in the seconds place.
    QTest::newRow("carries into the minute") << 59.9996 << "00-01-00.000";
    // Hours run on past 24: 90000 / 3600 is 25, and no day is split off.
    QTest::newRow("past a day") << 90000.0 << "25-00-00.000";
    QTest::newRow("negative") << -1.0 << "00-00-00.000";
}

void TestPieceNames::times()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(file_name_time(seconds), expected);
}

void TestPieceNames::titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kept") << QStringLiteral("第一章 开始") << QStringLiteral("第一章 开始");
    QTest::newRow("colon") << "Part: two" << "Part_ two";
    QTest::newRow("separators") << "a/b\\c" << "a_b_c";
    // Each refused character becomes its own underscore; a run of them is not joined into one.
    QTest::newRow("all refused") << "<?>" << "___";
    QTest::newRow("ends trimmed") << " ..hidden. " << "hidden";
    // A title can come out empty, so code that joins it to a name has to handle that case.
    QTest::newRow("dots only") << "..." << "";
    QTest::newRow("forty characters") << QString(50, QChar(0x7ae0)) << QString(40, QChar(0x7ae0));
    // Each emoji takes two QChars. The expected text has 41 QChars but 40 characters, so the limit
    // counts whole characters and the cut never leaves half a pair.
    QTest::newRow("no pair split") << QString(39, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F3AC\U0001F3AC")
                                   << QString(39, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F3AC");
    // The 40th character is the space, so cutting leaves it at the end. Trimming must therefore
    // also follow the cut, which leaves 39 letters.
    QTest::newRow("cut then trimmed") << QString(39, QLatin1Char('a')) + QStringLiteral(" b") << QString(39, QLatin1Char('a'));
}

void TestPieceNames::titles()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(file_name_title(title), expected);
}

// An empty name_template selects the built-in names, whose form depends on the chapters and on the
// piece labels.
void TestPieceNames::plan_names_data()
{
    QTest::addColumn<QString>("name_template");
    QTest::addColumn<QList<Chapter>>("chapters");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<SegmentPlan>("plan");
    QTest::addColumn<QStringList>("expected");
    // Five pieces: a head from 0 to 2, three body pieces with inner bounds at 7 and 15.5, and a
    // tail from 28 to 30.
    SegmentPlan trimmed = pieces({0, 2, 7, 15.5, 28, 30});
    trimmed.first().label = PieceLabel::head;
    trimmed.last().label = PieceLabel::tail;
    const SegmentPlan at_chapters = pieces({0, 7, 15.5, 30});
    // The head has no number in its name but still uses up 1, so the first body piece is part002.
    QTest::newRow("as always") << QString() << QList<Chapter>() << QString() << trimmed
                               << QStringList{"clip_head.mp4", "clip_part002.mp4", "clip_part003.mp4", "clip_part004.mp4",
                                              "clip_tail.mp4"};
    QTest::newRow("as always, set apart") << QString() << QList<Chapter>() << " (2)" << pieces({0, 1})
                                          << QStringList{"clip (2)_part001.mp4"};
    // One usable title is enough to switch from part numbers to number and title. The untitled
    // third chapter gives clip_03 with no underscore left over.
    QTest::newRow("titled chapters") << QString() << titled << QString() << at_chapters
                                     << QStringList{QStringLiteral("clip_01_第一章.mp4"), "clip_02_Part_ two.mp4", "clip_03.mp4"};
    QTest::newRow("titled chapters, set apart") << QString() << titled << " (2)" << pieces({0, 7})
                                                << QStringList{QStringLiteral("clip (2)_01_第一章.mp4")};
    QTest::newRow("titled chapters and trims")
        << QString() << titled << QString() << trimmed
        << QStringList{"clip_head.mp4", QStringLiteral("clip_02_第一章.mp4"), "clip_03_Part_ two.mp4", "clip_04.mp4",
                       "clip_tail.mp4"};
    // A start rounded to hundredths, or moved to the next frame, stays in its chapter.
    QTest::newRow("a start just past the chapter's")
        << QString() << titled << QString() << pieces({0, 7.03, 15.49, 30})
        << QStringList{QStringLiteral("clip_01_第一章.mp4"), "clip_02_Part_ two.mp4", "clip_03.mp4"};
    // The title " ? " is trimmed to "?" and then becomes "_". That still counts as a title, so the
    // separator and the title give two underscores.
    QTest::newRow("a title of refused characters") << QString()
                                             << QList<Chapter>{{0, 7, {}}, {7, 15.5, QStringLiteral(" ? ")}}
                                             << QString() << pieces({0, 7, 15.5})
                                             << QStringList{"clip_01.mp4", "clip_02__.mp4"};
    // The title " . " trims to nothing, so no chapter has a usable title and the names fall back
    // to part numbers.
    QTest::newRow("untitled chapters") << QString() << QList<Chapter>{{0, 7, {}}, {7, 15.5, QStringLiteral(" . ")}}
                                       << QString() << pieces({0, 7, 15.5})
                                       << QStringList{"clip_part001.mp4", "clip_part002.mp4"};
    SegmentPlan hundred;
    QStringList hundred_names;
    for (int i = 0; i < 100; ++i) {
        hundred.append({i * 0.5, (i + 1) * 0.5, PieceLabel::body});
        // Piece i starts at i * 0.5 s, so i < 14 means before 7 s and i < 31 means before 15.5 s.
        // Later pieces, even those past the last chapter's end at 30 s, get no title.
        hundred_names << QStringLiteral("clip_%1%2.mp4").arg(i + 1, 3, 10, QLatin1Char('0')).arg(i < 14 ? QStringLiteral("_第一章") : i < 31 ? QStringLiteral("_Part_ two") : QString());
    }
    // The number's width grows with the count of pieces, from two digits to three at 100, which
    // keeps the names in order when sorted.
    QTest::newRow("a hundred pieces: three digits") << QString() << titled << QString() << hundred << hundred_names;
    // With a template the labels play no part: head and tail are numbered like the body pieces.
    QTest::newRow("template") << "{stem}_{n:03}" << QList<Chapter>() << QString() << trimmed
                              << QStringList{"clip_001.mp4", "clip_002.mp4", "clip_003.mp4", "clip_004.mp4", "clip_005.mp4"};
    QTest::newRow("template, set apart after the stem") << "{stem}_{n:03}" << QList<Chapter>() << " (2)" << pieces({0, 1})
                                                        << QStringList{"clip (2)_001.mp4"};
    // The suffix normally follows the stem. With no {stem} to follow it goes to the end, before
    // the extension, so it is not lost.
    QTest::newRow("template without the stem, set apart at the end") << "第{n}段" << QList<Chapter>() << " (2)"
                                                                      << pieces({0, 1})
                                                                      << QStringList{QStringLiteral("第1段 (2).mp4")};
    QTest::newRow("template with chapters") << "{n}_{chapter}_{start}" << titled << QString() << at_chapters
                                            << QStringList{QStringLiteral("1_第一章_00-00-00.000.mp4"),
                                                           "2_Part_ two_00-00-07.000.mp4", "3__00-00-15.500.mp4"};
}

void TestPieceNames::plan_names()
{
    QFETCH(QString, name_template);
    QFETCH(QList<Chapter>, chapters);
    QFETCH(QString, suffix);
    QFETCH(SegmentPlan, plan);
    QFETCH(QStringList, expected);
    // The extension is passed without its dot. Comparing whole lists checks the order and the
    // count as well as each name.
    QCOMPARE(plan_piece_names({name_template, chapters}, QStringLiteral("clip"), suffix, QStringLiteral("mp4"), plan),
             expected);
}

QTEST_GUILESS_MAIN(TestPieceNames)
#include "test_piece_names.moc"
