# Tests run beside a real peer (run_with_peer.sh): a TCP peer, or the
# virtual scale on a pseudo-terminal, which under Wine is a COM port of a
# prefix of the serial tests' own (wine_ports.sh maps COM7 and COM12 through
# HKLM\Software\Wine\Ports; COM12 also shows the \\.\ name of COM10 and
# above; COM14 to COM19 are the pole displays'). Included by every folder
# with such tests: the settings are set in each, the prefix's tests and the
# functions once.

set(TEVARA_PEER_RUNNER bash "${CMAKE_CURRENT_LIST_DIR}/run_with_peer.sh")
if(CMAKE_CROSSCOMPILING)
  set(TEVARA_NATIVE_VIRTUAL_SCALE
      "${PROJECT_SOURCE_DIR}/build/linux/tools/virtual-scale/tevara-virtual-scale" CACHE FILEPATH
      "The virtual scale of the native build, for the Wine serial tests")
  set(TEVARA_VIRTUAL_SCALE "${TEVARA_NATIVE_VIRTUAL_SCALE}")
  set(TEVARA_SERIAL_PREFIX "${CMAKE_BINARY_DIR}/serial-wineprefix")
  set(TEVARA_SERIAL_PORTS "${CMAKE_BINARY_DIR}/serial-ports")
  set(TEVARA_WINE_ENV "TEVARA_WINE=${PROJECT_SOURCE_DIR}/tools/windows-wine.sh")
  set(TEVARA_SERIAL_ENV "${TEVARA_WINE_ENV}" "TEVARA_WINEPREFIX=${TEVARA_SERIAL_PREFIX}")
  set(TEVARA_POLE_COM_PORTS COM14 COM15 COM16 COM17 COM18 COM19)
else()
  set(TEVARA_VIRTUAL_SCALE "$<TARGET_FILE:tevara-virtual-scale>")
  set(TEVARA_SERIAL_PORTS "${CMAKE_BINARY_DIR}/serial-ports")
  file(MAKE_DIRECTORY "${TEVARA_SERIAL_PORTS}")
  set(TEVARA_WINE_ENV "")
  set(TEVARA_SERIAL_ENV "")
endif()

include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  add_test(NAME windows_serial_ports
           COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/wine_ports.sh" setup "${TEVARA_SERIAL_PREFIX}"
                   "${TEVARA_SERIAL_PORTS}" COM7 COM12 ${TEVARA_POLE_COM_PORTS})
  set_tests_properties(windows_serial_ports PROPERTIES FIXTURES_SETUP tevara_serial_wine)
  add_test(NAME windows_serial_ports_stop
           COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/wine_ports.sh" stop "${TEVARA_SERIAL_PREFIX}")
  set_tests_properties(windows_serial_ports_stop PROPERTIES FIXTURES_CLEANUP tevara_serial_wine)
endif()

# tevara_add_peer_test(NAME SOURCES... LIBS... PEER command... [ENV ...]
#                      [SERIAL] [LOCK resource])
# One test program, run as one test with its peer; SERIAL: the peer is on a
# serial port (under Wine the serial tests' prefix). Further tests of the
# same program: tevara_add_peer_run.
function(tevara_add_peer_test name)
  cmake_parse_arguments(T "SERIAL" "LOCK" "SOURCES;LIBS;PEER;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tevara_boost_beast GTest::gtest_main)
  set(_serial "")
  if(T_SERIAL)
    set(_serial SERIAL)
  endif()
  tevara_add_peer_run(${name} ${name} PEER ${T_PEER} ENV ${T_ENV} LOCK "${T_LOCK}" ${_serial})
endfunction()

function(tevara_add_peer_run test program)
  cmake_parse_arguments(T "SERIAL" "LOCK" "PEER;ENV" ${ARGN})
  add_test(NAME ${test} COMMAND ${TEVARA_PEER_RUNNER} ${T_PEER} -- "$<TARGET_FILE:${program}>")
  if(T_SERIAL)
    set(_env ${TEVARA_SERIAL_ENV} ${T_ENV})
  else()
    set(_env ${TEVARA_WINE_ENV} ${T_ENV})
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
  if(T_LOCK)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${T_LOCK}")
  endif()
  if(CMAKE_CROSSCOMPILING AND T_SERIAL)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED tevara_serial_wine)
  elseif(CMAKE_CROSSCOMPILING)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED tevara_wine)
  endif()
endfunction()
