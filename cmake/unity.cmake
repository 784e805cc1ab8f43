# Unity (jumbo) builds: every build (release and sanitizer alike) compiles each target's
# sources in batches, one compile unit per batch, so the heavy Boost, Asio, Beast and
# GoogleTest headers are parsed and their templates instantiated once per batch instead of
# once per file. A file that cannot share a unit (its own macros before the system headers,
# say) sets the source property SKIP_UNITY_BUILD_INCLUSION; one with its own compile
# definitions is left out by CMake itself. -DVANTRELL_UNITY=OFF compiles file by file.
option(VANTRELL_UNITY "Compile each target's sources in batches (unity build)" ON)
set(VANTRELL_UNITY_BATCH 8 CACHE STRING "sources per unity compile unit")

# vantrell_use_unity(TARGET): the target compiles in unity batches when VANTRELL_UNITY is on.
function(vantrell_use_unity target)
  if(VANTRELL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${VANTRELL_UNITY_BATCH})
    # In a unit every source is an included file, so g++ takes a class that uses a type of
    # the file's anonymous namespace for a header's class and warns; within one unit it is not.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Files compiled on their own in a unity build: each defines a file-local helper under the
# same name as a file it would share a unit with (or as a declaration in a header such a
# file includes), which is fine one file at a time. Paths from the project's top folder.
set(VANTRELL_UNITY_SKIP
  internal/app/mock_servers_test.cc
  internal/app/mocks_from_traffic_test.cc
  internal/desktop/gtk_menu.cc
  internal/domain/mocks/server_test.cc
  internal/platform/curl/roundtrip_test.cc
  internal/platform/storage/sqlite/exchange_repository_test.cc
  internal/platform/storage/sqlite/exchange_writes_test.cc
  internal/platform/storage/sqlite/old_database_test.cc
  internal/platform/storage/sqlite/search_indexer_test.cc
  internal/platform/storage/sqlite/search_rows_test.cc
  internal/platform/storage/sqlite/sqlite_test.cc
  internal/platform/storage/vault/mock_servers_test.cc
  internal/platform/storage/vault/mocks_test.cc
  internal/platform/storage/vault/notes_search.cc
  internal/platform/storage/vault/notes_test.cc
  internal/platform/storage/vault/workspace.cc
  internal/platform/storage/vault/workspace_test.cc
  internal/requester/executor_test.cc
)

# Applies VANTRELL_UNITY_SKIP once every folder is known, in the file's own folder and in the
# top folder (where the layers' test executables are made).
function(vantrell_apply_unity_skip)
  foreach(rel IN LISTS VANTRELL_UNITY_SKIP)
    set(file ${PROJECT_SOURCE_DIR}/${rel})
    get_filename_component(dir ${file} DIRECTORY)
    set(dirs ${PROJECT_SOURCE_DIR})
    if(EXISTS ${dir}/CMakeLists.txt)
      list(APPEND dirs ${dir})
    endif()
    set_source_files_properties(${file} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
if(VANTRELL_UNITY)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vantrell_apply_unity_skip)
endif()
