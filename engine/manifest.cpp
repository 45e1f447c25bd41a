/*
 * Turns a Manifest into JSON text and back, checking what it reads field by field. write_manifest
 * goes through manifest_json and piece_json, read_manifest through parse_manifest and piece_of, so
 * both directions must agree on the keys and on words such as "copy" and "reencode". The first
 * problem found ends the parse with a message and no partial result. Only read_manifest fills in
 * `folder`; parse_manifest leaves it empty, as the text does not hold it.
 */
#include "manifest.h"

#include "platform/platform.h"
#include "text_util.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

namespace {

const QString format_name = QStringLiteral("xiujian-manifest");
// The parser accepts exactly this number, so raising it also shuts out the manifests already
// written.
constexpr int format_version = 1;

// Seconds to the microsecond, rounded by to_chars so that the text holds exactly six decimals.
double stored_time(double seconds)
{
    return round_decimals(seconds, 6);
}

QString not_ours()
{
    return QStringLiteral("不是岫剪的清单文件");
}

QJsonObject piece_json(const ManifestPiece &piece)
{
    // The cast to qint64 is needed where int64_t is long: QJsonValue takes int, double and qint64,
    // and a long would be ambiguous between them.
    return {{"name", piece.name},
            {"start", stored_time(piece.start)},
            {"end", stored_time(piece.end)},
            {"size", qint64(piece.size)},
            {"method", piece.copied ? QStringLiteral("copy") : QStringLiteral("reencode")}};
}

// A piece's name is a bare file name: the pieces lie beside the manifest, nowhere else.
// A backslash separates folders only on Windows; elsewhere it is a character of a name,
// and of the names of pieces cut from a file named so.
bool bare_name(const QString &name)
{
    // "." and ".." hold no separator but name folders, so they are refused by themselves. "/" is
    // refused whatever the platform calls a separator.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && std::none_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('/') || platform::is_path_separator(c); });
}

std::optional<ManifestPiece> piece_of(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const QString method = object.value("method").toString();
    ManifestPiece piece;
    piece.name = object.value("name").toString();
    // A missing or wrongly typed number becomes -1, which the check below refuses, so it cannot
    // pass for a real 0.
    piece.start = object.value("start").toDouble(-1);
    piece.end = object.value("end").toDouble(-1);
    piece.size = object.value("size").toInteger(-1);
    piece.copied = method == QLatin1String("copy");
    // `copied` is false for every word but "copy", so "reencode" is checked as well; otherwise a
    // misspelt method would pass as re-encoded. A piece whose end equals its start is accepted.
    if (!bare_name(piece.name) || piece.start < 0 || piece.end < piece.start || piece.size < 0
        || (!piece.copied && method != QLatin1String("reencode")))
        return std::nullopt;
    return piece;
}

// The caller has to name T, since no argument holds it. A null `error` just drops the text.
template <typename T>
std::optional<T> failed(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

} // namespace

QString manifest_file_name(const QString &stem)
{
    return stem + QStringLiteral("_manifest.json");
}

QByteArray manifest_json(const Manifest &manifest)
{
    QJsonArray pieces;
    for (const ManifestPiece &piece : manifest.pieces)
        pieces.append(piece_json(piece));
    const QJsonObject source = {{"path", manifest.source_path},
                                {"size", qint64(manifest.source_size)},
                                {"duration", stored_time(manifest.source_duration)}};
    QJsonObject root = {{"format", format_name}, {"version", format_version},
                        {"source", source}, {"pieces", pieces}};
    // Absent when the pieces keep every stream, as in every manifest written before the choice.
    if (manifest.streams != StreamChoice::all)
        root.insert("streams", manifest.streams == StreamChoice::video ? QStringLiteral("video") : QStringLiteral("audio"));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<Manifest> parse_manifest(const QByteArray &json, QString *error)
{
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
    // For broken text the document is null and object() is empty, so `root` can be taken before
    // the checks.
    const QJsonObject root = document.object();
    if (parse_error.error != QJsonParseError::NoError || !document.isObject()
        || root.value("format").toString() != format_name)
        return failed<Manifest>(error, not_ours());
    const QJsonValue version = root.value("version");
    // Checked before the other fields, whose meaning depends on it. A missing version, or one that
    // is no whole number, reads as -1 and is refused here too.
    if (version.toInt(-1) != format_version)
        return failed<Manifest>(error, QStringLiteral("清单版本 %1 读不了，只认得版本 %2")
                                           .arg(version.toVariant().toString())
                                           .arg(format_version));
    const QJsonObject source = root.value("source").toObject();
    Manifest manifest;
    manifest.source_path = source.value("path").toString();
    manifest.source_size = source.value("size").toInteger(-1);
    manifest.source_duration = source.value("duration").toDouble(-1);
    if (manifest.source_path.isEmpty() || manifest.source_size < 0 || manifest.source_duration < 0
        || !root.value("pieces").isArray())
        return failed<Manifest>(error, QStringLiteral("清单里的源文件信息不完整"));
    // A missing entry means "all", matching manifest_json, which leaves it out in that case; "all"
    // written out is accepted too.
    const QString streams = root.value("streams").toString(QStringLiteral("all"));
    if (streams == QLatin1String("video"))
        manifest.streams = StreamChoice::video;
    else if (streams == QLatin1String("audio"))
        manifest.streams = StreamChoice::audio;
    else if (streams != QLatin1String("all"))
        return failed<Manifest>(error, QStringLiteral("清单里的 streams 只能是 video 或 audio"));
    const QJsonArray pieces = root.value("pieces").toArray();
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto piece = piece_of(pieces.at(i));
        // Pieces are counted from 1 in the message, so index 0 is reported as piece 1.
        if (!piece)
            return failed<Manifest>(error, QStringLiteral("清单里的片段 %1 不完整").arg(i + 1));
        manifest.pieces.append(*piece);
    }
    return manifest;
}

bool write_manifest(const QString &path, const Manifest &manifest, QString *error)
{
    QSaveFile file(path);
    // The steps stop at the first failure, and errorString then tells its reason. Only commit()
    // replaces the file at `path`, so an earlier failure leaves an existing manifest as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(manifest_json(manifest)) >= 0 && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("写不了清单文件 %1：%2").arg(path, file.errorString());
    return false;
}

std::optional<Manifest> read_manifest(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed<Manifest>(error, QStringLiteral("读不了清单文件 %1：%2").arg(path, file.errorString()));
    // A read that yields no bytes is refused by the parser as no manifest of ours.
    auto manifest = parse_manifest(file.readAll(), error);
    // Taken from where the file lies now, so pieces moved together with their manifest are still
    // found.
    if (manifest)
        manifest->folder = QFileInfo(path).absolutePath();
    return manifest;
}
