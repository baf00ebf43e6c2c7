# The built-in end-of-life table, generated from the JSON snapshot in lib/data.
set(ZV_EOLCATALOG_JSON ${CMAKE_SOURCE_DIR}/lib/data/eolcatalog-2025-03.json)
set(ZV_EOLCATALOG_INC ${CMAKE_BINARY_DIR}/generated/eolcatalog_data.inc)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${ZV_EOLCATALOG_INC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/lib/data/gen_eolcatalog.py ${ZV_EOLCATALOG_JSON} ${ZV_EOLCATALOG_INC}
  DEPENDS ${ZV_EOLCATALOG_JSON} ${CMAKE_SOURCE_DIR}/lib/data/gen_eolcatalog.py
  COMMENT "Generating the built-in end-of-life table"
  VERBATIM)
target_sources(zvlib PRIVATE ${ZV_EOLCATALOG_INC})

# A tunnelage whose end-of-life base address is a fixed loopback port, so that the end-to-end
# tests can serve the release data themselves. Only the table (whose keys carry the base
# address) is compiled anew; its object is linked ahead of zvlib's and so takes its place.
if(ZV_TESTS)
  # The port is fixed: tests/e2e/test_tunnelage.py serves it.
  set(ZV_EOL_LOOPBACK_URL "http://127.0.0.1:38971/api")
  add_library(zv_eolcatalog_loopback OBJECT ${CMAKE_SOURCE_DIR}/lib/eolcatalog.cpp ${ZV_EOLCATALOG_INC})
  target_include_directories(zv_eolcatalog_loopback PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(zv_eolcatalog_loopback PRIVATE ZV_EOL_BASE_URL="${ZV_EOL_LOOPBACK_URL}")
  add_executable(tunnelage_loopback ${CMAKE_SOURCE_DIR}/programs/tunnelage/main.cpp
                 $<TARGET_OBJECTS:zv_eolcatalog_loopback>)
  target_link_libraries(tunnelage_loopback PRIVATE zvlib)
  set_target_properties(tunnelage_loopback PROPERTIES OUTPUT_NAME tunnelage
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/loopback-bin)
endif()
