// libFuzzer target for the automation protocol: any bytes as one request line, against a
// registry with actions that read integer and text parameters. Every answer must be one line of
// JSON: an object with "id" and "ok".
#include "control/app_control.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace pellwyn::control;

namespace {

AppControl& control() {
    static AppControl* c = [] {
        auto* made = new AppControl([] { return Json::object({{"tabs", Json::array()}}); });
        made->registerAction({QStringLiteral("switch_tab"), [](Params& p) {
                                  const auto index = p.integer("index", std::nullopt, 0, 99);
                                  if (p.failed()) return p.failure();
                                  return ActionResult::success({{"index", *index}});
                              }});
        made->registerAction({QStringLiteral("run_command"), [](Params& p) {
                                  const auto command = p.string("command");
                                  const auto tab = p.integer("tab", 0, 0, 99);
                                  if (p.failed()) return p.failure();
                                  return ActionResult::success({{"sent", *command}, {"tab", *tab}});
                              }});
        return made;
    }();
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer =
        control().answer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (answer.find('\n') != std::string::npos) std::abort();
    const Json parsed = Json::parse(answer, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("id") || !parsed.contains("ok")) std::abort();
    return 0;
}
