# The soak benchmark: a 1 kHz control loop of the robot API against the simulated robot in another process, for
# minutes (not a test; its smoke run only keeps it building and running).
include(${CMAKE_CURRENT_SOURCE_DIR}/../test/fault_robot.cmake)
add_executable(bench_soak bench_soak.cpp)
zelvar_target_options(bench_soak)
target_link_libraries(bench_soak PRIVATE zelvar_jmk_sim_lib zelvar_jmk::zelvar_jmk benchmark::benchmark)
add_dependencies(bench_soak fault_robot)
# The robot program goes beside the benchmark, where the benchmark looks for it (the fault tests are told its path).
set_target_properties(fault_robot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
if(BUILD_TESTING)
  add_test(NAME bench_soak_smoke COMMAND ${ZELVAR_SIM_BENCH_NETNS_RUN} $<TARGET_FILE:bench_soak> --soak_seconds=2)
  set_tests_properties(bench_soak_smoke PROPERTIES TIMEOUT 120)
endif()
