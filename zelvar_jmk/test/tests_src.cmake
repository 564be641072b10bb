# Tests of the SDK core (src/).
zelvar_jmk_add_test(test_qor_state LAYERS zelvar_jmk_core)
zelvar_jmk_add_test(test_data_types LAYERS zelvar_jmk_core)
zelvar_jmk_add_test(test_robot_rules LAYERS zelvar_jmk_core)
zelvar_jmk_add_test(test_rpc_decoders LAYERS zelvar_jmk_core)
zelvar_jmk_add_test(test_stream_conversion LAYERS zelvar_jmk_core)
zelvar_jmk_add_test(test_extension_rules LAYERS zelvar_jmk_core)
