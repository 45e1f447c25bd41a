#pragma once

#include <QString>

// Fixed-decimal text of a number: the nearest decimal to the stored double,
// an exact half going to the even digit (1.25 -> "1.2"). Qt's own number
// formatting rounds halves away from zero, so it is not used for this.
QString fixed_decimals(double value, int decimals);

// The double nearest to `value` rounded to `decimals` places, by the rule above.
double round_decimals(double value, int decimals);

// The first `count` characters (code points) of `text`; a surrogate pair is never split.
QString left_chars(const QString &text, int count);

// The text as UTF-8 with every invalid sequence replaced by U+FFFD.
QString decode_utf8(const QByteArray &bytes);
