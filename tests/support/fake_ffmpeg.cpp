// Stand-in for FFmpeg in tests, for what a real one will not do on demand. A program of
// its own, not a script, so that it runs, hangs and is ended the same way on every system.
// FAKE_FFMPEG_MODE picks the behaviour:
//   silent       exit 0, print nothing
//   exit:N       print a few status lines (blank and very long ones among them) on
//                standard error, then exit with status N
//   lines:N      print "line 1" to "line 20" on standard error, then exit with status N
//   partial:N    write a few bytes to the output (the last argument), then exit with status N
//   full         write a few bytes to the output (piece 001 of a segment pattern), say the
//                disk is full as FFmpeg does, exit with status 1
//   piece        write a few bytes to the output, report one frame written, exit 0
//   seek:N       as "piece" when decoding from the start; asked to seek before opening its
//                input ("-ss" before "-i"), report a decoding error and exit with status N
//   gate         write the output and print FAKE_FFMPEG_TEXT (printf %b escapes) on standard
//                error, then wait until the file FAKE_FFMPEG_GATE exists
//   segments     as the segment muxer: write piece 001 of the output pattern, wait for the
//                file FAKE_FFMPEG_GATE (when set), list piece 001 on standard output, then
//                write piece 002 and never end on its own
//   write-hang   write a few bytes to the output, then never end on its own
//   print        print FAKE_FFMPEG_TEXT (printf %b escapes) on standard error, exit 0
//   stdout       print FAKE_FFMPEG_TEXT (printf %b escapes) on standard output, exit 0
//   hang         never end on its own
//   slow:S       answer "-version" at once; for anything else describe a 10-minute input
//                ("Duration:") and stream status lines whose "time=" runs through it over
//                about S seconds, then exit 0
//   quick        answer at once: a piece run ("-y" first) writes a few bytes to the output
//                and reports one frame; "-version" is answered; any other run describes a
//                2-second sound file
//   invalid      print invalid UTF-8 on standard error, exit 0
//   invalid:N    the same, then exit with status N
//   both         print "out 1" and "out 2" on standard output and "to error" on standard error
//   crash        end by a signal
//   (unset)      print a version line and exit 0
// With FAKE_FFMPEG_CALLS set, every run appends its arguments as one line to that file.
// With FAKE_FFMPEG_REAL set to the real FFmpeg, that program does what no mode stands in
// for: every run that does not write a piece ("-y" first), and in the seek mode a piece
// decoded from the start; so the pieces are real and can be checked.
// A packet listing ("-f framecrc") lists nothing and ends at once, except in the modes
// stdout, hang and crash, and quick and slow:S, which describe the input as they do for a probe.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Every write goes out at once, as the shell's printf did: tests read the lines as they come.
void put(FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc) << bytes;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void hang()
{
    for (;;)
        sleep_ms(1000);
}

void await_file(const std::string &path)
{
    while (!std::filesystem::exists(std::filesystem::u8path(path)))
        sleep_ms(50);
}

// printf's %b: backslash escapes, "\0NNN" in octal, "\c" ends the text.
std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case 'c': return out;
        case '0': {
            int value = 0;
            for (int digits = 0; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++digits)
                value = value * 8 + (text[++i] - '0');
            out += char(value);
            break;
        }
        default: out += '\\'; out += c;
        }
    }
    return out;
}

// The number after "name:" in the mode, or -1 when the mode is not "name:N".
int mode_number(const std::string &mode, const std::string &name)
{
    if (mode.rfind(name + ":", 0) != 0)
        return -1;
    return std::atoi(mode.c_str() + name.size() + 1);
}

// The segment muxer's output pattern with its piece number filled in.
std::string piece_path(std::string pattern, const char *number)
{
    const size_t at = pattern.find("%03d");
    if (at != std::string::npos)
        pattern.replace(at, 4, number);
    for (size_t at = pattern.find("%%"); at != std::string::npos; at = pattern.find("%%", at + 1))
        pattern.erase(at, 1);
    return pattern;
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char version_line[] = "ffmpeg version fake-1.0 Copyright (c) the fakers\n";
const char stats[] = "frame=    1 fps=0.0 q=-1.0 Lsize=       1kB time=00:00:01.00 bitrate=N/A speed=1x\n"
                     "video:1kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n";
const char quick_input[] = "Input #0, mov,mp4,m4a, from 'x.m4a':\n"
                           "  Duration: 00:00:02.00, start: 0.000000, bitrate: 128 kb/s\n"
                           "  Stream #0:0[0x1](und): Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s (default)\n";
const char invalid_text[] = "bad \377\376 bytes\ntime=00:00:01.50 ok\n";

int slow(int seconds, const std::vector<std::string> &args)
{
    if (!args.empty() && args.front() == "-version") {
        put(stdout, version_line);
        return 0;
    }
    put(stderr, "Input #0, mov, from x:\n  Duration: 00:10:00.00, start: 0.000000, bitrate: 1000 kb/s\n");
    const int steps = seconds * 20;
    for (int i = 1; i <= steps; ++i) {
        const int t = i * 600 / steps;
        char line[128];
        std::snprintf(line, sizeof line, "frame=%d fps=25 time=00:%02d:%02d.00 bitrate=1000kbits/s speed=1x\r", i,
                      t / 60, t % 60);
        put(stderr, line);
        sleep_ms(50);
    }
    put(stderr, "\n");
    return 0;
}

bool seeks_before_input(const std::string &joined)
{
    const auto seek = joined.find("-ss ");
    return seek != std::string::npos && seek < joined.find("-i ");
}

int run_real(const std::string &real, char **argv)
{
    argv[0] = const_cast<char *>(real.c_str());
#ifdef _WIN32
    return int(_spawnv(_P_WAIT, real.c_str(), argv));
#else
    execv(real.c_str(), argv);
    return 127;
#endif
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string output = args.empty() ? std::string() : args.back();
    std::string joined;
    for (const std::string &arg : args)
        joined += (joined.empty() ? "" : " ") + arg;
    if (const std::string calls = env("FAKE_FFMPEG_CALLS"); !calls.empty())
        std::ofstream(std::filesystem::u8path(calls), std::ios::binary | std::ios::app) << joined << '\n';

    const std::string mode = env("FAKE_FFMPEG_MODE");
    const std::string text = unescape(env("FAKE_FFMPEG_TEXT"));
    if (const std::string real = env("FAKE_FFMPEG_REAL"); !real.empty()) {
        const bool piece = !args.empty() && args.front() == "-y";
        if (!piece || (mode_number(mode, "seek") >= 0 && !seeks_before_input(joined)))
            return run_real(real, argv);
    }
    // A plan probes the file in the run that lists it: there quick and slow describe the input.
    if (joined.find("-f framecrc") != std::string::npos && mode != "stdout" && mode != "hang" && mode != "crash"
        && mode != "quick" && mode_number(mode, "slow") < 0)
        return 0;

    if (mode == "silent")
        return 0;
    if (const int code = mode_number(mode, "exit"); code >= 0) {
        put(stderr, "err one\n\n  \nerr four\n");
        put(stderr, std::string(200, 'y') + "\n");
        put(stderr, "frame=1 time=00:00:01.00 bitrate=1\r");
        return code;
    }
    if (const int code = mode_number(mode, "lines"); code >= 0) {
        for (int i = 1; i <= 20; ++i)
            put(stderr, "line " + std::to_string(i) + "\n");
        return code;
    }
    if (const int code = mode_number(mode, "partial"); code >= 0) {
        write_file(output, "partial");
        return code;
    }
    if (mode == "full") {
        write_file(piece_path(output, "001"), "partial");
        put(stderr, "av_interleaved_write_frame(): No space left on device\nConversion failed!\n");
        return 1;
    }
    if (const int code = mode_number(mode, "seek"); code >= 0) {
        if (seeks_before_input(joined)) {
            put(stderr, "Error while decoding stream #0:0: Invalid data found when processing input\n");
            return code;
        }
    }
    if (mode == "quick" && (args.empty() || args.front() != "-y")) {
        put(args.size() == 1 && args.front() == "-version" ? stdout : stderr,
            args.size() == 1 && args.front() == "-version" ? version_line : quick_input);
        return 0;
    }
    if (mode == "piece" || mode == "quick" || mode_number(mode, "seek") >= 0) {
        write_file(output, "partial");
        put(stderr, stats);
        return 0;
    }
    if (mode == "segments") {
        const std::string first = piece_path(output, "001");
        write_file(first, "one");
        if (const std::string gate = env("FAKE_FFMPEG_GATE"); !gate.empty())
            await_file(gate);
        put(stdout, base_name(first) + ",0.000000,2.000000\n");
        write_file(piece_path(output, "002"), "tw");
        hang();
    }
    if (mode == "gate") {
        write_file(output, "whole");
        put(stderr, text);
        await_file(env("FAKE_FFMPEG_GATE"));
        return 0;
    }
    if (mode == "write-hang") {
        write_file(output, "partial");
        hang();
    }
    if (mode == "print") {
        put(stderr, text);
        return 0;
    }
    if (mode == "stdout") {
        put(stdout, text);
        return 0;
    }
    if (mode == "hang")
        hang();
    if (const int seconds = mode_number(mode, "slow"); seconds >= 0)
        return slow(seconds, args);
    if (mode == "invalid" || mode_number(mode, "invalid") >= 0) {
        put(stderr, invalid_text);
        return mode == "invalid" ? 0 : mode_number(mode, "invalid");
    }
    if (mode == "both") {
        put(stdout, "out 1\n");
        put(stderr, "to error\n");
        put(stdout, "out 2");
        return 0;
    }
    if (mode == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        return 1;
    }
    put(stdout, version_line);
    return 0;
}
