// System call failures as errors in the form "op path: lower-case errno text".
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

// The lower-case system text of an errno value ("no such file or directory"); "errno N" for
// a value without a text. Independent of the locale.
std::string ErrnoText(int err);

// "op path: text", e.g. "open /x: no such file or directory". The errno is kept and can
// be read back with Errno().
Error PathError(std::string_view op, std::string_view path, int err);
// "op a b: text" for calls with two paths (rename, link).
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);
// "op: text" for calls without a path.
Error SyscallError(std::string_view op, int err);

// The errno carried by the first system error along the chain, or 0.
int Errno(const Error& err);
// True only for ENOENT along the chain.
bool IsNotExist(const Error& err);
// EEXIST or ENOTEMPTY (a rename onto a non-empty folder) along the chain.
bool IsExist(const Error& err);
// EACCES or EPERM along the chain.
bool IsPermission(const Error& err);

// mkdir -p: every missing folder created with `mode` (less the umask); an existing folder
// is fine; an existing non-folder gives "mkdir <path>: not a directory".
Status MkdirAll(std::string_view path, unsigned mode);

}  // namespace vantrell::base
