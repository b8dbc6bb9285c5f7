/*
 * Mirrors the focused application's text into a file, with at most one write pending. A text
 * change sets a token and posts one task; further changes find the token set and do nothing until
 * that task clears it and writes.
 */
#include "velmot/app/sim/FocusedTextFile.hpp"

#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/sim/SimApps.hpp"

#include <fmt/format.h>

namespace velmot::platform::sim {

FocusedTextFile::FocusedTextFile(SimApps& apps, RunLoop& loop, std::filesystem::path file)
    : apps_(apps)
    , loop_(loop)
    , file_(std::move(file))
{
    write();
    changes_ = apps_.whenTextChanges([this](Pid) { changed(); });
}

FocusedTextFile::~FocusedTextFile()
{
    // Unsubscribing first keeps a late change from posting another task while the pending write is
    // settled here.
    changes_.reset();
    if (posted_) {
        posted_.reset();
        write();
    }
}

void FocusedTextFile::changed()
{
    if (posted_)
        return;
    posted_ = std::make_shared<bool>(true);
    loop_.post([this, posted = std::weak_ptr<bool>(posted_)] {
        if (posted.expired())
            return;
        posted_.reset();
        write();
    });
}

void FocusedTextFile::write()
{
    auto focused = apps_.systemFocusPid();
    std::string text = focused ? apps_.text(*focused) : std::string();
    // Nothing has been written at first, so even an empty text creates the file; afterwards an
    // equal text is skipped.
    if (written_ == text)
        return;
    try {
        PrivateFile::write(text, file_);
        written_ = std::move(text);
    } catch (const std::exception& error) {
        logStamped(fmt::format("scenario: the focused text was not written to {}: {}", file_.string(), error.what()));
    }
}

} // namespace velmot::platform::sim
