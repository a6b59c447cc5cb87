# Applied to every target of the project (not to third-party code).
function(pltrader_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(PLTRADER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One library per folder: every .cpp directly inside `dir` (not below it).
function(pltrader_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# One test executable per folder of tests; every case is listed in ctest.
function(pltrader_test_folder name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  pltrader_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# A static library of the .cpp files directly in `dir`; an empty interface library while the
# folder has none, so dependents configure from the first commit on.
function(pltrader_library name dir)
  pltrader_sources(srcs ${dir})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    pltrader_warnings(${name})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set_property(TARGET ${name} PROPERTY PLTRADER_SCOPE ${scope})
endfunction()
