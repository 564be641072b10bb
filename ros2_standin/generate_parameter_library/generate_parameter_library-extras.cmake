# Dependencies of the generated code, found once for the package that calls generate_parameter_library().
find_package(fmt REQUIRED)
find_package(rclcpp REQUIRED)
find_package(rsl REQUIRED)
find_package(tl_expected REQUIRED)
include("${generate_parameter_library_DIR}/generate_parameter_library.cmake")
