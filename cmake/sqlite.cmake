# SQLite from its amalgamation (fetched by scripts/bootstrap.sh), with our own flags.
set(SQLITE_DIR ${PROJECT_SOURCE_DIR}/deps/sqlite3)
if(EXISTS ${SQLITE_DIR}/sqlite3.c)
  add_library(vt_sqlite3 STATIC ${SQLITE_DIR}/sqlite3.c)
  target_include_directories(vt_sqlite3 SYSTEM PUBLIC ${SQLITE_DIR})
  target_compile_definitions(vt_sqlite3 PRIVATE
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_DBSTAT_VTAB
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_THREADSAFE=1
    SQLITE_DEFAULT_MEMSTATUS=0
    # A statement's own undo log (each insert of a batch has one, as its triggers may fail)
    # stays in memory up to 4 MiB instead of 64 KiB: past 64 KiB it went to a temporary
    # file, and in a large store most inserts of a batch wrote every page they touched there
    # first (a third of the saver's time at 400,000 exchanges).
    SQLITE_STMTJRNL_SPILL=4194304)
  # Third-party code: no warnings, no sanitizers (it is large and well tested), optimised:
  # -O2, and -O1 in the sanitizer build, where -O2 took 105 CPU-seconds against 44.
  target_compile_options(vt_sqlite3 PRIVATE -w $<IF:$<BOOL:${VANTRELL_SANITIZE}>,-O1,-O2>
                         -fno-sanitize=all)
  target_link_libraries(vt_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
else()
  message(FATAL_ERROR "deps/sqlite3/sqlite3.c is missing: run scripts/bootstrap.sh")
endif()
