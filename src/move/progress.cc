// The progress of a long copy: after about a second, one status line on the terminal
// with the source, the bytes done and the total, and the rate, rewritten a few times a
// second and erased when the copy ends. A short copy shows nothing, and with standard
// error no terminal the copy is not even watched.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/common.h"
#include "move/move.h"
#include "platform/dos.h"

namespace tavi {

namespace {
constexpr std::int64_t kQuietMs = 1000;        // a copy shorter than this shows nothing
constexpr std::int64_t kRedrawMs = 250;        // between two drawings of the line
constexpr long long kSliceBytes = 16LL << 20;  // bytes between two looks at the clock

struct Progress {
    bool watched = false;
    const char* source = nullptr;
    long long total = 0;
    long long done = 0;
    std::int64_t started = 0;
    std::int64_t drawn = 0;  // 0: not yet drawn
};

Progress g_progress;

// Which listed file is moved now, and of how many.
int g_file = 0;
int g_files = 0;

using Text = std::array<char, 256>;

// "512 B", "1.5 KiB", "310.2 MiB", "4.7 GiB".
void format_size(char* out, std::size_t size, double bytes) {
    constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    (void)std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
}

// "40 s", "3 min", "1 h 5 min": the time the bytes left take at the rate so far.
void format_time_left(char* out, std::size_t size, const Progress& p, double seconds) {
    const double rate = static_cast<double>(p.done) / seconds;
    if (rate <= 0.0) {
        (void)std::snprintf(out, size, "%s", "");
        return;
    }
    // Whole seconds, cut rather than rounded: rounding would need the maths library,
    // which the program does not otherwise load.
    const auto left = static_cast<long long>(static_cast<double>(p.total - p.done) / rate);
    if (left < 60) {
        (void)std::snprintf(out, size, ", %lld s left", left);
    } else if (left < 3600) {
        (void)std::snprintf(out, size, ", %lld min left", (left + 30) / 60);
    } else {
        (void)std::snprintf(out, size, ", %lld h %lld min left", left / 3600, left % 3600 / 60);
    }
}

// The figures part of the line:
// "1.2 GiB of 4.7 GiB (26%), 310.2 MiB/s, 12 s left, file 3 of 10".
void format_figures(Text& out, const Progress& p, std::int64_t elapsed_ms) {
    std::array<char, 32> done{};
    std::array<char, 32> total{};
    std::array<char, 32> rate{};
    format_size(done.data(), done.size(), static_cast<double>(p.done));
    format_size(total.data(), total.size(), static_cast<double>(p.total));
    const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
    format_size(rate.data(), rate.size(), static_cast<double>(p.done) / seconds);
    const long long percent = p.total > 0 ? p.done * 100 / p.total : 100;
    std::array<char, 48> left{};
    format_time_left(left.data(), left.size(), p, seconds);
    std::array<char, 48> file{};
    if (g_files > 1)
        (void)std::snprintf(file.data(), file.size(), ", file %d of %d", g_file, g_files);
    (void)std::snprintf(out.data(), out.size(), "%s of %s (%lld%%), %s/s%s%s", done.data(),
                        total.data(), percent, rate.data(), left.data(), file.data());
}

// The whole line within width columns, in line: the source path, or only its name
// when the path does not fit, or the figures alone; empty when even they do not fit.
std::string_view fit_line(Text& line, const Progress& p, std::int64_t elapsed_ms, int width) {
    Text figures{};
    format_figures(figures, p, elapsed_ms);
    const auto room = std::min(static_cast<std::size_t>(width), line.size() - 1);
    const char* name_only = p.source + file_name_part(p.source);
    for (const char* name : {p.source, name_only}) {
        const int n = std::snprintf(line.data(), line.size(), "%s  %s", name, figures.data());
        if (n > 0 && static_cast<std::size_t>(n) <= room) return {line.data(), std::size_t(n)};
    }
    const int n = std::snprintf(line.data(), line.size(), "%s", figures.data());
    if (n > 0 && static_cast<std::size_t>(n) <= room) return {line.data(), std::size_t(n)};
    return {};
}

void draw(std::int64_t now) {
    const int width = dos_status_width();
    if (width <= 0) return;
    Text line{};
    dos_status(fit_line(line, g_progress, now - g_progress.started, width));
    g_progress.drawn = now;
}
}  // namespace

void progress_file(int n, int count) {
    g_file = n;
    g_files = count;
}

void progress_begin(const char* source, long long total) {
    g_progress = Progress{};
    if (dos_status_width() <= 0) return;
    g_progress.watched = true;
    g_progress.source = source;
    g_progress.total = total;
    g_progress.started = dos_ticks_ms();
}

long long progress_slice(long long left) {
    return g_progress.watched && left > kSliceBytes ? kSliceBytes : left;
}

void progress_advance(long long bytes) {
    if (!g_progress.watched) return;
    g_progress.done += bytes;
    const std::int64_t now = dos_ticks_ms();
    if (now - g_progress.started < kQuietMs) return;
    if (g_progress.drawn != 0 && now - g_progress.drawn < kRedrawMs) return;
    draw(now);
}

void progress_end() {
    if (g_progress.drawn != 0) dos_status_clear();
    g_progress = Progress{};
}

}  // namespace tavi
