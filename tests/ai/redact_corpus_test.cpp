// Recall and false positives on a corpus of terminal text (tests/ai/data/redact_corpus.txt):
// made-up secrets in each vendor's documented shape among ordinary commands, output and code.
// Prints the figures and holds them to at least 99 % of secrets masked (no character of a secret
// left) and at most 1 % of clean lines changed.
#include "core/ai/redact.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace pellwyn::ai {
namespace {

struct CorpusEntry {
    int lineNumber = 0;
    QString text;
    std::vector<RedactedRange> secrets;  // the marked ranges of `text`
};

// "⟦...⟧" marks a secret, "⏎" a line break inside an entry; "#" starts a comment line.
std::vector<CorpusEntry> loadCorpus() {
    std::vector<CorpusEntry> entries;
    QFile file(QStringLiteral(PELLWYN_TEST_DATA_DIR "/redact_corpus.txt"));
    if (!file.open(QIODevice::ReadOnly)) return entries;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        CorpusEntry entry;
        entry.lineNumber = int(i + 1);
        qsizetype open = -1;
        for (QChar c : line) {
            if (c == QChar(0x27E6)) {
                open = entry.text.size();
            } else if (c == QChar(0x27E7)) {
                entry.secrets.push_back({open, entry.text.size()});
            } else {
                entry.text.append(c == QChar(0x23CE) ? QChar(u'\n') : c);
            }
        }
        entries.push_back(entry);
    }
    return entries;
}

bool covered(const RedactedRange& secret, const QList<RedactedRange>& ranges) {
    for (const RedactedRange& r : ranges)
        if (r.start <= secret.start && secret.end <= r.end) return true;
    return false;
}

TEST(RedactCorpus, MasksSecretsAndLeavesCleanLines) {
    const std::vector<CorpusEntry> entries = loadCorpus();
    ASSERT_GE(entries.size(), 150u) << "corpus missing or too small";

    int secrets = 0, masked = 0, cleanLines = 0, changed = 0;
    for (const CorpusEntry& entry : entries) {
        const QList<RedactedRange> ranges = redactedRanges(entry.text);
        const QString out = redact(entry.text);
        if (entry.secrets.empty()) {
            ++cleanLines;
            if (out != entry.text) {
                ++changed;
                ADD_FAILURE() << "clean line " << entry.lineNumber
                              << " changed: " << out.toStdString();
            }
            continue;
        }
        for (const RedactedRange& secret : entry.secrets) {
            ++secrets;
            const QString value = entry.text.mid(secret.start, secret.end - secret.start);
            if (covered(secret, ranges) && !out.contains(value)) {
                ++masked;
            } else {
                ADD_FAILURE() << "secret on line " << entry.lineNumber
                              << " not masked: " << out.toStdString();
            }
        }
    }
    const double recall = 100.0 * masked / secrets;
    const double falsePositives = 100.0 * changed / cleanLines;
    std::printf(
        "redaction corpus: %zu entries; secrets masked %d/%d (%.1f %%); clean lines "
        "changed %d/%d (%.1f %%)\n",
        entries.size(), masked, secrets, recall, changed, cleanLines, falsePositives);
    RecordProperty("recall_percent", QString::number(recall, 'f', 1).toStdString());
    RecordProperty("false_positive_percent", QString::number(falsePositives, 'f', 1).toStdString());
    EXPECT_GE(recall, 99.0);
    EXPECT_LE(falsePositives, 1.0);
}

}  // namespace
}  // namespace pellwyn::ai
