#pragma once

// How the pieces of a file are named: "{stem}_part001" as always, "{stem}_01_第一章" after
// the titled chapters they were cut at, or by a template the user wrote ("{stem}_{n:03}").

#include "chapters.h"
#include "segment_plan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct PieceNameRule {
    QString name_template;   // empty: the names above; else fields in braces, see expand_name_template
    QList<Chapter> chapters; // the source's chapters when it is cut at them
};

// What one piece fills into a template.
struct PieceFields {
    QString stem;
    int n = 1; // among all pieces of the file, from 1
    double start = 0.0;
    double end = 0.0;
    QString chapter; // file-name safe; empty when none
};

// What is wrong with a template, in one line; absent when every name it makes is a plain
// file name (no folder, no "..", no character a Windows file name refuses, no leading dot) and the pieces
// of one file come out apart ({n} is in it). Fields: {stem}, {n} or {n:03}, {start},
// {end}, {chapter}.
std::optional<QString> name_template_problem(const QString &name_template);

// The template filled in for one piece; the template has no problem.
QString expand_name_template(const QString &name_template, const PieceFields &fields);

// Whether the template holds {stem}.
bool name_template_has_stem(const QString &name_template);

// A time as a file name may hold it: "00-01-30.500" (hours, minutes, seconds to the millisecond).
QString file_name_time(double seconds);

// A chapter title fit for a file name: characters a Windows file name refuses become "_",
// spaces and dots are trimmed from both ends, at most 40 characters are kept.
QString file_name_title(const QString &title);

// The title of the chapter a piece that starts at `start` opens; empty when none.
QString chapter_title_at(const QList<Chapter> &chapters, double start);

// Every piece's name under `rule`. `suffix` (" (2)") sets them apart from names already
// taken: it follows the stem, or the whole name when a template has no {stem}.
QStringList plan_piece_names(const PieceNameRule &rule, const QString &stem, const QString &suffix,
                             const QString &ext, const SegmentPlan &plan);
