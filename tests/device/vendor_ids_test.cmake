# WATCHDOG_USB_VENDOR_IDS as the build reads it, and the udev rules made
# from it. Run with cmake -P; a bad ID stops a configuration, so each bad
# case runs in a cmake of its own (this script with ONLY_IDS set).
include(${CMAKE_CURRENT_LIST_DIR}/../../device/vendor_ids.cmake)

if(DEFINED ONLY_IDS)
  watchdog_vendor_ids(ids "${ONLY_IDS}")
  return()
endif()
if(DEFINED ONLY_GROUP)
  watchdog_udev_rules(rules "1234" "${ONLY_GROUP}")
  return()
endif()

set(failed OFF)

function(expect_ids input expected)
  watchdog_vendor_ids(ids "${input}")
  if(NOT ids STREQUAL expected)
    message(SEND_ERROR "\"${input}\" gave \"${ids}\", expected \"${expected}\"")
  endif()
endfunction()

# expect_refused(<input> <message> [<setting>]): <setting> is IDS (the
# default) or GROUP, and its name is at the start of the message.
function(expect_refused input message)
  set(setting IDS)
  set(name WATCHDOG_USB_VENDOR_IDS)
  if(ARGV2 STREQUAL "GROUP")
    set(setting GROUP)
    set(name WATCHDOG_UDEV_GROUP)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} "-DONLY_${setting}=${input}" -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(result EQUAL 0)
    message(SEND_ERROR "\"${input}\" was accepted")
  elseif(NOT err MATCHES "${name}: ${message}")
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

set(rules_head
"# Generated from WATCHDOG_USB_VENDOR_IDS: the user logged in at the seat may
# open these USB devices, for the watchdog utility.
")
set(rules_order "# Sorted before 73-seat-late.rules, which turns the uaccess tag into access.\n")

watchdog_udev_rules(rules "1234;abcd" "")
set(expected_rules "${rules_head}${rules_order}"
"SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", TAG+=\"uaccess\"
SUBSYSTEM==\"usb\", ATTR{idVendor}==\"abcd\", TAG+=\"uaccess\"
")
string(JOIN "" expected_rules ${expected_rules})
if(NOT rules STREQUAL expected_rules)
  message(SEND_ERROR "udev rules:\n${rules}\nexpected:\n${expected_rules}")
endif()

# For use where no one is at the seat: the group too, and nobody else.
watchdog_udev_rules(rules "1234;abcd" "plugdev")
set(expected_rules "${rules_head}"
"# So may the members of the group plugdev, and no one else.\n" "${rules_order}"
"SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"
SUBSYSTEM==\"usb\", ATTR{idVendor}==\"abcd\", TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"
")
string(JOIN "" expected_rules ${expected_rules})
if(NOT rules STREQUAL expected_rules)
  message(SEND_ERROR "udev rules with a group:\n${rules}\nexpected:\n${expected_rules}")
endif()

expect_refused("plug dev" "\"plug dev\" is not a group name" GROUP)
expect_refused("plugdev\", MODE=\"0666" "\"plugdev\", MODE=\"0666\" is not a group name" GROUP)
expect_refused("Plugdev" "\"Plugdev\" is not a group name" GROUP)
