find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json url)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Host names in native script are compared in their IDNA ASCII form.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
# br and zstd content codings of recorded bodies.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# Tests make br bodies with the encoder of the same package.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
