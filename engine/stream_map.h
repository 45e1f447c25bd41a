#pragma once

#include "probe.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What becomes of each stream of a source in a re-encoded piece.
struct StreamMap {
    // "-map" options, then the codec and filter options of the streams that are not
    // re-encoded by the container's video and sound encoders; they go after those.
    QStringList arguments;
    QList<MediaStream> left_out; // streams the piece's container cannot hold
};

// The streams a choice keeps: all of them, the moving pictures (no cover art), or the sound.
QList<MediaStream> chosen_streams(const QList<MediaStream> &streams, StreamChoice choice);

// Every stream of `streams` that a piece in the container named by `ext` can hold:
// pictures and sound re-encoded (the encoder options come from build_encode_args),
// subtitles copied or converted to the container's text form, fonts and cover art
// copied where the container takes them. No arguments when the streams are unknown.
StreamMap map_streams(const QList<MediaStream> &streams, const QString &ext);

// The pictures attached as cover art, in the file's order.
QList<MediaStream> cover_streams(const QList<MediaStream> &streams);

// Whether pieces in the container named by `ext` carry a source's cover art.
bool holds_cover_art(const QString &ext);

// Where FFmpeg cannot write a source's pieces in the source's own container: the container
// they are written in instead (its extension) and the log line that says why. RealMedia (.rm,
// .rmvb, .ra), whose muxer takes no RealVideo it reads back and which no other container takes
// either, goes to MP4, or M4A for sound alone, re-encoded even in fast mode; AMR (.amr, .awb),
// which FFmpeg has no encoder for, goes to M4A where its pieces are `reencoded`. WavPack (.wv)
// stays WavPack, re-encoded losslessly even in fast mode. Monkey's Audio (.ape), TAK (.tak) and
// Musepack (.mpc), which FFmpeg reads but writes in no way, go to FLAC, losslessly (Musepack's
// decoded sound, no second loss), even in fast mode; to M4A where the pieces are `sized`.
struct ContainerInstead {
    QString ext;
    QString reason;
};
// A `tracker` module (notes and instruments, made into sound as it plays) has no muxer at all.
std::optional<ContainerInstead> written_instead(const QString &ext, bool is_audio, bool reencoded, bool sized = false,
                                                bool tracker = false);

// Whether the file at `path` is a tracker module, a game's music: .xm, .it, .s3m, .mptm, and
// a .mod that does not start as MPEG-PS does (a camcorder's .MOD).
bool is_tracker_module(const QString &path);

// Where only the sound is kept, the container it goes to instead of the one named `ext`, if
// that one cannot hold sound alone: WAV for DV, which holds sound only in its pictures' frames.
std::optional<ContainerInstead> sound_only_instead(const QString &ext);

// Whether FFmpeg's seek in the file at `path` lands off the cut: in Musepack by up to 31 ms of
// sound, in a tracker module on a row, which a re-encoded piece would lose.
bool seeks_off_the_cut(const QString &path);

// The container FFmpeg is to write for pieces named `ext` where it does not tell it from the
// name: a DivX AVI (.divx), a VCD's, a camcorder's or a DVD recorder's MPEG-PS (.dat, .mod,
// .vro, .evo), a recorder's MPEG-TS (.tod, .trp, .tp), QuickTime (.qt), a ringtone's M4A (.m4r),
// a phone app's DASH cache (.m4s, fragmented MP4), Ogg Media (.ogm, .ogx), a browser's WebM
// sound (.weba), stereo Matroska (.mk3d). Absent where the name tells it.
std::optional<QString> muxed_as(const QString &ext);

// How many pictures of cover art each piece should carry: the source's, where the choice
// keeps every stream and the container holds them.
int covers_carried(const QList<MediaStream> &streams, const QString &ext, StreamChoice choice);

// The streams a copy with "-map 0" leaves out: data FFmpeg knows no codec for (a camera's
// timecode track, QuickTime's metadata tracks), which no muxer takes as it is.
QList<MediaStream> uncopyable_streams(const QList<MediaStream> &streams);

// QuickTime's chapter text track (what an MP4's chapters are written as besides its own
// list): pieces take the chapters, not the track.
bool is_chapter_text(const MediaStream &stream);

// Filters a stream copy with "-map 0" needs after seeking: cover art keeps the time of
// the file's start, which would otherwise delay every stream of the piece.
QStringList copy_filters(const QList<MediaStream> &streams);

// The log line naming the streams left out of the pieces, empty when none was; a camera's
// timecode track, which the muxer writes anew, gets a line of its own. Copied pieces leave out
// what no copy takes, whatever their container.
QStringList left_out_lines(const QList<MediaStream> &left_out, const QString &ext, bool copied = false);
