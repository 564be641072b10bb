# generate_parameter_library(LIB_NAME YAML_FILE [VALIDATE_HEADER])
#
# Generates the header <LIB_NAME>.hpp from the parameter definition YAML_FILE (relative to the current source
# directory) and makes LIB_NAME an INTERFACE library that carries it with its dependencies. Include it as
#   #include "<LIB_NAME>.hpp"                  (deprecated spelling, still found)
#   #include "<PROJECT_NAME>/<LIB_NAME>.hpp"
# VALIDATE_HEADER names a header of the user's own validators; the generated header includes it.

find_program(generate_parameter_library_cpp_BIN NAMES generate_parameter_library_cpp
  HINTS "${CMAKE_CURRENT_LIST_DIR}/../../../bin" NO_DEFAULT_PATH)
if(NOT generate_parameter_library_cpp_BIN)
  find_program(generate_parameter_library_cpp_BIN NAMES generate_parameter_library_cpp REQUIRED)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(_generate_parameter_library_target LIB_NAME YAML_FILE)
  set(validate_header "")
  if(ARGC GREATER 2)
    set(validate_header "${ARGV2}")
    if(NOT IS_ABSOLUTE "${validate_header}")
      set(validate_header "${CMAKE_CURRENT_SOURCE_DIR}/${validate_header}")
    endif()
  endif()
  set(parameter_file "${YAML_FILE}")
  if(NOT IS_ABSOLUTE "${parameter_file}")
    set(parameter_file "${CMAKE_CURRENT_SOURCE_DIR}/${parameter_file}")
  endif()

  set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/include")
  set(header "${include_dir}/${PROJECT_NAME}/${LIB_NAME}.hpp")
  set(deprecated_header "${include_dir}/${LIB_NAME}.hpp")
  file(MAKE_DIRECTORY "${include_dir}/${PROJECT_NAME}")
  file(WRITE "${deprecated_header}.in"
    "#pragma once\n"
    "#pragma message(\"#include \\\"${LIB_NAME}.hpp\\\" is deprecated. "
    "Use #include <${PROJECT_NAME}/${LIB_NAME}.hpp> instead.\")\n"
    "#include <${PROJECT_NAME}/${LIB_NAME}.hpp>\n")
  configure_file("${deprecated_header}.in" "${deprecated_header}" COPYONLY)

  add_custom_command(
    OUTPUT "${header}"
    COMMAND "${Python3_EXECUTABLE}" "${generate_parameter_library_cpp_BIN}" "${header}" "${parameter_file}"
      ${validate_header}
    DEPENDS "${parameter_file}" ${validate_header} "${generate_parameter_library_cpp_BIN}"
    COMMENT "Running generate_parameter_library_cpp on ${YAML_FILE}"
    VERBATIM)

  add_library(${LIB_NAME} INTERFACE "${header}" ${validate_header})
  target_include_directories(${LIB_NAME} INTERFACE
    $<BUILD_INTERFACE:${include_dir}>
    $<INSTALL_INTERFACE:include/${PROJECT_NAME}>)
  if(validate_header)
    get_filename_component(validate_dir "${validate_header}" DIRECTORY)
    target_include_directories(${LIB_NAME} INTERFACE $<BUILD_INTERFACE:${validate_dir}>)
    install(FILES "${validate_header}" DESTINATION include/${PROJECT_NAME})
  endif()
  target_link_libraries(${LIB_NAME} INTERFACE fmt::fmt rclcpp::rclcpp rsl::rsl tl_expected::tl_expected)
  install(DIRECTORY "${include_dir}/" DESTINATION include/${PROJECT_NAME}
    FILES_MATCHING PATTERN "*.hpp")
endfunction()

macro(generate_parameter_library LIB_NAME YAML_FILE)
  _generate_parameter_library_target(${LIB_NAME} ${YAML_FILE} ${ARGN})
  # What the generated code needs is needed by every package that includes it.
  ament_export_dependencies(fmt rclcpp rsl tl_expected)
endmacro()
