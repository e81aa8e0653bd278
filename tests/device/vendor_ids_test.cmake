# WATCHDOG_USB_VENDOR_IDS as the build reads it, and the udev rules made
# from it. Run with cmake -P; a bad ID stops a configuration, so each bad
# case runs in a cmake of its own (this script with ONLY_IDS set).
include(${CMAKE_CURRENT_LIST_DIR}/../../device/vendor_ids.cmake)

if(DEFINED ONLY_IDS)
  watchdog_vendor_ids(ids "${ONLY_IDS}")
  return()
endif()
if(DEFINED ONLY_GROUP)
  watchdog_udev_rules(rules /lib/udev/quarlin-udev /etc/quarlin/usb-vendors /etc/quarlin/usb-group "${ONLY_GROUP}")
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

# The rule's last lines: the helper decides, and names the group, whatever
# the build's default; the access follows. The comment says who may open.
function(expect_rule group expected_tail expected_who)
  watchdog_udev_rules(rules /lib/udev/quarlin-udev /etc/quarlin/usb-vendors /etc/quarlin/usb-group "${group}")
  string(FIND "${rules}" "IMPORT{program}" at)
  string(SUBSTRING "${rules}" ${at} -1 tail)
  if(NOT tail STREQUAL expected_tail)
    message(SEND_ERROR "udev rules with group \"${group}\":\n${rules}\nexpected to end:\n${expected_tail}")
  endif()
  string(REPLACE "\n# " " " comment "${rules}")
  string(FIND "${comment}" "${expected_who}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "udev rules with group \"${group}\":\n${rules}\nexpected to say: ${expected_who}")
  endif()
endfunction()

set(tail [[IMPORT{program}="/lib/udev/quarlin-udev $attr{idVendor} $attr{idProduct}"
ENV{QUARLIN_DEVICE}=="1", TAG+="uaccess"
# The helper prints only a valid group name.
ENV{QUARLIN_DEVICE}=="1", ENV{QUARLIN_GROUP}=="?*", GROUP="$env{QUARLIN_GROUP}", MODE="0660"
LABEL="quarlin_end"
]])
expect_rule("" "${tail}" "the members of the group named in /etc/quarlin/usb-group, if any, may open")
expect_rule(plugdev "${tail}" "the members of the group named in /etc/quarlin/usb-group (or else plugdev) may open")

expect_refused("plug dev" "\"plug dev\" is not a group name" GROUP)
expect_refused("plugdev\", MODE=\"0666" "\"plugdev\", MODE=\"0666\" is not a group name" GROUP)
expect_refused("Plugdev" "\"Plugdev\" is not a group name" GROUP)
# Longer than the helper reads a name.
expect_refused("abcdefghijklmnopqrstuvwxyz0123456" "\"abcdefghijklmnopqrstuvwxyz0123456\" is not a group name" GROUP)
