#pragma once

#include "encode_args.h"
#include "probe.h"
#include "segment_plan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// How a file's plan and choices decide the way its pieces are cut.
struct CutFlags {
    bool has_trim = false; // the plan has a head or a tail piece
    bool manual = false;
    bool size = false;
    bool scene = false;
    bool force_reencode = false; // fast mode asked, but stream copy could not cut exactly
};

CutFlags derive_flags(const SegmentPlan &segments, bool fast_mode, SplitMode split_mode);

enum class PieceForm { manual, size, copy, reencode };

PieceForm piece_form(const CutFlags &flags, bool fast_mode, double target_segment_mb);

// What every command of one file shares.
struct CutContext {
    QString source;            // the source as FFmpeg is given it: an absolute local path
    bool is_audio = false;     // no moving picture: only its sound (and cover art) is cut
    QString ext;               // the pieces' container
    QualityPreset preset;
    QList<double> frame_times; // the source's video frames, ascending; empty when unknown
    // Whether those are the times the decoder gives the frames: not so where packets carry
    // no presentation time (AVI with B-frames), whose pictures show a frame or more later.
    bool frame_times_shown = true;
    double frame_interval = 0.0; // the usual distance between two frames, 0 when unknown
    QList<double> key_times = {}; // the source's keyframes, ascending; empty when unknown
    // The source's streams as probed; empty when unknown, and FFmpeg then keeps one
    // picture and one sound track of its own choice.
    QList<MediaStream> streams = {};
    StreamChoice choice = StreamChoice::all; // the streams above are those chosen
    // Where the plan ends: a piece that ends there runs to the real end of the file, which
    // a header's duration or a frame shown late may put after it. 0: every piece has its end.
    double plan_end = 0.0;
    // Copied MP3 pieces take a header (Xing/LAME) only where the source has one that trims
    // its start: such a header makes each piece's decoder skip its delay, 529 samples a join.
    bool mp3_header = true;
    QString creation_time = {}; // the source's recording time; FFmpeg gives a piece none of its own
    QList<Chapter> chapters = {}; // the source's; empty when it has none
    // FFmpeg's seek lands off the cut by tens of milliseconds (Musepack, whose packets hold
    // 1.7 s each): re-encoded pieces are decoded from the start.
    bool seeks_off = false;
};

// Where the source has chapters, the FFmpeg input and output options that give the piece
// planned as `segment` its own; nothing where it has none. `inputs`: the inputs before it, so
// that the chapters' input is the next; `output_seek`: the output's own "-ss", from which
// FFmpeg counts the chapters it writes.
struct ChapterOptions {
    QStringList input;
    QStringList output;
};
ChapterOptions piece_chapter_options(const CutContext &context, const Segment &segment, int inputs,
                                     double output_seek = 0.0);

// The source's recording time for a piece's muxer, where the source has one.
QStringList kept_creation_time(const CutContext &context);

// Where a re-encoded piece's start and end are given to FFmpeg: between the frame
// before `time` and the first frame at or after it, `share` of a frame interval
// before the latter, so that neither FFmpeg's millisecond times nor its rounding to
// the encoder's frame grid moves a frame across the cut. Unchanged when no frame lies
// on either side. After a gap (frames dropped) the share is of `usual_step` at most, and a
// time inside the gap is kept as it is: the sound is cut where it was asked.
double between_frames(const QList<double> &frame_times, double time, double share, double usual_step = 0.0);
constexpr double start_share = 0.3;
constexpr double end_share = 0.45;

// The frames of the source that fall in [start, end): those a re-encoded piece holds.
int frames_between(const QList<double> &frame_times, double start, double end);

// The start of the picture a re-encoded piece planned to start at `start` opens with, where
// that picture began more than a frame before and the next is more than half a frame after:
// a screen recording's still screen, a slideshow's picture. Absent between two frames.
std::optional<double> held_picture(const CutContext &context, double start);

// How a re-encoded piece planned as `segment`, cut at `start`, opens with its held picture.
struct HeldStart {
    bool sought = false; // the input is sought to the picture, else decoded from the start
    double seek = 0.0;   // where the input is sought to, whole milliseconds
    double lead = 0.0;   // from there to the cut, whole milliseconds
    QStringList filters; // the video filter that moves the picture to the cut
};
std::optional<HeldStart> held_start(const CutContext &context, const Segment &segment, double start, bool output_seek);

// Whether the piece ends where the plan does, and so runs to the end of the file.
bool runs_to_end(const CutContext &context, const Segment &segment);

// The pictures a re-encoded piece holds: the source's frames between its cuts, to the end
// of the file for a piece that runs to it. Absent for stream copy, sound, and frame times
// that are unknown or not the decoder's.
std::optional<int> expected_frames(PieceForm form, const CutContext &context, const Segment &segment);

// How a re-encoded piece gets to its cut. Sought to it: where the container seeks true.
// Sought to the keyframe before the one before the cut and decoded from there: where a seek
// lands past the keyframe it was asked for (MPEG-TS, MPEG-PS), and the pictures decode only
// from the next keyframe on. Decoded from the file's start: where no seek can be trusted.
enum class Approach { seek, keyframes_before, from_start };

// Where the input is sought to, and how much is then decoded and dropped before the cut, for
// a piece cut after decoding from two keyframes before it; absent where that is the file's
// start, or the keyframes are unknown.
struct EarlySeek {
    double seek = 0.0; // whole milliseconds
    double lead = 0.0; // whole milliseconds
};
std::optional<EarlySeek> early_seek(const CutContext &context, double start);

// Whether the piece is cut from what FFmpeg decodes after it opens the file or seeks ("-ss"
// after "-i"): such a cut drops the cover art, which has the time of the file's start.
bool cut_after_decoding(PieceForm form, const CutContext &context, const Segment &segment,
                        Approach approach = Approach::seek);

// Whether `approach` would cut this piece by another command than seeking to its cut does:
// the cure when a container's seeking lands elsewhere or on nothing it can decode.
bool seeking_can_be_avoided(PieceForm form, const CutContext &context, const Segment &segment,
                            Approach approach = Approach::from_start);

// The arguments of one piece's run, "-y" first and the output path last, save for an output
// that only reads the other streams (see whole_file_timeline) when the piece keeps some. A target
// in MB applies to the size form; `extra` goes just before the output path. With
// `approach` the re-encode and size forms reach the cut (see Approach).
QStringList piece_arguments(PieceForm form, const CutContext &context, const Segment &segment,
                            const QString &output_path, double target_mb = 0.0,
                            const QStringList &extra = {}, Approach approach = Approach::seek);

// How a one-pass cut finds its cuts: by counting packets of the video stream (exact
// whatever the timestamps), or by time (sound, or video whose packets are unknown).
struct OnePassCuts {
    QString reference_stream;  // the stream whose packets decide: "V:0" or "a:0"
    QList<int> packet_numbers; // decode-order positions of the keyframes that start pieces 2…
    QList<double> times;       // or the start times of pieces 2…
};

// Arguments of the single run that stream-copies a whole plan of consecutive pieces
// into files named by `pattern` (a printf-style "%03d" for the piece number, "%" doubled
// elsewhere), with the list of finished pieces as CSV on standard output.
QStringList one_pass_arguments(const CutContext &context, const QString &pattern,
                               const OnePassCuts &cuts);

// Arguments of the run that writes `piece`, cut in one pass without cover art, into
// `target` with the source's cover art beside its own streams, their times kept.
QStringList covered_piece_arguments(const CutContext &context, const QString &piece, const QString &target);

// `text` with every "%" doubled, for a name inside a numbered pattern.
QString escape_percent(const QString &text);
