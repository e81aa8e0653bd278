# WATCHDOG_USB_VENDOR_IDS as the build reads it, and the udev rules made
# from it. Run with cmake -P; a bad ID stops a configuration, so each bad
# case runs in a cmake of its own (this script with ONLY_IDS set).
include(${CMAKE_CURRENT_LIST_DIR}/../../device/vendor_ids.cmake)

if(DEFINED ONLY_IDS)
  watchdog_vendor_ids(ids "${ONLY_IDS}")
  return()
endif()

set(failed OFF)

function(expect_ids input expected)
  watchdog_vendor_ids(ids "${input}")
  if(NOT ids STREQUAL expected)
    message(SEND_ERROR "\"${input}\" gave \"${ids}\", expected \"${expected}\"")
  endif()
endfunction()

function(expect_refused input message)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DONLY_IDS=${input}" -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(result EQUAL 0)
    message(SEND_ERROR "\"${input}\" was accepted")
  elseif(NOT err MATCHES "WATCHDOG_USB_VENDOR_IDS: ${message}")
    message(SEND_ERROR "\"${input}\" was refused with \"${err}\", expected \"${message}\"")
  endif()
endfunction()

expect_ids("" "")
expect_ids("  " "")
expect_ids("1234" "1234")
expect_ids("0x1234;0xABCD" "1234;abcd")
expect_ids("0XaBcD, 1234" "1234;abcd")
expect_ids("abcd,1234;ABCD" "1234;abcd")
expect_ids("ff;0x00FF" "00ff")
expect_ids(" 1 " "0001")

expect_refused("12345" "entry 1 \"12345\" has more than four hex digits")
expect_refused("0x" "entry 1 \"0x\" is not a hexadecimal vendor ID")
expect_refused("1234;xyz" "entry 2 \"xyz\" is not a hexadecimal vendor ID")
expect_refused("1234,,abcd" "entry 2 \"\" is not a hexadecimal vendor ID")
expect_refused("1234 abcd" "entry 1 \"1234 abcd\" is not a hexadecimal vendor ID")
expect_refused("0x0000" "entry 1 \"0x0000\" is 0, which is no vendor's ID")

watchdog_udev_rules(rules "1234;abcd")
set(expected_rules
"# Generated from WATCHDOG_USB_VENDOR_IDS: the logged-in user may open these
# USB devices, for the watchdog utility.
SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", TAG+=\"uaccess\"
SUBSYSTEM==\"usb\", ATTR{idVendor}==\"abcd\", TAG+=\"uaccess\"
")
if(NOT rules STREQUAL expected_rules)
  message(SEND_ERROR "udev rules:\n${rules}\nexpected:\n${expected_rules}")
endif()
