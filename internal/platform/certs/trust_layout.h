// The ways Linux distributions keep extra trust anchors, and the shell commands that install
// or remove an anchor by hand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrell::platform::certs {

// The anchor file's name in every layout.
inline constexpr std::string_view kAnchorFile = "vantrell.crt";

// One distribution family's anchor folder and the command that rebuilds the bundles.
struct AnchorLayout {
  std::string directory;            // full path (below the root prefix)
  std::vector<std::string> update;  // program name and arguments; empty: nothing to run

  // The anchor file's full path: the folder joined with "vantrell.crt".
  std::string File() const;
  // Whether the layout is managed by the "trust" anchor tool (p11-kit).
  bool UsesAnchorTool() const;
  // Commands for a POSIX shell, every path single-quoted.
  std::string InstallCommand(std::string_view certificate_path) const;
  std::string RemoveCommand(std::string_view certificate_path) const;
};

// The known layouts below `root`, in the order they are tried (Debian, Fedora, Arch).
std::vector<AnchorLayout> AnchorLayouts(std::string_view root);
// The first layout whose folder exists and is a folder, with found true; when none does,
// the first layout with found false.
struct SelectedLayout {
  AnchorLayout layout;
  bool found = false;
};
SelectedLayout SelectAnchorLayout(std::string_view root);
// The system bundle files the trust test reads, in order, below `root`.
std::vector<std::string> BundlePaths(std::string_view root);

// `text` in single quotes for a POSIX shell, each quote inside written as '\''.
std::string ShellQuote(std::string_view text);

}  // namespace vantrell::platform::certs
