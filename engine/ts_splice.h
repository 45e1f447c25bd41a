#pragma once

#include <QByteArray>
#include <optional>

// Where the first access unit of an HEVC stream in MPEG-TS bytes holds a CRA picture's NAL
// header: its offset in `ts`, which need hold only the stream's start. Absent where the
// first picture is no CRA, or its header does not lie within `ts`.
std::optional<qsizetype> first_cra_header(const QByteArray &ts);

// The NAL header byte `header` turned from a CRA's into a BLA's without leading pictures
// (BLA_N_LP): a decoder then starts a new coded sequence there, as it must where a copy
// from an open GOP follows other pictures, and expects no leading pictures after it.
char as_broken_link(char header);
