# Tests of the wire types (msgs/). None of them opens a DDS participant.
zelvar_jmk_add_test(test_wire_encoding LAYERS zelvar_jmk_msgs)
zelvar_jmk_add_test(test_wire_type_support LAYERS zelvar_jmk_msgs)
zelvar_jmk_add_test(test_wire_malformed LAYERS zelvar_jmk_msgs SOURCES alloc_probe.cpp)
zelvar_jmk_add_test(test_wire_extended LAYERS zelvar_jmk_msgs SOURCES alloc_probe.cpp)

# The committed generated sources are exactly what msgs/generate.sh makes from the IDL.
add_test(NAME check_generated_msgs COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_generated_msgs.sh)
set_tests_properties(check_generated_msgs PROPERTIES TIMEOUT 300)
