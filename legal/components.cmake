# The components the program is built from, for its open-source notices. Each entry:
#   NAME | Debian package giving the version | licence | usage | licence files | libraries
# A licence file "deb:PKG" is /usr/share/doc/PKG/copyright; "comment:PATH" is the leading
# comment block of a source file. "libraries" names the Debian packages (shell patterns,
# comma-separated) whose shared libraries the component is, when they are not the package
# of the second field; "-" for a component compiled into the program. The test
# program_notices reads the libraries the program links (readelf's NEEDED) and fails for one
# that no entry covers: when a library is added to or removed from the build, change this
# list with it. The front end's npm packages are added from frontend/package.json and
# node_modules at build time.
set(VANTRELL_COMPONENTS
  "Boost|libboost1.81-dev|BSL-1.0|core|deb:libboost1.81-dev|libboost-*1.81.0"
  "{fmt}|libfmt-dev|MIT|core|deb:libfmt-dev|libfmt9"
  "OpenSSL|libssl3|Apache-2.0|core|deb:libssl3|"
  "SQLite|sqlite-amalgamation|Public Domain|core|comment:${PROJECT_SOURCE_DIR}/deps/sqlite3/sqlite3.h|-"
  "RE2|libre2-9|BSD-3-Clause|core|deb:libre2-9|"
  "zlib|zlib1g|Zlib|core|deb:zlib1g|"
  "Brotli|libbrotli1|MIT|core|deb:libbrotli1|"
  "Zstandard|libzstd1|BSD-3-Clause OR GPL-2.0-only|core|deb:libzstd1|"
  "libarchive|libarchive13|BSD-2-Clause|core|deb:libarchive13|"
  "libcurl|libcurl4|curl|core|deb:libcurl4|"
  "libidn2|libidn2-0|LGPL-3.0-or-later OR GPL-2.0-or-later|core|deb:libidn2-0|"
  "nghttp2|libnghttp2-14|MIT|core|deb:libnghttp2-14|"
  "GTK|libgtk-4-1|LGPL-2.1-or-later|core|deb:libgtk-4-1|"
  "WebKitGTK|libwebkitgtk-6.0-4|LGPL-2.1-or-later AND BSD-2-Clause|core|deb:libwebkitgtk-6.0-4|"
  "JavaScriptCoreGTK|libjavascriptcoregtk-6.0-1|LGPL-2.1-or-later AND BSD-2-Clause|core|deb:libjavascriptcoregtk-6.0-1|"
  "libsoup|libsoup-3.0-0|LGPL-2.1-or-later|core|deb:libsoup-3.0-0|"
  "GLib, GObject, GIO|libglib2.0-0|LGPL-2.1-or-later|core|deb:libglib2.0-0|"
  "Pango|libpango-1.0-0|LGPL-2.0-or-later|core|deb:libpango-1.0-0|libpango-1.0-0,libpangocairo-1.0-0"
  "cairo|libcairo2|LGPL-2.1-only OR MPL-1.1|core|deb:libcairo2|libcairo2,libcairo-gobject2"
  "HarfBuzz|libharfbuzz0b|MIT|core|deb:libharfbuzz0b|"
  "GdkPixbuf|libgdk-pixbuf-2.0-0|LGPL-2.1-or-later|core|deb:libgdk-pixbuf-2.0-0|"
  "Graphene|libgraphene-1.0-0|MIT|core|deb:libgraphene-1.0-0|"
  "GNU C Library (glibc)|libc6|LGPL-2.1-or-later|runtime|deb:libc6|"
  "GNU C++ Library (libstdc++)|libstdc++6|GPL-3.0-or-later WITH GCC-exception-3.1|runtime|deb:libstdc++6|"
  "GCC runtime library (libgcc)|libgcc-s1|GPL-3.0-or-later WITH GCC-exception-3.1|runtime|deb:libgcc-s1|"
)
