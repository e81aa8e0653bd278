# Tests of the form-definition formats, docking and MulDiv. Included from
# tests/vcl/CMakeLists.txt; needs the `vcl` library and GoogleTest.
include(GoogleTest)

foreach(_test FormDefinitionTest FormBinaryTest AlignTest SysUtilsTest)
  add_executable(vcl_${_test} "${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp")
  target_link_libraries(vcl_${_test} PRIVATE vcl GTest::gtest_main watchdog_warnings)
  set_target_properties(vcl_${_test} PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(vcl_${_test} DISCOVERY_TIMEOUT 60)
endforeach()
# The program's definitions, as written and as the build compiles them.
target_compile_definitions(vcl_FormBinaryTest PRIVATE
  WATCHDOG_FORMS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/forms"
  WATCHDOG_FORMS_BINARY_DIR="${PROJECT_BINARY_DIR}/forms/definitions")
add_dependencies(vcl_FormBinaryTest watchdog_form_definitions)
