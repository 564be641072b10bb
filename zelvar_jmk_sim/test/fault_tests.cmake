# End-to-end fault tests of the SDK against a robot in a process of its own: paused, killed and restarted,
# answering garbage, and the network taken down. One executable per family of faults, so that ctest runs their
# waits side by side.
include(${CMAKE_CURRENT_SOURCE_DIR}/fault_robot.cmake)

foreach(fault_test test_fault_robot_process test_fault_robot_garbage test_fault_network_down)
  zelvar_sim_add_test(${fault_test} LIBS zelvar_jmk::zelvar_jmk TIMEOUT 240)
  add_dependencies(${fault_test} fault_robot)
  set_property(TEST ${fault_test} APPEND PROPERTY ENVIRONMENT "ZELVAR_FAULT_ROBOT=$<TARGET_FILE:fault_robot>")
endforeach()
# The paused robot's owed replies across programs: the work-coordinate reader of the late-reply tests. Their pauses
# are the write-off times of owed replies, which a slow machine does not shorten.
set_tests_properties(test_fault_robot_process PROPERTIES TIMEOUT 360)
add_dependencies(test_fault_robot_process work_coord_reader)
set_property(TEST test_fault_robot_process APPEND PROPERTY ENVIRONMENT
  "ZELVAR_WORK_COORD_READER=$<TARGET_FILE:work_coord_reader>")
