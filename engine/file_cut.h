#pragma once

// One file's cut in progress, shared by the cut of single pieces and the one-pass cut.

#include "own_pieces.h"
#include "piece_check.h"
#include "piece_command.h"
#include "run_ahead.h"
#include "run_events.h"
#include "stop_request.h"
#include "timecode.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A number no other cut of this process has had.
int new_cut_number();

struct FileCut {
    TaskSink sink;
    QString ffmpeg_path;
    QString output_dir;
    QString stem;
    QString ext;
    QStringList names; // as planned, one a segment; empty: piece_name's
    SegmentPlan segments;
    CutFlags flags;
    CutContext context;
    const StopRequest *stop = nullptr;
    QList<SegmentResult> results;
    QString source_path;
    QHash<QString, FileMark> replaceable; // this source's own earlier pieces, as found
    // Where the one-pass copy starts each piece among the source's picture packets (decode
    // order, one a piece, the first 0); empty where it counts no packets.
    QList<int> first_packets;
    // Re-encoded pieces whose seek landed elsewhere, counted by the pieces cut alongside too.
    std::shared_ptr<std::atomic<int>> seeks_missed = std::make_shared<std::atomic<int>>(0);

    int total() const { return int(segments.size()); }
    const Segment &segment(int n) const { return segments.at(n - 1); }
    QString name(int n) const;
    QString path(int n) const;
    // Where FFmpeg writes piece n: a name of this run alone, until the piece is checked.
    QString work_path(int n) const;
    QString work_stem() const;
    bool stopping() const { return stop && stop->raised(); }
    const std::atomic<bool> *stop_flag() const { return stop ? stop->flag() : nullptr; }

    void line(const QString &text) const { sink(TaskLine{text, TaskLine::info}); }
    void command(const QStringList &arguments) const;
    // Makes piece n the one at work; `reencoded` marks a piece that is re-encoded although
    // stream copy was asked.
    void begin(int n, bool reencoded);
    void progress(int n, double seconds_done);
    // Checks the piece FFmpeg wrote at work_path(n) against the source and, when it holds
    // what was planned, gives it its name and reports it written. False, with the reason
    // in the log and the file gone, when it does not. With `unchecked` given, a piece that
    // fails its check, or whose sound starts late, is not reported: the reason goes there
    // instead, for another try.
    bool finish(int n, bool copied, QString *unchecked = nullptr);
    void fail(int n, PieceEnd end = PieceEnd::failed);
    int succeeded() const;

    int cut_number = new_cut_number(); // in its work files' names
    int shown_pct = -1; // the piece's percentage last reported
    int stopped = 0;    // pieces a stop ended: neither written nor failed
    bool out_of_space = false; // a piece failed for a full disk: the others would fail as well

private:
    const CheckSource *check_source();
    // A camera's file numbers its frames: each piece's number is its own first frame's.
    void give_timecode(int n);
    std::optional<CheckSource> source_;
    QString source_error_;
    bool source_tried_ = false;
    std::optional<TimecodeTrack> source_timecode_;
    bool timecode_tried_ = false;
};

// Whether pieces are cut two at a time: one encoding leaves cores idle where there are two.
bool two_pieces_at_a_time();

// A piece cut on a thread of its own by a copy of the file's cut, which keeps the piece's
// events and results until the file's cut takes them: the piece after the one at work.
template <typename Outcome>
class PieceAhead {
public:
    PieceAhead(const FileCut &cut, int n, std::function<Outcome(FileCut &, int)> work)
        : n_(n), cut_(cut), run_([this, work = std::move(work)](const TaskSink &kept) {
              cut_.sink = kept;
              cut_.results.clear();
              cut_.stopped = 0;
              outcome_ = work(cut_, n_);
          })
    {
    }

    int n() const { return n_; }

    // Reports the piece through `cut` and hands it what the piece came to.
    Outcome drain(FileCut &cut)
    {
        run_.drain(cut.sink);
        take_results(cut);
        return outcome_;
    }

    // Once a stop has come: reports the piece only where it was written (RunAhead::settle).
    void settle(FileCut &cut)
    {
        if (run_.settle(cut.sink))
            take_results(cut);
    }

private:
    void take_results(FileCut &cut) const
    {
        cut.results += cut_.results;
        cut.stopped += cut_.stopped;
        cut.out_of_space |= cut_.out_of_space;
    }

    const int n_;
    FileCut cut_;
    Outcome outcome_{};
    RunAhead run_; // last: the piece begins once the rest is in place
};

// The lines that say why an FFmpeg run failed: its exit status and its last lines, or
// why it could not run.
QStringList failure_lines(const struct LineRunEnd &end, const class FfmpegOutput &output);

// Why a piece could not be written to a full disk.
QString out_of_space_text();

// Reports the pieces `numbers` failed, unwritten: the disk is full (`cut.out_of_space`), and
// each would fail as the one before did.
void fail_for_lack_of_space(FileCut &cut, const QList<int> &numbers);

// Once the disk is full: the piece cut beside the one at `at` of `numbers` is reported as it
// ended, and the pieces after both are failed unwritten.
template <typename Outcome>
void end_for_lack_of_space(FileCut &cut, std::unique_ptr<PieceAhead<Outcome>> &ahead, const QList<int> &numbers,
                           qsizetype at)
{
    qsizetype next = at + 1;
    if (ahead) {
        std::exchange(ahead, nullptr)->drain(cut);
        ++next;
    }
    fail_for_lack_of_space(cut, numbers.mid(next));
}

// Gives piece `n`, cut without it, the source's cover art beside its own streams (its times
// kept); a line says why where it cannot. The segment muxer gives cover art to one piece only,
// and a cut made after decoding from the start drops it.
bool give_covers(FileCut &cut, int n);

// A stream-copy plan cut by one FFmpeg run: pieces that came out as planned are reported;
// the others are left for re-encoding.
struct OnePassOutcome {
    QList<int> redo;     // 1-based numbers of the pieces to cut again by re-encoding
    QString reason;      // why they could not be copied as planned
    bool halted = false; // a stop ended the run
};

OnePassOutcome cut_in_one_pass(FileCut &cut);

// Cuts the pieces `numbers` re-encoding only the frames around their cuts and copying the
// rest, each checked; a piece that cannot be cut so, or fails its check, is re-encoded
// whole. False when a stop ended it.
bool cut_smart_pieces(FileCut &cut, const struct SmartSource &source, const QList<int> &numbers);

// Cuts the pieces `numbers` one run each in `form`; false when a stop ended it.
bool cut_pieces(FileCut &cut, const QList<int> &numbers, PieceForm form, double target_mb, bool reencoded);
