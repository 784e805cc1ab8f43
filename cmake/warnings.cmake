add_compile_options(-Wall -Wextra -Wpedantic)
# g++ 12 reports false -Wrestrict overlaps inside std::string at -O2 (GCC bug 105651).
add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-restrict>)
# g++ 12 pairs the aligned_alloc inside Asio's coroutine frame allocator with the frame's
# sized operator delete when it inlines both, and reports a false mismatch wherever a
# coroutine's frame is inlined (the sanitizer build still catches a real mismatch when run).
add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-mismatched-new-delete>)
if(VANTRELL_SANITIZE)
  # Unoptimised: the sanitizers find the same faults, and -O1 cost the build 40 % more CPU
  # (34.5 against 20.7 CPU-minutes) for tests that ran 2.5 CPU-minutes faster. SQLite keeps
  # its own -O1 (cmake/sqlite.cmake).
  set(VANTRELL_SANITIZE_OPT "-O0" CACHE STRING "optimisation flag of the sanitizer build")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      ${VANTRELL_SANITIZE_OPT})
  # Line tables are all a sanitizer report needs; full debug info more than doubles the
  # build folder (several GB), which a small CI disk does not always have.
  set(VANTRELL_SANITIZE_DEBUG_INFO "-g1" CACHE STRING "debug-info flag of the sanitizer build")
  add_compile_options(${VANTRELL_SANITIZE_DEBUG_INFO})
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' metadata makes every test program carry millions of relative relocations,
  # which a position-independent program applies at each start (about 0.3 s for the harness,
  # paid by every test case and every harness command a test runs). Fixed-address programs
  # have them resolved at link time.
  add_link_options(-no-pie)
endif()
# Asio and Beast: no deprecated names, one TU per engine carries the heavy instantiations.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED)
