// Choosing a completion: the history pick over records newest first, and the cleaning of a
// model's answer (code fences, an answer equal to the input, one that does not begin with it).
#include "core/ghost/completion.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellwyn::ghost {
namespace {

// The list order is kept, so the first command becomes the newest record at index 0. Nothing is
// sorted, and only the command field is set, so a case can depend on order and command text but
// not on times or ids.
std::vector<store::BufferRecord> records(std::initializer_list<const char*> newestFirst) {
    std::vector<store::BufferRecord> out;
    for (const char* command : newestFirst) {
        store::BufferRecord r;
        r.command = QString::fromUtf8(command);
        out.push_back(r);
    }
    return out;
}

// The expected value is the complete stored command, not just the part still to be typed;
// ModelRemainder below expects only the rest.
TEST(HistoryCompletion, NewestLongerCommandThatBeginsWithTheInput) {
    struct Case {
        const char* label;
        std::vector<store::BufferRecord> records;
        const char* input;
        const char* expected;  // nullptr: none
    };
    // The first two cases hold a pair in both orders. With "git status" newest, it equals the
    // input and adds nothing, so the search must go on to the older "git status -sb" instead of
    // stopping at the first prefix match.
    const Case cases[] = {
        {"newer longer one wins", records({"git status --short", "git status"}), "git status",
         "git status --short"},
        {"equal one skipped for an older longer one", records({"git status", "git status -sb"}),
         "git status", "git status -sb"},
        {"newest of several", records({"git log -1", "git log --oneline"}), "git log",
         "git log -1"},
        {"commands are trimmed", records({"  echo hi there \n"}), "echo hi", "echo hi there"},
        {"empty commands never qualify", records({"", "   "}), "ls", nullptr},
        {"only a match at the start counts", records({"sudo git status"}), "git status", nullptr},
        {"case matters", records({"Git Status --short"}), "git status", nullptr},
        {"no records", records({}), "git", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = historyCompletion(c.records, QString::fromUtf8(c.input));
        // The null test has to come before the comparison below, since comparing a std::string
        // with a null pointer is undefined.
        if (!c.expected) {
            EXPECT_FALSE(got.has_value()) << c.label;
            continue;
        }
        // ASSERT leaves the test when there is no value, so the next line never dereferences an
        // empty optional; later cases are then not run.
        ASSERT_TRUE(got.has_value()) << c.label;
        EXPECT_EQ(got->toStdString(), c.expected) << c.label;
    }
}

// An answer that repeats the input yields only its tail: "git status" for the typed "git sta"
// loses seven characters and leaves "tus".
TEST(ModelRemainder, FencesAreRemovedAndWhatIsTypedIsDropped) {
    struct Case {
        const char* label;
        // No answer (nullopt) and an answer of white space are different inputs, yet both must end
        // with nothing to show.
        std::optional<QString> answer;
        const char* input;
        const char* expected;  // nullptr: nothing to show
    };
    // Cleaning comes before the comparison with the input: "```bash\ngit status\n```" must first
    // shrink to "git status", or it would not begin with "git sta" and would be shown whole, as
    // "status --short" is.
    const Case cases[] = {
        {"plain completion", QStringLiteral("git status"), "git sta", "tus"},
        {"fenced with a language word", QStringLiteral("```bash\ngit status\n```"), "git sta",
         "tus"},
        {"fenced without a language word", QStringLiteral("```\ngit status\n```"), "git sta",
         "tus"},
        {"white space around the fence", QStringLiteral("  \n```sh\ngit status  \n```\n"),
         "git sta", "tus"},
        {"answer equal to the input", QStringLiteral("git sta"), "git sta", nullptr},
        {"fenced answer equal to the input", QStringLiteral("```\ngit sta\n```"), "git sta",
         nullptr},
        {"answer that does not begin with the input is shown whole",
         QStringLiteral("status --short"), "git sta", "status --short"},
        {"empty answer", QStringLiteral("   "), "git sta", nullptr},
        {"fence only", QStringLiteral("``````"), "git sta", nullptr},
        {"no answer", std::nullopt, "git sta", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = modelRemainder(c.answer, QString::fromUtf8(c.input));
        if (!c.expected) {
            // The unexpected text is added to the message; value_or keeps that expression valid
            // for an empty optional too.
            EXPECT_FALSE(got.has_value()) << c.label << ": " << got.value_or("").toStdString();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.label;
        EXPECT_EQ(got->toStdString(), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace pellwyn::ghost
