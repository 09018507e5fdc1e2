/*
 * Hands out window operations that only count their own runs, so a test can pass them to a window
 * and ask afterwards what was triggered.
 */
#pragma once

// Shared helpers for the chrome tests: window operations that count their calls.

#include <QString>
#include <map>
#include <string>

#include "app/chrome/chrome_operations.h"

namespace pellwyn::chrome::testing {

// Counts how often each window operation ran, by name.
struct OperationLog {
    std::map<std::string, int> calls;

    int count(const std::string& name) const {
        // Looks up without operator[], so asking about an operation that never ran gives 0 and
        // adds no entry.
        auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }
    int total() const {
        int sum = 0;
        for (const auto& [name, n] : calls) sum += n;
        return sum;
    }
    Operation op(const std::string& name) {
        // Keeps a pointer to this log, so the log must outlive every holder of the operation. A
        // missing name starts at 0, which makes its first run count 1.
        return [this, name] { ++calls[name]; };
    }
    WindowOperations windowOperations() {
        WindowOperations ops;
        ops.addTab = op("addTab");
        ops.closeActiveTab = op("closeActiveTab");
        ops.quit = op("quit");
        ops.toggleSearch = op("toggleSearch");
        ops.togglePalette = op("togglePalette");
        ops.toggleSidebar = op("toggleSidebar");
        ops.toggleSessionBrowser = op("toggleSessionBrowser");
        ops.showSessionBrowser = op("showSessionBrowser");
        ops.toggleDiffPane = op("toggleDiffPane");
        ops.splitHorizontal = op("splitHorizontal");
        ops.splitVertical = op("splitVertical");
        return ops;
    }
};

}  // namespace pellwyn::chrome::testing
