/*
 * Checks the number and text helpers at their edges: decimal rounding on ties and inexact doubles,
 * cutting text by characters, and decoding broken UTF-8. The two rounding tests are table-driven,
 * one for text output and one for double output, and share several inputs.
 */
#include "text_util.h"

#include <QTest>

class TestTextUtil : public QObject {
    Q_OBJECT

private slots:
    void fixed_data();
    void fixed();
    void rounding_data();
    void rounding();
    void left_chars_keeps_surrogate_pairs();
    void invalid_utf8_becomes_replacement();
};

void TestTextUtil::fixed_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    // 1.25 and 1.75 are exact in binary, so they are real ties and go to the even digit.
    QTest::newRow("half to even down") << 1.25 << 1 << "1.2";
    QTest::newRow("half to even up") << 1.75 << 1 << "1.8";
    // The double nearest to 2.675 lies slightly below it and the one nearest to 12.345 slightly
    // above, so neither is a tie.
    QTest::newRow("stored just below half") << 2.675 << 2 << "2.67";
    QTest::newRow("stored just above half") << 12.345 << 2 << "12.35";
    QTest::newRow("milliseconds") << 0.0625 << 3 << "0.062";
    QTest::newRow("no decimals") << 49.5 << 0 << "50";
    QTest::newRow("large") << 123456789.0 << 1 << "123456789.0";
}

void TestTextUtil::fixed()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(fixed_decimals(value, decimals), expected);
}

void TestTextUtil::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("expected");
    QTest::newRow("0.125") << 0.125 << 2 << 0.12;
    QTest::newRow("2.675") << 2.675 << 2 << 2.67;
    QTest::newRow("12.345") << 12.345 << 2 << 12.35;
    QTest::newRow("1.0005 to three") << 1.0005 << 3 << 1.0;
    QTest::newRow("123.456") << 123.456 << 2 << 123.46;
}

void TestTextUtil::rounding()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(double, expected);
    // QCOMPARE allows doubles a tiny relative difference, so the last bits need not match.
    QCOMPARE(round_decimals(value, decimals), expected);
}

void TestTextUtil::left_chars_keeps_surrogate_pairs()
{
    const QString text = QString::fromUtf8("a😀b😀c");
    // Each emoji takes two UTF-16 units, so two characters here are three units; a plain cut at
    // two would split the pair.
    QCOMPARE(left_chars(text, 2), QString::fromUtf8("a😀"));
    QCOMPARE(left_chars(text, 4), QString::fromUtf8("a😀b😀"));
    QCOMPARE(left_chars(text, 99), text);
    QCOMPARE(left_chars(QString::fromUtf8("中文字"), 2), QString::fromUtf8("中文"));
}

void TestTextUtil::invalid_utf8_becomes_replacement()
{
    // The 12 bytes end with the first two of a three-byte character that is never completed.
    const QString text = decode_utf8(QByteArray("ok \xff\xfe end \xe4\xb8", 12));
    QVERIFY(text.startsWith("ok "));
    QVERIFY(text.contains(QChar(0xFFFD)));
    QVERIFY(text.contains(" end "));
    QCOMPARE(decode_utf8("岫剪"), QString::fromUtf8("岫剪"));
}

QTEST_GUILESS_MAIN(TestTextUtil)
#include "test_text_util.moc"
