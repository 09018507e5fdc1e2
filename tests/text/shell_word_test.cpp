#include "core/text/shell_word.h"

#include <gtest/gtest.h>

namespace {

using pellwyn::text::quoteShellWord;
using pellwyn::text::shellArgument;

TEST(ShellWord, IsOneSingleQuotedWordWithEachQuoteEscaped) {
    struct Case {
        const char* text;
        const char* word;
    };
    const Case cases[] = {
        {"build", "'build'"},
        {"", "''"},
        {"my file.txt", "'my file.txt'"},
        {" \t ", "' \t '"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
        {"a'b'c", "'a'\\''b'\\''c'"},
        // Everything a shell would expand or split stays literal inside the quotes.
        {"$(id) `id` $HOME; rm -rf ~ | cat & \"x\" \\n *",
         "'$(id) `id` $HOME; rm -rf ~ | cat & \"x\" \\n *'"},
        {"line\nbreak", "'line\nbreak'"},
        {"café/日本語", "'café/日本語'"},
        // A leading dash is quoted like any other text: quoting does not keep it from being an
        // option.
        {"-rf", "'-rf'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteShellWord(QString::fromUtf8(c.text)), QString::fromUtf8(c.word)) << c.text;
}

TEST(ShellWord, AnArgumentThatLooksLikeAnOptionBecomesARelativePath) {
    struct Case {
        const char* word;
        const char* argument;
    };
    const Case cases[] =
        {
            {"notes.txt", "'notes.txt'"},
            {"-rf", "'./-rf'"},
            {"--help", "'./--help'"},
            {"-", "'./-'"},
            {"-it's", "'./-it'\\''s'"},
            {"a-b", "'a-b'"},
            {" -x", "' -x'"},  // a blank first: the shell's word does not begin with "-"
            {"/tmp/-x", "'/tmp/-x'"},
            {"", "''"},
        };
    for (const Case& c : cases)
        EXPECT_EQ(shellArgument(QString::fromUtf8(c.word)), QString::fromUtf8(c.argument))
            << c.word;
}

}  // namespace
