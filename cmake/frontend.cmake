# The web front end: `vite build` writes frontend/dist whenever the front end's sources or its
# lock file change, so every build of the program carries the current pages; Vitest and the
# browser tests run under ctest. Needs the packages that scripts/bootstrap.sh installs.
set(VANTRELL_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(VANTRELL_FRONTEND_DIST ${VANTRELL_FRONTEND_DIR}/dist)
find_program(VANTRELL_NPM npm)
find_program(VANTRELL_NODE node)

if(VANTRELL_NPM AND VANTRELL_NODE AND EXISTS ${VANTRELL_FRONTEND_DIR}/node_modules)
  file(GLOB_RECURSE _frontend_sources CONFIGURE_DEPENDS
       ${VANTRELL_FRONTEND_DIR}/src/*
       ${VANTRELL_FRONTEND_DIR}/public/*
       ${VANTRELL_FRONTEND_DIR}/tools/*)
  list(FILTER _frontend_sources EXCLUDE REGEX "\\.test\\.js$")
  set(_frontend_stamp ${CMAKE_BINARY_DIR}/frontend/build.stamp)
  add_custom_command(
    OUTPUT ${_frontend_stamp}
    BYPRODUCTS ${VANTRELL_FRONTEND_DIST}/index.html
    COMMAND ${VANTRELL_NPM} --prefix ${VANTRELL_FRONTEND_DIR} run --silent build -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${_frontend_stamp}
    DEPENDS ${_frontend_sources}
            ${VANTRELL_FRONTEND_DIR}/index.html
            ${VANTRELL_FRONTEND_DIR}/vite.config.js
            ${VANTRELL_FRONTEND_DIR}/package.json
            ${VANTRELL_FRONTEND_DIR}/package-lock.json
    WORKING_DIRECTORY ${VANTRELL_FRONTEND_DIR}
    COMMENT "Front end (vite build)"
    VERBATIM)
  add_custom_target(vantrell-frontend ALL DEPENDS ${_frontend_stamp})

  add_test(NAME frontend_unit
           COMMAND ${VANTRELL_NPM} --prefix ${VANTRELL_FRONTEND_DIR} run --silent test:unit)
  set_tests_properties(frontend_unit PROPERTIES TIMEOUT 300)

  if(TARGET vantrell-harness AND EXISTS /usr/bin/chromium)
    add_test(NAME frontend_browser
             COMMAND ${VANTRELL_NODE} ${VANTRELL_FRONTEND_DIR}/e2e/run.js)
    set_tests_properties(frontend_browser PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "VANTRELL_HARNESS=$<TARGET_FILE:vantrell-harness>;VANTRELL_DIST=${VANTRELL_FRONTEND_DIST};VANTRELL_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/frontend")
    # Each page area's flows are a suite of their own (e2e/NAME.suite.js), run as its own test.
    file(GLOB _frontend_suites CONFIGURE_DEPENDS ${VANTRELL_FRONTEND_DIR}/e2e/*.suite.js)
    foreach(_suite_file IN LISTS _frontend_suites)
      get_filename_component(_suite ${_suite_file} NAME)
      string(REGEX REPLACE "\\.suite\\.js$" "" _suite ${_suite})
      add_test(NAME frontend_browser_${_suite}
               COMMAND ${VANTRELL_NODE} ${VANTRELL_FRONTEND_DIR}/e2e/run.js ${_suite})
      set_tests_properties(frontend_browser_${_suite} PROPERTIES
        TIMEOUT 600
        ENVIRONMENT "VANTRELL_HARNESS=$<TARGET_FILE:vantrell-harness>;VANTRELL_DIST=${VANTRELL_FRONTEND_DIST};VANTRELL_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/frontend/${_suite}")
      # Suites that serve updates run the tests' update server.
      if(TARGET vantrell-test-feed)
        set_property(TEST frontend_browser_${_suite} APPEND PROPERTY
          ENVIRONMENT "VANTRELL_TEST_FEED=$<TARGET_FILE:vantrell-test-feed>")
      endif()
      # The releases they publish: a build that exits at once (made in tests/) packed as an
      # AppImage with the tests' runtime.
      if(TARGET vantrell-harness-next AND TARGET vantrell-appimage-runtime)
        set_property(TEST frontend_browser_${_suite} APPEND PROPERTY
          ENVIRONMENT "VANTRELL_EXITS_AT_ONCE=$<TARGET_FILE:vantrell-exits-at-once>"
                      "VANTRELL_APPIMAGE_RUNTIME=$<TARGET_FILE:vantrell-appimage-runtime>")
      endif()
    endforeach()
  endif()
else()
  message(WARNING "front end: npm or frontend/node_modules missing, the pages are not built")
endif()
