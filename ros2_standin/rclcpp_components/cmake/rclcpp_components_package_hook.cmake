# Run by ament_package(): writes the resource index entries collected by rclcpp_components_register_node().
if(_RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES)
  list(REMOVE_DUPLICATES _RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES)
  foreach(resource_index ${_RCLCPP_COMPONENTS_PACKAGE_RESOURCE_INDICES})
    ament_index_register_resource(${resource_index} CONTENT "${_RCLCPP_COMPONENTS_${resource_index}__NODES}")
  endforeach()
endif()
