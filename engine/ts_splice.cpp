#include "ts_splice.h"

#include <QList>

namespace {

constexpr qsizetype ts_packet = 188;
constexpr int cra_type = 21;
constexpr int bla_without_leading = 18;

int pid_of(const char *packet)
{
    return ((uchar(packet[1]) & 0x1f) << 8) | uchar(packet[2]);
}

bool starts_unit(const char *packet)
{
    return (uchar(packet[1]) & 0x40) != 0;
}

// Where the packet's payload begins, past its adaptation field; -1 where it has none.
qsizetype payload_start(const char *packet)
{
    const int control = (uchar(packet[3]) >> 4) & 3;
    if (control == 0 || control == 2)
        return -1;
    const qsizetype start = control == 3 ? 5 + uchar(packet[4]) : 4;
    return start < ts_packet ? start : -1;
}

} // namespace

std::optional<qsizetype> first_cra_header(const QByteArray &ts)
{
    // The first PES packet of a video stream (00 00 01 E0..EF), its payload gathered
    // across the TS packets of its PID with each byte's offset in `ts`.
    int video_pid = -1;
    QByteArray pes;
    QList<qsizetype> offsets;
    for (qsizetype at = 0; at + ts_packet <= ts.size(); at += ts_packet) {
        const char *packet = ts.constData() + at;
        if (packet[0] != 0x47)
            return std::nullopt;
        const qsizetype start = payload_start(packet);
        if (start < 0)
            continue;
        if (video_pid < 0) {
            const QByteArray head = ts.mid(at + start, 4);
            if (!starts_unit(packet) || head.size() < 4 || head[0] != 0 || head[1] != 0 || head[2] != 1
                || (uchar(head[3]) & 0xf0) != 0xe0)
                continue;
            video_pid = pid_of(packet);
        } else if (pid_of(packet) != video_pid) {
            continue;
        } else if (starts_unit(packet)) {
            break; // the next access unit
        }
        for (qsizetype i = start; i < ts_packet; ++i) {
            pes.append(packet[i]);
            offsets.append(at + i);
        }
    }
    if (pes.size() < 9)
        return std::nullopt;
    // Past the PES header, the NAL units: a start code, then a two-byte header.
    for (qsizetype i = 9 + uchar(pes[8]); i + 3 < pes.size(); ++i) {
        if (pes[i] == 0 && pes[i + 1] == 0 && pes[i + 2] == 1) {
            const int type = (uchar(pes[i + 3]) >> 1) & 0x3f;
            if (type == cra_type)
                return offsets.at(i + 3);
            if (type < 32) // another picture comes first
                return std::nullopt;
        }
    }
    return std::nullopt;
}

char as_broken_link(char header)
{
    return char((uchar(header) & 0x81) | (bla_without_leading << 1));
}
