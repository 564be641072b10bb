# Further parts of the simulated robot, built into its library: the arm's motion and the robot-side timing of
# enabling, fault clearing and automatic recovery.
target_sources(zelvar_jmk_sim_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/arm_motion.cpp)

# Benchmarks of the robot API against the simulated robot.
option(ZELVAR_BUILD_BENCHMARKS "Build the Google Benchmark programs under bench/" ON)
if(ZELVAR_BUILD_BENCHMARKS)
  include(CTest)
  add_subdirectory(bench)
endif()

# The gripper, plans, primitives and global variables of the simulated robot.
target_sources(zelvar_jmk_sim_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/peripherals.cpp)

# Joint safety limits of the simulated robot (procedures 100 to 103).
target_sources(zelvar_jmk_sim_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/safety_limits.cpp)

# The 1 kHz loop and figures of the soak benchmarks (this package's and the hardware plug-in's).
target_sources(zelvar_jmk_sim_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/soak_loop.cpp)
