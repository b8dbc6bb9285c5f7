#pragma once

#include "velmot/platform/Observable.hpp"

#include <optional>
#include <string>

namespace velmot {

struct TranscriptionModel;

// Where the speech model stands, as the menu, overlay and panes show it. Each field tells the
// views only when it really changes. Main sequence only.
class ModelStatus : public platform::Observable {
public:
    // Id of the model that is loaded and in use.
    const std::optional<std::string>& active() const { return active_; }
    void setActive(std::optional<std::string> id) { update(active_, std::move(id)); }
    // Id of the model being loaded (and perhaps downloaded).
    const std::optional<std::string>& loading() const { return loading_; }
    void setLoading(std::optional<std::string> id) { update(loading_, std::move(id)); }
    // The loading model's weights are still being downloaded.
    bool downloading() const { return downloading_; }
    void setDownloading(bool on) { update(downloading_, on); }
    // Id of the model whose last load failed, and the sentence that says why.
    const std::optional<std::string>& failed() const { return failed_; }
    void setFailed(std::optional<std::string> id) { update(failed_, std::move(id)); }
    const std::optional<std::string>& failure() const { return failure_; }
    void setFailure(std::optional<std::string> sentence) { update(failure_, std::move(sentence)); }
    // Download progress of the loading model, 0 to 0.99; nothing while unknown.
    const std::optional<double>& downloadFraction() const { return downloadFraction_; }
    void setDownloadFraction(std::optional<double> fraction) { update(downloadFraction_, fraction); }

    // A model's download size: "483 MB" below 1000 MB, else gigabytes with one decimal ("1.6 GB").
    static std::string size(const TranscriptionModel& model);
    // Download progress as a whole percentage, truncated and never 100 ("42%"); "0%" for a
    // fraction that is not finite.
    static std::string percent(double fraction);

private:
    std::optional<std::string> active_;
    std::optional<std::string> loading_;
    bool downloading_ = false;
    std::optional<std::string> failed_;
    std::optional<std::string> failure_;
    std::optional<double> downloadFraction_;
};

} // namespace velmot
