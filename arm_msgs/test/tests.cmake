# Checks the generated types through their C++ introspection data; opens no DDS participant.
find_package(ament_cmake_gtest REQUIRED)

ament_add_gtest(test_${PROJECT_NAME}_definitions test/test_${PROJECT_NAME}_definitions.cpp)
target_include_directories(test_${PROJECT_NAME}_definitions PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/test")
rosidl_get_typesupport_target(_${PROJECT_NAME}_cpp ${PROJECT_NAME} "rosidl_generator_cpp")
rosidl_get_typesupport_target(_${PROJECT_NAME}_introspection_cpp ${PROJECT_NAME} "rosidl_typesupport_introspection_cpp")
target_link_libraries(test_${PROJECT_NAME}_definitions
  "${_${PROJECT_NAME}_cpp}" "${_${PROJECT_NAME}_introspection_cpp}")
