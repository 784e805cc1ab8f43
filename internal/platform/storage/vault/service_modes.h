// The access rights of the service folder: recorded traffic (the database, its log files
// and the captured body files) holds cookies, tokens and personal data, so everything in
// ".vantrell" is readable by its owner alone, folders 0700 and files 0600, but the two files
// meant for version control, the manifest and the ignore file, which keep their modes.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace vantrell::platform::storage::vault {

// New entries are made that way by their writers; this takes the group's and others' rights
// from the service folder of the workspace in
// `directory`, from every folder and file directly in it but the manifest and the ignore
// file, and from every file of the body folder: for workspaces that earlier builds made
// readable by everyone. Never follows a symbolic link and leaves other kinds of entries
// alone; a missing service folder is no error. Goes on past a failure and returns the
// failures joined.
base::Status MakeServiceFolderPrivate(std::string_view directory);

}  // namespace vantrell::platform::storage::vault
