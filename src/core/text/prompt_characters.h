#pragma once
// The characters that end a shell prompt, for the two rules that read prompts from output:
//
// - Command capture (capture/command_capture.cpp) treats a chunk of output whose last visible
//   character is one of kShellPromptCharacters as a possible prompt, and ends a history record
//   there once the output stays quiet. Only the four characters plain shells end their prompts
//   with: output that happens to end in an arrow must not cut a record.
// - The typed command (terminal/command_line.cpp) cuts the first row of the cursor's line after
//   the first of kShellPromptCharacters or kThemedPromptCharacters (the marks of themed prompts
//   such as starship, oh-my-zsh and powerline): what follows is the command being typed.

#include <array>

namespace pellwyn::text {

inline constexpr std::array<char32_t, 4> kShellPromptCharacters{U'$', U'#', U'%', U'>'};

// ❯ ➜ λ » ›
inline constexpr std::array<char32_t, 5> kThemedPromptCharacters{U'\u276F', U'\u279C', U'\u03BB',
                                                                 U'\u00BB', U'\u203A'};

constexpr bool isShellPromptCharacter(char32_t c) {
    for (char32_t p : kShellPromptCharacters)
        if (c == p) return true;
    return false;
}

}  // namespace pellwyn::text
