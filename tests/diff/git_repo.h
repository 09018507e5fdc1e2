#pragma once
// A throw-away git repository in a temporary directory, for tests about what git really prints.
// Commands run synchronously (tests may block); identity and configuration come from the command
// line and the environment, so the user's own git configuration never takes part.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellwyn::testsupport {

class GitRepo {
  public:
    // An empty repository (no commit) at a fresh temporary directory.
    GitRepo() { git({"init", "-q"}); }

    QString path() const { return _dir.path(); }
    // Joined by hand: QDir reads a name that starts with ":" as a resource path.
    QString file(const QString& relative) const {
        return _dir.path() + QLatin1Char('/') + relative;
    }

    // Writes `content` to `relative`, creating its folders.
    void write(const QString& relative, const QByteArray& content) const {
        const QString full = file(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
        f.write(content);
    }
    QByteArray read(const QString& relative) const {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Runs git in the repository; returns its standard output. A failing command fails the test.
    QByteArray git(const QStringList& arguments) const {
        QProcess p;
        p.setWorkingDirectory(_dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
        env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
        env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test"));
        env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@example.invalid"));
        env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test"));
        env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@example.invalid"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("git"), arguments);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << "git " << arguments.join(' ').toStdString() << ": "
                                   << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput();
    }
    void commitAll(const QString& message = QStringLiteral("commit")) const {
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
    }

  private:
    QTemporaryDir _dir;
};

// "1\n2\n...\nn\n"
inline QByteArray numberedLines(int n, const char* prefix = "line ") {
    QByteArray out;
    for (int i = 1; i <= n; ++i) out += prefix + QByteArray::number(i) + '\n';
    return out;
}

}  // namespace pellwyn::testsupport
