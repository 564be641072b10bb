# Tests of the base utilities (base/). They need only the status codes of the core, compiled in directly so that
# they do not pull in the client services and the DDS layers.
set(ZELVAR_JMK_QOR_STATE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/../src/qor_state.cpp)
zelvar_jmk_add_test(test_log LAYERS zelvar_jmk_base SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_time_utils LAYERS zelvar_jmk_base SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_math_utils LAYERS zelvar_jmk_base SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_qor_frame LAYERS zelvar_jmk_base SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
# The tests' own retry of a robot start whose search for the robot gave up (header only).
zelvar_jmk_add_test(test_connect_retry)
