#include "smart_cut.h"
#include "ts_splice.h"

#include <QTest>

namespace {

// The tests fill this by position, so the order of the fields matters.
struct StreamShape {
    int frames = 300;
    int gop = 60;
    bool b_frames = true;
    bool open_gop = false; // the two pictures before each later keyframe are decoded after it
    double first = 0.0;    // the first picture's time
};

// Packets of a 30 fps stream in decode order: with B-frames, each P decoded before the two
// B shown ahead of it, as an encoder with two B-frames writes them.
QList<SmartFrame> stream(const StreamShape &shape)
{
    // Holds presentation numbers in decode order: a GOP starts 0, 3, 1, 2, 6, 4, 5.
    QList<int> order;
    for (int key = 0; key < shape.frames; key += shape.gop) {
        const int gop_end = std::min(key + shape.gop, shape.frames);
        order << key;
        for (int m = key + 1; m < gop_end; m += 3) {
            // The last group of a GOP can be short. In a GOP of 60 the group from 58 has its
            // anchor held at 59, so 59 is followed by 58 alone.
            const int anchor = shape.b_frames ? std::min(m + 2, gop_end - 1) : m;
            order << anchor;
            for (int b = m; b < anchor; ++b)
                order << b;
            // Together with the loop's step of 3 this moves on by one picture, so each becomes its
            // own anchor.
            if (!shape.b_frames)
                m -= 2;
        }
    }
    if (shape.open_gop) {
        for (int key = shape.gop; key < shape.frames; key += shape.gop) {
            order.removeOne(key - 1);
            order.removeOne(key - 2);
            const qsizetype at = order.indexOf(key) + 1;
            // Both go in at the same place, the later one first, so keyframe 60 is followed by 58
            // and then 59.
            order.insert(at, key - 1);
            order.insert(at, key - 2);
        }
    }
    QList<SmartFrame> packets;
    for (const int n : std::as_const(order))
        packets.append({shape.first + n / 30.0, n % shape.gop == 0});
    return packets;
}

// MPEG-TS bytes of one video PES (PID 0x100) holding `payload` after a PES header, split
// into TS packets behind a PAT-like packet of PID 0; `adaptation` stuffs the first video
// packet so that the payload starts that many bytes later.
QByteArray ts_of(const QByteArray &payload, int adaptation = 0)
{
    QByteArray ts;
    QByteArray other(188, char(0xff));
    other[0] = 0x47;
    other[1] = 0x40;
    other[2] = 0;
    other[3] = 0x10;
    ts += other;
    QByteArray pes = QByteArray::fromHex("000001e00000808005210001000100") + payload;
    bool first = true;
    while (!pes.isEmpty()) {
        QByteArray packet(4, 0);
        packet[0] = 0x47;
        packet[1] = char((first ? 0x40 : 0) | 0x01);
        packet[2] = 0x00;
        if (first && adaptation > 0) {
            packet[3] = 0x30;
            packet += char(adaptation - 1);
            packet += QByteArray(adaptation - 1, char(0xff));
        } else {
            packet[3] = 0x10;
        }
        const qsizetype room = 188 - packet.size();
        packet += pes.left(room);
        pes.remove(0, room);
        packet += QByteArray(188 - packet.size(), char(0xff));
        ts += packet;
        first = false;
    }
    return ts;
}

} // namespace

class TestSmartCut : public QObject {
    Q_OBJECT
private slots:
    void plan_data()
    {
        QTest::addColumn<bool>("b_frames");
        QTest::addColumn<bool>("open_gop");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("head");
        QTest::addColumn<int>("copied");
        QTest::addColumn<int>("tail");
        QTest::addColumn<int>("copy_packet");
        QTest::addColumn<bool>("open"); // a copy may start at an open GOP's keyframe
        QTest::addColumn<int>("leading");

        // Keyframes every 60 frames (2 s); 300 frames in all. With B-frames the copy stops
        // after a P and the two B shown before it; a tail re-encodes the one or two B after.
        QTest::newRow("mid-GOP cuts, B-frames") << true << false << 0.0 << 1.5 << 7.5 << 15 << 163 << 2 << 60 << false << 0;
        QTest::newRow("cuts on keyframes") << true << false << 0.0 << 2.0 << 6.0 << 0 << 120 << 0 << 60 << false << 0;
        QTest::newRow("one frame before keyframes") << true << false << 0.0 << 59 / 30.0 << 179 / 30.0 << 1 << 118 << 1 << 60 << false << 0;
        QTest::newRow("one frame after keyframes") << true << false << 0.0 << 61 / 30.0 << 181 / 30.0 << 59 << 61 << 0 << 120 << false << 0;
        QTest::newRow("no B-frames: copied up to the end") << false << false << 0.0 << 1.5 << 7.5 << 15 << 165 << 0 << 60 << false << 0;
        QTest::newRow("no keyframe inside: whole") << true << false << 0.0 << 1.0 << 1.9 << 27 << 0 << 0 << 0 << false << 0;
        QTest::newRow("one keyframe inside") << true << false << 0.0 << 1.5 << 2.5 << 15 << 13 << 2 << 60 << false << 0;
        QTest::newRow("to the end of the stream") << true << false << 0.0 << 7.5 << 10.0 << 15 << 60 << 0 << 240 << false << 0;
        QTest::newRow("open GOP: no clean keyframe") << true << true << 0.0 << 1.5 << 7.5 << 180 << 0 << 0 << 0 << false << 0;
        QTest::newRow("open GOP from the first keyframe") << true << true << 0.0 << 0.0 << 1.5 << 0 << 43 << 2 << 0 << false << 0;
        QTest::newRow("first frame at 0.5 s") << true << false << 0.5 << 2.0 << 8.0 << 15 << 163 << 2 << 60 << false << 0;
        // HEVC's CRA: the copy starts at the keyframe, its two leading pictures (decoded after
        // it, shown before it) are re-encoded in the head instead.
        QTest::newRow("open GOP copied from its keyframe") << true << true << 0.0 << 1.5 << 7.5 << 15 << 163 << 2 << 58 << true << 2;
        QTest::newRow("open GOP, cut on the keyframe") << true << true << 0.0 << 2.0 << 6.0 << 0 << 118 << 2 << 58 << true << 2;
        QTest::newRow("clean keyframes only, open allowed") << true << false << 0.0 << 1.5 << 7.5 << 15 << 163 << 2 << 60 << true << 0;
    }

    void plan()
    {
        QFETCH(bool, b_frames);
        QFETCH(bool, open_gop);
        QFETCH(double, first);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(int, head);
        QFETCH(int, copied);
        QFETCH(int, tail);
        QFETCH(int, copy_packet);
        QFETCH(bool, open);
        QFETCH(int, leading);
        const QList<SmartFrame> packets = stream({300, 60, b_frames, open_gop, first});
        const std::optional<SmartPiecePlan> plan = plan_smart_piece(packets, start, end, open);
        QVERIFY(plan);
        QCOMPARE(plan->head_frames(), head);
        QCOMPARE(plan->copied_frames(), copied);
        QCOMPARE(plan->tail_frames(), tail);
        QCOMPARE(plan->frames(), head + copied + tail);
        if (copied > 0) {
            QCOMPARE(plan->copy_packet, copy_packet);
            QVERIFY(packets.at(copy_packet).key);
            QCOMPARE(plan->copy_start_time, packets.at(copy_packet).pts);
            QCOMPARE(plan->leading, leading);
            // The copy's packets are the source's from the keyframe on, its leading ones left out,
            // each shown in the copied run.
            QCOMPARE(plan->copied_packet(0), copy_packet);
            for (int i = 1; i < copied; ++i) {
                QCOMPARE(plan->copied_packet(i), copy_packet + leading + i);
                QVERIFY(packets.at(plan->copied_packet(i)).pts >= plan->copy_start_time);
            }
        }
    }

    // Decode order differs from presentation order, yet each picture has one place.
    void presentation_order_from_decode_order()
    {
        const QList<SmartFrame> packets = stream({12, 6, true, false, 0.0});
        QVERIFY(packets.at(1).pts > packets.at(2).pts);
        const QList<double> times = presentation_times(packets);
        for (int n = 0; n < 12; ++n)
            QCOMPARE(times.at(n), n / 30.0);
        QCOMPARE(key_times(packets, false), (QList<double>{0.0, 6 / 30.0}));
    }

    // An HEVC copy that starts at a CRA is marked as a broken link: the header is found past
    // the access unit's delimiter and parameter sets, across TS packets.
    void broken_link_data()
    {
        QTest::addColumn<QByteArray>("units"); // the access unit, in Annex B
        QTest::addColumn<int>("adaptation");
        QTest::addColumn<bool>("cra");

        const QByteArray delimiter = QByteArray::fromHex("0000014601") + char(0x50);
        const QByteArray parameters = QByteArray::fromHex("000001400c01") + QByteArray(150, 'x');
        const QByteArray cra = QByteArray::fromHex("0000012a01af");
        QTest::newRow("CRA after its parameter sets") << delimiter + parameters + cra << 0 << true;
        QTest::newRow("its header in the second TS packet") << delimiter + parameters + cra << 30 << true;
        QTest::newRow("an IDR") << delimiter + QByteArray::fromHex("0000012801af") << 0 << false;
        QTest::newRow("a trailing picture") << delimiter + QByteArray::fromHex("0000010201af") << 0 << false;
    }

    void broken_link()
    {
        QFETCH(QByteArray, units);
        QFETCH(int, adaptation);
        QFETCH(bool, cra);
        const QByteArray ts = ts_of(units, adaptation);
        const std::optional<qsizetype> header = first_cra_header(ts);
        QCOMPARE(header.has_value(), cra);
        if (cra) {
            QCOMPARE((uchar(ts.at(*header)) >> 1) & 0x3f, 21);
            QCOMPARE(uchar(ts.at(*header + 1)), 0x01); // the second header byte follows
            QCOMPARE(uchar(as_broken_link(ts.at(*header))), 18 << 1);
        }
    }

    void nothing_in_the_piece()
    {
        // The default stream ends at 10 s, so a piece from 20 s holds no picture; there is no
        // plan, not an empty one.
        QVERIFY(!plan_smart_piece(stream({}), 20.0, 21.0));
        QVERIFY(!plan_smart_piece({}, 0.0, 1.0));
    }
};

QTEST_GUILESS_MAIN(TestSmartCut)
#include "test_smart_cut.moc"
