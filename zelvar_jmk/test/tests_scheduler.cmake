# Tests of the task scheduler (scheduler/), with the base layer it runs on. The status codes of the core are
# compiled in directly, so that the tests do not pull in the client services and the DDS layers.
set(ZELVAR_JMK_QOR_STATE_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/../src/qor_state.cpp)
zelvar_jmk_add_test(test_posix_thread LAYERS zelvar_jmk_scheduler zelvar_jmk_base
  SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_scheduler_task LAYERS zelvar_jmk_scheduler zelvar_jmk_base
  SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_scheduler_timer LAYERS zelvar_jmk_scheduler zelvar_jmk_base
  SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_qor_scheduler LAYERS zelvar_jmk_scheduler zelvar_jmk_base
  SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE})
zelvar_jmk_add_test(test_scheduler_alloc LAYERS zelvar_jmk_scheduler zelvar_jmk_base
  SOURCES ${ZELVAR_JMK_QOR_STATE_SOURCE} alloc_counter.cpp)
