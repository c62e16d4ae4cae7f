#pragma once
// A shell for window tests: dialogs answer from queues the test fills, and whatever the window asks
// to open is only recorded, so no test starts a program or waits on a real dialog.

#include "win/native/Shell.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

namespace Tessarine::Win::App::Testing {

class FakeShell : public Native::Shell {
public:
    struct OpenRequest {
        bool Several;
        std::vector<Native::FileFilter> Filters;
    };

    // Each open dialog takes the next answer; none left answers as a cancel.
    std::deque<std::vector<std::filesystem::path>> OpenAnswers;
    std::deque<std::optional<std::filesystem::path>> SaveAnswers;
    std::vector<OpenRequest> OpenRequests;
    std::vector<QString> SaveSuggestions;
    std::vector<QString> Opened;

    void ShellExecuteW(QWidget*, const QString& fileOrAddress) override { Opened.push_back(fileOrAddress); }

    std::vector<std::filesystem::path> OpenFiles(QWidget*, bool several,
                                                 std::span<const Native::FileFilter> filters) override {
        OpenRequests.push_back({several, {filters.begin(), filters.end()}});
        if (OpenAnswers.empty()) {
            return {};
        }
        auto answer = std::move(OpenAnswers.front());
        OpenAnswers.pop_front();
        return answer;
    }

    std::optional<std::filesystem::path> SaveFile(QWidget*, const QString& suggestedName) override {
        SaveSuggestions.push_back(suggestedName);
        if (SaveAnswers.empty()) {
            return std::nullopt;
        }
        auto answer = std::move(SaveAnswers.front());
        SaveAnswers.pop_front();
        return answer;
    }
};

} // namespace Tessarine::Win::App::Testing
