# The Windows build: only the programs that run there, with the library modules they use.
# Debian ships no mingw builds of libcurl, SQLite or libxml2, so the modules that need them are
# left out; PCRE2 comes from the prefix that scripts/build-windows cross-builds.
set(ZV_WINDOWS_PROGRAMS service)
set(ZV_WINDOWS_LIB_MODULES args base disk frame regex secret table txt unicode value zvtest)

find_path(ZV_PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
find_library(ZV_PCRE2_LIBRARY NAMES pcre2-8-static pcre2-8 REQUIRED)
add_library(zv_pcre2 STATIC IMPORTED)
set_target_properties(zv_pcre2 PROPERTIES IMPORTED_LOCATION ${ZV_PCRE2_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ZV_PCRE2_INCLUDE_DIR} INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)

# CLI11 is headers only and the same for every target: take the host's copy of just that
# directory, never the host's include tree as a whole.
find_path(ZV_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
file(CREATE_LINK ${ZV_CLI11_DIR}/CLI ${CMAKE_BINARY_DIR}/host-headers/CLI SYMBOLIC)

set(sources)
foreach(module ${ZV_WINDOWS_LIB_MODULES})
  list(APPEND sources ${CMAKE_SOURCE_DIR}/lib/${module}.cpp)
endforeach()
add_library(zvlib STATIC ${sources})
target_include_directories(zvlib PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(zvlib SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/host-headers)
target_compile_definitions(zvlib PUBLIC ZV_AUTHOR="${ZV_AUTHOR}" UNICODE _UNICODE NOMINMAX)
target_link_libraries(zvlib PUBLIC zv_pcre2)

foreach(name ${ZV_WINDOWS_PROGRAMS})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/programs/${name}/main.cpp)
  target_link_libraries(${name} PRIVATE zvlib)
  # Linked whole, C and C++ runtimes and threads included, so only system DLLs are imported;
  # wmain gets the command line as UTF-16.
  target_link_options(${name} PRIVATE -static -municode -Wl,--gc-sections)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endforeach()

# Reads of a real service manager that no check run can bring about on purpose.
add_executable(service_source_test ${CMAKE_SOURCE_DIR}/tests/windows/source_test.cpp)
target_link_libraries(service_source_test PRIVATE zvlib)
target_link_options(service_source_test PRIVATE -static -municode -Wl,--gc-sections)
set_target_properties(service_source_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The Windows build under wine, in a prefix of its own; its expected live reports come from
# the Linux build of the same program.
set(ZV_LINUX_BIN ${CMAKE_SOURCE_DIR}/build/bin CACHE PATH "programs of the Linux build, for the wine test")
if(EXISTS /usr/bin/python3)
  set(ZV_HOST_PYTHON3 /usr/bin/python3)
else()
  find_program(ZV_HOST_PYTHON3 python3 REQUIRED)
endif()
enable_testing()
add_test(NAME wine.test_service COMMAND ${ZV_HOST_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/windows/test_service_wine.py)
set_tests_properties(wine.test_service PROPERTIES LABELS wine TIMEOUT 600
  ENVIRONMENT "ZV_BIN=${ZV_LINUX_BIN};ZV_WINDOWS_BIN=${CMAKE_BINARY_DIR}/bin;ZV_WINDOWS_TESTS=${CMAKE_BINARY_DIR}/tests;ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
# scripts/build-windows again, without network, from the source that the first build cached.
add_test(NAME windows.build_offline COMMAND ${ZV_HOST_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/windows/test_build_offline.py)
set_tests_properties(windows.build_offline PROPERTIES LABELS windows TIMEOUT 600
  ENVIRONMENT "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
