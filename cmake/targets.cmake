include(${CMAKE_CURRENT_LIST_DIR}/unity.cmake)

# Precompiled headers (g++ only; clang and the fuzz build go without them). Shared
# headers over the heavy third-party includes, each compiled once and reused by every target
# of its kind: the common one for libraries, the network one (Asio, Beast, OpenSSL) for the
# targets that use them, and each of them with GoogleTest and GoogleMock for the test
# executables. g++ takes a precompiled header only where every macro it was built with is
# defined the same way (-pthread's _REENTRANT and the libraries' -D flags among them): every
# unit takes -pthread, and a target that uses one also takes the usage requirements it was
# built with. The desktop targets compile without: GTK's flags (-mfpmath=sse ...) differ
# from the shared header's.
# On in the sanitizer build, where they cut the compile steps' CPU time by about a third
# (figures in the README); the release build goes without.
set(vantrell_pch_default OFF)
if(VANTRELL_SANITIZE)
  set(vantrell_pch_default ON)
endif()
option(VANTRELL_PCH "Precompile the heavy common headers (g++)" ${vantrell_pch_default})
set(VANTRELL_PCH_ACTIVE OFF)
if(VANTRELL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(VANTRELL_PCH_ACTIVE ON)
endif()
# The libraries and tests that take the network header (most of their units use Asio).
set(VANTRELL_PCH_NET_TARGETS vt_testing vt_httpserve vt_proxy vt_mockserver vt_app vt_api
    vt_harness engines_test app_test api_test harness_integration_test
    client_request_fuzz tunnel_request_fuzz upstream_response_fuzz ws_frames_fuzz)
set(VANTRELL_PCH_SKIP_TARGETS vt_desktop desktop_test desktop_gui_test)

if(VANTRELL_PCH_ACTIVE)
  # Every unit compiles with -pthread, as most already do (RE2's and GTK's flags carry it;
  # Threads::Threads does not, glibc having the threads in libc), so that one header built
  # with it serves them all.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  # ccache reuses results compiled against a precompiled header only when told to.
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
          CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()

  set(vantrell_pch_common <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex>
      <optional> <string> <string_view> <thread> <unordered_map> <utility> <vector>
      <fmt/format.h> <boost/json.hpp>)
  set(vantrell_pch_net <boost/asio.hpp> <boost/asio/ssl.hpp> <boost/beast/core.hpp>
      <boost/beast/http.hpp> <openssl/evp.h> <openssl/ssl.h>)
  set(vantrell_pch_test <gtest/gtest.h> <gmock/gmock.h>)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/pch.cc CONTENT "// The precompiled header's own unit.\n")
  # vantrell_pch_target(NAME HEADERS ... DEPS ...)
  function(vantrell_pch_target name)
    cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
    add_library(${name} STATIC ${PROJECT_BINARY_DIR}/pch/pch.cc)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
    set_property(TARGET ${name} PROPERTY VANTRELL_PCH_DEPS ${ARG_DEPS} Threads::Threads)
  endfunction()
  vantrell_pch_target(vt_pch_lib HEADERS ${vantrell_pch_common} DEPS Boost::json fmt::fmt)
  vantrell_pch_target(vt_pch_net HEADERS ${vantrell_pch_common} ${vantrell_pch_net}
                      DEPS Boost::json fmt::fmt OpenSSL::SSL)
  vantrell_pch_target(vt_pch_test HEADERS ${vantrell_pch_common} ${vantrell_pch_test}
                      DEPS Boost::json fmt::fmt GTest::gmock)
  vantrell_pch_target(vt_pch_test_net HEADERS ${vantrell_pch_common} ${vantrell_pch_net}
                      ${vantrell_pch_test} DEPS Boost::json fmt::fmt OpenSSL::SSL GTest::gmock)
endif()

# vantrell_use_pch(TARGET lib|test): the shared precompiled header of the target's kind.
function(vantrell_use_pch target kind)
  if(NOT VANTRELL_PCH_ACTIVE OR target IN_LIST VANTRELL_PCH_SKIP_TARGETS)
    return()
  endif()
  set(from vt_pch_${kind})
  if(target IN_LIST VANTRELL_PCH_NET_TARGETS)
    set(from vt_pch_${kind}_net)
    if(kind STREQUAL "lib")
      set(from vt_pch_net)
    endif()
  endif()
  get_target_property(deps ${from} VANTRELL_PCH_DEPS)
  target_link_libraries(${target} PRIVATE ${deps})
  target_precompile_headers(${target} REUSE_FROM ${from})
endfunction()

# vantrell_library(NAME SOURCES a.cc b.cc DEPS vt_x ...)
# Declares the static library vt_NAME from the sources of the current folder.
function(vantrell_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vt_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vt_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vt_${name} PUBLIC ${ARG_DEPS})
  vantrell_use_pch(vt_${name} lib)
  vantrell_use_unity(vt_${name})
  set_property(GLOBAL APPEND PROPERTY VANTRELL_LIBRARIES vt_${name})
endfunction()

# vantrell_test(NAME SOURCES x_test.cc DEPS vt_x ...)
# A GoogleTest executable; every case becomes one ctest test.
function(vantrell_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  vantrell_use_pch(${name} test)
  vantrell_use_unity(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=Europe/Moscow")
endfunction()

# vantrell_runs_programs(TARGET PROGRAM ...): the test program TARGET starts the PROGRAMs
# when it runs, so they are built with it. Only its link step waits for them (a file
# dependency of the link): its sources compile meanwhile, where add_dependencies would hold
# back every compile step of TARGET until the programs are linked.
function(vantrell_runs_programs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# vantrell_bench(NAME SOURCES x_bench.cc DEPS vt_x ...)
function(vantrell_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark OR NOT VANTRELL_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# The layer a folder belongs to, for grouping its tests: the layers of the design (base,
# domain, config, platform, the network engines, app, api), named by the folder's place.
function(vantrell_layer_of out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^internal/(base|testing)(/|$)")
    set(layer base)
  elseif(rel MATCHES "^internal/domain(/|$)")
    set(layer domain)
  elseif(rel MATCHES "^internal/platform(/|$)")
    set(layer platform)
  elseif(rel MATCHES "^internal/(proxy|mockserver|requester)(/|$)")
    set(layer engines)
  elseif(rel MATCHES "^internal/([a-z_]+)")
    set(layer ${CMAKE_MATCH_1})
  else()
    string(MAKE_C_IDENTIFIER "${rel}" layer)
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# vantrell_layer_test(SOURCES x_test.cc ... DEPS vt_x ... [DEFINITIONS N=V ...] [DEPENDS target ...])
# Adds the current folder's tests to the one test executable of its layer, LAYER_test, made
# once every folder is known: one link per layer instead of one per folder. Every case
# still becomes a ctest test of its own. DEFINITIONS (generator expressions allowed) and
# DEPENDS (programs the tests start, built with them: vantrell_runs_programs) join the
# layer's.
function(vantrell_layer_test)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINITIONS;DEPENDS" ${ARGN})
  vantrell_layer_of(layer)
  get_property(layers GLOBAL PROPERTY VANTRELL_TEST_LAYERS)
  if(NOT layer IN_LIST layers)
    set_property(GLOBAL APPEND PROPERTY VANTRELL_TEST_LAYERS ${layer})
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTRELL_TEST_SOURCES_${layer} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VANTRELL_TEST_DEPS_${layer} ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VANTRELL_TEST_DEFINITIONS_${layer} ${ARG_DEFINITIONS})
  set_property(GLOBAL APPEND PROPERTY VANTRELL_TEST_DEPENDS_${layer} ${ARG_DEPENDS})
  get_property(deferred GLOBAL PROPERTY VANTRELL_TESTS_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY VANTRELL_TESTS_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vantrell_make_layer_tests)
  endif()
endfunction()

# Runs at the end of the top-level folder: one test executable per layer.
function(vantrell_make_layer_tests)
  get_property(layers GLOBAL PROPERTY VANTRELL_TEST_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(sources GLOBAL PROPERTY VANTRELL_TEST_SOURCES_${layer})
    get_property(deps GLOBAL PROPERTY VANTRELL_TEST_DEPS_${layer})
    get_property(definitions GLOBAL PROPERTY VANTRELL_TEST_DEFINITIONS_${layer})
    get_property(depends GLOBAL PROPERTY VANTRELL_TEST_DEPENDS_${layer})
    list(REMOVE_DUPLICATES deps)
    list(REMOVE_DUPLICATES sources)
    vantrell_test(${layer}_test SOURCES ${sources} DEPS ${deps})
    if(definitions)
      target_compile_definitions(${layer}_test PRIVATE ${definitions})
    endif()
    if(depends)
      vantrell_runs_programs(${layer}_test ${depends})
    endif()
  endforeach()
endfunction()

# vantrell_module(NAME DEPS vt_x ... [TEST_DEPS ...])
# The usual folder: every *.cc except *_test.cc and *_bench.cc forms the library vt_NAME;
# every *_test.cc joins the test executable of the folder's layer (vantrell_layer_test).
function(vantrell_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cc)
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()
  if(bench_sources)
    list(REMOVE_ITEM lib_sources ${bench_sources})
  endif()
  if(lib_sources)
    vantrell_library(${name} SOURCES ${lib_sources} DEPS ${ARG_DEPS})
  else()
    add_library(vt_${name} INTERFACE)
    target_include_directories(vt_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(vt_${name} INTERFACE ${ARG_DEPS})
  endif()
  if(test_sources)
    vantrell_layer_test(SOURCES ${test_sources} DEPS vt_${name} ${ARG_TEST_DEPS})
  endif()
  if(bench_sources)
    vantrell_bench(${name}_bench SOURCES ${bench_sources} DEPS vt_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()
