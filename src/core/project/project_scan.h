#pragma once
// One look at a directory for the project sidebar: its build files and listing read on a worker
// thread, then git's branch and status awaited as child processes. Nothing here blocks the
// calling thread.
//
// UI-free (Qt Core only).

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/project/project_detection.h"

namespace pellwyn::project {

struct ProjectScan {
    QString directory;
    ProjectInfo info;
    Listing listing;
};

// Detects the project in `directory` and lists its entries (the first `listLimit` kept). `done`
// runs on the thread of `owner` with the result, or with nullopt when `directory` is empty, not a
// directory, or cannot be listed. Nothing runs once `owner` is gone.
void scanProject(QObject* owner, const QString& directory, qsizetype listLimit,
                 std::function<void(std::optional<ProjectScan>)> done);

// The git part of detection alone: "rev-parse --abbrev-ref HEAD", then (only when that succeeds)
// "status --porcelain"; fills `branch` and `gitStatus` of `info` and calls `done` with it.
void detectGit(QObject* owner, const QString& directory, ProjectInfo info,
               std::function<void(ProjectInfo)> done);

}  // namespace pellwyn::project
