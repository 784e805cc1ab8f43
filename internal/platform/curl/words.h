// Splitting a pasted command line into words the way a POSIX shell quotes them: blanks,
// backslashes, '…', "…" and bash's $'…' with all of bash's escapes. Nothing is expanded: "$HOME"
// stays as written and
// "#" starts no comment, since the text is a command someone copied, not a script to run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::platform::curl {

inline const base::Error ErrCurlUnclosedQuote =
    base::Error::Sentinel("в команде curl не закрыта кавычка");

// The words of `command`. Fails with ErrCurlUnclosedQuote when a quote is not closed.
// `zero_cut`, when given, tells whether a zero byte in $'…' cut a text short, as bash does.
base::Result<std::vector<std::string>> ShellWords(std::string_view command,
                                                  bool* zero_cut = nullptr);

}  // namespace vantrell::platform::curl
