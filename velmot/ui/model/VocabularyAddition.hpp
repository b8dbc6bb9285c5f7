#pragma once

#include "velmot/input/SelectedText.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace velmot {

namespace platform {
struct Platform;
struct RunningApp;
}

// Adding the text selected in any application to the vocabulary file as one new term: the
// verdict on a selection (a value), and the steps that read the selection, write the file and
// word the outcome. Main sequence only.
struct VocabularyAddition {
    // The term as it will be written, and the file's whole new text.
    struct Added {
        std::string term;
        std::string text;
        bool operator==(const Added&) const = default;
    };
    // The term, in the selection's own case.
    struct AlreadyThere {
        std::string term;
        bool operator==(const AlreadyThere&) const = default;
    };
    // Empty, spanning lines, holding a colon, too long or too many words.
    struct NotATerm {
        bool operator==(const NotATerm&) const = default;
    };
    using Verdict = std::variant<Added, AlreadyThere, NotATerm>;

    Verdict verdict;
    bool operator==(const VocabularyAddition&) const = default;

    static constexpr std::string_view kFileChanged = "velmot.vocabularyFileChanged";
    static constexpr int kLongestTerm = 48;
    static constexpr int kMostWords = 4;
    static constexpr double kRetryDelay = 0.3;

    // What a selection would do to the file's text. No side effects.
    static VocabularyAddition adding(std::string_view selection, std::string_view fileText);

    // Reads the file, decides, and writes the new text; answers the sentence to show. After a
    // write only, the vocabulary cache is warmed on the platform's pool and kFileChanged is posted
    // on its application centre. Never throws.
    static std::string add(std::string_view selection, const std::filesystem::path& url, platform::Platform& platform);

    // The sentence for a reading without text; "" for a reading with text.
    static std::string noSelection(const SelectedText::Reading& reading, std::string_view app);
    // The sentence for a reading of `app`, adding the text to `url` when there is some.
    static std::string outcome(const SelectedText::Reading& reading, const platform::RunningApp& app,
        const std::filesystem::path& url, platform::Platform& platform);

    // The menu's action: reads the front application's selection (again once, 0.3 s later, when
    // it was unreadable) and calls `report` exactly once with the outcome.
    static void addSelection(platform::Platform& platform, const std::filesystem::path& url,
        std::function<void(const std::string&)> report);
};

} // namespace velmot
