// The characters no name a user gives may hold: control characters (C0, DEL and C1) and the
// bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069). Names reach window titles, notifications, lists and file names, where such a
// character rings the bell, hides text or shows it reversed ("gpj.exe" read as "exe.jpg").
// One check for every kind of name: workspaces, monitors, requests and collection folders,
// environments, notes, mock rules, mock servers and their folders.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vantrell::base {

inline const Error ErrNameHiddenCharacters =
    Error::Sentinel("имя не может содержать управляющие символы и знаки смены направления текста");

// Whether the code point is one a name may not hold.
bool IsHiddenNameCharacter(char32_t r);
// ErrNameHiddenCharacters when `name` holds such a character; invalid UTF-8 is not judged
// here.
Status CheckNameCharacters(std::string_view name);
// `name` without such characters: for a name written before they were refused, so that it
// still opens and shows nothing hidden.
std::string WithoutHiddenNameCharacters(std::string_view name);

}  // namespace vantrell::base
