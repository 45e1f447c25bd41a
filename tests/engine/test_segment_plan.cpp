/*
 * Checks the split planner by table: each _data slot fills rows of inputs and expected text, and
 * the slot it is named after runs once per row. Plans are compared as one short string from
 * plan_text, so a row shows the bounds and labels of a whole plan at once, and an empty string
 * means no pieces. The rows cover planning by mode, planning from scene cuts, the messages for an
 * empty plan, the message for a trim that swallows the file, and the merging of pieces that are
 * too short. The rows share no state, so one can be added or removed without touching the others.
 */
#include "segment_plan.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

// Qt Test keeps table cells by metatype, so these types must be declared before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(SplitParams)
Q_DECLARE_METATYPE(SplitMode)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// "h:0-5 5-15 t:280-300": every bound in its shortest exact form, labels other than body marked.
QString plan_text(const SegmentPlan &plan)
{
    QStringList pieces;
    for (const Segment &s : plan) {
        // Body pieces get no mark, so a label that turns from head or tail into body shows up as a
        // missing prefix.
        const QString prefix = s.label == PieceLabel::head   ? QStringLiteral("h:")
                               : s.label == PieceLabel::tail ? QStringLiteral("t:")
                                                             : QString();
        // The shortest form still reads back to the same double, so a rounding error in a bound is
        // visible: 0.8999999999999999 is not printed as 0.9.
        pieces << prefix + QString::number(s.start, 'g', QLocale::FloatingPointShortest) + '-'
                      + QString::number(s.end, 'g', QLocale::FloatingPointShortest);
    }
    return pieces.join(' ');
}

// A zero trim is not assigned and keeps the default of SplitParams; trims() below assigns both
// values, even zero or negative ones.
SplitParams manual(const QString &list, double head = 0, double tail = 0)
{
    SplitParams p;
    p.timestamps = list;
    if (head) p.trim_head = head;
    if (tail) p.trim_tail = tail;
    return p;
}

SplitParams trims(double head, double tail)
{
    SplitParams p;
    p.trim_head = head;
    p.trim_tail = tail;
    return p;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot whose name ends in _data is not a test itself; it supplies the rows for its partner.
class TestSegmentPlan : public QObject {
    Q_OBJECT

private slots:
    void mode_keys();
    void plans_data();
    void plans();
    void scene_plans_data();
    void scene_plans();
    void explanations_data();
    void explanations();
    void trims_that_cover_the_file_data();
    void trims_that_cover_the_file();
    void slivers_data();
    void slivers();
};

void TestSegmentPlan::mode_keys()
{
    // Each key must survive the way to a mode and back, so the two lookups cannot drift apart.
    const QStringList keys = {"duration", "equal", "manual", "size", "scene"};
    for (const QString &key : keys) {
        const std::optional<SplitMode> mode = split_mode_from_key(key);
        // QVERIFY2 leaves the slot on failure, so the optional is never dereferenced empty on the
        // next line.
        QVERIFY2(mode, qPrintable(key));
        QCOMPARE(split_mode_key(*mode), key);
    }
    // Any other text names no mode: a chapters split is the scene mode with chapter cuts.
    for (const char *other : {"slice", "", "Size", " size", "chapters"})
        QVERIFY2(!split_mode_from_key(QString::fromLatin1(other)), other);
}

void TestSegmentPlan::plans_data()
{
    // Cells are streamed in the order of these columns and must have exactly their types, which is
    // why durations are written 300.0 and bit rates 0LL.
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<double>("duration");
    QTest::addColumn<qint64>("bitrate");
    QTest::addColumn<SplitParams>("params");
    QTest::addColumn<QString>("expected");

    SplitParams p;
    // The list holds lengths, not positions: 10, 10+30=40 and 40+60=100 are the cuts, and the rest
    // of the file becomes the last piece.
    QTest::newRow("manual 10,30,60 on 300 s") << SplitMode::manual << 300.0 << 0LL << manual("10,30,60")
                                              << "0-10 10-40 40-100 100-300";
    // Lengths count from the end of the head trim: 5+10=15, 15+30=45, 45+60=105, then the rest up
    // to 300-20=280. Blanks around the numbers are ignored.
    QTest::newRow("manual with trims 5 and 20")
        << SplitMode::manual << 300.0 << 0LL << manual(" 10, 30 ,60 ", 5, 20)
        << "h:0-5 5-15 15-45 45-105 105-280 t:280-300";
    // The second length would end at 400, so it is cut at 250 and no further piece follows.
    QTest::newRow("manual length cut at the end") << SplitMode::manual << 250.0 << 0LL << manual("100,300")
                                                  << "0-100 100-250";
    // Entries that are empty, zero or negative are passed over and only 20 counts. An entry that
    // is no number, as in the rows below, empties the whole plan instead.
    QTest::newRow("manual skips empty, zero, negative") << SplitMode::manual << 60.0 << 0LL
                                                        << manual(",0,-5,20") << "0-20 20-60";
    QTest::newRow("manual two signs") << SplitMode::manual << 60.0 << 0LL << manual("10,+-5") << "";
    // Numbers may have an exponent or one leading plus: 1e1 is 10, and +5 puts the next cut at 15.
    QTest::newRow("manual exponent and plus sign") << SplitMode::manual << 60.0 << 0LL << manual("1e1,+5")
                                                   << "0-10 10-15 15-60";
    QTest::newRow("manual full-width comma") << SplitMode::manual << 60.0 << 0LL << manual("10，30") << "";
    QTest::newRow("manual word") << SplitMode::manual << 60.0 << 0LL << manual("10,abc") << "";
    QTest::newRow("manual only commas") << SplitMode::manual << 60.0 << 0LL << manual(" , ,") << "";
    QTest::newRow("manual empty") << SplitMode::manual << 60.0 << 0LL << manual("   ") << "";
    // The body would run from 20 to 60-50=10, so there is none. The head keeps its 20 s and the
    // tail starts where the head ends, not at 10.
    QTest::newRow("manual trims overlap") << SplitMode::manual << 60.0 << 0LL << manual("10", 20, 50)
                                          << "h:0-20 t:20-60";
    // The two trims are not treated alike: a head longer than the file leaves no plan, while a
    // tail longer than the file makes the whole file one tail piece.
    QTest::newRow("manual head past the end") << SplitMode::manual << 60.0 << 0LL << manual("10", 100) << "";
    QTest::newRow("manual tail only covers all") << SplitMode::manual << 60.0 << 0LL << manual("10", 0, 80)
                                                 << "t:0-60";
    QTest::newRow("manual zero duration") << SplitMode::manual << 0.0 << 0LL << manual("10") << "";

    p = {};
    // Fewer than two parts would be no split, so 1 is raised to 2.
    p.parts = 1;
    QTest::newRow("equal parts 1 becomes 2") << SplitMode::equal << 100.0 << 0LL << p << "0-50 50-100";
    QTest::newRow("equal default 4") << SplitMode::equal << 100.0 << 0LL << SplitParams() << "0-25 25-50 50-75 75-100";
    p = trims(10, 10);
    // The fraction is dropped: 4 parts of (100-10-10)/4=20 s between the trims.
    p.parts = 4.9;
    QTest::newRow("equal 4.9 parts with trims") << SplitMode::equal << 100.0 << 0LL << p
                                                << "h:0-10 10-30 30-50 50-70 70-90 t:90-100";
    p = {};
    // The last bound is the third multiple of the 0.3 step and is not replaced by the duration: 3
    // x 0.3 is 0.8999999999999999 in doubles.
    p.parts = 3;
    QTest::newRow("equal bounds by product") << SplitMode::equal << 0.9 << 0LL << p
                                             << "0-0.3 0.3-0.6 0.6-0.8999999999999999";

    p = {};
    // A piece cannot be shorter than one frame: 10/0.04=250 frames, so 251 parts become 250. The
    // expected text is the short form that plans() reads by pattern.
    p.parts = 251;
    p.frame_interval = 0.04;
    QTest::newRow("equal 251 parts of 250 frames: 250") << SplitMode::equal << 10.0 << 0LL << p
                                                        << QString("250 pieces of 0.04");
    // The frame interval is still set from the row above. 3 parts are well under the 22 whole
    // frames in 0.9 s, so the cap changes nothing.
    p.parts = 3;
    QTest::newRow("equal parts within the frames") << SplitMode::equal << 0.9 << 0LL << p
                                                   << "0-0.3 0.3-0.6 0.6-0.8999999999999999";
    p = trims(1, 1);
    // The cap counts frames of the body only: 1 s between the trims holds 1/0.25=4 frames, so 10
    // parts become 4.
    p.parts = 10;
    p.frame_interval = 0.25;
    QTest::newRow("equal capped within the trims") << SplitMode::equal << 3.0 << 0LL << p
                                                   << "h:0-1 1-1.25 1.25-1.5 1.5-1.75 1.75-2 t:2-3";

    p = {};
    p.segment_duration = 60;
    QTest::newRow("duration 60 on 150") << SplitMode::duration << 150.0 << 0LL << p << "0-60 60-120 120-150";
    // The planner keeps even a 0.04 s remainder as a piece; joining such pieces is left to
    // merge_slivers.
    QTest::newRow("duration short last piece") << SplitMode::duration << 120.04 << 0LL << p
                                               << "0-60 60-120 120-120.04";
    // 60+40 leaves no body, and the plan is a single head piece over the whole file.
    p = trims(60, 40);
    p.segment_duration = 60;
    QTest::newRow("duration trims cover all") << SplitMode::duration << 100.0 << 0LL << p << "h:0-100";
    p = {};
    p.segment_duration = 0;
    QTest::newRow("duration length 0") << SplitMode::duration << 100.0 << 0LL << p << "";
    QTest::newRow("duration default 30") << SplitMode::duration << 70.0 << 0LL << SplitParams() << "0-30 30-60 60-70";
    // A negative trim counts as zero, so no head piece appears.
    p = trims(-5, 0);
    p.segment_duration = 50;
    QTest::newRow("duration negative trim") << SplitMode::duration << 100.0 << 0LL << p << "0-50 50-100";

    p = {};
    // 200 MiB over 100 s is 2 MiB a second, so 50 MiB lasts 25 s.
    p.file_size = 200LL * 1024 * 1024;
    p.segment_size = 50;
    QTest::newRow("size from file size") << SplitMode::size << 100.0 << 0LL << p << "0-25 25-50 50-75 75-100";
    // Without a file size the bit rate decides: 8 x 1024 x 1024 bits are 1 MiB a second, so 50 MiB
    // lasts 50 s.
    p.file_size = std::nullopt;
    QTest::newRow("size from bit rate") << SplitMode::size << 100.0 << 8LL * 1024 * 1024 << p
                                        << "0-50 50-100";
    p = trims(5, 5);
    p = {};
    // The file holds 1 MiB a second. A quarter MiB of each 1 MiB piece goes to the overhead, which
    // leaves 0.75 MiB or 0.75 s of content; five such pieces reach 3.75 and the rest is 0.25 s.
    p.file_size = 4LL * 1024 * 1024;
    p.segment_size = 1;
    p.piece_overhead = 1024 * 1024 / 4;
    QTest::newRow("size counts each piece's header") << SplitMode::size << 4.0 << 0LL << p << "0-0.75 0.75-1.5 1.5-2.25 2.25-3 3-3.75 3.75-4";
    p = trims(5, 5);
    // With no file size and bit rate 0 the body cannot be divided and is left out, but the trim
    // pieces remain.
    QTest::newRow("size without any rate keeps trims") << SplitMode::size << 100.0 << 0LL << p
                                                       << "h:0-5 t:95-100";
    p = {};
    // A target that is not positive falls back to 100: at 1 MiB a second that is the full 100 s,
    // hence one piece.
    p.segment_size = -5;
    QTest::newRow("size target -5 counts as 100") << SplitMode::size << 100.0 << 8LL * 1024 * 1024 << p
                                                  << "0-100";
    QTest::newRow("negative duration") << SplitMode::equal << -1.0 << 0LL << SplitParams() << "";

    p = {};
    // Cuts may come unsorted. They are put in order and rounded to 12.34, 12.35 and 30; the 0.01 s
    // piece between the first two is dropped, which leaves a gap in the plan.
    p.cut_points = QList<double>{30, 12.344, 12.346};
    QTest::newRow("scene through the planner") << SplitMode::scene << 60.0 << 0LL << p << "0-12.34 12.35-30 30-60";
    QTest::newRow("scene without cut points") << SplitMode::scene << 60.0 << 0LL << SplitParams() << "";
}

void TestSegmentPlan::plans()
{
    QFETCH(SplitMode, mode);
    QFETCH(double, duration);
    QFETCH(qint64, bitrate);
    QFETCH(SplitParams, params);
    QFETCH(QString, expected);
    const SegmentPlan plan = calculate_segments(mode, duration, bitrate, params);
    // A long plan of equal pieces is described by its count and length.
    const auto uniform = QRegularExpression("^(\\d+) pieces of ([\\d.]+)$").match(expected);
    // plan_text never writes the words "pieces of", so an ordinary expected text cannot match here
    // by chance.
    if (uniform.hasMatch()) {
        // This check comes first because plan.last() below needs a plan that is not empty.
        QCOMPARE(plan.size(), uniform.captured(1).toInt());
        // The 1e-9 tolerance takes up the rounding of bounds such as 7 x 0.04.
        for (const Segment &segment : plan)
            QVERIFY(std::abs(segment.end - segment.start - uniform.captured(2).toDouble()) < 1e-9);
        QVERIFY(std::abs(plan.last().end - duration) < 1e-9);
        return;
    }
    QCOMPARE(plan_text(plan), expected);
}

void TestSegmentPlan::scene_plans_data()
{
    QTest::addColumn<QList<double>>("cuts");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("head");
    QTest::addColumn<double>("tail");
    QTest::addColumn<QString>("expected");

    // 12.344 and 12.346 round to 12.34 and 12.35, and the piece between them is too short to keep.
    QTest::newRow("short pair dropped") << QList<double>{12.344, 12.346, 30} << 60.0 << 0.0 << 0.0
                                        << "0-12.34 12.35-30 30-60";
    // The piece from the trim at 10 to the cut at 10.01 is dropped, so the body starts at 10.01
    // while the head still ends at 10.
    QTest::newRow("head trim") << QList<double>{10.01, 30} << 60.0 << 10.0 << 0.0
                               << "h:0-10 10.01-30 30-60";
    // The body ends at 60-10=50, so the cuts at 55 and 58 fall inside the tail and are ignored.
    QTest::newRow("tail trim, cuts outside dropped") << QList<double>{5, 55, 58} << 60.0 << 0.0 << 10.0
                                                      << "0-5 5-50 t:50-60";
    // Rounding goes by the value a double really holds: 2.675 is stored slightly below and gives
    // 2.67, 12.345 slightly above and gives 12.35.
    QTest::newRow("rounding half to even") << QList<double>{2.675, 12.345} << 20.0 << 0.0 << 0.0
                                           << "0-2.67 2.67-12.35 12.35-20";
    // The end of the file is rounded like a cut and may lie past the true duration, here by 0.004
    // s.
    QTest::newRow("last bound rounded") << QList<double>{} << 123.456 << 0.0 << 0.0 << "0-123.46";
    // Both pieces, 0-0.01 and 0.01-0.03, are too short, so no plan is left.
    QTest::newRow("too short source") << QList<double>{0.01} << 0.03 << 0.0 << 0.0 << "";
    // 6+6 exceeds the duration, so one head piece takes the whole file; its end stays exact, where
    // rounding would leave two decimals.
    QTest::newRow("trims cover all keep exact duration") << QList<double>{} << 10.005 << 6.0 << 6.0
                                                         << "h:0-10.005";
    QTest::newRow("negative trims clamp") << QList<double>{30} << 60.0 << -3.0 << -1.0 << "0-30 30-60";
}

void TestSegmentPlan::scene_plans()
{
    QFETCH(QList<double>, cuts);
    QFETCH(double, duration);
    QFETCH(double, head);
    QFETCH(double, tail);
    QFETCH(QString, expected);
    QCOMPARE(plan_text(build_scene_segments(cuts, duration, head, tail)), expected);
}

void TestSegmentPlan::explanations_data()
{
    QTest::addColumn<SplitMode>("mode");
    QTest::addColumn<SplitParams>("params");
    QTest::addColumn<double>("duration");
    QTest::addColumn<qint64>("bitrate");
    QTest::addColumn<QString>("expected");

    const QString unreadable = "读不出视频时长（文件可能损坏或格式特殊）";
    // Two reasons apply here, a blank list and no duration. The blank list is reported because it
    // is what the user can fill in.
    QTest::newRow("manual empty wins over duration") << SplitMode::manual << manual("  ") << 0.0 << 0LL
                                                     << "「手动时间点」是空的，请填写切点（例如 10,30,60）";
    QTest::newRow("manual absent") << SplitMode::manual << SplitParams() << 60.0 << 0LL
                                   << "「手动时间点」是空的，请填写切点（例如 10,30,60）";
    QTest::newRow("manual list, no duration") << SplitMode::manual << manual("10") << 0.0 << 0LL << unreadable;
    // The general message shows the duration with one decimal, the mode by its key and the bit
    // rate as given.
    QTest::newRow("manual full-width comma") << SplitMode::manual << manual("10，30") << 60.0 << 0LL
                                             << "参数不合理（时长 60.0 秒，模式 manual，码率 0）";
    QTest::newRow("size without rate") << SplitMode::size << SplitParams() << 100.0 << 0LL
                                       << "读不到这个文件的码率，无法按大小切；请改用「按时长」或「等分」";
    QTest::newRow("scene") << SplitMode::scene << SplitParams() << 0.03 << 0LL
                           << "没有检测到切点，请先点「检测场景切点」";
    // 12.25 is exact in binary, a true tie, and becomes 12.2 because the even digit wins.
    QTest::newRow("duration zero length, half to even")
        << SplitMode::duration << SplitParams() << 12.25 << 1500000LL
        << "参数不合理（时长 12.2 秒，模式 duration，码率 1500000）";
}

void TestSegmentPlan::trims_that_cover_the_file_data()
{
    QTest::addColumn<std::optional<double>>("head");
    QTest::addColumn<std::optional<double>>("tail");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("expected");
    // A bare std::nullopt would have a type of its own and not fit the column, so the empty cell
    // is a typed variable.
    const std::optional<double> none;
    // The message prints seconds without needless decimals: 100, but 59.5.
    QTest::newRow("tail longer than the file") << none << std::optional(100.0) << 59.5
                                               << "去片尾 100 秒不短于文件时长 59.5 秒，切下来就是整个文件；请把它改短";
    // A trim equal to the duration already counts as covering the file.
    QTest::newRow("head as long as the file") << std::optional(60.0) << none << 60.0
                                              << "去片头 60 秒不短于文件时长 60 秒，切下来就是整个文件；请把它改短";
    // Each trim is measured alone against the duration. 40 and 40 together exceed 60, yet neither
    // does so by itself, so there is no message.
    QTest::newRow("both shorter, together longer: one head piece as before")
        << std::optional(40.0) << std::optional(40.0) << 60.0 << QString();
    QTest::newRow("a tail shorter than the file") << none << std::optional(59.9) << 60.0 << QString();
    QTest::newRow("no trims") << none << none << 60.0 << QString();
}

void TestSegmentPlan::trims_that_cover_the_file()
{
    QFETCH(std::optional<double>, head);
    QFETCH(std::optional<double>, tail);
    QFETCH(double, duration);
    QFETCH(QString, expected);
    // No message and an empty expected text compare equal, so QString() in a row stands for no
    // result.
    QCOMPARE(trims_cover_the_file(head, tail, duration).value_or(QString()), expected);
}

void TestSegmentPlan::explanations()
{
    QFETCH(SplitMode, mode);
    QFETCH(SplitParams, params);
    QFETCH(double, duration);
    QFETCH(qint64, bitrate);
    QFETCH(QString, expected);
    QCOMPARE(explain_no_segments(mode, params, duration, bitrate), expected);
}

void TestSegmentPlan::slivers_data()
{
    QTest::addColumn<SegmentPlan>("plan");
    QTest::addColumn<double>("min_length");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("merged");

    constexpr PieceLabel head = PieceLabel::head, body = PieceLabel::body, tail = PieceLabel::tail;
    const Segment a{0, 3.24, body};
    const Segment b{3.24, 6.4796, body};
    const Segment sliver{6.4796, 6.48, body};
    // The last piece is 0.0004 s, under the 0.04 minimum, so the piece before it is stretched to
    // 6.48.
    QTest::newRow("size plan's last 0.0004 s") << SegmentPlan{a, b, sliver} << 0.04 << "0-3.24 3.24-6.48" << 1;
    // A piece as long as the minimum is kept; only shorter ones are merged. The next row raises
    // the minimum to 0.05 and the same piece goes.
    QTest::newRow("a remainder of one frame stays") << SegmentPlan{{0, 60, body}, {60, 120, body}, {120, 120.04, body}}
                                                    << 0.04 << "0-60 60-120 120-120.04" << 0;
    QTest::newRow("unknown frame: 0.05 s") << SegmentPlan{{0, 60, body}, {60, 120, body}, {120, 120.04, body}}
                                           << 0.05 << "0-60 60-120.04" << 1;
    // A first sliver has no piece before it, so the next one is extended back to 0. The result
    // carries the body label: the head mark goes with the sliver.
    QTest::newRow("a first sliver goes into the next") << SegmentPlan{{0, 0.01, head}, {0.01, 10, body}} << 0.05
                                                       << "0-10" << 1;
    QTest::newRow("a tail sliver keeps the body's label") << SegmentPlan{{0, 10, body}, {10, 10.02, tail}} << 0.05
                                                          << "0-10.02" << 1;
    // With no neighbour to join, even a piece under the minimum stays, so a plan never becomes
    // empty this way.
    QTest::newRow("a single piece is kept") << SegmentPlan{{0, 0.01, body}} << 0.05 << "0-0.01" << 0;
}

void TestSegmentPlan::slivers()
{
    QFETCH(SegmentPlan, plan);
    QFETCH(double, min_length);
    QFETCH(QString, expected);
    QFETCH(int, merged);
    // merge_slivers changes the plan in place and returns how many pieces it merged, so it must
    // run before the plan is printed. QFETCH made a local copy, and the table row stays as it was.
    QCOMPARE(merge_slivers(plan, min_length), merged);
    QCOMPARE(plan_text(plan), expected);
}

// A guiless main needs no display. The .moc include after it is required because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(TestSegmentPlan)
#include "test_segment_plan.moc"
