# rclcpp_components_register_nodes(<target> [RESOURCE_INDEX <index>] <class>...)
#
# Registers the component classes of the shared library <target> in the ament resource index <index> (default
# rclcpp_components; written by ament_package()), one line "<class>;lib/<library file>" each, without building a
# program for them.
macro(rclcpp_components_register_nodes target)
  cmake_parse_arguments(ARGS "" "RESOURCE_INDEX" "" ${ARGN})
  set(resource_index "rclcpp_components")
  if(NOT "${ARGS_RESOURCE_INDEX}" STREQUAL "")
    set(resource_index ${ARGS_RESOURCE_INDEX})
    message(STATUS "Setting component resource index to non-default value ${resource_index}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "rclcpp_components_register_nodes() first argument '${target}' is not a target")
  endif()
  get_target_property(_target_type ${target} TYPE)
  if(NOT _target_type STREQUAL "SHARED_LIBRARY")
    message(FATAL_ERROR
      "rclcpp_components_register_nodes() first argument '${target}' is not a shared library target")
  endif()
  if(ARGS_UNPARSED_ARGUMENTS)
    _rclcpp_components_register_package_hook()
    set(_unique_names)
    foreach(_arg ${ARGS_UNPARSED_ARGUMENTS})
      if(_arg IN_LIST _unique_names)
        message(FATAL_ERROR
          "rclcpp_components_register_nodes() the classname '${_arg}' has been passed multiple times")
      endif()
      list(APPEND _unique_names "${_arg}")
      set(_RCLCPP_COMPONENTS_${resource_index}__NODES
        "${_RCLCPP_COMPONENTS_${resource_index}__NODES}${_arg};lib/$<TARGET_FILE_NAME:${target}>\n")
    endforeach()
    list(APPEND _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES ${resource_index})
  endif()
endmacro()
