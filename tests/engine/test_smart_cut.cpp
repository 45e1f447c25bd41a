/*
 * Checks how a piece is divided into a re-encoded head, a copied middle that starts on a keyframe,
 * and a re-encoded tail. The packets are made up by stream(), which lays out pictures in decode
 * order with or without B-frames and open GOPs, so the expected counts can be worked out by hand.
 * The planner sees only times and key flags; no media is read.
 */
#include "smart_cut.h"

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
        // An index into the packets in decode order. It is compared only when something is copied,
        // so the 0 in rows without a copy says nothing.
        QTest::addColumn<int>("copy_packet");

        // Keyframes every 60 frames (2 s); 300 frames in all. With B-frames the copy stops
        // after a P and the two B shown before it; a tail re-encodes the one or two B after.
        QTest::newRow("mid-GOP cuts, B-frames") << true << false << 0.0 << 1.5 << 7.5 << 15 << 163 << 2 << 60;
        QTest::newRow("cuts on keyframes") << true << false << 0.0 << 2.0 << 6.0 << 0 << 120 << 0 << 60;
        // The piece is frames 59 to 178. Frame 59 is the head, 60 to 177 are copied, and 178 is a
        // B that needs 179, which lies outside, so it is re-encoded.
        QTest::newRow("one frame before keyframes") << true << false << 0.0 << 59 / 30.0 << 179 / 30.0 << 1 << 118 << 1 << 60;
        QTest::newRow("one frame after keyframes") << true << false << 0.0 << 61 / 30.0 << 181 / 30.0 << 59 << 61 << 0 << 120;
        QTest::newRow("no B-frames: copied up to the end") << false << false << 0.0 << 1.5 << 7.5 << 15 << 165 << 0 << 60;
        QTest::newRow("no keyframe inside: whole") << true << false << 0.0 << 1.0 << 1.9 << 27 << 0 << 0 << 0;
        // Frames 45 to 74: 15 before the keyframe at 60, 13 copied up to the P at 72, then 73 and
        // 74 as the tail.
        QTest::newRow("one keyframe inside") << true << false << 0.0 << 1.5 << 2.5 << 15 << 13 << 2 << 60;
        QTest::newRow("to the end of the stream") << true << false << 0.0 << 7.5 << 10.0 << 15 << 60 << 0 << 240;
        // In an open GOP the pictures decoded after a later keyframe are shown before it, so no
        // copy can start there and all 180 frames are re-encoded.
        QTest::newRow("open GOP: no clean keyframe") << true << true << 0.0 << 1.5 << 7.5 << 180 << 0 << 0 << 0;
        // The first keyframe has no such pictures before it, so frames 0 to 42 can be copied.
        QTest::newRow("open GOP from the first keyframe") << true << true << 0.0 << 0.0 << 1.5 << 0 << 43 << 2 << 0;
        QTest::newRow("first frame at 0.5 s") << true << false << 0.5 << 2.0 << 8.0 << 15 << 163 << 2 << 60;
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
        const QList<SmartFrame> packets = stream({300, 60, b_frames, open_gop, first});
        const std::optional<SmartPiecePlan> plan = plan_smart_piece(packets, start, end);
        QVERIFY(plan);
        QCOMPARE(plan->head_frames(), head);
        QCOMPARE(plan->copied_frames(), copied);
        QCOMPARE(plan->tail_frames(), tail);
        QCOMPARE(plan->frames(), head + copied + tail);
        // The copy must start on a key packet, and its start time must be that packet's own.
        if (copied > 0) {
            QCOMPARE(plan->copy_packet, copy_packet);
            QVERIFY(packets.at(copy_packet).key);
            QCOMPARE(plan->copy_start_time, packets.at(copy_packet).pts);
        }
    }

    // Decode order differs from presentation order, yet each picture has one place.
    void presentation_order_from_decode_order()
    {
        // The decode order starts 0, 3, 1, 2, so the second packet is shown later than the third.
        const QList<SmartFrame> packets = stream({12, 6, true, false, 0.0});
        QVERIFY(packets.at(1).pts > packets.at(2).pts);
        const QList<double> times = presentation_times(packets);
        for (int n = 0; n < 12; ++n)
            QCOMPARE(times.at(n), n / 30.0);
        QCOMPARE(clean_key_times(packets), (QList<double>{0.0, 6 / 30.0}));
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
