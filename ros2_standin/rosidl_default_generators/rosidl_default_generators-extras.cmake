# Finds the interface generators the distribution ships and leaves the C++ ones to rosidl_generate_interfaces():
# the C++ message structures and the C++ introspection type support. Each generator registers itself as an
# extension of rosidl_generate_interfaces() when it is found; extensions run in the order of registration.
#
# The generators run as Python scripts through Python3::Interpreter and import the distribution's rosidl modules,
# so they need the system interpreter; prefer it unless the caller chose one.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS "/usr/bin/python3")
  set(Python3_EXECUTABLE "/usr/bin/python3")
endif()

find_package(rosidl_cmake REQUIRED)
find_package(rosidl_adapter REQUIRED)
find_package(rosidl_generator_cpp REQUIRED)
find_package(rosidl_typesupport_introspection_cpp REQUIRED)

# Finding the C++ introspection type support also finds its C sibling, which registers the C generator and the
# C introspection type support. Nothing here uses C interface code, so they are taken out again: that halves the
# generated code and the build time of every interface package.
if(NOT ROSIDL_DEFAULT_GENERATORS_WITH_C)
  list(FILTER AMENT_EXTENSIONS_rosidl_generate_idl_interfaces EXCLUDE
    REGEX "^rosidl_(generator_c|typesupport_introspection_c):")
endif()
