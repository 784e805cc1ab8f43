// The body files of mock rules and mock-server endpoints: <base>.body<ext> beside the rule
// file, named, written, moved, removed and read back here. Nothing here locks; the stores
// hold their own lock around a whole save or delete. Readers may meet a file that a save
// is replacing and then see the old or the new complete file, never a partial one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/domain/mocks/store.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::storage::vault {

inline constexpr int64_t kMaxTextBody = 1024 * 1024;  // ReadBody loads text up to this size
inline constexpr size_t kBodyPeek = 512;              // bytes that decide text or not

// The description of one body file.
struct BodyInfo {
  std::string name;  // the file's base name
  int64_t size = 0;
  std::string content_type;  // by extension; may be empty
  std::string text;          // the whole content of a small text file
  bool is_text = false;      // whether `text` holds the content
};

// Applies `change` to the body file of the rule whose file is folder/base+suffix, `current`
// being its present body file (full path, empty for none) and `content_type` the rule's
// Content-Type. Returns the bare name of the body file afterwards (empty: no body).
base::Result<std::string> WriteBody(std::string_view folder, std::string_view base,
                                    std::string_view current, std::string_view content_type,
                                    const domain::mocks::BodyChange& change);
// The stream mode of WriteBody: an empty stream writes no file and removes `current`.
base::Result<std::string> WriteStream(std::string_view folder, std::string_view base,
                                      std::string_view current, std::string_view content_type,
                                      domain::mocks::BodyReader& reader);

// `bytes` without an incomplete UTF-8 character at its end (at most three bytes cut), or
// unchanged when no such cut makes it valid.
std::string_view CompleteRunes(std::string_view bytes);
// The lower-cased extension with its dot from the last "." after the last "/"; ".bin" when
// there is none.
std::string ExtensionOf(std::string_view path);
// The extension for a new body file: from the media type table, "+json" and "+xml"
// suffixes, else `fallback` (also for a content type that does not parse, or that repeats a
// parameter).
std::string BodyExtension(std::string_view content_type, std::string_view fallback);
// Removes a body file; an empty path or a missing file is no error.
base::Status RemoveBody(std::string_view path);
// Copies a regular file (no symbolic link, no second hard link) over `target` atomically.
base::Status CopyFileAtomic(std::string_view source, std::string_view target);
// Writes the whole of `reader` over `target` atomically (mode 0644 for a new file).
base::Status WriteReaderAtomic(domain::mocks::BodyReader& reader, std::string_view target);
// The rule file's last element without `suffix`.
std::string BodyBase(std::string_view rule_path, std::string_view suffix);
// folder/name for an acceptable stored name (not empty, no "/" or "\", holding ".body", not
// beginning with "."); empty otherwise.
std::string ResolveBody(std::string_view folder, std::string_view stored);

// An open body file and its size.
struct OpenedBodyFile {
  safefs::File file;
  int64_t size = 0;
};
// Opens a body file through the safe file layer, refusing one with a second hard link as a
// symbolic link is refused: "открыть файл тела: ...".
base::Result<OpenedBodyFile> OpenBody(std::string_view path);
// Describes a body file (an empty path gives an empty description); the text of a text
// extension up to 1 MiB when it is valid UTF-8.
base::Result<BodyInfo> ReadBody(std::string_view path);
// The media type of the path's extension from the built-in table, or empty; textual types
// carry "; charset=utf-8".
std::string BodyContentType(std::string_view path);

}  // namespace vantrell::platform::storage::vault
