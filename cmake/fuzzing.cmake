# libFuzzer targets (the linux-fuzz preset; tools/fuzz.sh builds and runs them).
#
# tevara_add_fuzzer(NAME SOURCES ... LIBS ... CORPUS dir [DICT file])
#   One libFuzzer executable NAME with the seed corpus CORPUS. tools/fuzz.sh
#   finds every target in fuzzers.txt in the build folder.

set(TEVARA_FUZZERS_FILE "${CMAKE_BINARY_DIR}/fuzzers.txt")
file(WRITE "${TEVARA_FUZZERS_FILE}" "")
add_custom_target(tevara_fuzzers)

function(tevara_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "tevara_add_fuzzer(${name}): SOURCES and CORPUS are required")
  endif()
  get_filename_component(_corpus "${F_CORPUS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${_corpus}")
    message(FATAL_ERROR "tevara_add_fuzzer(${name}): no corpus folder ${_corpus}")
  endif()
  set(_dict "")
  if(F_DICT)
    get_filename_component(_dict "${F_DICT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(tevara_fuzzers ${name})
  # name <TAB> executable <TAB> corpus <TAB> dictionary
  file(APPEND "${TEVARA_FUZZERS_FILE}"
       "${name}\t${CMAKE_CURRENT_BINARY_DIR}/${name}\t${_corpus}\t${_dict}\n")
endfunction()
