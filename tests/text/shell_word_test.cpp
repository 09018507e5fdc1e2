#include "text/shell_word.h"

#include <gtest/gtest.h>

namespace {

using pellwyn::text::quoteShellWord;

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

}  // namespace
