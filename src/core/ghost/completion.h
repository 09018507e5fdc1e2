#pragma once
// How a completion is chosen: from the history records a search returned, or from a model's
// answer. Both give the remainder to show after what was typed.

#include <QString>

#include <optional>
#include <vector>

#include "core/store/buffer_store.h"

namespace pellwyn::ghost {

// The newest stored command that, trimmed, begins with `input` and is longer than it; `records`
// are in the store's order, newest first. Nothing when none qualifies.
std::optional<QString> historyCompletion(const std::vector<store::BufferRecord>& records,
                                         const QString& input);

// The full-text query that finds the stored commands `input` may complete: each word of the
// input as a quoted phrase, so that "-", ".", "/", ":", quotes and the words AND, OR, NOT are
// text, not query syntax; whole words, as the index holds them, except the last, which may be the
// beginning of one (it is still being typed); within the command column only. Empty for an input
// without words.
QString historyQuery(const QString& input);

// What a model's answer adds to `input`: the cleaned answer without `input` when it begins with
// it, else the whole cleaned answer. Nothing for an absent or empty answer, one equal to the
// input, or an empty remainder.
std::optional<QString> modelRemainder(const std::optional<QString>& answer, const QString& input);

}  // namespace pellwyn::ghost
