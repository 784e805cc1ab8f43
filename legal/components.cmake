# The components the program is built from, for its open-source notices. Each entry:
#   NAME | Debian package giving the version | licence | usage | licence files
# A licence file "deb:PKG" is /usr/share/doc/PKG/copyright; "comment:PATH" is the leading
# comment block of a source file. When a library is added to or removed from the build,
# change this list with it. The front end's npm packages are added from
# frontend/package.json and node_modules at build time.
set(VANTRELL_COMPONENTS
  "Boost|libboost1.81-dev|BSL-1.0|core|deb:libboost1.81-dev"
  "{fmt}|libfmt-dev|MIT|core|deb:libfmt-dev"
  "OpenSSL|libssl3|Apache-2.0|core|deb:libssl3"
  "SQLite|sqlite-amalgamation|Public Domain|core|comment:${PROJECT_SOURCE_DIR}/deps/sqlite3/sqlite3.h"
  "RE2|libre2-9|BSD-3-Clause|core|deb:libre2-9"
  "zlib|zlib1g|Zlib|core|deb:zlib1g"
  "libarchive|libarchive13|BSD-2-Clause|core|deb:libarchive13"
  "libcurl|libcurl4|curl|core|deb:libcurl4"
  "nghttp2|libnghttp2-14|MIT|core|deb:libnghttp2-14"
  "GTK|libgtk-4-1|LGPL-2.1-or-later|core|deb:libgtk-4-1"
  "WebKitGTK|libwebkitgtk-6.0-4|LGPL-2.1-or-later AND BSD-2-Clause|core|deb:libwebkitgtk-6.0-4"
  "GNU C++ Library (libstdc++)|libstdc++6|GPL-3.0-or-later WITH GCC-exception-3.1|runtime|deb:libstdc++6"
  "GCC runtime library (libgcc)|libgcc-s1|GPL-3.0-or-later WITH GCC-exception-3.1|runtime|deb:libgcc-s1"
)
