# Tests of the form-definition format, docking and MulDiv. Included from
# tests/vcl/CMakeLists.txt; needs the `vcl` library and GoogleTest.
include(GoogleTest)

foreach(_test FormDefinitionTest AlignTest SysUtilsTest)
  add_executable(vcl_${_test} "${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp")
  target_link_libraries(vcl_${_test} PRIVATE vcl GTest::gtest_main watchdog_warnings)
  watchdog_discover_tests(vcl_${_test} DISCOVERY_TIMEOUT 60)
endforeach()
