// The .env reader against a table of file texts, plus reading files from disk.
#include "core/ai/env_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace pellwyn::ai {
namespace {

using Expected = std::map<std::string, std::string>;

struct EnvCase {
    const char* name;
    QByteArray text;
    std::optional<Expected> expected;  // nothing: the text gives nothing
};

void PrintTo(const EnvCase& c, std::ostream* os) {
    *os << c.name;
}

// FROM_ENV exists only here, while SHADOWED is also set by one of the texts, to show that an
// earlier line beats the environment. NOPE_NOT_SET and NOPE must stay out of it, because a row
// relies on them being unknown.
QProcessEnvironment testEnvironment() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("FROM_ENV"), QStringLiteral("env-value"));
    env.insert(QStringLiteral("SHADOWED"), QStringLiteral("from-environment"));
    return env;
}

// Some results need tracing. In pa$$word the first dollar has no name after it and stays, the
// second starts the unknown reference $word, which becomes empty, and pa$ is left. In B=$Ax the
// name read is Ax, not A, so B is empty, whereas the dot in $A.x ends the name and gives 1.x. The
// word export is removed wherever it occurs in a name, so MY_exportER turns into MY_ER.
const EnvCase kCases[] = {
    {"empty_file", "", Expected{}},
    {"simple", "A=1\nB=two", Expected{{"A", "1"}, {"B", "two"}}},
    {"blank_and_comment_lines", "\n# comment=1\n   \nA=1\n  # indented", Expected{{"A", "1"}}},
    {"line_without_equals", "JUSTANAME\nA=1", Expected{{"A", "1"}}},
    {"empty_name", "=value\n  = x\nA=1", Expected{{"A", "1"}}},
    {"trailing_comment", "A=1 # note", Expected{{"A", "1"}}},
    {"hash_kept_when_line_ends_in_double_quote", "A=\"x # y\"", Expected{{"A", "x # y"}}},
    {"hash_kept_when_line_ends_in_single_quote", "A='p#ss'", Expected{{"A", "p#ss"}}},
    // The quote must be the line's very last character; otherwise the comment rule cuts.
    {"hash_cut_when_quote_not_last", "A=\"x#y\" # c", Expected{{"A", "\"x"}}},
    {"hash_in_unquoted_value", "URL=http://h/#frag", Expected{{"URL", "http://h/"}}},
    {"name_and_value_trimmed", "  A  =   spaced value   ", Expected{{"A", "spaced value"}}},
    {"value_after_first_equals", "A=b=c", Expected{{"A", "b=c"}}},
    {"empty_value", "A=", Expected{{"A", ""}}},
    {"export_prefix", "export A=1\nexport   B = 2", Expected{{"A", "1"}, {"B", "2"}}},
    {"export_removed_everywhere", "exportC=3\nMY_exportER=4", Expected{{"C", "3"}, {"MY_ER", "4"}}},
    {"only_export_is_empty_name", "export =1", Expected{}},
    {"double_quotes_removed_and_trimmed", "A=\"  inner  \"", Expected{{"A", "inner"}}},
    {"single_quotes_removed", "A=' x '", Expected{{"A", "x"}}},
    {"one_pair_only", "A=\"\"x\"\"", Expected{{"A", "\"x\""}}},
    {"mismatched_quotes_kept", "A=\"x'", Expected{{"A", "\"x'"}}},
    {"lone_quote_kept", "A=\"", Expected{{"A", "\""}}},
    {"later_line_replaces", "A=1\nA=2", Expected{{"A", "2"}}},
    {"reference_to_earlier_line", "A=1\nB=$A\nC=${A}x\nD=\"$A-${A}\"",
     Expected{{"A", "1"}, {"B", "1"}, {"C", "1x"}, {"D", "1-1"}}},
    {"reference_name_runs_to_non_name_char", "A=1\nB=$Ax\nC=$A.x",
     Expected{{"A", "1"}, {"B", ""}, {"C", "1.x"}}},
    {"reference_not_expanded_in_single_quotes", "A=1\nB='$A ${A}'",
     Expected{{"A", "1"}, {"B", "$A ${A}"}}},
    {"reference_from_environment", "B=$FROM_ENV/${FROM_ENV}",
     Expected{{"B", "env-value/env-value"}}},
    {"earlier_line_wins_over_environment", "SHADOWED=file\nB=$SHADOWED",
     Expected{{"SHADOWED", "file"}, {"B", "file"}}},
    {"unknown_reference_is_empty", "B=a${NOPE_NOT_SET}b$NOPE", Expected{{"B", "ab"}}},
    {"forward_reference_is_not_seen", "B=$LATER\nLATER=x", Expected{{"B", ""}, {"LATER", "x"}}},
    {"self_reference_uses_earlier_value", "P=a\nP=$P:b", Expected{{"P", "a:b"}}},
    {"dollar_without_name_kept", "A=cost $5 and $ and ${ and ${1x}",
     Expected{{"A", "cost $5 and $ and ${ and ${1x}"}}},
    {"double_dollar", "A=pa$$word", Expected{{"A", "pa$"}}},
    {"crlf_lines", "A=\"q # r\"\r\nB=2\r\n", Expected{{"A", "q # r"}, {"B", "2"}}},
    {"utf8_value", "NAME=h\xC3\xA9llo \xE2\x9D\xAF",
     Expected{{"NAME", "h\xC3\xA9llo \xE2\x9D\xAF"}}},
    {"invalid_utf8_gives_nothing", "A=1\nB=\xFF\xFE", std::nullopt},
    {"truncated_utf8_gives_nothing", "A=\xE2\x9D", std::nullopt},
};

class EnvTable : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvTable, Parses) {
    const EnvCase& c = GetParam();
    const std::optional<EnvMap> parsed = parseEnvText(c.text, testEnvironment());
    // Checks first that both sides agree on having a result. After that the early return covers
    // the refused texts, and both optionals can be dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) return;
    // Copied into a std::map of UTF-8 strings so that it can be compared with the table and
    // printed readably by GoogleTest.
    Expected got;
    for (auto it = parsed->cbegin(); it != parsed->cend(); ++it)
        got[it.key().toStdString()] = it.value().toStdString();
    // Compares the whole map, so a name that should have been dropped fails the test just as a
    // wrong value does.
    EXPECT_EQ(got, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvFile, ReadsAFileAndRefusesWhatIsNotARegularFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ai.env"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("export A=\"1\"\nB=$A$FROM_ENV\n");
    file.close();

    const std::optional<EnvMap> map = readEnvFile(path, testEnvironment());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->value(QStringLiteral("A")), QStringLiteral("1"));
    EXPECT_EQ(map->value(QStringLiteral("B")), QStringLiteral("1env-value"));

    EXPECT_FALSE(readEnvFile(dir.filePath(QStringLiteral("missing.env")), {}).has_value());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    EXPECT_FALSE(readEnvFile(dir.filePath(QStringLiteral("sub")), {}).has_value());

    // A FIFO with no writer is refused at once rather than waited on.
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo.env")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(readEnvFile(QFile::decodeName(fifo), {}).has_value());
}

// The read stops at kMaxEnvFileSize: the lines before it count, the one it cuts through and
// everything after are ignored, and the file is not refused for its size.
TEST(EnvFile, ReadStopsAtTheSizeLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile big(dir.filePath(QStringLiteral("big.env")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    QByteArray text = "FIRST=1\n";
    const QByteArray filler = "# " + QByteArray(70, '-') + "\n";
    while (text.size() + filler.size() < kMaxEnvFileSize - 4) text += filler;
    text += "CUT=" + QByteArray(100, 'c') + "\nAFTER=2\n";
    ASSERT_GT(text.size(), kMaxEnvFileSize);
    big.write(text);
    big.close();
    const std::optional<EnvMap> map = readEnvFile(big.fileName(), {});
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->value(QStringLiteral("FIRST")), QStringLiteral("1"));
    EXPECT_FALSE(map->contains(QStringLiteral("CUT")));
    EXPECT_FALSE(map->contains(QStringLiteral("AFTER")));
}

// References that multiply a value line after line: the value stops at kMaxEnvValueLength, many
// such values stop at the file-wide expansion budget, and the names after them are still read.
TEST(EnvFile, ExpansionIsBounded) {
    QByteArray doubling = "A=xxxxxxxxxx\n";
    for (int i = 0; i < 9; ++i) doubling += "A=$A$A$A$A$A$A$A$A$A$A\n";
    doubling += "KEY=k1\n";
    std::optional<EnvMap> map = parseEnvText(doubling, {});
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->value(QStringLiteral("A")), QString(kMaxEnvValueLength, u'x'));
    EXPECT_EQ(map->value(QStringLiteral("KEY")), QStringLiteral("k1"));

    // Two hundred names, each asking for a full value: their total stays within the budget
    // (plus the file's own text), and a reference-free line at the end is kept whole.
    QByteArray many = "A=" + QByteArray(kMaxEnvValueLength, 'y') + "\n";
    for (int i = 0; i < 200; ++i) many += "N" + QByteArray::number(i) + "=$A\n";
    many += "LAST=plain\n";
    map = parseEnvText(many, {});
    ASSERT_TRUE(map.has_value());
    qsizetype total = 0;
    for (const QString& v : *map) total += v.size();
    EXPECT_LE(total, kMaxEnvExpansion + many.size());
    EXPECT_EQ(map->value(QStringLiteral("N0")).size(), kMaxEnvValueLength);
    EXPECT_LE(map->value(QStringLiteral("N199")).size(), 2);  // no longer than its own text
    EXPECT_EQ(map->value(QStringLiteral("LAST")), QStringLiteral("plain"));
}

}  // namespace
}  // namespace pellwyn::ai
