/*
 * Turns a plan of pieces into one file name per piece, in plan order. A user's template is cut
 * into literal and field tokens by a single parser, which serves both the check that reports a
 * problem to the user and the later expansion, so the two can't disagree on syntax. Without a
 * template, names come from chapter titles or from `piece_name`. Expansion has no way to report a
 * bad template, so `name_template_problem` has to pass it first.
 */
#include "piece_names.h"

#include "file_plan.h"
#include "text_util.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// One part of a template: text kept as written, or a field filled in for each piece.
struct Token {
    QString text;
    QString field; // empty: `text` as written
    int width = 0; // {n:03}: 3
};

// A new field must be added here, in the message of `read_field` and in the chain of
// `expand_name_template`, whose last branch treats whatever is left as the chapter.
const QStringList fields = {QStringLiteral("stem"), QStringLiteral("n"), QStringLiteral("start"),
                            QStringLiteral("end"), QStringLiteral("chapter")};

// A Windows file name refuses these, and every control character.
bool refused_in_file_name(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("<>:\"/\\|?*").contains(c);
}

// Returns the problem, or nothing once `token` is filled. `inside` is the text between the braces,
// such as "n:03".
std::optional<QString> read_field(const QString &inside, Token &token)
{
    const qsizetype colon = inside.indexOf(QLatin1Char(':'));
    // Without a colon the index is -1, and `left` then gives the whole string, so "stem" is its
    // own field name.
    token.field = inside.left(colon);
    if (!fields.contains(token.field))
        return QStringLiteral("模板里没有 {%1} 这个字段，可用的有 {stem}、{n}、{start}、{end}、{chapter}").arg(inside);
    if (colon < 0)
        return std::nullopt;
    // The leading zero is optional: "03" and "3" both give 3, while "0", "12" and an empty width
    // are refused.
    static const QRegularExpression width(QStringLiteral("^0?([1-9])$"));
    const QRegularExpressionMatch match = width.match(inside.mid(colon + 1));
    if (token.field != QLatin1String("n") || !match.hasMatch())
        return QStringLiteral("只有 {n} 能定宽度，写成 {n:03} 这样（1 到 9 位）：{%1}").arg(inside);
    token.width = match.captured(1).toInt();
    return std::nullopt;
}

std::optional<QString> check_text(const QString &text)
{
    // The loop below would refuse both separators too; testing them first gives the user the more
    // telling message.
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')))
        return QStringLiteral("模板里不能有 / 或 \\：片段只放在输出目录里");
    if (text.contains(QLatin1String("..")))
        return QStringLiteral("模板里不能有 ..");
    for (const QChar c : text) {
        if (refused_in_file_name(c))
            return QStringLiteral("模板里有 Windows 文件名不允许的字符「%1」").arg(c.unicode() < 0x20 ? QStringLiteral("控制字符") : QString(c));
    }
    return std::nullopt;
}

// The template in parts; `problem` says why it cannot be read when the list is empty.
QList<Token> tokens_of(const QString &name_template, QString *problem)
{
    QList<Token> tokens;
    qsizetype at = 0;
    const auto fail = [&](const QString &text) {
        *problem = text;
        return QList<Token>();
    };
    while (at < name_template.size()) {
        const qsizetype open = name_template.indexOf(QLatin1Char('{'), at);
        // A length of -1 takes the rest of the template when no brace follows.
        const QString text = name_template.mid(at, open < 0 ? -1 : open - at);
        // This text ends before the next "{", so a "}" in it closes nothing.
        if (text.contains(QLatin1Char('}')))
            return fail(QStringLiteral("模板里的 { 和 } 不配对"));
        if (const auto bad = check_text(text))
            return fail(*bad);
        if (!text.isEmpty())
            tokens.append({text, {}, 0});
        if (open < 0)
            break;
        const qsizetype close = name_template.indexOf(QLatin1Char('}'), open);
        const QString inside = name_template.mid(open + 1, close - open - 1);
        // "{a{n}" lands here: the first "}" closes the inner brace, leaving "a{n" as the inside.
        if (close < 0 || inside.contains(QLatin1Char('{')))
            return fail(QStringLiteral("模板里的 { 和 } 不配对"));
        Token token;
        if (const auto bad = read_field(inside, token))
            return fail(*bad);
        tokens.append(token);
        at = close + 1;
    }
    return tokens;
}

QList<Token> checked_tokens(const QString &name_template)
{
    // The problem is dropped: a template that can't be read gives no tokens, hence an empty name
    // and no stem.
    QString problem;
    return tokens_of(name_template, &problem);
}

} // namespace

std::optional<QString> name_template_problem(const QString &name_template)
{
    if (name_template.trimmed().isEmpty())
        return QStringLiteral("模板是空的");
    // Hidden names are this program's own: its working pieces and its records start with a dot.
    if (name_template.startsWith(QLatin1Char('.')))
        return QStringLiteral("模板不能以 . 开头（那样的文件是隐藏的）");
    // An empty token list alone doesn't mean failure; `problem` is what tells.
    QString problem;
    const QList<Token> tokens = tokens_of(name_template, &problem);
    if (!problem.isEmpty())
        return problem;
    if (std::none_of(tokens.begin(), tokens.end(), [](const Token &t) { return t.field == QLatin1String("n"); }))
        return QStringLiteral("模板里要有 {n}，不然同一个文件的片段会同名");
    return std::nullopt;
}

QString expand_name_template(const QString &name_template, const PieceFields &fields)
{
    QString name;
    for (const Token &token : checked_tokens(name_template)) {
        if (token.field.isEmpty())
            name += token.text;
        else if (token.field == QLatin1String("stem"))
            name += fields.stem;
        else if (token.field == QLatin1String("n"))
            name += QString::number(fields.n).rightJustified(token.width, QLatin1Char('0'));
        else if (token.field == QLatin1String("start"))
            name += file_name_time(fields.start);
        else if (token.field == QLatin1String("end"))
            name += file_name_time(fields.end);
        else
            name += fields.chapter;
    }
    return name;
}

bool name_template_has_stem(const QString &name_template)
{
    const QList<Token> tokens = checked_tokens(name_template);
    return std::any_of(tokens.begin(), tokens.end(), [](const Token &t) { return t.field == QLatin1String("stem"); });
}

QString file_name_time(double seconds)
{
    // Whole milliseconds first, so that 59.9996 s reads 00-01-00.000 and never 00-00-60.000.
    const qint64 millis = fixed_decimals(std::max(seconds, 0.0), 3).remove(QLatin1Char('.')).toLongLong();
    const auto two = [](qint64 value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); };
    // 90.5 s is 90500 ms: 0 hours, 1 minute and 30500 ms left, so "00-01-30.500". Hours above 99
    // simply take more digits.
    return two(millis / 3600000) + QLatin1Char('-') + two(millis % 3600000 / 60000) + QLatin1Char('-')
           + fixed_decimals(double(millis % 60000) / 1000.0, 3).rightJustified(6, QLatin1Char('0'));
}

QString file_name_title(const QString &title)
{
    QString safe = title;
    for (QChar &c : safe) {
        if (refused_in_file_name(c))
            c = QLatin1Char('_');
    }
    // A title of nothing but spaces and dots ends up empty, which callers take as no title.
    static const QRegularExpression ends(QStringLiteral("^[\\s.]+|[\\s.]+$"));
    safe.remove(ends);
    // Cut after trimming, and trim again: the cut may leave a space or a dot at the end.
    return left_chars(safe, 40).remove(ends);
}

QString chapter_title_at(const QList<Chapter> &chapters, double start)
{
    // A piece starts on its chapter's start rounded to hundredths, or a frame after it.
    constexpr double leeway = 0.05;
    QString title;
    // The last chapter that qualifies wins, so the list must ascend by start. With chapters at 0
    // and 10.004, a piece at 10.00 gets the second, as 10.004 is within 10.05.
    for (const Chapter &chapter : chapters) {
        if (chapter.start <= start + leeway)
            title = chapter.title;
    }
    return title;
}

QStringList plan_piece_names(const PieceNameRule &rule, const QString &stem, const QString &suffix,
                             const QString &ext, const SegmentPlan &plan)
{
    const QString dot_ext = QLatin1Char('.') + ext;
    // One usable title switches all body pieces to the numbered form; those without a title then
    // carry the number alone.
    const bool titled = std::any_of(rule.chapters.begin(), rule.chapters.end(),
                                    [](const Chapter &c) { return !file_name_title(c.title).isEmpty(); });
    // At least two digits, and more when the count needs them (100 pieces: 001 to 100), so that
    // names sort in piece order.
    const int width = std::max(2, int(QString::number(plan.size()).size()));
    const bool stem_in_template = name_template_has_stem(rule.name_template);
    QStringList names;
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const Segment &segment = plan.at(i);
        const int n = int(i) + 1;
        const QString title = file_name_title(chapter_title_at(rule.chapters, segment.start));
        if (!rule.name_template.isEmpty()) {
            // With stem "a" and suffix " (2)", "{stem}_{n}" gives "a (2)_1", while "{n}" gives "1
            // (2)": the suffix is added exactly once.
            const PieceFields fields{stem_in_template ? stem + suffix : stem, n, segment.start, segment.end, title};
            names << expand_name_template(rule.name_template, fields) + (stem_in_template ? QString() : suffix) + dot_ext;
        } else if (titled && segment.label == PieceLabel::body) {
            names << stem + suffix + QLatin1Char('_') + QString::number(n).rightJustified(width, QLatin1Char('0'))
                         + (title.isEmpty() ? QString() : QLatin1Char('_') + title) + dot_ext;
        } else {
            names << piece_name(stem + suffix, ext, segment, n);
        }
    }
    return names;
}
