#pragma once
// The sandbox of every test that starts a window or a history store: its own HOME,
// XDG_DATA_HOME and XDG_CONFIG_HOME under one temporary directory, no API keys, and all of it
// undone at the end of the scope. Without it a window opens the user's own history database and
// ends the sessions of a Pellwyn that is running on the same desktop.
//
// Use it as a member of the fixture (set up before the window or store is made):
//
//     class MyWindowTest : public ::testing::Test {
//       protected:
//         testsupport::Sandbox sandbox;  // HOME, data and configuration directories
//         ...
//     };
//
// Window tests also want the tabs' directory poll and idle flush off unless they are about them:
// see quietTabTimers() in tests/support/window_sandbox.h.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "support/event_loop_support.h"

namespace pellwyn::testsupport {

class Sandbox {
  public:
    Sandbox() {
        valid_ = root_.isValid() && QDir(root_.path()).mkpath(QStringLiteral("home")) &&
                 QDir(root_.path()).mkpath(QStringLiteral("data")) &&
                 QDir(root_.path()).mkpath(QStringLiteral("config"));
        env.set("HOME", home().toUtf8());
        env.set("XDG_DATA_HOME", dataHome().toUtf8());
        env.set("XDG_CONFIG_HOME", configHome().toUtf8());
        // Keys of the developer's own never reach a test (nor a fake server).
        env.unset("ANTHROPIC_API_KEY");
        env.unset("OPENAI_API_KEY");
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // False when the temporary directories could not be made; assert it in SetUp.
    bool isValid() const { return valid_; }

    QString root() const { return root_.path(); }
    QString path(const QString& relative) const { return QDir(root_.path()).filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    QString dataHome() const { return path(QStringLiteral("data")); }
    QString configHome() const { return path(QStringLiteral("config")); }
    // Where the window's history store puts its file inside the sandbox.
    QString databasePath() const { return path(QStringLiteral("data/Pellwyn/pellwyn.db")); }

    // Further changes (SHELL, PATH, ...) go through the same guard and are undone with the rest.
    EnvGuard env;

  private:
    QTemporaryDir root_;
    bool valid_ = false;
};

}  // namespace pellwyn::testsupport
