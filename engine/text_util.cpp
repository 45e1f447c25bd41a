/*
 * Turns numbers and bytes into text independent of the locale; round_decimals goes through
 * fixed_decimals, so a rounded value and its printed form agree.
 */
#include "text_util.h"

#include <QStringDecoder>
#include <array>
#include <charconv>

QString fixed_decimals(double value, int decimals)
{
    // The largest double has 309 digits before the point, so sign, point and 89 decimals still
    // fit.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

double round_decimals(double value, int decimals)
{
    const QByteArray text = fixed_decimals(value, decimals).toLatin1();
    double rounded = 0.0;
    std::from_chars(text.constData(), text.constData() + text.size(), rounded);
    return rounded;
}

QString left_chars(const QString &text, int count)
{
    qsizetype units = 0;
    for (int chars = 0; chars < count && units < text.size(); ++chars) {
        // A surrogate without its partner counts as one character.
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size()
                          && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

QString decode_utf8(const QByteArray &bytes)
{
    // Stateless, so a sequence cut off at the end is replaced, not held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}
