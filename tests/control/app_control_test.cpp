// The registry and the request/answer rules of the automation protocol, without a socket.
#include <gtest/gtest.h>

#include "control/app_control.h"

namespace pellwyn::control {
namespace {

Json parse(const std::string& line) {
    return Json::parse(line);
}

// The marker tells which registration ran the request, and both parameters carry defaults, so a
// bare request succeeds with n 7 and s "none". An explicit n has to lie within 1 to 100.
AppAction echoAction(const char* name, std::string marker) {
    return {QString::fromLatin1(name), [marker](Params& p) {
                const auto n = p.integer("n", 7, 1, 100);
                const auto s = p.string("s", std::string("none"));
                // Both reads come before this single check. The dereferences of n and s below rely
                // on it, because a failed read gives an empty optional.
                if (p.failed()) return p.failure();
                Json r = Json::object();
                r["marker"] = marker;
                r["n"] = *n;
                r["s"] = *s;
                return ActionResult::success(r);
            }};
}

// Two actions share the name "run" and differ only in their marker, so the answer shows which
// handler survived.
TEST(AppControlRegistry, RegisteringAnExistingNameKeepsOneEntryTheLaterAction) {
    AppControl control([] { return Json::object(); });
    control.registerAction(echoAction("run", "first"));
    const AppAction& stored = control.registerAction(echoAction("run", "second"));
    EXPECT_EQ(stored.name, QStringLiteral("run"));
    // A count of one also shows that the built-in "state" action is not listed among the names.
    ASSERT_EQ(control.actionNames().size(), 1u);
    const Json answer = parse(control.answer(R"({"id":1,"action":"run"})"));
    EXPECT_EQ(answer["result"]["marker"], "second");
}

// The report function has to run again for each request: the counter gives 1 and then 2, where a
// cached report would give 1 twice.
TEST(AppControlRegistry, StateAnswersTheReportAtTheMomentOfTheCall) {
    int calls = 0;
    AppControl control([&] {
        ++calls;
        Json r = Json::object();
        r["tabs"] = Json::array({calls});
        return r;
    });
    EXPECT_EQ(parse(control.answer(R"({"id":1,"action":"state"})"))["result"]["tabs"][0], 1);
    EXPECT_EQ(parse(control.answer(R"({"id":2,"action":"state"})"))["result"]["tabs"][0], 2);
}

// One request and the line it must produce. The members point at string literals, which live as
// long as the program, so cases can be copied freely.
struct AnswerCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and made of
    // letters and digits.
    const char* name;
    const char* request;
    const char* answer;  // the whole answer line
};

class AppControlAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Each case gets a fresh AppControl with the same two actions. The answers are compared as text,
// so key order and spacing count too: id, ok, then result or error.
TEST_P(AppControlAnswer, GivesTheExpectedLine) {
    AppControl control([] { return Json::object({{"tabs", Json::array()}}); });
    control.registerAction(echoAction("echo", "m"));
    // The exception has to be caught while answering and come back as "internal error: boom"
    // instead of ending the process.
    control.registerAction({QStringLiteral("throws"),
                            [](Params&) -> ActionResult { throw std::runtime_error("boom"); }});
    EXPECT_EQ(control.answer(GetParam().request), GetParam().answer);
}

// The id is echoed with its own type, and is null when the request has none or cannot be parsed,
// as with the cut-off line holding id 4. A null parameter takes its default. The value
// 18446744073709551615 is 2^64-1, which no signed 64-bit integer holds, so it gets its own message
// and not the one about 1 to 100.
INSTANTIATE_TEST_SUITE_P(
    Requests, AppControlAnswer,
    ::testing::Values(
        AnswerCase{"State", R"({"id":1,"action":"state"})",
                   R"({"id":1,"ok":true,"result":{"tabs":[]}})"},
        AnswerCase{"StringIdEchoed", R"({"id":"a","action":"state"})",
                   R"({"id":"a","ok":true,"result":{"tabs":[]}})"},
        AnswerCase{"NoIdAnswersNull", R"({"action":"state"})",
                   R"({"id":null,"ok":true,"result":{"tabs":[]}})"},
        AnswerCase{"Defaults", R"({"id":2,"action":"echo"})",
                   R"({"id":2,"ok":true,"result":{"marker":"m","n":7,"s":"none"}})"},
        AnswerCase{"NullIsAbsent", R"({"id":2,"action":"echo","n":null})",
                   R"({"id":2,"ok":true,"result":{"marker":"m","n":7,"s":"none"}})"},
        AnswerCase{"Given", R"({"id":3,"action":"echo","n":100,"s":"x"})",
                   R"({"id":3,"ok":true,"result":{"marker":"m","n":100,"s":"x"}})"},
        AnswerCase{"MalformedJson", R"({"id":4,"action":)",
                   R"({"id":null,"ok":false,"error":"malformed JSON"})"},
        AnswerCase{"NotAnObject", R"([1,2])",
                   R"({"id":null,"ok":false,"error":"a request must be a JSON object"})"},
        AnswerCase{"MissingAction", R"({"id":5})",
                   R"({"id":5,"ok":false,"error":"missing parameter: action"})"},
        AnswerCase{"ActionNotAString", R"({"id":6,"action":3})",
                   R"({"id":6,"ok":false,"error":"parameter action must be a string"})"},
        AnswerCase{"UnknownAction", R"({"id":7,"action":"reboot"})",
                   R"({"id":7,"ok":false,"error":"unknown action: reboot"})"},
        AnswerCase{"WrongType", R"({"id":8,"action":"echo","n":"5"})",
                   R"({"id":8,"ok":false,"error":"parameter n must be an integer, not string"})"},
        AnswerCase{"FloatIsNotAnInteger", R"({"id":9,"action":"echo","n":5.5})",
                   R"({"id":9,"ok":false,"error":"parameter n must be an integer, not number"})"},
        AnswerCase{"BelowRange", R"({"id":10,"action":"echo","n":0})",
                   R"({"id":10,"ok":false,"error":"parameter n must be between 1 and 100"})"},
        AnswerCase{"HugeUnsigned", R"({"id":11,"action":"echo","n":18446744073709551615})",
                   R"({"id":11,"ok":false,"error":"parameter n is out of range"})"},
        AnswerCase{"StringWrongType", R"({"id":12,"action":"echo","s":[1]})",
                   R"({"id":12,"ok":false,"error":"parameter s must be a string, not array"})"},
        AnswerCase{"HandlerFaultIsAnError", R"({"id":13,"action":"throws"})",
                   R"({"id":13,"ok":false,"error":"internal error: boom"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Passing nullopt as the default, or no default at all, makes a parameter required. A missing one
// gives an empty optional and is recorded in p; nothing is thrown.
TEST(AppControlParams, RequiredParameterMissing) {
    const Json request = parse(R"({"action":"x"})");
    Params p(request);
    EXPECT_FALSE(p.integer("n", std::nullopt, 0, 10));
    // This second failure must not replace the one already recorded for n.
    EXPECT_FALSE(p.string("command"));
    ASSERT_TRUE(p.failed());
    // The first problem is the one reported.
    EXPECT_EQ(p.failure().error, "missing parameter: n");
}

}  // namespace
}  // namespace pellwyn::control
