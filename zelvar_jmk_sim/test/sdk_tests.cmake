# End-to-end tests of the SDK's client services against the simulated robot. Separate executables, so that ctest
# runs their mandated waits (start-up pauses, time-outs, one-second windows) side by side.
set(ZELVAR_SDK_E2E_LIBS zelvar_jmk::zelvar_jmk zelvar_jmk::internal)
zelvar_sim_add_test(test_sdk_startup LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_connection LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_timeliness LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_rpc_rule LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_rpc_requests LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_events_stream LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_lost_samples LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
zelvar_sim_add_test(test_sdk_empty_payload LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 120)
# What a remote call leaves behind: its requests after a network loss, late replies, a stopped program's lock.
zelvar_sim_add_test(test_sdk_rpc_late LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 240)
# A further program that reads a work coordinate with an SDK instance of its own, for late replies across programs.
add_executable(work_coord_reader ${CMAKE_CURRENT_SOURCE_DIR}/work_coord_reader.cpp)
zelvar_target_options(work_coord_reader)
target_link_libraries(work_coord_reader PRIVATE zelvar_jmk::zelvar_jmk zelvar_jmk::internal)
add_dependencies(test_sdk_rpc_late work_coord_reader)
set_property(TEST test_sdk_rpc_late APPEND PROPERTY ENVIRONMENT
  "ZELVAR_WORK_COORD_READER=$<TARGET_FILE:work_coord_reader>")

# End-to-end tests of the robot API (construction, status, modes, enabling and recovery, motion commands).
foreach(robot_test test_robot_construction test_robot_status test_robot_modes test_robot_enable test_robot_motion)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${robot_test}.cpp)
    zelvar_sim_add_test(${robot_test} LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 180)
  endif()
endforeach()

# End-to-end tests of the robot's settings, plans and primitives, tools, devices and gripper.
foreach(robot_test test_robot_settings test_robot_plans test_robot_tools test_robot_devices test_robot_two_instances)
  zelvar_sim_add_test(${robot_test} LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 180)
endforeach()
# A further program with an SDK instance of its own, for the calls made from separate processes.
add_executable(tool_params_caller ${CMAKE_CURRENT_SOURCE_DIR}/tool_params_caller.cpp)
zelvar_target_options(tool_params_caller)
target_link_libraries(tool_params_caller PRIVATE zelvar_jmk::zelvar_jmk zelvar_jmk::internal)
add_dependencies(test_robot_two_instances tool_params_caller)
set_property(TEST test_robot_two_instances APPEND PROPERTY ENVIRONMENT
  "ZELVAR_TOOL_PARAMS_CALLER=$<TARGET_FILE:tool_params_caller>")

# End-to-end tests of the safety settings and the work coordinates.
foreach(robot_test test_robot_safety test_robot_work_coord)
  zelvar_sim_add_test(${robot_test} LIBS ${ZELVAR_SDK_E2E_LIBS} TIMEOUT 180)
endforeach()
