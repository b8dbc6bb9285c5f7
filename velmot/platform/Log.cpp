#include "velmot/platform/Log.hpp"
#include "velmot/platform/PassedLog.hpp"

#include "velmot/platform/Clock.hpp"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace velmot {

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeStampStyle(const icu::TimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    auto style = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString(u"yyyy-MM-dd'T'HH:mm:ss.SSSXX"), icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        return nullptr;
    style->setTimeZone(zone);
    return style;
}

std::string format(const icu::SimpleDateFormat& style, std::chrono::system_clock::time_point time)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    style.format(static_cast<UDate>(ms), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Made once, on first use, with the process's zone at that moment.
const icu::SimpleDateFormat& stampStyle()
{
    static std::unique_ptr<icu::SimpleDateFormat> style;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
        style = makeStampStyle(*zone);
    });
    return *style;
}

std::atomic<const platform::Clock*> injectedClock { nullptr };

// The stamp of a line made now. One caller at a time: ICU's formatter keeps a calendar it sets on
// every call.
std::string stampNow()
{
    static std::mutex formatting;
    std::lock_guard lock(formatting);
    const auto* clock = injectedClock.load();
    if (!clock)
        return format(stampStyle(), std::chrono::system_clock::now());
    // Kept while the clocks that stamp keep one zone.
    static std::unique_ptr<icu::TimeZone> styledZone;
    static std::unique_ptr<icu::SimpleDateFormat> clockStyle;
    const icu::TimeZone& zone = clock->localZone();
    if (!styledZone || *styledZone != zone) {
        styledZone.reset(zone.clone());
        clockStyle = makeStampStyle(zone);
    }
    return clockStyle ? format(*clockStyle, clock->wallNow()) : std::string();
}

// One line at a time, and the kept log is changed only between lines.
std::mutex writing;
KeptLog* keptLog = nullptr;

// Adds the line feed and writes the line in one call. A short write is finished before another
// line begins; a failed one is given up, not retried in pieces.
void writeWhole(std::string line)
{
    std::lock_guard lock(writing);
    if (keptLog) {
        keepLine(*keptLog, std::move(line));
        return;
    }
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

void keepLine(KeptLog& log, std::string line)
{
    std::lock_guard lock(log.mutex_);
    log.lines_.push_back(std::move(line));
}

KeptLog::KeptLog()
{
    std::lock_guard lock(writing);
    outer_ = std::exchange(keptLog, this);
}

KeptLog::~KeptLog()
{
    std::lock_guard lock(writing);
    keptLog = outer_;
}

PassedLog::PassedLog()
{
    std::lock_guard lock(writing);
    kept_ = std::exchange(keptLog, nullptr);
}

PassedLog::~PassedLog()
{
    std::lock_guard lock(writing);
    keptLog = kept_;
}

std::vector<std::string> KeptLog::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void useLogClock(const platform::Clock* clock) { injectedClock.store(clock); }

std::string formatStamp(std::chrono::system_clock::time_point time, const icu::TimeZone& zone)
{
    auto style = makeStampStyle(zone);
    return style ? format(*style, time) : std::string();
}

void logStamped(std::string_view message)
{
    std::string line = stampNow();
    line += ' ';
    line += message;
    writeWhole(std::move(line));
}

void logLine(std::string_view line) { writeWhole(std::string(line)); }

} // namespace velmot
