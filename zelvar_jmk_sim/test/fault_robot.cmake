# The simulated robot program that answers garbage on a signal or judges the timeliness of motion commands, used by
# the fault tests and the soak benchmark (whichever folder comes first defines it).
include_guard(GLOBAL)
add_executable(fault_robot ${CMAKE_CURRENT_LIST_DIR}/fault_robot.cpp)
zelvar_target_options(fault_robot)
target_link_libraries(fault_robot PRIVATE zelvar_jmk_sim_lib)
