#pragma once
// A terminal session without a program, for tests of what the view draws: the test writes the
// output straight into the engine.

#include <string_view>

#include "app/terminal_session.h"

namespace pellwyn::test {

class BareSession : public TerminalSession {
  public:
    explicit BareSession(int columns = 80, int rows = 24, int maxLines = 200) {
        createEngine(columns, rows, maxLines);
    }
    void show(std::string_view utf8) { terminal()->write(utf8); }
};

}  // namespace pellwyn::test
