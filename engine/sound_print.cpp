#include "sound_print.h"

#include "folders.h"
#include "stream_map.h"
#include "text_util.h"
#include "tool_run.h"

#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr int sample_rate = 8000;
constexpr int largest_shift = sample_rate * 60 / 1000; // an encoder's delay: 60 ms
constexpr int print_limit_ms = 60000;

double energy_of(const SoundPrint &print, qsizetype first, qsizetype count)
{
    double energy = 0.0;
    for (qsizetype i = first; i < first + count; ++i)
        energy += print[i] * print[i];
    return energy;
}

// How alike the two are, -1 to 1, with `b` moved on by `shift` samples.
double correlation(const SoundPrint &a, const SoundPrint &b, int shift)
{
    const qsizetype first = std::max<qsizetype>(0, -shift);
    const qsizetype last = std::min(a.size(), b.size() - shift);
    if (last - first < a.size() / 2)
        return -1.0;
    double product = 0.0;
    for (qsizetype i = first; i < last; ++i)
        product += a[i] * b[i + shift];
    const double energy = std::sqrt(energy_of(a, first, last - first) * energy_of(b, first + shift, last - first));
    return energy > 0 ? product / energy : -1.0;
}

// The loudness 20 ms at a time, relative to the stretch's own.
QList<double> loudness_of(const SoundPrint &print)
{
    constexpr qsizetype window = sample_rate / 50;
    QList<double> loudness;
    for (qsizetype first = 0; first + window <= print.size(); first += window)
        loudness.append(std::sqrt(energy_of(print, first, window) / window));
    const double mean = loudness.isEmpty() ? 0.0 : std::accumulate(loudness.begin(), loudness.end(), 0.0) / loudness.size();
    for (double &value : loudness)
        value = mean > 0 ? value / mean : 0.0;
    return loudness;
}

// How far apart the two stretches' rise and fall of loudness are at best, an encoder's delay
// either way allowed: 0 for the same stretch.
double loudness_distance(const SoundPrint &piece, const SoundPrint &source)
{
    const QList<double> a = loudness_of(piece);
    const QList<double> b = loudness_of(source);
    double best = std::numeric_limits<double>::max();
    for (int shift = -3; shift <= 3; ++shift) {
        double sum = 0.0;
        int count = 0;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i + shift >= 0 && i + shift < b.size()) {
                sum += std::abs(a[i] - b[i + shift]);
                ++count;
            }
        }
        if (count >= a.size() / 2 && count > 0)
            best = std::min(best, sum / count);
    }
    return best;
}

// The best correlation of the two with an encoder's delay of up to 60 ms either way.
double best_correlation(const SoundPrint &piece, const SoundPrint &source)
{
    double best = -1.0;
    for (int shift = -largest_shift; shift <= largest_shift; ++shift)
        best = std::max(best, correlation(piece, source, shift));
    return best;
}

} // namespace

std::optional<SoundPrint> sound_print(const QString &path, double from, double seconds, const QString &ffmpeg_path,
                                      const std::atomic<bool> *stop)
{
    QStringList arguments = {QStringLiteral("-v"), QStringLiteral("error")};
    // Where a seek lands off, the sound is decoded from the start to the stretch.
    const QStringList seek = from > 0 ? QStringList{QStringLiteral("-ss"), fixed_decimals(from, 3)} : QStringList();
    const bool seeks_off = seeks_off_the_cut(path);
    if (!seeks_off)
        arguments << seek;
    arguments << QStringLiteral("-i") << ffmpeg_file_argument(path) << (seeks_off ? seek : QStringList())
              << QStringLiteral("-t") << fixed_decimals(seconds, 3)
              << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-ac") << QStringLiteral("1")
              << QStringLiteral("-ar") << QString::number(sample_rate) << QStringLiteral("-f") << QStringLiteral("s16le")
              << QStringLiteral("-");
    const ToolOutput output = run_awaited({ffmpeg_path, arguments, true, stop}, print_limit_ms);
    const QByteArray &bytes = output.standard_output;
    if (!output.started || output.crashed || output.exit_code != 0 || bytes.size() < 2 * largest_shift)
        return std::nullopt;
    SoundPrint print;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        print.append(qFromLittleEndian<qint16>(bytes.constData() + i));
    return print;
}

bool sounds_alike(const SoundPrint &piece, const SoundPrint &source)
{
    // Quieter than this the source's stretch is silence, which any silence matches.
    constexpr double quiet = 30.0; // of 32,767, the mean
    constexpr double alike_limit = 0.5;
    constexpr double loudness_limit = 0.4;
    if (source.isEmpty() || std::sqrt(energy_of(source, 0, source.size()) / source.size()) < quiet)
        return true;
    // The waveform tells a phrase from another; the loudness tells a tone from the same tone
    // louder or softer elsewhere.
    return best_correlation(piece, source) >= alike_limit && loudness_distance(piece, source) <= loudness_limit;
}
