#include "internal/domain/notes/note.h"

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/names.h"
#include "internal/base/text.h"

namespace vantrell::domain::notes {

const base::Error ErrNameTooLong =
    base::Error::Sentinel(fmt::format("имя длиннее {} символов", kMaxNameLength));

bool IsNoteFile(std::string_view name) {
  if (name.size() <= 3) return false;
  return base::ToLower(name.substr(name.size() - 3)) == ".md";
}

std::string_view NoteName(std::string_view file_name) {
  return file_name.size() >= 3 ? file_name.substr(0, file_name.size() - 3) : file_name;
}

base::Status ValidateName(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  if (trimmed.empty()) return base::Fail(ErrNameEmpty);
  if (base::RuneCount(trimmed) > kMaxNameLength) return base::Fail(ErrNameTooLong);
  return base::CheckNameCharacters(trimmed);
}

std::string RevisionOf(std::string_view content) {
  base::Sha256Digest d = base::Sha256(content);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 12));
}

}  // namespace vantrell::domain::notes
