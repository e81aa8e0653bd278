# Tests of the form-definition parser and of docking. Included from
# tests/vcl/CMakeLists.txt; needs the `vcl` library and GoogleTest.
include(GoogleTest)

get_filename_component(_vcl_parser_tests_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)

foreach(_test FormDefinitionTest AlignTest)
  add_executable(vcl_${_test} "${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp")
  target_include_directories(vcl_${_test} PRIVATE "${_vcl_parser_tests_root}")
  target_link_libraries(vcl_${_test} PRIVATE vcl GTest::gtest_main)
  set_target_properties(vcl_${_test} PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(vcl_${_test} DISCOVERY_TIMEOUT 60)
endforeach()
