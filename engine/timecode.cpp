/*
 * Finds the timecode track of a QuickTime or MP4 file by walking its nested boxes, and computes
 * and stores frame numbers for it. Reading steps over the top-level boxes to "moov", loads that
 * whole, tries its "trak" boxes in turn, then fetches the sample's four bytes from the file. Box
 * positions are offsets into a buffer in memory, while `sample_at` is an offset into the file.
 * Computing and writing both rely on a track that was read beforehand.
 */
#include "timecode.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace {

// A file's header boxes are small; one larger than this is no header we read.
constexpr qint64 largest_moov = 64 << 20;

struct Box {
    QByteArray type;
    qint64 body = 0; // where its contents begin
    qint64 end = 0;  // where it ends
};

// Checks no range: the caller must already know that four bytes lie at `at`, which `fits` or a
// size test establishes.
quint32 be32(const QByteArray &data, qint64 at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}

quint64 be64(const QByteArray &data, qint64 at)
{
    return qFromBigEndian<quint64>(data.constData() + at);
}

// The box whose header begins at `at` in `data`, which holds everything up to `to`.
std::optional<Box> box_at(const QByteArray &data, qint64 at, qint64 to)
{
    if (at + 8 > data.size())
        return std::nullopt;
    // The stated size includes the header. A 1 means the real size follows as 64 bits, and a 0
    // means the box runs up to `to`.
    quint64 size = be32(data, at);
    qint64 header = 8;
    if (size == 1) {
        if (at + 16 > data.size())
            return std::nullopt;
        size = be64(data, at + 8);
        header = 16;
    } else if (size == 0) {
        size = quint64(to - at);
    }
    // A size below the header's would keep the walking loops from moving on. Comparing unsigned,
    // before the cast, also turns away 64-bit sizes that would become negative.
    if (size < quint64(header) || size > quint64(to - at))
        return std::nullopt;
    return Box{data.mid(at + 4, 4), at + header, at + qint64(size)};
}

// The first direct child of that type. `skip` passes over fields that precede the children, such
// as the 8 bytes in "stsd"; a malformed box on the way ends the search.
std::optional<Box> child(const QByteArray &data, const Box &parent, const char *type, qint64 skip = 0)
{
    for (qint64 at = parent.body + skip; at < parent.end;) {
        const std::optional<Box> box = box_at(data, at, parent.end);
        if (!box)
            return std::nullopt;
        if (box->type == type)
            return box;
        at = box->end;
    }
    return std::nullopt;
}

std::optional<Box> path_of(const QByteArray &data, Box box, std::initializer_list<const char *> types)
{
    for (const char *type : types) {
        const std::optional<Box> next = child(data, box, type);
        if (!next)
            return std::nullopt;
        box = *next;
    }
    return box;
}

bool fits(const Box &box, qint64 bytes)
{
    return box.body + bytes <= box.end;
}

// The file's "moov" box, read whole.
std::optional<QByteArray> read_moov(QFile &file)
{
    const qint64 size = file.size();
    for (qint64 at = 0; at + 8 <= size;) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray head = file.read(16);
        // Only the header is in memory, so `to` is the length left in the file, not that of
        // `head`. Offsets start at 0 here, which makes `box->end` the box's full length.
        const std::optional<Box> box = box_at(head, 0, size - at);
        if (!box)
            return std::nullopt;
        if (box->type == "moov") {
            if (box->end > largest_moov || !file.seek(at))
                return std::nullopt;
            return file.read(box->end);
        }
        at += box->end;
    }
    return std::nullopt;
}

// The timecode track's rate and the offset of its one sample, from its sample table.
std::optional<TimecodeTrack> track_in(const QByteArray &moov, const Box &trak)
{
    const std::optional<Box> handler = path_of(moov, trak, {"mdia", "hdlr"});
    if (!handler || !fits(*handler, 12) || moov.mid(handler->body + 8, 4) != "tmcd")
        return std::nullopt;
    const std::optional<Box> table = path_of(moov, trak, {"mdia", "minf", "stbl"});
    if (!table)
        return std::nullopt;
    // The description: version and flags, a count, then the 'tmcd' entry, whose rate follows
    // 16 bytes of reserved fields, its reference index and its flags.
    const std::optional<Box> descriptions = child(moov, *table, "stsd");
    const std::optional<Box> entry = descriptions ? child(moov, *descriptions, "tmcd", 8) : std::nullopt;
    const std::optional<Box> sizes = child(moov, *table, "stsz");
    if (!entry || !fits(*entry, 24) || !sizes || !fits(*sizes, 12) || be32(moov, sizes->body + 8) != 1)
        return std::nullopt;
    const quint32 sample_size = be32(moov, sizes->body + 4);
    // A shared sample size of 0 means sizes are listed one by one, so the single entry after the
    // count has to say 4.
    if (sample_size != 4 && !(sample_size == 0 && fits(*sizes, 16) && be32(moov, sizes->body + 12) == 4))
        return std::nullopt;
    TimecodeTrack track;
    track.timescale = be32(moov, entry->body + 16);
    track.frame_duration = be32(moov, entry->body + 20);
    // With just one sample, the first chunk's offset is the sample's own. "stco" holds 32-bit
    // offsets, "co64" 64-bit ones.
    if (const std::optional<Box> chunks = child(moov, *table, "stco"); chunks && fits(*chunks, 12))
        track.sample_at = be32(moov, chunks->body + 8);
    else if (const std::optional<Box> wide = child(moov, *table, "co64"); wide && fits(*wide, 16))
        track.sample_at = qint64(be64(moov, wide->body + 8));
    else
        return std::nullopt;
    // `frame_duration` is a divisor in `timecode_frame_after`.
    if (track.timescale == 0 || track.frame_duration == 0)
        return std::nullopt;
    return track;
}

} // namespace

std::optional<TimecodeTrack> read_timecode_track(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QByteArray> moov = read_moov(file);
    if (!moov)
        return std::nullopt;
    const std::optional<Box> whole = box_at(*moov, 0, moov->size());
    if (!whole)
        return std::nullopt;
    for (qint64 at = whole->body; at < whole->end;) {
        const std::optional<Box> box = box_at(*moov, at, whole->end);
        if (!box)
            break;
        // Moves on before any `continue`, so a track that can't be used is passed over and the
        // next one tried.
        at = box->end;
        if (box->type != "trak")
            continue;
        std::optional<TimecodeTrack> track = track_in(*moov, *box);
        if (!track || !file.seek(track->sample_at))
            continue;
        const QByteArray sample = file.read(4);
        if (sample.size() != 4)
            continue;
        track->frame = be32(sample, 0);
        return track;
    }
    return std::nullopt;
}

quint32 timecode_frame_after(const TimecodeTrack &track, double seconds)
{
    // At 30000 / 1001, 10 seconds give 299.7, rounded to 300 frames; a first frame of 1000 then
    // yields 1300. Negative times count as 0.
    const long long frames = std::llround(seconds * track.timescale / track.frame_duration);
    return track.frame + quint32(std::max(0LL, frames));
}

bool write_timecode_frame(const QString &path, const TimecodeTrack &track, quint32 frame)
{
    QFile file(path);
    // ReadWrite keeps the existing contents, where WriteOnly alone would truncate them.
    // `sample_at` must come from this same file, as four bytes are overwritten there without
    // looking at them.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(track.sample_at))
        return false;
    uchar bytes[4];
    qToBigEndian(frame, bytes);
    // The write is buffered, so a failure may show only at the flush.
    return file.write(reinterpret_cast<const char *>(bytes), 4) == 4 && file.flush();
}
